#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own Wine prefix:
#   wine.sh <prefix folder> <program.exe> [arguments...]
#   wine.sh <prefix folder> --start-server | --kill-server
# The prefix (64-bit) is made on first use, under a lock so that tests
# running at the same time share one. DISPLAY is kept as the caller set it
# (the GUI tests start their own Xvfb); Wine's debug output is off unless
# WINEDEBUG is set. The program's exit status is Wine's, which is the low
# byte of the Windows status: tests that need the whole status read it
# inside Windows with tests/wine/driver.exe.
set -euo pipefail

if (($# < 2)); then
    echo "usage: $0 <prefix folder> <program.exe> [arguments...]" >&2
    exit 2
fi
prefix=$(realpath -m "$1")
shift

# Debian's 64-bit loader is not on the PATH.
loader=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
    if [[ -n $candidate && -x $candidate ]]; then
        loader=$candidate
        break
    fi
done
if [[ -z $loader ]]; then
    echo "wine.sh: no 64-bit Wine loader (Debian package wine64)" >&2
    exit 1
fi

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Gecko or Mono prompts: the tests need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [[ ! -f $prefix/system.reg ]]; then
        "$loader" wineboot --init >"$prefix.wineboot.log" 2>&1 || {
            cat "$prefix.wineboot.log" >&2
            echo "wine.sh: wineboot could not make the prefix $prefix" >&2
            exit 1
        }
        "$(dirname "$loader")/wineserver" --wait || true
    fi
) 9>"$prefix.lock"

# The wineserver of the prefix, for tests/wine/session.sh: persistent until
# killed, so that every program of a test finds it running.
server="$(dirname "$loader")/wineserver"
case $1 in
    --start-server) exec "$server" --persistent ;;
    --kill-server) exec "$server" --kill ;;
esac

exec "$loader" "$@"
