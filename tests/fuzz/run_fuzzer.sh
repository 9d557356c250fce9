#!/usr/bin/env bash
# Runs one fuzzer for a bounded time and prints one line: its executions, the
# size of its corpus and its findings (crashes, leaks, time-outs, memory
# exhaustion). Exits 0 only when it found nothing.
#
# usage: run_fuzzer.sh [--fresh] <name> <program> <seeds> <dictionary|""> <work dir> <seconds>
#
# The seeds are only read. New inputs go to <work dir>/corpus, which later
# runs keep growing (--fresh empties it first, so that a run starts from the
# seeds alone); a finding is written to <work dir>/artifacts and the log of
# the run to <work dir>/log. <work dir> must lie in the build tree.
set -euo pipefail

fresh=0
if [[ ${1:-} == --fresh ]]; then
    fresh=1
    shift
fi
if (($# != 6)); then
    echo "usage: run_fuzzer.sh [--fresh] <name> <program> <seeds> <dictionary|\"\"> <work dir> <seconds>" >&2
    exit 2
fi
name=$1 program=$2 seeds=$3 dictionary=$4 work=$5 seconds=$6

if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "run_fuzzer.sh: the time must be a whole number of seconds above 0, not \"$seconds\"" >&2
    exit 2
fi
if [[ ! -d $seeds ]]; then
    echo "run_fuzzer.sh: $name: no seed folder $seeds" >&2
    exit 2
fi

if ((fresh)); then
    rm -rf "$work/corpus"
fi
rm -rf "$work/artifacts"
mkdir -p "$work/corpus" "$work/artifacts"

options=(
    -max_total_time="$seconds"
    -timeout=10
    -rss_limit_mb=2048
    -print_final_stats=1
    -artifact_prefix="$work/artifacts/"
)
if [[ -n $dictionary ]]; then
    options+=(-dict="$dictionary")
fi

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$program" "${options[@]}" "$work/corpus" "$seeds" >"$work/log" 2>&1 || status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
corpus=$(find "$work/corpus" -type f | wc -l)
findings=$(find "$work/artifacts" -type f | wc -l)
echo "$name: ${executions:-?} executions in $seconds s, $corpus new corpus inputs, $findings findings"

if ((status != 0 || findings != 0)); then
    echo "$name: the fuzzer ended with status $status; the end of its log ($work/log):" >&2
    grep -v '^#[0-9]' "$work/log" | tail -n 60 >&2
    find "$work/artifacts" -type f -printf "$name: finding %p\n" >&2
    exit 1
fi
