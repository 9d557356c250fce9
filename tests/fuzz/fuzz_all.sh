#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build at the same time, each for the given
# number of seconds, with its corpus kept in the build tree, then prints
# each one's executions and findings. Exits 0 only when none found anything.
#
# usage: fuzz_all.sh <fuzz build dir> <seconds>
set -uo pipefail

if (($# != 2)); then
    echo "usage: fuzz_all.sh <fuzz build dir> <seconds>" >&2
    exit 2
fi
build=$1 seconds=$2
list="$build/tests/fuzz/fuzzers.list"
runner="$(dirname "${BASH_SOURCE[0]}")/run_fuzzer.sh"
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz_all.sh: FUZZ_SECONDS must be a whole number of seconds above 0, not \"$seconds\"" >&2
    exit 2
fi
if [[ ! -f $list ]]; then
    echo "fuzz_all.sh: $list does not exist; configure with the fuzz preset first" >&2
    exit 2
fi

names=()
pids=()
while IFS=$'\t' read -r name program seeds dictionary; do
    [[ -n $name ]] || continue
    work="$build/tests/fuzz/run/$name"
    mkdir -p "$work"
    bash "$runner" "$name" "$program" "$seeds" "$dictionary" "$work" "$seconds" \
        >"$work/summary" 2>&1 &
    names+=("$name")
    pids+=("$!")
done <"$list"
if ((${#names[@]} == 0)); then
    echo "fuzz_all.sh: no fuzzers listed in $list" >&2
    exit 2
fi

echo "fuzz: ${#names[@]} fuzzers, $seconds s each, all at the same time"
failed=0
for i in "${!names[@]}"; do
    if ! wait "${pids[$i]}"; then
        failed=$((failed + 1))
    fi
    cat "$build/tests/fuzz/run/${names[$i]}/summary"
done
if ((failed != 0)); then
    echo "fuzz: $failed of ${#names[@]} fuzzers found something" >&2
    exit 1
fi
echo "fuzz: no findings"
