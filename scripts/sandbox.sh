# Sourced by the demo and the benchmark: runs a script in a private sandbox, so that
# neither can touch the machine's own /etc, /var/log or /run.

# in_sandbox SCRIPT ARGS... : runs "sh SCRIPT --inside SCRATCH ARGS..." in new mount and
# pid namespaces (and a user namespace mapped to root when we are not root), with a
# /proc of their own. SCRATCH is an empty directory for make_private.
in_sandbox() {
    user=
    [ "$(id -u)" = 0 ] || user=--map-root-user
    scratch=$(mktemp -d)
    status=0
    script=$1
    shift
    unshare --mount --pid --fork --mount-proc $user sh "$script" --inside "$scratch" "$@" || status=$?
    rmdir "$scratch"
    return $status
}

# make_private and private_dev: the sandbox of the collection's test hosts, which is every
# sandbox's (run from the top of the project).
. collection/tests/integration/sandbox.sh
