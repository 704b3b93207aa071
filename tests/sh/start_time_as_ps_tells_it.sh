# web runs two processes from its directory, started a second apart: its start time is
# that of the older, to the second, as ps and /proc/PID/stat tell it; after a restart it
# is later, and a stopped service tells none.
set -u
started() { $BRENK_METRICS | sed -n 's/^brenk_service_start_time_seconds{service="web"} //p'; }
# The start of the oldest process from the directory, in Unix seconds, by ps and by
# /proc (its 22nd field is in clock ticks since the boot).
agrees() {
    pid=$(pgrep -o -f '^/bin/sh /etc/sv/web/|^/etc/sv/web/')
    by_ps=$(date -d "$(ps -o lstart= -p "$pid")" +%s)
    boot=$(sed -n 's/^btime //p' /proc/stat)
    ticks=$(sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f20)
    by_proc=$((boot + ticks / $(getconf CLK_TCK)))
    [ "$1" = "$by_ps" ] && [ "$1" = "$by_proc" ] || echo "start time $1, ps $by_ps, /proc $by_proc"
}
t1=$(started)
[ "$(pgrep -c -f '^/bin/sh /etc/sv/web/|^/etc/sv/web/')" = 2 ] && agrees "$t1" && echo "one running, as ps and /proc tell it"
sleep 1.1
$BRENK r web >/dev/null
t2=$(started)
[ "$t2" -gt "$t1" ] && agrees "$t2" && echo "restarted: later, as ps and /proc tell it"
$BRENK - web >/dev/null
# Until its last process has ended, its cgroup's sleeps too.
while $BRENK i web | grep -q 'active: running'; do sleep 0.05; done
[ -z "$(started)" ] && echo "stopped: no start time"
