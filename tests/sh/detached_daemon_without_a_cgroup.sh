# web's up leaves a daemon that forks twice, leads a session of its own and calls itself
# "web: serving", where no cgroup may be written: it is what the up left, brenk-boot's
# child as subreaper. One copy runs, a kill -9 is respawned once, and the stop leaves
# nothing. $1 is tests/sh/boot.sh.
. "$1"
serving() { pgrep -f '^web: serving' | wc -l; }
# A second copy would come within moments of a start; three seconds see none.
copies() {
    i=0
    while [ $i -lt 30 ] && [ "$(serving)" -le 1 ]; do sleep 0.1; i=$((i + 1)); done
    echo "copies: $(serving)"
}
boot_run run
await "web runs; watched for respawn"
copies
old=$(pgrep -f '^web: serving')
aged "$old"
kill -9 "$old"
await "web runs; watched for respawn" 2
copies
boot_term
grep -v "runs; watched\|does not read as running" /run/boot.out
pgrep -f '^web: serving' || echo "nothing left"
