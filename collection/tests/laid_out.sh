# shellcheck shell=sh
# Sourced by sanity.sh and lint.sh (as ". tests/laid_out.sh" from the collection's top):
# copies the collection, without test output or caches, to $dest, the tree that Ansible's
# tools find collections in: $tmp/ansible_collections/brenk/brenk, with $tmp a scratch
# directory removed on exit and $tmp/home an empty home for the tools.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dest=$tmp/ansible_collections/brenk/brenk
mkdir -p "$dest" "$tmp/home"
tar --exclude=./tests/output --exclude=__pycache__ --exclude=.pytest_cache -cf - . | tar -C "$dest" -xf -
