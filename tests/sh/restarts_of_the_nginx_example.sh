# The README's nginx, respawned by brenk-boot, restarted 20 times with brenk r: never a
# second master, never a respawn, and brenk - still stops it. $1 is tests/sh/boot.sh.
. "$1"
. "$(dirname "$0")/serving.sh"
port=$(free_port)
cp -R "$BRENK_EXAMPLES/nginx" /etc/sv/
sed -i "s/^PORT=.*/PORT=$port/" /etc/sv/nginx/run
touch /etc/sv/nginx/respawn
echo SERVICES=nginx > /etc/rc.conf
masters() { pgrep -c -f '^nginx: master' || true; }
serves() {
    i=0
    until curl -sf "http://127.0.0.1:$port/" > /dev/null; do
        i=$((i + 1)); [ $i -lt 1000 ] || { echo "does not serve"; return; }; sleep 0.01
    done
}
boot_run run
await "nginx runs; watched for respawn"
serves
most=0
for round in $(seq 20); do
    timeout 20 $BRENK r nginx > /dev/null || echo "restart $round failed"
    serves
    n=$(masters)
    [ "$n" -gt "$most" ] && most=$n
done
echo "masters at most: $most"
timeout 20 $BRENK - nginx
await "nginx stopped by brenk; not respawned"
boot_term
grep -c "starting it again" /run/boot.out || true
pgrep -f '^nginx: master' || echo "nothing left"
