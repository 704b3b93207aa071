# web's run script execs its daemon two seconds in, so that it no longer reads as
# running: it is still the service, said once, never started twice, and stopped by its
# down. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web runs; watched for respawn"
await "it is still the service"
pgrep -cx sleep
boot_term
grep -c "web started" /run/boot.out
pgrep -x sleep || echo "nothing left"
