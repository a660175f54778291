#!/usr/bin/env bash
# The README's tour, run as written: every command of its ```console blocks,
# in order, with the built tool first on the PATH, and what each prints
# (standard output and error together, as a terminal shows them) compared
# with the lines under it. In an expected line "…" stands for any text (a
# time, a file name). The tour's files, /tmp/tour*, are made in a private
# folder instead.
# Arguments: README.md, the folder holding the built tolvane.
set -o pipefail
readme=$(realpath "$1")
export PATH="$(realpath "$2"):$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The expected line as a glob pattern: every character literal but "…".
pattern() {
  local line=$1 out="" i c
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    case $c in
      …) out+="*" ;;
      [\*\?\[\]\\]) out+="\\$c" ;;
      *) out+=$c ;;
    esac
  done
  printf '%s' "$out"
}

failures=0 commands=0
check() {
  [[ -z $command ]] && return
  commands=$((commands + 1))
  # The tour's files go to a folder of this run, so that runs side by side
  # do not share them.
  command=${command//\/tmp\/tour/$work/tour}
  expected=${expected//\/tmp\/tour/$work/tour}
  local got
  # As a terminal shows it: CRs unseen, trailing blank lines dropped.
  got=$(eval "$command" 2>&1 | tr -d '\r')
  while [[ $expected == *$'\n\n' ]]; do expected=${expected%$'\n'}; done
  local -a gotLines=() wantLines=()
  [[ -n $got ]] && mapfile -t gotLines <<<"$got"
  [[ -n $expected ]] && mapfile -t wantLines <<<"${expected%$'\n'}"
  local ok=1 i
  ((${#gotLines[@]} == ${#wantLines[@]})) || ok=0
  for ((i = 0; ok && i < ${#wantLines[@]}; i++)); do
    # shellcheck disable=SC2053
    [[ ${gotLines[i]} == $(pattern "${wantLines[i]}") ]] || ok=0
  done
  if ((!ok)); then
    failures=$((failures + 1))
    printf 'FAIL: $ %s\n--- expected\n%s--- got\n%s\n' "$command" "$expected" "$got"
  fi
}

inBlock=0 command="" expected=""
while IFS= read -r line || [[ -n $line ]]; do
  if ((!inBlock)); then
    [[ $line == '```console' ]] && inBlock=1
    continue
  fi
  if [[ $line == '```' ]]; then
    check
    inBlock=0 command="" expected=""
  elif [[ $line == '$ '* ]]; then
    check
    command=${line#\$ } expected=""
  else
    expected+="$line"$'\n'
  fi
done <"$readme"

echo "README tour: $commands commands, $failures failed"
((commands > 0 && failures == 0))
