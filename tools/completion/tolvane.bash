# Bash completion for tolvane: commands, subcommands, options, settings and
# the creators registered in the hive the command line names.

# The creators of `tolvane [--hive H] conduits|modules`, from its listing.
_tolvane_creators() {
  local family=$1
  "${_tolvane_cmd[@]}" "$family" 2>/dev/null | awk 'NR > 1 { print $1 }'
}

_tolvane() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local i word cmd="" sub="" args=0
  _tolvane_cmd=("${COMP_WORDS[0]}")
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --hive)
        _tolvane_cmd+=(--hive "${COMP_WORDS[i + 1]}")
        ((i++))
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
        words="path check export import"
      else
        case $sub in
          export) options="--format --codepage --lf --help" ;;
          import) options="--codepage --skip-bad-lines --dry-run --help" ;;
        esac
        [[ $sub == import || ($sub == export && args == 1) ]] && COMPREPLY=($(compgen -f -- "$cur"))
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
