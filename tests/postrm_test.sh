#!/bin/sh
# postrm_test.sh POSTRM EXCHANGE: the package's postrm, run 2,000 times while the owner of
# /var/lib/prometheus (a second user, nobody here) keeps swapping node-exporter with a
# link of its own to /var/lib/elsewhere (EXCHANGE is tests/exchange.py): it never deletes
# brenk.prom there, and still deletes the one of node-exporter. In a sandbox whose
# /var/lib is a tmpfs of its own.
set -eu
if [ "$(id -u)" != 0 ]; then
    echo "postrm_test: the attacker is a second user: run as root"
    [ -z "${BRENK_E2E_REQUIRED:-}" ] || exit 1
    exit 77
fi
unshare --mount --pid --fork sh -eu -c '
    mount -t tmpfs lib /var/lib
    top=/var/lib/prometheus d=/var/lib/prometheus/node-exporter
    mkdir -p $d /var/lib/elsewhere /var/lib/view
    # The directory itself, wherever its name goes.
    mount --bind $d /var/lib/view
    chown nobody $top /var/lib/elsewhere
    setpriv --reuid=nobody --regid=nogroup --clear-groups ln -s /var/lib/elsewhere $top/decoy
    setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 "$2" $d $top/decoy /var/lib/elsewhere/ready &
    i=0
    while [ ! -e /var/lib/elsewhere/ready ]; do
        i=$((i + 1))
        [ $i -lt 500 ] || { echo "postrm_test: the swap loop did not start"; exit 1; }
        sleep 0.01
    done
    hit=0 removed=0
    for i in $(seq 2000); do
        touch /var/lib/elsewhere/brenk.prom /var/lib/view/brenk.prom
        sh "$1" remove
        [ -e /var/lib/elsewhere/brenk.prom ] || hit=$((hit + 1))
        [ -e /var/lib/view/brenk.prom ] || removed=$((removed + 1))
    done
    echo "deleted elsewhere in $hit of 2000 runs, in node-exporter in $removed"
    [ $hit = 0 ] && [ $removed -gt 0 ]
' sh "$1" "$2"
