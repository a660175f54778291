#!/usr/bin/env bash
# The zsh completion of tolvane (_tolvane, autoloaded from its folder by
# compinit), in a real interactive zsh on a pseudo-terminal (zsh/zpty):
# commands, options, option values, and the creators of the hive named by
# --hive PATH, --hive=PATH, TOLVANE_HIVE=PATH before the command and an
# exported TOLVANE_HIVE, never those of the default hive in $HOME then.
# Each line is typed and completed with TAB; what the completion offers is
# caught in its compadd calls, so nothing waits on time: every step waits
# for a marker the shell prints when the completion has returned.
# Arguments: the completion's folder, the tolvane program.
set -o pipefail
completion_dir=$1 tool=$2
if ! command -v zsh >/dev/null; then
  echo "FAIL: zsh is not installed (apt-get install zsh), so the zsh completion cannot be tested"
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin" "$dir/a b" "$dir/home" "$dir/cases" "$dir/files"
touch "$dir/files/one.reg" "$dir/files/other.reg"
ln -s "$tool" "$dir/bin/tolvane"
# The named hive holds cxyz, one in a folder with a blank in its name also
# cab1, the default one of $HOME chom.
h=$dir/h.sqlite
"$tool" --hive "$h" restore >/dev/null || exit 1
"$tool" --hive "$h" conduits install cxyz --type 0 >/dev/null || exit 1
"$tool" --hive "$h" hive backup "$dir/a b/h.sqlite" >/dev/null || exit 1
"$tool" --hive "$dir/a b/h.sqlite" conduits install cab1 --type 0 >/dev/null || exit 1
env -u TOLVANE_HIVE -u XDG_CONFIG_HOME HOME="$dir/home" "$tool" restore >/dev/null || exit 1
env -u TOLVANE_HIVE -u XDG_CONFIG_HOME HOME="$dir/home" "$tool" conduits install chom --type 0 \
  >/dev/null || exit 1

