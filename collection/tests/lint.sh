#!/bin/sh
# Runs Debian's ansible-lint, offline, on a copy of the collection laid out as Ansible
# finds collections (ansible_collections/brenk/brenk), so that its modules and role
# resolve, and on the plays of README.md (each yaml block that holds hosts:), written out
# as playbooks of a project outside it that uses the collection; so too the plays of each
# further README given as an argument.
set -eu
cd "$(dirname "$0")/.."
. tests/laid_out.sh
mkdir "$tmp/plays"
n=0
for readme in "$dest/README.md" "$@"; do
    n=$((n + 1))
    awk -v dir="$tmp/plays" -v r=$n '
        /^```yaml$/ { n++; block = ""; inside = 1; next }
        /^```$/ && inside { inside = 0; if (block ~ /\n  hosts: /) { f = dir "/readme" r "-play" n ".yml"; printf "---\n%s", block > f; close(f) }; next }
        inside { block = block $0 "\n" }' "$readme"
done
set -- "$tmp"/plays/*.yml
[ -e "$1" ] || { echo "lint: no play found in README.md"; exit 1; }
status=0
(cd "$dest" && HOME=$tmp/home ANSIBLE_COLLECTIONS_PATH=$tmp ansible-lint --offline --nocolor galaxy.yml meta roles \
    tests/integration/*.yml) 2>&1 || status=1
(cd "$tmp/plays" && HOME=$tmp/home ANSIBLE_COLLECTIONS_PATH=$tmp ansible-lint --offline --nocolor ./*.yml) 2>&1 || status=1
exit $status
