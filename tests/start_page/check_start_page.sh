#!/usr/bin/env bash
# Configures tests/start_page (a project that only writes the start page) once
# per brand below and checks that the page is the template with exactly that
# brand's name, accent and start address put in, and that nothing of the
# default brand is left in it.
#
# usage: check_start_page.sh <cmake> <generator> <project-dir> <template> <work-dir>
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

cmake=$1
generator=$2
project=$3
template=$4
work=$5

rows=0
mkdir -p "$work"

fail_row() {
    fail "$1: $2 (folder: $work/$1)"
}

# The template with its placeholders replaced, as the build must do it.
# @NAME@ goes last: the start address and the accent hold no "@", so no value
# put in earlier can be mistaken for a placeholder, and a name that itself
# reads "@START@" stays as written.
expected_page() {  # <name> <accent> <start>
    local page
    page=$(cat "$template"; printf x)
    page=${page%x}
    page=${page//"@START@"/"$3"}
    page=${page//"@ACCENT@"/"$2"}
    page=${page//"@NAME@"/"$1"}
    printf '%s' "$page"
}

# The page with the start address taken out: its path is "/tandrel/app" in
# every brand, so only the rest of the page can show a default.
without_start() {  # <page> <start>
    local content
    content=$(cat "$1")
    printf '%s' "${content//"$2"/}"
}

# brand <row-name> <name> <accent> <start> <default-trace-check: yes|no>
brand() {
    local row=$1 name=$2 accent=$3 start=$4 traces=$5
    local dir=$work/$row page
    rows=$((rows + 1))
    rm -rf "$dir"
    if ! "$cmake" -G "$generator" -S "$project" -B "$dir" "-DTEMPLATE=$template" \
        "-DAPP_NAME=$name" "-DAPP_ACCENT=$accent" "-DAPP_START=$start" >"$dir.log" 2>&1; then
        fail_row "$row" "configuration failed (log: $dir.log)"
        return
    fi
    page=$dir/pages/index.html
    if ! cmp -s <(expected_page "$name" "$accent" "$start") "$page"; then
        fail_row "$row" "the page is not the template with this brand put in"
    elif [[ $traces == yes ]] &&
        grep -qiE 'Tandrel|1f4d3a|@(NAME|ACCENT|START)@' <<<"$(without_start "$page" "$start")"; then
        fail_row "$row" "the page still holds the default brand or a placeholder"
    fi
}

brand other_brand "Acme Notes" "#0A3D91" "https://notes.acme.example/tandrel/app" yes
# Semicolons (an empty list item among them), CMake variable syntax and a
# placeholder's spelling in a value must reach the page as written.
brand literal_values 'Notes;; v2 ${APP_NAME} @START@ $HOME' "#abcdef" \
    "https://x-1.example/tandrel/app" no

if ((failures > 0)); then
    echo "$failures of $rows start page rows failed"
    exit 1
fi
echo "all $rows start page rows passed"
