#!/usr/bin/env bash
# The bash completion of tolvane: commands, subcommands, options and the
# creators of the hive named on the command line, from the script as it is
# installed. Arguments: the completion script, the tolvane program.
set -o pipefail
script=$1 tool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" --hive "$dir/h.sqlite" restore >/dev/null || exit 1

# shellcheck source=/dev/null
source "$script"
failures=0
# complete WORDS... EXPECTED: the completions of the last word.
expect() {
  local expected=${*: -1}
  COMP_WORDS=("${@:1:$#-1}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_WORDS[0]=$tool
  COMPREPLY=()
  _tolvane
  local got="${COMPREPLY[*]}"
  if [[ $got != "$expected" ]]; then
    echo "FAIL: ${COMP_WORDS[*]:1}: got '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

expect tolvane con "conduits"
expect tolvane "" "conduits modules settings restore diff watch history undo hive check key"
expect tolvane conduits s "show set"
expect tolvane conduits u "unset"
expect tolvane --hive "$dir/h.sqlite" conduits show c "cldr cnts cost"
expect tolvane --hive "$dir/h.sqlite" modules remove t "task"
expect tolvane --json settings get w "wyncrest-path"
expect tolvane restore --d "--dry-run"
expect tolvane hive import --d "--dry-run"
expect tolvane diff def "defaults"
expect tolvane --no "--no-backup"
# The hive named by --hive=PATH (as bash splits it, and whole) and by
# TOLVANE_HIVE before the command; none of them is the default hive.
mkdir "$dir/other"
"$tool" --hive "$dir/other/h.sqlite" restore >/dev/null || exit 1
"$tool" --hive "$dir/other/h.sqlite" conduits install cxyz --type 0 >/dev/null || exit 1
expect tolvane --hive = "$dir/other/h.sqlite" conduits show cx "cxyz"
expect tolvane "--hive=$dir/other/h.sqlite" conduits show cx "cxyz"
COMP_LINE="TOLVANE_HIVE=$dir/other/h.sqlite tolvane conduits show cx"
expect tolvane conduits show cx "cxyz"
COMP_LINE=""
HOME=$dir/nohome XDG_CONFIG_HOME="" TOLVANE_HIVE=$dir/other/h.sqlite expect tolvane conduits show cx "cxyz"
expect tolvane hive b "backup"
# What the tool's help gives: every command, option and value it names.
expect tolvane hive c "check convert"
expect tolvane key "" "list get set unset delete"
expect tolvane conduits set abcd Colour --text = x -- "--help --force --text --dword"
expect tolvane key set K N --text x --m "--multi"
expect tolvane hive export K f --format "" "4 5"
expect tolvane hive export K f --format = "" "4 5"
expect tolvane settings clear p "port"
expect tolvane settings set notifier "" ""
# A blank hive is refused, never taken for the default one (which is read
# when no hive is named).
mkdir -p "$dir/home/.config/tolvane"
"$tool" --hive "$dir/other/h.sqlite" hive backup "$dir/home/.config/tolvane/hkcu.sqlite" >/dev/null || exit 1
HOME=$dir/home XDG_CONFIG_HOME="" expect tolvane conduits show cx "cxyz"
HOME=$dir/home XDG_CONFIG_HOME="" expect tolvane --hive "" conduits show cx ""
COMP_LINE="TOLVANE_HIVE= tolvane conduits show cx"
HOME=$dir/home XDG_CONFIG_HOME="" expect tolvane conduits show cx ""
COMP_LINE=""
HOME=$dir/home XDG_CONFIG_HOME="" TOLVANE_HIVE="" expect tolvane conduits show cx ""
# The commands and options still, from the help, which needs no hive.
TOLVANE_HIVE="" expect tolvane conduits s "show set"
# A file name with a blank is one candidate.
touch "$dir/a b.reg"
COMP_WORDS=("$tool" hive import "$dir/a") COMP_CWORD=3 COMPREPLY=()
_tolvane
[[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == "$dir/a b.reg" ]] || {
  echo "FAIL: hive import $dir/a: got ${#COMPREPLY[@]} candidates: ${COMPREPLY[*]}"
  failures=$((failures + 1))
}

[[ $(complete -p tolvane) == "complete -F _tolvane tolvane" ]] || {
  echo "FAIL: not registered for tolvane"
  failures=$((failures + 1))
}
((failures == 0)) && echo "completion: all cases passed"
exit $((failures > 0))
