# brenk-boot in a user namespace whose limit of inotify instances is 0: it says so once,
# starts the boot list and respawns all the same. $1 is tests/sh/boot.sh.
. "$1"
: > /run/boot.out
unshare --user --map-root-user sh -c 'echo 0 > /proc/sys/user/max_inotify_instances && exec "$BRENK_BOOT" run' \
    > /run/boot.out 2>&1 &
boot=$! target=$!
await "web runs; watched for respawn"
old=$(daemon_of web)
aged $old
kill -9 $old
await "web runs; watched for respawn" 2
boot_term
grep -v "runs; watched" /run/boot.out
