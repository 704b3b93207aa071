# web's down leaves its daemon running, and brenk d deletes web while brenk-boot runs: the
# cgroup stays while the daemon lives, and brenk-boot removes it once the daemon has ended.
# $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web already running"
"$BRENK" d web
[ -d /sys/fs/cgroup/brenk/web.service ] && echo "its cgroup stays while the daemon lives"
pkill -f '^web: serving'
n=0
while [ -d /sys/fs/cgroup/brenk/web.service ]; do
    n=$((n + 1))
    [ $n -lt 3000 ] || { echo "its cgroup stays"; break; }
    sleep 0.01
done
[ -d /sys/fs/cgroup/brenk/web.service ] || echo "its cgroup removed"
boot_term
