# a's daemon ignores SIGTERM in a session of its own and its down returns at once; b's
# detached daemon ends on SIGTERM. When the grace is spent, all that is left in the
# services' cgroups is killed: none holds a process, and none is left. $1 is
# tests/sh/boot.sh.
. "$1"
boot_run --grace 2 run
await "a started"
await "b started"
boot_term
grep -v "runs; watched" /run/boot.out
cat /sys/fs/cgroup/brenk/*.service/cgroup.procs 2>/dev/null | wc -l
ls /sys/fs/cgroup/brenk | grep -c '\.service$'
