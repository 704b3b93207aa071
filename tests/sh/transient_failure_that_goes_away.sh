# db's daemon fails at once while /run/db.blocked is there (its port taken, its database
# down): each try is told, the backoff grows, and once the cause is gone it runs.
# $1 is tests/sh/boot.sh.
. "$1"
touch /run/db.blocked
boot_run run
await "starting it again in 2 s"
rm /run/db.blocked
await "db started" 3
until [ -n "$(daemon_of db)" ]; do sleep 0.01; done
aged $(daemon_of db)
boot_term
grep -v "runs; watched" /run/boot.out
