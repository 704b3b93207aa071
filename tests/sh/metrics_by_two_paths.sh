# 100 pairs of runs, at once, write one file through two paths (/var/log/alias is a link
# to /var/log), bounded by time on a slow machine. Each run writes the file whole or
# says at once that the other is writing it; none breaks the other's.
ln -s /var/log /var/log/alias
bad=0
end=$(($(date +%s) + 40))
for i in $(seq 100); do
    $BRENK_METRICS -o /var/log/prom/brenk.prom 2> /run/a & a=$!
    $BRENK_METRICS -o /var/log/alias/prom/brenk.prom 2> /run/b & b=$!
    wait $a; sa=$?
    wait $b; sb=$?
    for r in "$sa /run/a /var/log/prom/brenk.prom" "$sb /run/b /var/log/alias/prom/brenk.prom"; do
        set -- $r
        if [ "$1" = 0 ] && [ ! -s "$2" ]; then continue; fi
        [ "$1" = 1 ] && [ "$(cat "$2")" = "brenk-metrics: another run is writing $3" ] && continue
        bad=$((bad + 1))
        cat "$2"
    done
    [ "$(date +%s)" -ge "$end" ] && break
done
echo "bad=$bad"
$BRENK_METRICS | cmp -s - /var/log/prom/brenk.prom && echo whole
ls -A /var/log/prom
