# nginx of examples/daemons, started by brenk + from a shell while brenk-boot supervises
# without a cgroup: a kill -9 of its master is respawned, and the workers it left (no
# children of brenk-boot's: the shell's init took them) are stopped first, so that the
# new nginx has its port and no stray serves. $1 is tests/sh/boot.sh.
. "$1"
. "$(dirname "$0")/serving.sh"
port=$(free_port)
cp -R "$BRENK_EXAMPLES/nginx" /etc/sv/
sed -i "s|^PORT=.*|PORT=$port|" /etc/sv/nginx/run
touch /etc/sv/nginx/respawn
serves() { curl -sf "http://127.0.0.1:$port/" > /dev/null 2>&1; }
boot_run run
$BRENK + nginx
await "nginx runs; watched for respawn"
await_serving
master=$(pgrep -f '^nginx: master')
aged "$master"
kill -9 "$master"
await "nginx runs; watched for respawn" 2
await_serving
new=$(pgrep -f '^nginx: master')
[ -n "$new" ] && [ "$new" != "$master" ] && echo "a new master"
for w in $(pgrep -f '^nginx: worker'); do
    [ "$(ps -o ppid= -p "$w" | tr -d ' ')" = "$new" ] || echo "a stray worker"
done
boot_term
pgrep -f '^nginx' > /dev/null || echo "nothing left"
grep "^brenk-boot: " /run/boot.out | grep -v "runs; watched\|does not read as running"
