# ssh's listener forks a session (setsid, as sshd does) and is killed with kill -9 twice:
# it is respawned each time, and the first session lives through both deaths and the stop
# when /etc/sv/ssh/keep-children says so; without it, the first death ends it. $1 is
# tests/sh/boot.sh.
. "$1"
# Waits until a listener other than $1 runs with its session forked, and prints its PID.
listener() {
    i=0
    until [ -s /run/listener.pid ] && [ "$(cat /run/listener.pid)" != "$1" ] && [ "$(wc -l < /run/sessions)" -ge "$2" ]; do
        i=$((i + 1))
        [ $i -lt 3000 ] || { echo "no new listener"; cat /run/boot.out; exit 1; }
        sleep 0.01
    done
    cat /run/listener.pid
}
: > /run/sessions
boot_run run
await "ssh runs; watched for respawn"
first=$(listener none 1)
session=$(head -1 /run/sessions)
aged "$first"
kill -9 "$first"
await "ssh runs; watched for respawn" 2
second=$(listener "$first" 2)
aged "$second"
kill -9 "$second"
await "ssh runs; watched for respawn" 3
# The third listener as its down will find it: its pid file written.
listener "$second" 3 > /dev/null
if [ -e /etc/sv/ssh/keep-children ]; then
    [ "$(cut -d ' ' -f 3 /proc/$session/stat)" = S ] && echo "the first session lives"
else
    gone "$session" && echo "the first session ended"
fi
boot_term
[ -e "/proc/$session" ] && [ "$(cut -d ' ' -f 3 /proc/$session/stat)" != Z ] && echo "and lives on after the stop"
# Without a cgroup, a listener of another title is said not to read as running, a look
# that comes within a second or two: not what this row is about.
grep -v 'does not read as running' /run/boot.out | sed 's/again in [0-9]* s/again/'
