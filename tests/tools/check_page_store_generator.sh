#!/usr/bin/env bash
# Runs tools/page_store_generator with bad arguments: each run must fail with
# a message saying what is wrong and leave the earlier output as it was.
#
# usage: check_page_store_generator.sh <generator> <pages-folder> <work-dir>
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

generator=$1
pages=$2
work=$3

rows=0
rm -rf "$work"
mkdir -p "$work"
output=$work/store.cpp

# refuse <row-name> <fragment of the message> <arguments>...
refuse() {
    local name=$1 reason=$2
    shift 2
    rows=$((rows + 1))
    printf 'earlier output\n' >"$output"
    if "$generator" "$@" >"$work/$name.log" 2>&1; then
        fail "$name: the generator accepted $*"
    elif ! grep -qF -- "$reason" "$work/$name.log"; then
        fail "$name: the message does not say: $reason (log: $work/$name.log)"
    elif [[ $(cat "$output") != "earlier output" ]] || [[ -e $output.tmp ]]; then
        fail "$name: the earlier output was changed"
    fi
}

refuse missing_folder "the folder of pages $work/none does not exist" "$work/none" "$output" f
refuse file_as_folder "is not a folder" "$output" "$output" f
refuse bad_function 'the function name "tandrel::2pages" is not a C++ name' \
    "$pages" "$output" tandrel::2pages
refuse empty_namespace 'the function name "::pages" is not a C++ name' "$pages" "$output" ::pages
refuse bad_header 'the header name "a"b" cannot be written' "$pages" "$output" f 'a"b'
refuse no_arguments "usage: page_store_generator"
refuse output_in_no_folder "cannot write $work/none/store.cpp.tmp" "$pages" "$work/none/store.cpp" f

if ((failures > 0)); then
    echo "$failures of $rows generator rows failed"
    exit 1
fi
echo "all $rows generator rows passed"
