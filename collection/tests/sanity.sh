#!/bin/sh
# Runs ansible-test sanity on a copy of the collection laid out as ansible-test wants it
# (ansible_collections/brenk/brenk), offline, with Debian's Python packages (sanity.py),
# and lists the tests that ran and those that had nothing to look at.
set -eu
cd "$(dirname "$0")/.."
. tests/laid_out.sh
cd "$dest"
status=0
HOME=$tmp/home /usr/bin/python3 tests/sanity.py --python 3.11 --local --junit || status=$?
ran=''
skipped=''
for f in tests/output/junit/*.xml; do
    name=${f##*/ansible-test-sanity-}
    name=${name%.xml}
    name=${name%-python-3.11}
    if grep -q '<skipped>' "$f"; then skipped="$skipped $name"; else ran="$ran $name"; fi
done
echo "sanity tests run:$ran"
echo "sanity tests with nothing to look at:$skipped"
exit $status
