# Two trims of one 45 MB log at once, six times over (fewer when 40 s are not enough):
# each result must be exactly the last LOG_SIZE (30000000) bytes. Prints exact, or how
# many of the results were.
seq 1 6000000 > /var/log/src
tail -c 30000000 /var/log/src > /var/log/want
ok=0 n=0 end=$(($(date +%s) + 40))
for _ in 1 2 3 4 5 6; do
    cp /var/log/src /var/log/sv/web.log
    $BRENK + web & $BRENK + web & wait
    n=$((n + 1))
    cmp -s /var/log/want /var/log/sv/web.log && ok=$((ok + 1))
    [ "$(date +%s)" -ge $end ] && break
done
[ $ok = $n ] && echo exact || echo "exact $ok of $n"
