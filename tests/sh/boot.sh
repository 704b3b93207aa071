# Sourced by the brenk-boot rows: boot_run ARGS starts brenk-boot run in the background,
# its lines going to /run/boot.out (PID 1 of a pid namespace of its own when
# BOOT_AS_PID1=1, as a container runtime starts it); await TEXT waits until a line holds
# TEXT (await TEXT N: until N lines do); boot_term sends SIGTERM from outside and waits
# for the end, then prints "status N"; aged PID waits until the process has run for two
# seconds (a death sooner after a start is one "at once", respawned after a backoff);
# roots reads PIDs, one a line, and prints, in their order, those whose parent is not among
# them (false when none); daemon_of NAME prints the PIDs of the /etc/sv/NAME/run shells,
# not of a fork of one that has yet to exec (its loop's sleep, caught in between on a busy
# machine); gone PID waits until the process has ended (a zombie that the sandbox's init
# has not reaped counts as ended). Each wait gives up after 30 s, time enough on a busy
# machine.
boot_run() {
    : > /run/boot.out
    if [ "${BOOT_AS_PID1:-}" = 1 ]; then
        unshare --pid --fork --mount --mount-proc "$BRENK_BOOT" "$@" > /run/boot.out 2>&1 &
        boot=$!
        # SIGTERM goes to brenk-boot itself, the child of unshare, as a runtime sends it.
        while [ -z "$(pgrep -P $boot)" ]; do sleep 0.01; done
        target=$(pgrep -P $boot)
    else
        "$BRENK_BOOT" "$@" > /run/boot.out 2>&1 &
        boot=$! target=$!
    fi
}
await() {
    i=0
    until [ "$(grep -cF -- "$1" /run/boot.out)" -ge "${2:-1}" ]; do
        i=$((i + 1))
        [ $i -lt 3000 ] || { echo "never came: $1"; cat /run/boot.out; exit 1; }
        sleep 0.01
    done
}
boot_term() {
    kill -TERM $target
    wait $boot
    echo "status $?"
}
aged() {
    i=0
    until [ "$(ps -o etimes= -p "$1" | tr -d ' ')" -ge 2 ] 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 3000 ] || { echo "never aged: $1"; exit 1; }
        sleep 0.01
    done
}
roots() {
    roots_in=$(tr '\n' ' ')
    ps -e -o pid= -o ppid= | awk -v list="$roots_in" '
        { parent[$1] = $2 }
        END {
            n = split(list, p, " ")
            for (i = 1; i <= n; i++) mine[p[i]] = 1
            for (i = 1; i <= n; i++) if (!(parent[p[i]] in mine)) { print p[i]; k++ }
            exit !k
        }'
}
daemon_of() { pgrep -f "^/bin/sh /etc/sv/$1/run" | roots; }
gone() {
    i=0
    while [ -e /proc/$1 ] && [ "$(cut -d ' ' -f 3 /proc/$1/stat 2>/dev/null)" != Z ]; do
        i=$((i + 1))
        [ $i -lt 3000 ] || { echo "never ended: $1"; exit 1; }
        sleep 0.01
    done
}
