# brenk-boot as PID 1 of its own pid namespace: the boot list started, SIGTERM from
# outside stops it in reverse, and nothing is left in the namespace. $1 is tests/sh/boot.sh.
. "$1"
BOOT_AS_PID1=1
boot_run run
await "a runs; watched for respawn"
await "b runs; watched for respawn"
boot_term
grep -v 'runs; watched' /run/boot.out
pgrep -f '^/bin/sh /etc/sv/' || echo "nothing left"
