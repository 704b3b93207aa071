# debian_daemon.sh BOOT NAME PIDFILE PROBE PREPARE: the service NAME of
# examples/daemons/debian, the daemon as Debian starts it (it forks away; its own pid file
# PIDFILE), on a free port of 127.0.0.1 that PREPARE writes into its configuration; PROBE, a
# /bin/sh command that may use $port, succeeds while it serves. Through brenk: it reads as
# running by its cgroup, a second + starts nothing, brenk-metrics counts it, brenk - stops
# it whole. Under brenk-boot, which adopts it: a kill -9 of its main process is respawned
# (what that process forked stopped first), and brenk - holds.
# BOOT is tests/sh/boot.sh.
. "$1"
. "$(dirname "$0")/serving.sh"
name=$2 pidfile=$3 probe=$4 prepare=$5
port=$(free_port)
cp -R "$BRENK_EXAMPLES/debian/$name" /etc/sv/
eval "$prepare"
cg=/sys/fs/cgroup/brenk/$name.service
serves() { eval "$probe" > /dev/null 2>&1; }
left() { cat "$cg/cgroup.procs" 2>/dev/null | wc -l; }
# mains: the processes of its cgroup whose parent is outside it, the daemons its scripts
# left (what they fork, a postgres worker, comes and goes).
mains() { roots < "$cg/cgroup.procs"; }
# counted: brenk-metrics' count of its processes is what the cgroup holds before and after
# it (tried again while a worker comes or goes meanwhile).
counted() {
    i=0
    while [ $i -lt 50 ]; do
        a=$(left)
        m=$($BRENK_METRICS | sed -n "s/^brenk_service_processes{service=\"$name\"} //p")
        [ "$m" = "$a" ] && [ "$(left)" = "$a" ] && return 0
        i=$((i + 1))
        sleep 0.1
    done
    return 1
}
$BRENK + "$name"
await_serving
$BRENK i "$name" | grep active
before=$(mains)
$BRENK + "$name"
# No main process that was not there before (one of the first start's that was still
# ending, as pg_ctl's, may have gone meanwhile).
after=$(mains)
new=$(for p in $after; do case " $(echo $before) " in *" $p "*) ;; *) echo "$p" ;; esac; done)
[ -n "$after" ] && [ -z "$new" ] && echo "a second + starts nothing"
counted && echo "its processes counted"
$BRENK_METRICS | grep -q "^brenk_service_cpu_seconds_total{service=\"$name\"} [0-9]" && echo "its CPU counted"
$BRENK - "$name"
$BRENK i "$name" | grep active
serves || echo "serves no more"
[ "$(left)" = 0 ] && echo "nothing left in its cgroup"
touch "/etc/sv/$name/respawn"
echo "SERVICES=$name" > /etc/rc.conf
$BRENK + "$name"
await_serving
boot_run run
await "$name runs; watched for respawn"
main=$(head -n 1 "$pidfile")
aged "$main"
kill -9 "$main"
await "$name runs; watched for respawn" 2
await_serving
[ "$(head -n 1 "$pidfile")" != "$main" ] && echo "a new main process"
$BRENK - "$name"
await "$name stopped by brenk; not respawned"
[ "$(left)" = 0 ] && echo "nothing left in its cgroup"
boot_term
# brenk-boot's own lines: a daemon's start command may say more (postgres: a stale pid file).
grep "^brenk-boot: " /run/boot.out | grep -v "runs; watched"
