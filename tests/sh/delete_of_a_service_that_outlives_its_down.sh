# web's down leaves its daemon running, and brenk d deletes web while brenk-boot runs: what
# the down left is stopped, told, and web's cgroup goes (removed by brenk d, or by
# brenk-boot once it has emptied). $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web already running"
"$BRENK" d web
n=0
while [ -d /sys/fs/cgroup/brenk/web.service ]; do
    n=$((n + 1))
    [ $n -lt 3000 ] || { echo "its cgroup stays"; break; }
    sleep 0.01
done
[ -d /sys/fs/cgroup/brenk/web.service ] || echo "its cgroup removed"
pgrep -f '^web: serving' || echo "nothing left"
boot_term
