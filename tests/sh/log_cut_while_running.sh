# chatty's daemon writes its log all the time (LOG_SIZE=4096): brenk-boot cuts it while it
# runs, within 10 s of its passing twice the limit. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "chatty started"
grew=0 cut=0
for i in $(seq 300); do
    size=$(stat -c %s /var/log/sv/chatty.log)
    [ "$size" -gt 20000 ] && grew=1
    [ $grew = 1 ] && [ "$size" -lt 12000 ] && { cut=1; break; }
    sleep 0.05
done
echo "grew $grew, cut $cut"
boot_term
