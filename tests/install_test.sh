#!/bin/sh
# Installs the build in BUILD into scratch roots, with DESTDIR and with two prefixes,
# and checks that each file is where it belongs.
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail=0

check() {  # check ROOT PATH... : each PATH exists below ROOT
    r=$1
    shift
    for p in "$@"; do
        if [ ! -e "$r$p" ]; then
            echo "missing: $p (under $r)"
            fail=1
        fi
    done
}

DESTDIR=$root/a cmake --install "$build" --prefix /usr >/dev/null
check "$root/a" /usr/sbin/brenk /usr/sbin/brenk-metrics /usr/sbin/brenk-boot /usr/share/man/man8/brenk-boot.8 \
    /usr/share/bash-completion/completions/brenk-boot /usr/share/zsh/vendor-completions/_brenk-boot \
    /usr/share/man/man8/brenk-metrics.8 /usr/share/man/man8/brenk.8 /usr/share/bash-completion/completions/brenk \
    /usr/share/zsh/vendor-completions/_brenk /usr/share/doc/brenk/README.md /usr/share/brenk/brenk.rules.yml \
    /usr/share/brenk/consoles/brenk.html
[ -x "$root/a/usr/sbin/brenk" ] || { echo "brenk is not executable"; fail=1; }

DESTDIR=$root/b cmake --install "$build" --prefix /opt/brenk >/dev/null
check "$root/b" /opt/brenk/sbin/brenk /opt/brenk/sbin/brenk-metrics /opt/brenk/share/man/man8/brenk.8 \
    /opt/brenk/share/bash-completion/completions/brenk /opt/brenk/share/zsh/vendor-completions/_brenk \
    /opt/brenk/share/doc/brenk/README.md
if [ -n "$(find "$root/b" -path "$root/b/opt" -prune -o -type f -print)" ]; then
    echo "files outside the prefix:"
    find "$root/b" -path "$root/b/opt" -prune -o -type f -print
    fail=1
fi
exit $fail
