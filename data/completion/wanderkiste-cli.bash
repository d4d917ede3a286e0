# bash completion for wanderkiste-cli: commands, each command's options, and files where a
# command or option takes one. Uses only bash's own compgen, so it also works where the
# bash-completion helpers are not loaded.

_wanderkiste_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command is the first word after the program name that is not an option.
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done

    case $prev in
    --output | -o | --passphrase-file | --recipients-file | --identity | -i)
        # The package to write (usually a new name) or a file to read: any file or folder.
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --kind)
        mapfile -t COMPREPLY < <(compgen -W "desktop terminal all" -- "$cur")
        return
        ;;
    --diverged)
        mapfile -t COMPREPLY < <(compgen -W "skip copy replace" -- "$cur")
        return
        ;;
    --session | --rule | --account | --recipient | -s | -r)
        return # free text: a session id, a path rule FROM=TO, an account ACCOUNT/ORG, a key age1…
        ;;
    esac

    local options
    case $command in
    "")
        mapfile -t COMPREPLY < <(compgen -W "list export inspect import undo help --help --version" -- "$cur")
        return
        ;;
    list) options="--archived --kind --scan --json" ;;
    export)
        options="--output --all --session --archived --kind --no-memory --no-file-history --folders
                 --mask-secrets --encrypt --passphrase-file --recipient --recipients-file --json --quiet"
        ;;
    inspect) options="--json --passphrase-file --identity" ;;
    import)
        options="--all --session --rule --no-default-rule --account --overwrite --no-memory
                 --no-file-history --no-folders --desktop-entries --no-desktop-entries --diverged --dry-run --json
                 --quit-app --ignore-running-app --quiet --passphrase-file --identity"
        ;;
    undo) options="--dry-run --json --quit-app --ignore-running-app" ;;
    *) return ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ $command == inspect || $command == import ]]; then
        # The package to read: ZIP and age files and folders to walk into.
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.[zZ][iI][pP]' -- "$cur"
            compgen -f -X '!*.[aA][gG][eE]' -- "$cur")
    fi
}

complete -F _wanderkiste_cli wanderkiste-cli
