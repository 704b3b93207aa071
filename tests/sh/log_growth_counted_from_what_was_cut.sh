# chatty's daemon writes a known 100,000 bytes into its log (its output, under brenk-boot),
# which brenk-boot cuts at twice LOG_SIZE as it grows: what brenk-metrics says was cut,
# with what the log holds, is what was written (and brenk-boot's own lines), within 10%.
# $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "chatty runs; watched for respawn"
i=0
until [ -e /run/chatty.done ]; do
    i=$((i + 1))
    [ $i -lt 3000 ] || { echo "never done"; exit 1; }
    sleep 0.01
done
# Until the cut that is due has come (within a second of the last write).
i=0
until [ "$(stat -c %s /var/log/sv/chatty.log)" -le 8192 ]; do
    i=$((i + 1))
    [ $i -lt 3000 ] || { echo "never cut"; exit 1; }
    sleep 0.01
done
$BRENK_METRICS | awk '
    $1 == "brenk_service_log_cut_bytes_total{service=\"chatty\"}" { cut = $2 }
    $1 == "brenk_service_log_bytes{service=\"chatty\"}" { size = $2 }
    END {
        print "cut: " (cut > 0 ? "yes" : "no")
        w = cut + size
        print "written within 10%: " (w >= 90000 && w <= 110000 ? "yes" : "no (" cut " cut, " size " kept)")
    }'
boot_term
