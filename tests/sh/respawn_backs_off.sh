# crash dies half a second after each start, each time a death at once: respawned after
# 1 s, then 2 s, then 4 s. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "(respawn 3)"
boot_term
grep -F 'starting it again' /run/boot.out
