# chatty's log is cut at twice LOG_SIZE while it runs; LOG_SIZE raised in rc.conf takes
# effect at once: the log grows past the old bound, and is cut within the new one (twice
# LOG_SIZE and a second of output). $1 is tests/sh/boot.sh.
. "$1"
size() { stat -c %s /var/log/sv/chatty.log; }
boot_run run
await "chatty started"
until [ "$(size)" -gt 4096 ]; do sleep 0.01; done
sed -i 's/^LOG_SIZE=.*/LOG_SIZE=65536/' /etc/rc.conf
i=0
until [ "$(size)" -gt 20000 ] || [ $i -ge 1000 ]; do sleep 0.01; i=$((i + 1)); done
[ "$(size)" -gt 20000 ] && echo "grows past the old bound"
most=0 prev=0 cut=0 i=0
while [ $cut = 0 ] && [ $i -lt 2000 ]; do
    s=$(size)
    [ "$s" -gt $most ] && most=$s
    [ "$s" -lt $prev ] && cut=1
    prev=$s i=$((i + 1))
    sleep 0.01
done
echo "cut $cut, within the new bound: $((most <= 131072 + 80000))"
boot_term
