#!/bin/sh
# package_install.sh BRENK: what the package's postinst and postrm do to a machine, in the
# sandbox of the tests (an overlay over /etc without rc.conf, tmpfs over /var/log and /run,
# and here over /var/lib): install makes /var/log/sv and, where there is none, an rc.conf
# that brenk e edits at once; a second configure changes nothing; purge removes what was
# made and nothing else. Run from the top of the project.
set -eu
if [ "${1:-}" = --inside ]; then
    . scripts/sandbox.sh
    make_private "$2"
    mount -t tmpfs lib /var/lib
    rmdir /var/log/sv
    brenk=$3 postinst=debian/brenk.postinst postrm=debian/brenk.postrm
    mkdir -p /etc/sv/web && printf '#!/bin/sh\ntrue\n' > /etc/sv/web/up && chmod 755 /etc/sv/web/up
    sh $postinst configure
    stat -c '%U:%G %a' /var/log/sv
    cat /etc/rc.conf
    "$brenk" e web
    sh $postinst configure
    grep '^SERVICES=' /etc/rc.conf
    sh $postrm purge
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
