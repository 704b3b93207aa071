# bash completion for brenk-boot: its options, the seconds they take, and one word.
_brenk_boot() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} w n
    local -a names=(--timeout --grace -h run start status stop)
    COMPREPLY=()
    case $prev in
    --timeout | --grace) return 0 ;;  # a number of seconds
    esac
    for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $w in
        run | start | status | stop | -h) return 0 ;;  # one word, and nothing after help
        esac
    done
    for n in "${names[@]}"; do
        [[ $n == "$cur"* ]] && COMPREPLY+=("$n")
    done
    return 0
}
complete -F _brenk_boot brenk-boot
