#!/usr/bin/env bash
# Runs desktop-file-validate on a desktop entry and passes only when it
# reports nothing at all: no error, warning or hint, and nothing set aside.
#
# usage: validate_desktop_entry.sh <desktop-file>
set -euo pipefail

file=$1
export LC_ALL=C

status=0
output=$(desktop-file-validate "$file" 2>&1) || status=$?
if [[ -n $output || $status -ne 0 ]]; then
    echo "FAIL: desktop-file-validate on $file exited with $status:"
    echo "$output"
    exit 1
fi
echo "desktop-file-validate: $file is clean"
