# web's up leaves 50 daemons behind that end at once; brenk-boot reaps them all.
# $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web started"
sleep 1
echo "zombies: $(ps -eo stat= | grep -c '^Z' || true)"
boot_term
