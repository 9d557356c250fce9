#!/usr/bin/env bash
# Runs desktop-file-validate on a desktop entry and passes only when it
# reports nothing at all (no error, warning or hint).
#
# The entry declares Version=1.5 for its SingleMainWindow key. A validator
# that knows only an older version of the format (Debian 12 ships one for
# 1.4) reports exactly these two as errors; only then are they set aside,
# and every other finding still fails.
#
# usage: validate_desktop_entry.sh <desktop-file>
set -euo pipefail

file=$1
export LC_ALL=C

known=$(desktop-file-validate --help 2>&1 |
    sed -n 's/.*Desktop Entry specification \([0-9][0-9.]*[0-9]\).*/\1/p' | head -n 1)
if [[ -z $known ]]; then
    echo "FAIL: cannot tell which version of the format desktop-file-validate knows" >&2
    exit 1
fi

status=0
output=$(desktop-file-validate "$file" 2>&1) || status=$?

newer_than_known() {  # <version>: true when the validator predates it
    [[ $(printf '%s\n%s\n' "$known" "$1" | sort -V | tail -n 1) != "$known" ]]
}
if newer_than_known 1.5; then
    output=$(grep -vF \
        -e 'error: value "1.5" for key "Version" in group "Desktop Entry" is not a known version' \
        -e 'error: file contains key "SingleMainWindow" in group "Desktop Entry", but keys extending the format should start with "X-"' \
        <<<"$output" || true)
    if [[ -z $output ]]; then
        status=0
    fi
fi

if [[ -n $output || $status -ne 0 ]]; then
    echo "FAIL: desktop-file-validate (format $known) on $file exited with $status:"
    echo "$output"
    exit 1
fi
echo "desktop-file-validate (format $known): $file is clean"
