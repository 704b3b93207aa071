# Sourced by the set-up scripts: makes sure the build tools are there.
# need PACKAGE... : each Debian package must be installed; when one is missing it is
# installed through apt-get if we are root on Debian, otherwise we stop with the line
# to run.
need() {
    missing=
    for pkg in "$@"; do
        if command -v dpkg-query >/dev/null 2>&1; then
            dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' && continue
        else
            case $pkg in
                g++|cmake|make) command -v "$pkg" >/dev/null 2>&1 && continue ;;
                libgtest-dev) [ -f /usr/include/gtest/gtest.h ] && continue ;;
            esac
        fi
        missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "brenk set-up: installing$missing with apt-get" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq --no-install-recommends$missing >/dev/null || {
            echo "brenk set-up: apt-get failed; run: apt-get install$missing" >&2
            exit 1
        }
        return 0
    fi
    echo "brenk set-up: missing$missing; run: sudo apt-get install$missing" >&2
    exit 1
}
