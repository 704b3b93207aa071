# brenk-boot is killed with SIGKILL while b is held down by brenk -; a new one keeps b
# down and says so, adopts a, and respawns it once when it dies. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "a runs; watched for respawn"
await "b runs; watched for respawn"
$BRENK - b
await "b stopped by brenk; not respawned"
kill -9 $target
wait $boot
boot_run run
await "a runs; watched for respawn"
old=$(daemon_of a)
aged $old
kill -9 $old
await "a runs; watched for respawn" 2
echo "copies of a: $(daemon_of a | wc -l), of b: $(daemon_of b | wc -l)"
boot_term
cat /run/boot.out
