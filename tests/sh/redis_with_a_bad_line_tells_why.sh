# Debian's redis under brenk-boot, its configuration holding a bad line: each start fails
# and is tried again; brenk l redis shows redis's own error beside brenk-boot's line of it,
# stamped, and brenk-boot status says why it is down. Once the line is mended, it serves
# again within the backoff. $1 is tests/sh/boot.sh.
. "$1"
. "$(dirname "$0")/serving.sh"
port=$(free_port)
serves() { redis-cli -p $port ping 2>/dev/null | grep -q PONG; }
cp -R "$BRENK_EXAMPLES/debian/redis" /etc/sv/
sed -i "s/^port .*/port $port/; s/^bind .*/bind 127.0.0.1/; s|^logfile .*|logfile \"\"|; s|^dir .*|dir /run/redis|" \
    /etc/redis/redis.conf
echo 'bogus-directive yes' >> /etc/redis/redis.conf
touch /etc/sv/redis/respawn
echo 'SERVICES=redis' > /etc/rc.conf
boot_run run
await "redis failed to start: exit status 1; starting it again in 2 s (respawn 2)"
$BRENK l redis | grep -q 'FATAL CONFIG FILE ERROR' && echo "brenk l tells redis's error"
$BRENK l redis | grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} brenk-boot: redis failed to start: exit status 1; starting it again in 1 s \(respawn 1\)$' &&
    echo "beside brenk-boot's line of it, stamped"
$BRENK_BOOT status | grep -Eq '^redis at [0-9-]+ [0-9:]+: failed to start: exit status 1; starting it again in [0-9]+ s' &&
    echo "status tells why it is down"
sed -i '/^bogus-directive/d' /etc/redis/redis.conf
await "redis runs; watched for respawn"
await_serving
boot_term
