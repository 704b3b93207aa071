# web's up starts its daemon from elsewhere, so that it never reads as running by its
# command line, and there is no cgroup: it is what the up left, brenk-boot's child as
# subreaper, so it is watched, respawned once at its death, never twice, and stopped at the
# end. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web runs; watched for respawn"
old=$(pgrep -x sleep)
aged $old
# Its first look at what it follows, which finds it does not read as running.
await "web does not read as running"
kill -9 $old
await "web runs; watched for respawn" 2
# A second copy would come within moments of the respawn; a second sees none.
n=0
while [ $n -lt 10 ] && [ "$(pgrep -xc sleep)" -le 1 ]; do sleep 0.1; n=$((n + 1)); done
echo "copies: $(pgrep -xc sleep)"
boot_term
# The first run was said not to read as running; the respawn may be too, a look a second
# or two after it, if the stop comes later.
grep -q "web does not read as running, but its process [0-9]* lives on" /run/boot.out && echo "told it does not read as running"
grep -v "runs; watched\|does not read as running" /run/boot.out
pgrep -c 'sleep' || true
