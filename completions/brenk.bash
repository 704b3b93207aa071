# bash completion for brenk: the command, then a service name (a directory of /etc/sv
# holding an up script) or, after l, the name of a log of /var/log/sv.
_brenk() {
    local cur=${COMP_WORDS[COMP_CWORD]} f n
    local -a names=()
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        names=(h + - r d e l i)
    elif ((COMP_CWORD == 2)); then
        case ${COMP_WORDS[1]} in
        [-+rdei])
            for f in /etc/sv/*/up; do
                [[ -e $f ]] || continue
                f=${f%/up}
                names+=("${f##*/}")
            done
            ;;
        l)
            for f in /var/log/sv/*.log; do
                [[ -e $f || -L $f ]] || continue
                f=${f##*/}
                names+=("${f%.log}")
            done
            ;;
        esac
    fi
    for n in "${names[@]}"; do
        [[ $n == "$cur"* ]] && COMPREPLY+=("$n")
    done
    return 0
}
complete -F _brenk brenk
