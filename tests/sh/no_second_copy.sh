# web's up starts its daemon from elsewhere, so that it never reads as running: it is not
# respawned, and not stopped either. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "so it is not respawned"
boot_term
cat /run/boot.out
pgrep -c 'sleep' || true
