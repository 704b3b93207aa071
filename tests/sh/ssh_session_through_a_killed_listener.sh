# sshd of examples/daemons/debian (with its keep-children file) under brenk-boot, a real
# ssh session open through it: kill -9 of its listener is respawned, twice, and the session
# lives through both deaths and the stop. $1 is tests/sh/boot.sh.
. "$1"
. "$(dirname "$0")/serving.sh"
port=$(free_port)
cp -R "$BRENK_EXAMPLES/debian/sshd" /etc/sv/
printf "Port $port\nListenAddress 127.0.0.1\nAuthorizedKeysFile /run/ak\nStrictModes no\n" > /etc/ssh/sshd_config.d/brenk-test.conf
ssh-keygen -q -t ed25519 -N '' -f /run/key
cp /run/key.pub /run/ak
touch /etc/sv/sshd/respawn
echo "SERVICES=sshd" > /etc/rc.conf
serves() { ssh-keyscan -p "$port" 127.0.0.1 2>/dev/null | grep -q ssh-; }
# Kills the listener that runs now with kill -9 and waits for its respawn ($1: the how-manyth).
kill_listener() {
    listener=$(head -n 1 /run/sshd.pid)
    aged "$listener"
    kill -9 "$listener"
    await "sshd runs; watched for respawn" "$1"
    await_serving
}
boot_run run
await "sshd runs; watched for respawn"
await_serving
ssh -i /run/key -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -p "$port" root@127.0.0.1 \
    'echo $$ > /run/session.pid; exec sleep 1000' < /dev/null > /dev/null 2>&1 &
client=$!
i=0
until [ -s /run/session.pid ] || [ $i -ge 3000 ]; do sleep 0.01; i=$((i + 1)); done
session=$(cat /run/session.pid)
kill_listener 2
kill -0 "$session" && kill -0 "$client" && echo "the session lives"
kill_listener 3
kill -0 "$session" && kill -0 "$client" && echo "the session lives on"
boot_term
kill -0 "$session" && echo "and after the stop"
kill "$client"
grep "^brenk-boot: " /run/boot.out | grep -v "runs; watched" | sed "s/again in [0-9]* s/again/"
