# debian_daemon_without_a_cgroup.sh BOOT NAME PIDFILE PROBE PREPARE MAIN: the service NAME
# of examples/daemons/debian under brenk-boot where no cgroup may be written (Docker's
# read-only /sys/fs/cgroup): the daemon forks away from its up as Debian starts it, and is
# what that up left, brenk-boot's child as subreaper. One copy serves, a kill -9 of its
# main process (its pid file PIDFILE; MAIN, a pgrep -f pattern, finds its copies) is
# respawned once, and nothing is left after the stop. PREPARE writes $port into its
# configuration; PROBE succeeds while it serves. BOOT is tests/sh/boot.sh.
. "$1"
. "$(dirname "$0")/serving.sh"
name=$2 pidfile=$3 probe=$4 prepare=$5 main=$6
port=$(free_port)
cp -R "$BRENK_EXAMPLES/debian/$name" /etc/sv/
eval "$prepare"
touch "/etc/sv/$name/respawn"
echo "SERVICES=$name" > /etc/rc.conf
serves() { eval "$probe" > /dev/null 2>&1; }
copies() { pgrep -f "$main" | wc -l; }
# A second copy would come within moments of a start: a second sees none.
one_copy() {
    n=0
    while [ $n -lt 10 ] && [ "$(copies)" -le 1 ]; do sleep 0.1; n=$((n + 1)); done
    echo "copies: $(copies)"
}
boot_run run
await "$name runs; watched for respawn"
await_serving
one_copy
old=$(head -n 1 "$pidfile")
aged "$old"
kill -9 "$old"
await "$name runs; watched for respawn" 2
await_serving
[ "$(head -n 1 "$pidfile")" != "$old" ] && echo "a new main process"
one_copy
boot_term
serves || echo "serves no more"
[ "$(copies)" = 0 ] && echo "nothing left"
grep "^brenk-boot: " /run/boot.out | grep -v "runs; watched\|does not read as running"
