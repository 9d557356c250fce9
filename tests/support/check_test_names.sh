#!/usr/bin/env bash
# Fails when a GoogleTest program shows a table row as raw bytes
# ("GetParam() = 120-byte object <00-C5 ...>") in its list of tests, which
# is how it names the row in failure messages too: a row type with no
# PrintTo beside it.
#
# usage: check_test_names.sh <test-program>...
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

for program in "$@"; do
    if ! listing=$("$program" --gtest_list_tests 2>&1); then
        fail "$program --gtest_list_tests failed: $listing"
        continue
    fi
    unreadable=$(grep -E 'GetParam\(\) = [0-9]+-byte object' <<<"$listing" || true)
    if [[ -n $unreadable ]]; then
        fail "$(basename "$program") shows rows as bytes (give the row type a PrintTo):"
        echo "$unreadable" | head -n 5
    fi
done
if ((failures > 0)); then
    exit 1
fi
echo "every row of $# test programs prints by its name"
