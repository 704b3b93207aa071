# status_of_a_host.sh: web runs, db is down, cache was stopped by brenk -, gone is in the
# boot list but no service, other is not in it and its log is past LOG_SIZE. brenk-boot
# status without brenk-boot run, then beside it (which has started db, and failed to start
# bad again and again), then with every boot-list service running; its times are masked (N), and of the CPU time it shows only
# whether it is told (C) or not (-). $1 is tests/sh/boot.sh.
. "$1"
# runs NAME: waits until NAME reads as running (its daemon starts away from its up).
runs() {
    i=0
    until $BRENK i "$1" | grep -q 'active: running'; do
        i=$((i + 1))
        [ $i -lt 3000 ] || break
        sleep 0.01
    done
}
$BRENK + web > /dev/null
runs web
$BRENK + cache > /dev/null
runs cache
$BRENK - cache > /dev/null
# Until the last process of its cgroup has ended (its daemon's sleep, within a second).
i=0
while $BRENK i cache | grep -q 'active: running' && [ $i -lt 3000 ]; do
    i=$((i + 1))
    sleep 0.01
done
head -c 3000 /dev/zero > /var/log/sv/other.log
# status [FILE]: brenk-boot status, or what it printed into FILE, with its status.
status() {
    s=0
    if [ $# = 0 ]; then $BRENK_BOOT status > /run/status.out || s=$?; else s=$(cat "$1.status"); fi
    # Whether each service tells its CPU rate (R) and time (C), not what they are; memory
    # is told only where the host's cgroup2 has the memory controller, and its note is
    # left out. Times of day show as T.
    awk 'NR == 2 { c = index($0, "CPU") }
        /^memory: / { next }
        /^cpu: / || / at [0-9]/ { print; next }
        c && NR > 1 {
            split(substr($0, c), f, " ")
            $0 = substr($0, 1, c - 1) (NR == 2 ? "CPU" : (f[1] == "-" ? "-" : "R") " " (f[2] == "-" ? "-" : "C"))
        } 1' "${1:-/run/status.out}" | sed 's/[0-9][0-9]*\([smhd]\)/N\1/g; s/ at [0-9-]* [0-9:]*: / at T: /'
    echo "status $s"
}
status
boot_run run
await "db started"; await "web runs; watched for respawn"; runs db
# bad fails to start, again and again: down since its last failure, which is told, and
# flapping. As status tells it once it has failed three times or more (its next try
# waits 4 s or more, but a busy machine may catch one), with how often masked as K.
await "bad failed to start: exit status 1; starting it again in 4 s (respawn 3)"
i=0
while :; do
    s=0
    $BRENK_BOOT status > /run/bad.out || s=$?
    echo $s > /run/bad.out.status
    grep -q '^bad  .* down for ' /run/bad.out && grep -q '^bad at .*(respawn [0-9]*)$' /run/bad.out && break
    i=$((i + 1))
    [ $i -lt 3000 ] || break
    sleep 0.01
done
status /run/bad.out | sed -E '/^bad /s/[0-9]+ \([0-9]+ in Nm/K (K in Nm/; /^bad /s/[0-9]+ B of/K B of/;
    /^bad at /s/in [0-9]+ s \(respawn [0-9]+\)$/in K s (respawn K)/'
# A sample of a minute ago: the rate since then is told.
{ printf 'brenk-cpu %s.000\n' $(($(date +%s) - 60)); printf '0 web\000'; printf '0 db\000'; } > /run/brenk/cpu
status | grep -E '^(web|db|cpu:) '
boot_term > /dev/null
printf 'SERVICES="web db cache"\nLOG_SIZE=2048\n' > /etc/rc.conf
for s in web db cache; do $BRENK + $s > /dev/null; done
# The daemons start away from their ups: status 0 once each reads as running.
i=0
until $BRENK_BOOT status > /dev/null; do
    i=$((i + 1))
    [ $i -lt 3000 ] || break
    sleep 0.01
done
status | tail -1
