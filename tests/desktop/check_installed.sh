#!/usr/bin/env bash
# Installs a configured and built tree the way a user gets it and checks the
# result against rows of what must be there:
#
#   install  `cmake --install` with --prefix /usr into a temporary DESTDIR
#   deb      the Debian package from `cpack`, unpacked; its control fields
#            are checked as well, lintian must find no error or warning in
#            it, and its copyright file, changelog and manual page must be
#            in their formats (check_deb_documents.sh)
#
# Rows:
#   file:<path below /usr>=<source file>  installed as a copy of the source
#   file:<path below /usr>=program        an executable ELF program
#   file:<path below /usr>=module         an ELF shared object, mode 644
#   field:<Name>=<value>                  (deb) a control field; of the
#                                         Description, the first line
#
# Exactly the files of the rows may be installed, each with mode 644 (755 for
# the program), owned by root in the package. The desktop entry's icon name
# must have an icon in the hicolor theme and its command must be the
# installed program, and `appstreamcli validate-tree` must find the metainfo,
# its desktop entry and everything else clean. Every hicolor icon must load
# through gdk-pixbuf, as GTK loads it, and look like the PNG of its size
# (tests/icons/check_loaded_icon.py, run by $TANDREL_PYTHON, else python3).
#
# usage: check_installed.sh install <cmake> <build-dir> <work-dir> <row>...
#        check_installed.sh deb <cpack> <build-dir> <work-dir> <row>...
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

mode=$1
tool=$2
build=$3
work=$4
shift 4

fail_prefix=$mode

declare -A sources=()
declare -A fields=()
for row in "$@"; do
    case $row in
        file:*=*) path=${row#file:}; sources[usr/${path%%=*}]=${path#*=} ;;
        field:*=*) field=${row#field:}; fields[${field%%=*}]=${field#*=} ;;
        *) echo "check_installed.sh: bad row \"$row\"" >&2; exit 2 ;;
    esac
done

