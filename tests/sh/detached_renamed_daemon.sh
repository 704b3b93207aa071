# web's up leaves a daemon that forks twice, leads a session of its own and calls itself
# "web: serving": it reads as running by its cgroup; brenk-boot adopts it, respawns it once
# after a kill -9, never starts a second copy, and its stop leaves nothing, the cgroup
# removed. $1 is tests/sh/boot.sh.
. "$1"
serving() { pgrep -f '^web: serving' | wc -l; }
$BRENK + web
$BRENK i web | grep active
boot_run run
await "web already running"
await "web runs; watched for respawn"
old=$(pgrep -f '^web: serving')
aged "$old"
kill -9 "$old"
await "web runs; watched for respawn" 2
# A second copy would come within moments of the respawn; three seconds see none.
i=0
while [ $i -lt 30 ] && [ "$(serving)" -le 1 ]; do sleep 0.1; i=$((i + 1)); done
echo "copies: $(serving)"
boot_term
grep -v "runs; watched" /run/boot.out
pgrep -f '^web: serving' || echo "nothing left"
[ -e /sys/fs/cgroup/brenk/web.service ] || echo "its cgroup removed"
