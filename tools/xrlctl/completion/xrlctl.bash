# bash completion for xrlctl: commands, each command's options, the COM ports
# present (from "xrlctl ports") after --port, nothing after --device (a
# device's fields), policy files (*.xrl; a restore
# also takes a backup's *.bin) and folders where a file is expected.

_xrlctl_files()
{
    local cur=$1 pattern
    shift
    for pattern in "$@"; do
        compgen -f -X "!$pattern" -- "$cur"
    done
    compgen -d -- "$cur"
}

_xrlctl()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="ports info read write diff validate show explain restore audit status backups"

    # The command is the first word that is not an option (-q and -v may come first).
    local command= i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version -q -v" -- "$cur"))
        return
    fi

    local IFS=$'\n'
    case $prev in
    --port)
        COMPREPLY=($(compgen -W "$(xrlctl ports 2>/dev/null | cut -d' ' -f1)" -- "$cur"))
        return
        ;;
    -o | --output | --expect)
        COMPREPLY=($(_xrlctl_files "$cur" '*.xrl'))
        return
        ;;
    --since | --jobs | --device)
        return
        ;;
    esac

    local options="--json --help -q -v"
    case $command in
    info | diff) options+=" --port --all --jobs" ;;
    read) options+=" --port -o --output --raw" ;;
    write) options+=" --port --all --jobs --if-changed --check --no-backup --force --no-audit --allow-empty" ;;
    restore) options+=" --port --all --jobs --no-backup --force --no-audit --allow-empty --latest" ;;
    validate) options+=" --allow-empty" ;;
    audit) options+=" --port --since" ;;
    backups) options+=" --port" ;;
    explain) options+=" --port --device --attached --local --hubs" ;;
    status) options+=" --port --all --jobs --expect" ;;
    esac
    if [[ $cur == -* ]]; then
        IFS=' ' COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
    write | diff | validate | show | explain) COMPREPLY=($(_xrlctl_files "$cur" '*.xrl')) ;;
    restore) COMPREPLY=($(_xrlctl_files "$cur" '*.xrl' '*.bin')) ;;
    esac
}

complete -o filenames -F _xrlctl xrlctl
