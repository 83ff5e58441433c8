# Completion of tamoz's arguments in bash: the long names after "--", the
# options and the paths after "/", a directory after --salvage-to, file
# names everywhere (a list of them after --files-from).
_tamoz() {
    local cur=${COMP_WORDS[COMP_CWORD]} IFS=$'\n'
    local long=$'--any-system\n--dry-run\n--files-from\n--help\n--jobs\n--json\n--null\n--recursive\n--salvage\n--salvage-to\n--verify\n--version'
    local slash=$'/A\n/A2\n/E\n/H\n/I\n/J\n/N\n/P\n/P-\n/R\n/S\n/T\n/T-\n/T2\n/V\n/X'
    COMPREPLY=()
    if [[ ${COMP_WORDS[COMP_CWORD-1]} == --salvage-to ]]; then  # its directory
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return
    fi
    if [[ ${COMP_WORDS[COMP_CWORD-1]} == --files-from ]]; then  # its list
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    case $cur in
    --*)
        COMPREPLY=($(compgen -W "$long" -- "$cur"))
        ;;
    *)
        [[ $cur == /* ]] && COMPREPLY=($(compgen -W "$slash" -- "$cur"))
        compopt -o filenames 2>/dev/null
        COMPREPLY+=($(compgen -f -- "$cur"))
        ;;
    esac
}
complete -F _tamoz tamoz