rm -rf "$work"
mkdir -p "$work"
root=$work/root
case $mode in
    install)
        if ! DESTDIR=$root "$tool" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
            echo "FAIL install: cmake --install failed (log: $work/install.log)"
            exit 1
        fi
        ;;
    deb)
        if ! "$tool" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
            echo "FAIL deb: cpack failed (log: $work/cpack.log)"
            exit 1
        fi
        packages=("$work"/package/*.deb)
        if [[ ${#packages[@]} -ne 1 || ! -f ${packages[0]} ]]; then
            echo "FAIL deb: cpack made ${#packages[@]} packages, not one: ${packages[*]}"
            exit 1
        fi
        deb=${packages[0]}
        dpkg-deb -x "$deb" "$root"
        for name in "${!fields[@]}"; do
            value=$(dpkg-deb -f "$deb" "$name" | head -n 1)
            if [[ $value != "${fields[$name]}" ]]; then
                fail "control field $name is \"$value\", expected \"${fields[$name]}\""
            fi
        done
        for source in "${sources[@]}"; do
            if [[ $source == program ]] && [[ -z $(dpkg-deb -f "$deb" Depends) ]]; then
                fail "the package holds the program but no Depends field (dpkg-shlibdeps?)"
            fi
        done
        not_root=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
        if [[ -n $not_root ]]; then
            fail "entries not owned by root/root: $not_root"
        fi
        # Debian's package checker, every finding shown: an error or a
        # warning fails (the levels given to --fail-on), an info or pedantic
        # hint does not.
        if ! lintian --fail-on error,warning --display-info --pedantic "$deb" \
            >"$work/lintian.log" 2>&1; then
            fail "lintian reports:"
            cat "$work/lintian.log"
        fi
        # Debian's hardening, which lintian reports only as hints: every ELF
        # file binds its symbols at load (BIND_NOW) into relocations made read
        # only (RELRO) and has the stack protector; the program calls the C
        # library's fortified functions. (The web-process module makes no
        # call whose buffer size the compiler knows, so it has none to call.)
        # TANDREL_HARDENING=OFF: a build without it, nothing to check;
        # TANDREL_FORTIFIED=OFF: one without fortification (a sanitizer's).
        hardening=${TANDREL_HARDENING:-ON}
        fortified=${TANDREL_FORTIFIED:-ON}
        tags=$(grep -E '^[A-Z]: [^ ]+: hardening-' "$work/lintian.log" || true)
        if [[ $fortified != ON ]]; then
            tags=$(grep -vE '^[A-Z]: [^ ]+: hardening-no-fortify-functions ' <<<"$tags" || true)
        fi
        if [[ $hardening == ON && -n $tags ]]; then
            fail "lintian finds the package's files without Debian's hardening: $tags"
        fi
        while [[ $hardening == ON ]] && IFS= read -r -d '' elf; do
            [[ $(head -c 4 "$elf" | od -An -c | tr -d ' ') == '177ELF' ]] || continue
            name=${elf#"$root"}
            # Read whole, since grep -q leaves a pipe early.
            symbols=$(nm -D "$elf")
            if ! grep -qE '\(FLAGS(_1)?\) .*\bNOW\b' <<<"$(readelf -d "$elf")"; then
                fail "$name is linked without BIND_NOW"
            fi
            if ! grep -q GNU_RELRO <<<"$(readelf -lW "$elf")"; then
                fail "$name has no RELRO segment"
            fi
            if ! grep -qw __stack_chk_fail <<<"$symbols"; then
                fail "$name is built without the stack protector"
            fi
            if [[ $fortified == ON && ${sources[${elf#"$root/"}]:-} == program ]] &&
                ! grep -qE ' U __[a-z_]+_chk@' <<<"$symbols"; then
                fail "$name calls none of the C library's fortified functions"
            fi
        done < <(find "$root" -type f -print0)

        # The documents lintian reads only in part: the copyright file in
        # full, and the changelog's latest entry against the control fields
        # and the release of the metainfo.
        package=$(dpkg-deb -f "$deb" Package)
        release_date=$(sed -n 's/.*<release version="[^"]*" date="\([0-9-]*\)".*/\1/p' \
            "$root"/usr/share/metainfo/*.metainfo.xml | head -n 1)
        mapfile -t manuals < <(find "$root/usr/share/man/man1" -type f 2>/dev/null)
        if [[ ${#manuals[@]} -ne 1 ]]; then
            fail "the package holds ${#manuals[@]} manual pages in section 1, not one"
        elif ! report=$("$(dirname "${BASH_SOURCE[0]}")/check_deb_documents.sh" \
            "$root/usr/share/doc/$package" "${manuals[0]}" "$package" \
            "$(dpkg-deb -f "$deb" Version)" "$(dpkg-deb -f "$deb" Maintainer)" \
            "$release_date" 2>&1); then
            fail "the package's documents: $report"
        fi
        ;;
    *)
        echo "check_installed.sh: unknown mode \"$mode\"" >&2
        exit 2
        ;;
esac

# Every row's file, as its copy or as a program, with its mode.
for path in "${!sources[@]}"; do
    file=$root/$path
    source=${sources[$path]}
    if [[ ! -f $file ]]; then
        fail "/$path is not installed"
        continue
    fi
    mode_bits=$(stat -c %a "$file")
    if [[ $source == program ]]; then
        if [[ $mode_bits != 755 || $(head -c 4 "$file" | od -An -c | tr -d ' ') != '177ELF' ]]; then
            fail "/$path is not an executable ELF program with mode 755 (mode $mode_bits)"
        fi
    elif [[ $source == module ]]; then
        if [[ $mode_bits != 644 || $(head -c 4 "$file" | od -An -c | tr -d ' ') != '177ELF' ]] ||
            ! file -b "$file" | grep -q 'shared object'; then
            fail "/$path is not an ELF shared object with mode 644 (mode $mode_bits)"
        fi
    elif ! cmp -s "$source" "$file"; then
        fail "/$path is not a copy of $source"
    elif [[ $mode_bits != 644 ]]; then
        fail "/$path has mode $mode_bits, expected 644"
    fi
done

# Each icon of a sized hicolor folder is a PNG image of that size.
png_size() {  # <file>: width x height from the PNG header, if it is a PNG
    local width height
    if [[ $(head -c 8 "$1" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]]; then
        read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$1")
        echo "${width}x$height"
    fi
}
for file in "$root"/usr/share/icons/hicolor/*x*/apps/*; do
    [[ -f $file ]] || continue
    folder=$(basename "$(dirname "$(dirname "$file")")")
    size=$(png_size "$file")
    if [[ $size != "$folder" ]]; then
        fail "${file#"$root"} is ${size:-not a PNG image}, not $folder"
    fi
done

# GTK loads the theme's icons through gdk-pixbuf, which tells a file's format
# by its first bytes, not by its name: a file that it cannot tell or decode
# becomes the missing-image placeholder in the window and the desktop's menus.
# Each PNG is loaded at its folder's size and the scalable icon at the size
# of every folder that holds a PNG of its name; the image must match that
# PNG and show the colours of the scalable icon.
python=${TANDREL_PYTHON:-python3}
loaded_check=$(dirname "${BASH_SOURCE[0]}")/../icons/check_loaded_icon.py
hicolor=$root/usr/share/icons/hicolor
load_icon() {  # <file> <edge> <reference PNG> <scalable icon>
    local loaded=$work/loaded.png report
    rm -f "$loaded"
    if ! gdk-pixbuf-thumbnailer -s "$2" "$1" "$loaded" >"$work/load.log" 2>&1 ||
        [[ ! -f $loaded ]]; then
        fail "gdk-pixbuf cannot load ${1#"$root"} at $2 x $2: $(sed '/^$/d' "$work/load.log" | tr '\n' ' ')"
    elif ! report=$("$python" "$loaded_check" "$4" "$loaded" "$3" 2>&1); then
        fail "${1#"$root"} as gdk-pixbuf loads it at $2 x $2: $report"
    fi
}
for file in "$hicolor"/*/apps/*; do
    [[ -f $file ]] || continue
    folder=$(basename "$(dirname "$(dirname "$file")")")
    name=$(basename "$file")
    name=${name%.*}
    svg=$hicolor/scalable/apps/$name.svg
    if [[ ! -f $svg ]]; then
        fail "${file#"$root"} has no scalable icon ${svg#"$root"} beside it"
    elif [[ $folder == scalable ]]; then
        edges=0
        for png in "$hicolor"/*x*/apps/"$name".png; do
            [[ -f $png ]] || continue
            edge=$(basename "$(dirname "$(dirname "$png")")")
            load_icon "$file" "${edge%%x*}" "$png" "$svg"
            edges=$((edges + 1))
        done
        if ((edges == 0)); then
            fail "${file#"$root"} has no PNG of a size beside it to be compared with"
        fi
    else
        load_icon "$file" "${folder%%x*}" "$file" "$svg"
    fi
done

# Nothing besides the rows' files.
while IFS= read -r -d '' file; do
    path=${file#"$root/"}
    if [[ -z ${sources[$path]+set} ]]; then
        fail "/$path is installed but is no row's file"
    fi
done < <(find "$root" -mindepth 1 ! -type d -print0)

# The desktop entry names its icon, which the hicolor theme must hold, and
# the program, which must be the installed one once there is a program.
programs=()
for path in "${!sources[@]}"; do
    if [[ ${sources[$path]} == program ]]; then
        programs+=("$(basename "$path")" "/$path")
    fi
done
for entry in "$root"/usr/share/applications/*.desktop; do
    [[ -f $entry ]] || continue
    icon=$(sed -n 's/^Icon=//p' "$entry")
    if ! compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.*" >/dev/null; then
        fail "${entry#"$root"} names the icon \"$icon\", which the hicolor theme does not hold"
    fi
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    if ((${#programs[@]} > 0)) && [[ " ${programs[*]} " != *" $exec "* ]]; then
        fail "${entry#"$root"} starts \"$exec\", which is not the installed program (${programs[*]})"
    fi
done

if ! appstreamcli validate-tree --no-net --pedantic --strict "$root/usr" >"$work/validate-tree.log" 2>&1 ||
    grep -q '^ *P:' "$work/validate-tree.log"; then
    fail "appstreamcli validate-tree reports:"
    cat "$work/validate-tree.log"
fi

if ((failures > 0)); then
    echo "$failures failures ($mode, files in $root)"
    exit 1
fi
echo "$mode: all ${#sources[@]} files in place, ${#fields[@]} control fields as expected"
