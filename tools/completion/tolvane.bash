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

# The entries of the help of `tolvane WORDS...` into _tolvane_kinds,
# _tolvane_names and _tolvane_values (an index an entry). The help reads no
# hive, and is asked without TOLVANE_HIVE, which the tool refuses even for
# help when it is blank.
_tolvane_help() {
  local line
  _tolvane_kinds=() _tolvane_names=() _tolvane_values=()
  while IFS= read -r line; do
    _tolvane_kinds+=("${line%%$'\t'*}")
    line=${line#*$'\t'}
    _tolvane_names+=("${line%%$'\t'*}")
    line=${line#*$'\t'}
    _tolvane_values+=("${line%%$'\t'*}")
  done < <(
    unset TOLVANE_HIVE
    "$_tolvane_tool" "$@" --help 2>/dev/null | awk "$_tolvane_help_entries"
  )
}

# The names of the entries of KIND into _tolvane_found.
_tolvane_of() {
  local i
  _tolvane_found=()
  for i in "${!_tolvane_kinds[@]}"; do
    [[ ${_tolvane_kinds[i]} == "$1" ]] && _tolvane_found+=("${_tolvane_names[i]}")
  done
}

# Whether NAME is a subcommand of the present command.
_tolvane_subcommand() {
  local i
  for i in "${!_tolvane_kinds[@]}"; do
    [[ ${_tolvane_kinds[i]} == s && ${_tolvane_names[i]} == "$1" ]] && return 0
  done
  return 1
}

# The placeholder of option NAME's value into REPLY; empty for a flag or no
# such option.
_tolvane_value() {
  local i
  REPLY=
  for i in "${!_tolvane_kinds[@]}"; do
    [[ ${_tolvane_kinds[i]} == o && ${_tolvane_names[i]} == "$1" ]] || continue
    REPLY=${_tolvane_values[i]}
    return
  done
}

# The name of positional argument N (from 0) into REPLY.
_tolvane_positional() {
  local i n=$1
  REPLY=
  for i in "${!_tolvane_kinds[@]}"; do
    [[ ${_tolvane_kinds[i]} == p ]] || continue
    ((n-- == 0)) && REPLY=${_tolvane_names[i]} && return
  done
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
  _tolvane_help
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
        _tolvane_value "$word"
        [[ $word == --hive || -n $REPLY ]] || continue
        if ((i + 1 == COMP_CWORD)); then
          value=$word
          break
        fi
        [[ $word == --hive ]] && _tolvane_run+=(--hive "$(_tolvane_unquoted "${COMP_WORDS[i + 1]}")")
        ((i++))
        continue
        ;;
    esac
    if ((args == 0)) && _tolvane_subcommand "$word"; then
      path+=("$word")
      _tolvane_help "${path[@]}"
    else
      ((args++))
    fi
  done

  COMPREPLY=()
  if [[ -n $value ]]; then
    if [[ $value == --hive ]]; then
      _tolvane_add -f
    else
      _tolvane_value "$value"
      [[ $REPLY == *"|"* ]] && _tolvane_add -W "${REPLY//|/ }"
    fi
    return
  fi
  if [[ $cur == -* ]]; then
    _tolvane_of o
    _tolvane_add -W "${_tolvane_found[*]}"
    return
  fi
  local words=""
  ((args == 0)) && _tolvane_of s && words=${_tolvane_found[*]}
  _tolvane_positional "$args"
  case $REPLY in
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
