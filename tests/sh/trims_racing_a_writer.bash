# A writer appends numbered records as fast as it can while $1 trims run (fewer when 40 s
# are not enough for them, as on a busy machine); a copy of the log after each trim is
# checked: between its first line (where the cut falls) and its last (which the copy may
# catch half written), every line must be a whole record, in order. Prints torn=N
# order=N; how many records went missing inside the copies goes to standard error.
i=0
while :; do echo "record $i"; i=$((i + 1)); done >> /var/log/sv/web.log & w=$!
end=$((SECONDS + 40))
for _ in $(seq "$1"); do
    $BRENK + web
    { cat /var/log/sv/web.log; echo; echo END; } >> /var/log/copies
    [ $SECONDS -ge $end ] && break
done
kill $w
awk '
/^END$/ { line = 0; held = 0; prev = -1; next }
{ line++; if (held) check(last); last = $0; held = line > 1 }
function check(s,   n) {
    if (s !~ /^record [0-9]+$/) { torn++; return }
    n = substr(s, 8) + 0
    if (prev >= 0 && n != prev + 1) {
        if (n < prev) order++
        else for (k = prev + 1; k < n; k++) lost[k] = 1
    }
    prev = n
    seen++
}
END {
    c = 0
    for (k in lost) c++
    print "torn=" torn + 0 " order=" order + 0
    print "records lost to trims racing a writer: " c " of " seen " checked" > "/dev/stderr"
}' /var/log/copies
