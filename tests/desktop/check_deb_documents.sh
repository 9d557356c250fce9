#!/usr/bin/env bash
# Checks the Debian package's documents as cmake/Package.cmake writes them:
#
#   <doc-dir>/copyright     machine-readable (check_copyright.pl)
#   <doc-dir>/changelog.gz  Debian's changelog format, read by
#                           dpkg-parsechangelog without a warning; its latest
#                           entry is of the package, its version and its
#                           maintainer, dated midnight UTC of the release date
#   <manual-page>           formats without a warning from groff (the command
#                           lintian runs) and has the whatis entry
#                           "<program> - ..." that mandb and apropos read
#
# usage: check_deb_documents.sh <doc-dir> <manual-page> <package> <version> \
#            <maintainer> <release-date YYYY-MM-DD>
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

doc=$1
manual=$2
package=$3
version=$4
maintainer=$5
release_date=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LC_ALL=C.UTF-8

fail_prefix=documents

if ! report=$(perl "$here/check_copyright.pl" "$doc/copyright" 2>&1); then
    fail "the copyright file: $report"
fi

changelog=$(mktemp)
trap 'rm -f "$changelog" "$changelog.log"' EXIT
if ! gzip -dc "$doc/changelog.gz" >"$changelog" 2>"$changelog.log"; then
    fail "changelog.gz does not decompress: $(cat "$changelog.log")"
elif ! dpkg-parsechangelog -l "$changelog" >/dev/null 2>"$changelog.log" ||
    [[ -s $changelog.log ]]; then
    fail "dpkg-parsechangelog reads changelog.gz with: $(tr '\n' ' ' <"$changelog.log")"
else
    expected_date=$(date -u -R -d "$release_date 00:00:00 UTC")
    for pair in "Source=$package" "Version=$version" "Maintainer=$maintainer" \
        "Date=$expected_date"; do
        field=${pair%%=*}
        value=$(dpkg-parsechangelog -l "$changelog" -S "$field")
        if [[ $value != "${pair#*=}" ]]; then
            fail "the changelog's latest entry has $field \"$value\", expected \"${pair#*=}\""
        fi
    done
fi

program=$(basename "$manual")
program=${program%%.*}
if ! warnings=$(MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null) || [[ -n $warnings ]]; then
    fail "the manual page does not format cleanly: $warnings"
fi
if ! whatis=$(lexgrog "$manual" 2>&1) || [[ $whatis != *": \"$program - "?*'"' ]]; then
    fail "the manual page has no whatis entry \"$program - ...\": $whatis"
fi

if ((failures > 0)); then
    exit 1
fi
echo "documents: copyright, changelog and manual page of $package $version in order"
