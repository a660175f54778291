# Bash completion for tolvane: commands, subcommands, options, settings and
# the creators registered in the hive the command line names.

# The creators of `tolvane [--hive H] conduits|modules`, from its listing.
_tolvane_creators() {
  local family=$1
  "${_tolvane_cmd[@]}" "$family" 2>/dev/null | awk 'NR > 1 { print $1 }'
}

# The hive the command line names: --hive PATH, --hive=PATH (which bash may
# split into "--hive" "=" "PATH"), or TOLVANE_HIVE=PATH before the command;
# the listing is run on it, as the command would be.
_tolvane() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local i word cmd="" sub="" args=0
  _tolvane_cmd=("${COMP_WORDS[0]}")
  local before=${COMP_LINE%%"${COMP_WORDS[0]}"*}
  if [[ $before =~ (^|[[:space:]])TOLVANE_HIVE=([^[:space:]]*) ]]; then
    local value=${BASH_REMATCH[2]}
    value=${value#[\"\']} value=${value%[\"\']}
    _tolvane_cmd=(env "TOLVANE_HIVE=$value" "${COMP_WORDS[0]}")
  fi
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --hive)
        if [[ ${COMP_WORDS[i + 1]} == "=" ]]; then
          ((i++))
          [[ $i -eq $((COMP_CWORD - 1)) ]] && { prev=--hive; break; }
        fi
        _tolvane_cmd+=(--hive "${COMP_WORDS[i + 1]}")
        ((i++))
        continue
        ;;
      --hive=*)
        _tolvane_cmd+=(--hive "${word#--hive=}")
        continue
        ;;
      -*) continue ;;
    esac
    if [[ -z $cmd ]]; then
      cmd=$word
    elif [[ -z $sub && $cmd =~ ^(conduits|modules|settings|hive)$ ]]; then
      sub=$word
    else
      ((args++))
    fi
  done

  [[ $prev == "=" && ${COMP_WORDS[COMP_CWORD - 2]} == --hive ]] && prev=--hive
  case $prev in
    --hive)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W "4 5" -- "$cur"))
      return
      ;;
  esac

  local words="" options="--help"
  case $cmd in
    "")
      words="conduits modules settings restore diff watch history undo hive check"
      options="--hive --json --no-backup --help --version"
      ;;
    conduits | modules)
      if [[ -z $sub ]]; then
        words="list show install set unset get remove"
      else
        case $sub in
          show | set | unset | get | remove)
            ((args == 0)) && words=$(_tolvane_creators "$cmd")
            ;;
        esac
        case $sub in
          set) options="--text --dword --help" ;;
          get) options="--text --dword --default --help" ;;
          remove) [[ $cmd == conduits ]] && options="--library --help" ;;
          install)
            if [[ $cmd == conduits ]]; then
              options="--type --priority --conduit --directory --file --remote --user --title --info --module --arguments --integrate --help"
            else
              options="--module --directory --file --help"
            fi
            ;;
        esac
      fi
      ;;
    settings)
      if [[ -z $sub ]]; then
        words="list get set clear"
      elif ((args == 0)); then
        words="direct-port modem-port port backup-conduit notifier core-path wyncrest-path"
        [[ $sub != clear ]] && words+=" pc-id"
      fi
      ;;
    hive)
      if [[ -z $sub ]]; then
        words="path check export import backup restore"
      else
        case $sub in
          export) options="--format --codepage --lf --force --help" ;;
          import) options="--codepage --skip-bad-lines --dry-run --help" ;;
          backup) options="--force --help" ;;
        esac
        [[ $sub =~ ^(import|backup|restore)$ || ($sub == export && args == 1) ]] &&
          COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
    restore) options="--reset --dry-run --help" ;;
    diff)
      options="--key --help"
      words="current defaults"
      COMPREPLY=($(compgen -f -- "$cur"))
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY+=($(compgen -W "$words" -- "$cur"))
  fi
}

complete -F _tolvane tolvane
