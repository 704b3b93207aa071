#!/bin/sh
# package_install.sh BRENK: what the package's postinst and postrm do to a machine, in the
# sandbox of the tests (an overlay over /etc without rc.conf, tmpfs over /var/log and /run,
# and here over /var/lib): install makes /etc/sv, /var/log/sv and, where there is none, an
# rc.conf that brenk e edits at once; a second configure changes nothing; purge removes
# what was made and nothing else (an /etc/sv that holds services stays). Run from the top
# of the project.
set -eu
if [ "${1:-}" = --inside ]; then
    . scripts/sandbox.sh
    make_private "$2"
    mount -t tmpfs lib /var/lib
    rmdir /var/log/sv
    # A machine without /etc/sv: the sandbox's own goes, and the overlay hides the machine's.
    umount /etc/sv 2>/dev/null || true
    rm -rf /etc/sv
    brenk=$3 postinst=debian/brenk.postinst postrm=debian/brenk.postrm
    sh $postinst configure
    stat -c '%U:%G %a' /etc/sv /var/log/sv
    mkdir -p /etc/sv/web && printf '#!/bin/sh\ntrue\n' > /etc/sv/web/up && chmod 755 /etc/sv/web/up
    cat /etc/rc.conf
    "$brenk" e web
    sh $postinst configure
    grep '^SERVICES=' /etc/rc.conf
    sh $postrm purge
    [ -d /etc/sv/web ] && echo "/etc/sv kept with web in it"
    rm -r /etc/sv
    sh $postinst configure
    sh $postrm purge
    [ -e /etc/sv ] || echo "no /etc/sv"
    mkdir /etc/sv
    ls -A /etc | grep -c '^rc.conf' || true
    [ -e /var/log/sv ] || echo "no /var/log/sv"
    printf 'SERVICES="mine"\n' > /etc/rc.conf
    mkdir /var/log/sv
    sh $postinst configure
    sh $postrm purge
    cat /etc/rc.conf
    [ -d /var/log/sv ] && echo "/var/log/sv kept"
    exit 0
fi
. scripts/sandbox.sh
in_sandbox "$0" "$@"
