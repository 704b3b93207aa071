# A service made while brenk-boot runs, as an admin makes one on a running host: its
# directory, then its files, then brenk e and brenk +. It is watched from its first start:
# its daemon's death is a respawn. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web runs; watched for respawn"
mkdir /etc/sv/nw
cp /etc/proto/nw/* /etc/sv/nw/
$BRENK e nw
$BRENK + nw
await "nw runs; watched for respawn"
old=$(daemon_of nw)
aged $old
kill -9 $old
await "nw runs; watched for respawn" 2
boot_term
grep -v "web" /run/boot.out
