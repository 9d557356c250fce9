#!/usr/bin/env bash
# Configures tests/desktop (a project that only writes the desktop entry,
# the metainfo and the Debian package's documents) once per brand below and
# checks that the desktop files are named after that brand's identifier,
# carry its name, identifier, maker and version where the desktop and the
# software centres read them, keep nothing of the default brand, and pass
# their validators; and that the copyright file, the changelog and the
# manual page carry the brand and its release and stay in their formats
# (check_deb_documents.sh).
#
# usage: check_desktop_brand.sh <cmake> <generator> <project-dir> <work-dir>
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

cmake=$1
generator=$2
project=$3
work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

rows=0
mkdir -p "$work"

fail_row() {
    fail "$1: $2 (folder: $work/$1)"
}

# has <row> <file> <text>...: each text is a whole line of the file, leading
# white space aside.
has() {
    local row=$1 file=$2 text
    shift 2
    for text in "$@"; do
        if ! sed -e 's/^[[:space:]]*//' "$file" | grep -qxF -- "$text"; then
            fail_row "$row" "$(basename "$file") lacks the line: $text"
        fi
    done
}

# brand <row> <name> <identifier> <maker> <version> <start> <release date>
#       <full: yes|no>
# A full row also checks for traces of the default brand and runs the
# validators.
brand() {
    local row=$1 name=$2 id=$3 maker=$4 version=$5 start=$6 released=$7 full=$8
    local dir=$work/$row entry metainfo homepage host labels contact report
    rows=$((rows + 1))
    rm -rf "$dir"
    if ! "$cmake" -G "$generator" -S "$project" -B "$dir" "-DAPP_NAME=$name" \
        "-DAPP_IDENTIFIER=$id" "-DAPP_MAKER=$maker" "-DAPP_VERSION=$version" \
        "-DAPP_START=$start" "-DTANDREL_RELEASE_DATE=$released" >"$dir.log" 2>&1; then
        fail_row "$row" "configuration failed (log: $dir.log)"
        return
    fi
    entry=$dir/data/$id.desktop
    metainfo=$dir/data/$id.metainfo.xml
    if [[ ! -f $entry || ! -f $metainfo ]]; then
        fail_row "$row" "data/$id.desktop or data/$id.metainfo.xml is missing"
        return
    fi
    homepage=${start%/tandrel/app}/

    # The program makes the identifier the class half of the window's
    # WM_CLASS on X11, so the entry's StartupWMClass is the identifier.
    host=${start#https://}
    host=${host%%/*}
    has "$row" "$entry" "Name=$name" "Icon=$id" "StartupWMClass=$id" \
        "Comment=Desktop window for the $name web app" "Keywords=web app;$host;" \
        "X-GNOME-SingleWindow=true"
    has "$row" "$metainfo" "<id>$id</id>" "<name>$name</name>" \
        "<summary>Desktop window for the $name web app</summary>" \
        "<developer_name>$maker</developer_name>" \
        "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
        "<url type=\"homepage\">$homepage</url>"
    if ! grep -qF "<release version=\"$version\" " "$metainfo"; then
        fail_row "$row" "the metainfo has no release $version"
    fi

    # The package's maintainer is by default the maker at the domain of the
    # identifier's first two labels reversed.
    IFS=. read -r -a labels <<<"$id"
    contact="$maker <packages@${labels[1]}.${labels[0]}>"
    if ! report=$("$here/check_deb_documents.sh" "$dir/data" "$dir/data/tandrel.1.gz" tandrel \
        "$version" "$contact" "$released" 2>&1); then
        fail_row "$row" "the package's documents: $report"
    fi
    has "$row" "$dir/data/copyright" "Upstream-Name: $name" "Copyright: ${released%%-*} $maker"
    has "$row" "$dir/data/tandrel.1" \
        ".TH TANDREL 1 \"$released\" \"$name $version\" \"User Commands\"" \
        "tandrel \\- Desktop window for the $name web app"
    if [[ $full != yes ]]; then
        return
    fi
    # The program's name, tandrel, is the same in every brand. The lines are
    # read without their file's name (-h), which is a path that may hold it.
    if grep -hvxF -e "Exec=tandrel" -e "    <binary>tandrel</binary>" "$entry" "$metainfo" |
        grep -qiE 'tandrel|1\.0\.0|@[A-Z_]+@'; then
        fail_row "$row" "a file still holds the default brand or a placeholder"
    fi
    # ... where the documents name the package and the program, in lower
    # case (and the manual page's title in capitals), as every brand does.
    if grep -hE 'Tandrel|tandrel\.|1\.0\.0|2026|@[A-Z_]+@' \
        "$dir/data/copyright" "$dir/data/changelog" "$dir/data/tandrel.1"; then
        fail_row "$row" "a document still holds the default brand or a placeholder"
    fi

    if ! "$here/validate_desktop_entry.sh" "$entry" >"$dir/validate-entry.log" 2>&1; then
        fail_row "$row" "the desktop entry does not validate: $(cat "$dir/validate-entry.log")"
    fi
    if ! appstreamcli validate --no-net --pedantic --strict "$metainfo" >"$dir/validate-metainfo.log" 2>&1 ||
        grep -q '^P:' "$dir/validate-metainfo.log"; then
        fail_row "$row" "the metainfo does not validate: $(cat "$dir/validate-metainfo.log")"
    fi
}

# A leap day, in the months whose weekday counts from the year before.
brand other_brand "Acme Notes" com.acme.notes.desktop "Acme Software" 2.3.4 \
    https://notes.acme.example/tandrel/app 2024-02-29 yes
# Semicolons (an empty list item among them), CMake variable syntax and a
# template placeholder's spelling in a value must reach the files as written.
brand literal_values 'Notes;; v2 ${APP_NAME} @APP_IDENTIFIER@ $HOME' _x.y-1.z_2.desktop \
    'Maker;; ${APP_MAKER}' 0.0.1 https://x-1.example/tandrel/app 2031-03-01 no
# A name that begins with a dot, which must not become a request of the
# manual page's roff source.
brand dot_name '.Notes' com.example.notes.desktop Maker 1.2.3 \
    https://notes.example/tandrel/app 2025-01-01 no

if ((failures > 0)); then
    echo "$failures failures in $rows desktop brand rows"
    exit 1
fi
echo "all $rows desktop brand rows passed"