# Sourced by the interactive zsh: TAB completes the line, writes every
# candidate offered to $TZ_OUT (and none to the line), empties the line and
# prints TZDONE<n>.
cat >"$dir/setup.zsh" <<'ZSH'
bindkey -e
PS1='tz> '
fpath=("$TZ_FPATH" $fpath)
autoload -U compinit && compinit -u -D
compadd() {
  # The calls that only ask for matches go through as they are.
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return
  fi
  local -a tz_hits
  builtin compadd -O tz_hits "$@"
  (( $#tz_hits )) || return 1
  print -rl -- $tz_hits >>$TZ_OUT
}
zle -C tz-complete complete-word _main_complete
tz-capture() {
  : >|$TZ_OUT
  zle tz-complete
  BUFFER=
  print -r -- "TZDONE$(( ++tz_count ))."
}
zle -N tz-capture
bindkey '^I' tz-capture
print -r -- TZ${:-READY}
ZSH

# Types each line of the file $1 into one zsh and prints, a line each, the
# candidates offered for its last word, sorted, between blanks.
cat >"$dir/drive.zsh" <<'ZSH'
zmodload zsh/zpty || { print "FAIL: zsh has no zsh/zpty module"; exit 1 }
zpty tz zsh -f -i || exit 1
zpty -w tz ". ${(q)TZ_SETUP}"
zpty -r -m tz out '*TZREADY*tz> *' || { print "FAIL: zsh did not start"; exit 1 }
integer n=0
local -a got
while IFS= read -r line; do
  zpty -w -n tz "$line"$'\t'
  zpty -r -m tz out "*TZDONE$(( ++n )).*" || { print "FAIL: zsh stopped at: $line"; exit 1 }
  got=(${(ou)${(f)"$(<$TZ_OUT)"}})
  print -r -- " ${(j: :)got} "
done <$1
zpty -d tz
ZSH

failures=0
# run [VAR=VALUE...] -- LINE EXPECTED [LINE EXPECTED...]: completes each LINE
# in one zsh with the variables given exported (and HOME the folder with the
# default hive) and compares its candidates with EXPECTED.
run() {
  local vars=() lines=() expected=() got shown i
  while [[ $1 != -- ]]; do
    vars+=("$1")
    shift
  done
  shift
  while (($#)); do
    lines+=("$1") expected+=("$2")
    shift 2
  done
  printf '%s\n' "${lines[@]}" >"$dir/cases/lines"
  mapfile -t got < <(env -u TOLVANE_HIVE -u XDG_CONFIG_HOME HOME="$dir/home" \
    PATH="$dir/bin:$PATH" TZ_FPATH="$completion_dir" TZ_SETUP="$dir/setup.zsh" \
    TZ_OUT="$dir/cases/out" "${vars[@]}" zsh -f "$dir/drive.zsh" "$dir/cases/lines")
  if ((${#got[@]} != ${#lines[@]})); then
    printf '%s\n' "FAIL: ${#got[@]} results for ${#lines[@]} lines:" "${got[@]}"
    failures=$((failures + 1))
    return
  fi
  for i in "${!lines[@]}"; do
    if [[ ${got[i]} != " ${expected[i]} " ]]; then
      shown=${got[i]# }
      echo "FAIL: ${vars[*]} '${lines[i]}': got '${shown% }', expected '${expected[i]}'"
      failures=$((failures + 1))
    fi
  done
}

run -- \
  "tolvane " "check conduits diff history hive key modules restore settings undo watch" \
  "tolvane --no" "--no-backup" \
  "tolvane conduits s" "set show" \
  "tolvane conduits set abcd Colour --" "--dword --force --help --text" \
  "tolvane conduits set abcd Colour --text red --f" "--force" \
  "tolvane hive export Software x --format " "4 5" \
  "tolvane hive export Software x --format=" "4 5" \
  "tolvane hive c" "check convert" \
  "tolvane --json settings get " "backup-conduit core-path direct-port modem-port notifier pc-id port wyncrest-path" \
  "tolvane settings clear p" "port" \
  "tolvane key set K N --m" "--multi" \
  "tolvane diff def" "defaults" \
  "tolvane diff current $dir/files/o" "one.reg other.reg" \
  "tolvane hive import $dir/files/on" "one.reg" \
  "tolvane --hive $dir/files/ot" "other.reg" \
  "tolvane --hive=$dir/files/ot" "other.reg" \
  "tolvane conduits show c" "chom cldr cnts cost" \
  "tolvane --hive $h conduits show c" "cldr cnts cost cxyz" \
  "tolvane --hive=$h conduits show cx" "cxyz" \
  "tolvane --hive '$dir/a b/h.sqlite' conduits remove c" "cab1 cldr cnts cost cxyz" \
  "tolvane --hive '$dir/a b/h.sqlite' modules remove t" "task" \
  "TOLVANE_HIVE=$h tolvane conduits show c" "cldr cnts cost cxyz" \
  "TOLVANE_HIVE=$h tolvane --hive '$dir/a b/h.sqlite' conduits unset c" "cab1 cldr cnts cost cxyz" \
  "TOLVANE_HIVE='$dir/a b/h.sqlite' tolvane conduits get ca" "cab1" \
  "TOLVANE_HIVE= tolvane conduits show c" "" \
  "tolvane --hive '' conduits show c" "" \
  "tolvane --hive= conduits show c" ""
run TOLVANE_HIVE="$h" -- \
  "tolvane conduits show c" "cldr cnts cost cxyz" \
  "tolvane conduits get c" "cldr cnts cost cxyz"
run TOLVANE_HIVE= -- \
  "tolvane conduits show c" "" \
  "tolvane conduits " "get install list remove set show unset"

((failures == 0)) && echo "zsh completion: all cases passed"
exit $((failures > 0))
