# Bash completion for tolvane. The commands, subcommands, options, their
# values and the setting names come from the tool's own help (`tolvane
# COMMAND... --help`, as the zsh completion _tolvane reads it), the creators
# from the listing of the hive the command line names; nothing is listed here.

# The help as entries, one a line: KIND, NAME, VALUE and DESCRIPTION between
# tabs; KIND o (an option: VALUE its placeholder, empty for a flag), s (a
# subcommand) or p (a positional argument, in order). The same program is in
# _tolvane.
# shellcheck disable=SC2016  # an awk program
_tolvane_help_entries='
function flush(  names, n, i, value) {
  if (left == "") return
  value = left
  if (!sub(/^[^ ]+ /, "", value)) value = ""
  sub(/ ?REQUIRED$/, "", value)
  n = split(substr(left, 1, index(left " ", " ") - 1), names, ",")
  for (i = 1; i <= n; i++) print kind "\t" names[i] "\t" value "\t" desc
  left = ""
}
/^ *[A-Z][a-z ]*:$/ {
  flush()
  kind = $1 == "Options:" ? "o" : $1 == "Subcommands:" ? "s" : $1 == "Positionals:" ? "p" : ""
  next
}
kind == "" || !match($0, /[^ ]/) { next }
RSTART == 1 { flush(); kind = ""; next }
RSTART > 7 { if (left != "") desc = desc " " substr($0, RSTART); next }
{
  flush()
  left = substr($0, RSTART)
  desc = ""
  if (match(left, /  +/)) { desc = substr(left, RSTART + RLENGTH); left = substr(left, 1, RSTART - 1) }
}
END { flush() }'

# The entries of the help of `tolvane WORDS...`; the help reads no hive, and
# is asked without TOLVANE_HIVE, which the tool refuses even for help when
# it is blank.
_tolvane_help() {
  env -u TOLVANE_HIVE "$_tolvane_tool" "$@" --help 2>/dev/null | awk "$_tolvane_help_entries"
}

# The names of the entries of KIND in $_tolvane_entries.
_tolvane_names() {
  awk -F '\t' -v kind="$1" '$1 == kind { print $2 }' <<<"$_tolvane_entries"
}

# The placeholder of option NAME's value; empty for a flag or no such option.
_tolvane_value() {
  awk -F '\t' -v name="$1" '$1 == "o" && $2 == name { print $3; exit }' <<<"$_tolvane_entries"
}

# The name of positional argument N (from 0).
_tolvane_positional() {
  awk -F '\t' -v n="$1" '$1 == "p" && n-- == 0 { print $2; exit }' <<<"$_tolvane_entries"
}

# Adds the words `compgen ARGS... -- $cur` gives to COMPREPLY, one each
# (file names with blanks included); -f marks them as file names.
_tolvane_add() {
  [[ $1 == -f ]] && compopt -o filenames 2>/dev/null
  mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen "$@" -- "$cur")
}

# WORD with one pair of quotes around it taken off.
_tolvane_unquoted() {
  local word=${1#[\"\']}
  printf '%s' "${word%[\"\']}"
}

# The hive the command line names: --hive PATH, --hive=PATH (which bash may
# split into "--hive" "=" "PATH"), or TOLVANE_HIVE=PATH before the command;
# the listing of creators is run on it, as the command would be.
_tolvane() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local i word value="" path=() args=0
  _tolvane_tool=${COMP_WORDS[0]}
  _tolvane_run=("$_tolvane_tool")
  local before=${COMP_LINE%%"${COMP_WORDS[0]}"*}
  if [[ $before =~ (^|[[:space:]])TOLVANE_HIVE=([^[:space:]]*) ]]; then
    _tolvane_run=(env "TOLVANE_HIVE=$(_tolvane_unquoted "${BASH_REMATCH[2]}")" "$_tolvane_tool")
  fi
  _tolvane_entries=$(_tolvane_help)
  # The command path, the positional arguments after it, and the option
  # whose value the cursor is on, if any.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --hive=*)
        _tolvane_run+=(--hive "$(_tolvane_unquoted "${word#--hive=}")")
        continue
        ;;
      -*=*) continue ;;
      -*)
        [[ ${COMP_WORDS[i + 1]} == "=" ]] && ((i++))
        [[ $word == --hive || -n $(_tolvane_value "$word") ]] || continue
        if ((i + 1 == COMP_CWORD)); then
          value=$word
          break
        fi
        [[ $word == --hive ]] && _tolvane_run+=(--hive "$(_tolvane_unquoted "${COMP_WORDS[i + 1]}")")
        ((i++))
        continue
        ;;
    esac
    if ((args == 0)) && [[ $'\n'$(_tolvane_names s)$'\n' == *$'\n'"$word"$'\n'* ]]; then
      path+=("$word")
      _tolvane_entries=$(_tolvane_help "${path[@]}")
    else
      ((args++))
    fi
  done

  COMPREPLY=()
  if [[ -n $value ]]; then
    if [[ $value == --hive ]]; then
      _tolvane_add -f
    else
      value=$(_tolvane_value "$value")
      [[ $value == *"|"* ]] && _tolvane_add -W "${value//|/ }"
    fi
    return
  fi
  if [[ $cur == -* ]]; then
    _tolvane_add -W "$(_tolvane_names o)"
    return
  fi
  local words=""
  ((args == 0)) && words=$(_tolvane_names s)
  case $(_tolvane_positional "$args") in
    creator)
      words+=" $("${_tolvane_run[@]}" "${path[0]}" 2>/dev/null | awk 'NR > 1 { print $1 }')"
      ;;
    file) _tolvane_add -f ;;
    A | B)
      words+=" current defaults"
      _tolvane_add -f
      ;;
  esac
  _tolvane_add -W "$words"
}

complete -F _tolvane tolvane
