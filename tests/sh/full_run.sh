# /run has no free inode: brenk-boot says so once, starts the boot list and respawns all
# the same. $1 is tests/sh/boot.sh.
. "$1"
mount -t tmpfs -o nr_inodes=16 tmpfs /run
: > /run/boot.out
i=0
while touch /run/filler$i 2> /dev/null; do i=$((i + 1)); done
boot_run run
await "web runs; watched for respawn"
old=$(daemon_of web)
aged $old
kill -9 $old
await "web runs; watched for respawn" 2
boot_term
grep -v "runs; watched" /run/boot.out
