#!/usr/bin/env bash
# Installs the Debian package on this machine, starts the installed program
# through the end-to-end smoke test (a real window under Xvfb, a second
# launch, closing the window) and removes the package again.
#
# Installing changes the system, so this runs only as root, and never over a
# tandrel package that is installed already: both cases exit 77, which the
# test registration reports as skipped.
#
# usage: check_deb_install.sh <cpack> <build-dir> <work-dir> <python> <smoke-test> <identifier> <title>
set -euo pipefail

cpack=$1
build=$2
work=$3
python=$4
smoke=$5
identifier=$6
title=$7
export LC_ALL=C

if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi
if dpkg-query -W -f='${Status}' tandrel 2>/dev/null | grep -q 'ok installed'; then
    echo "SKIP: a tandrel package is installed already; not replacing it"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work"
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
    echo "FAIL: cpack failed (log: $work/cpack.log)"
    exit 1
fi
packages=("$work"/package/*.deb)
if [[ ${#packages[@]} -ne 1 || ! -f ${packages[0]} ]]; then
    echo "FAIL: cpack made ${#packages[@]} packages, not one"
    exit 1
fi

trap 'dpkg -r tandrel >/dev/null 2>&1 || true' EXIT
if ! dpkg -i "${packages[0]}" >"$work/dpkg-install.log" 2>&1; then
    echo "FAIL: dpkg -i failed (log: $work/dpkg-install.log)"
    exit 1
fi
program=$(command -v tandrel || true)
if [[ $program != /usr/bin/tandrel ]]; then
    echo "FAIL: the package did not put the program at /usr/bin/tandrel (found: ${program:-nothing})"
    exit 1
fi

if ! "$python" "$smoke" --program /usr/bin/tandrel --identifier "$identifier" --title "$title"; then
    echo "FAIL: the installed program failed the smoke test"
    exit 1
fi

if ! dpkg -r tandrel >"$work/dpkg-remove.log" 2>&1; then
    echo "FAIL: dpkg -r failed (log: $work/dpkg-remove.log)"
    exit 1
fi
trap - EXIT
if [[ -e /usr/bin/tandrel || -e /usr/share/applications/$identifier.desktop ]]; then
    echo "FAIL: removing the package left its files behind"
    exit 1
fi
echo "the package installs, its program runs and closes, and it removes cleanly"
