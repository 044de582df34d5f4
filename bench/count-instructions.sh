#!/usr/bin/env bash
# Counts the instructions of each workload's library half and expert-host half under callgrind
# and prints a table: instructions per iteration of the library, of the expert host, and their
# ratio, one row per workload. Each half runs alone in a fresh directory (a copy of the
# benchmark there is the store's application directory), for the fixed number of iterations the
# benchmark gives it in counting mode; only its timed loop is counted (bench/Counting.h), and
# the cold start's children are followed into their new processes.
#
#   bench/count-instructions.sh BUILD_DIR [--keep DIR] [REGEX]
#
# REGEX picks workloads by their key (e.g. 'deal|mail'); --keep DIR keeps each half's callgrind
# files in DIR/<key>.<side>/ for callgrind_annotate --inclusive=yes. The halves run in parallel
# (VAULTRY_BENCH_JOBS, default half the processors) in VAULTRY_BENCH_COUNT_DIR (default /dev/shm),
# and the directories are removed afterwards.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [--keep DIR] [REGEX]}
shift
keep=""
if [ "${1:-}" = "--keep" ]; then
    keep=${2:?--keep needs a directory}
    shift 2
    mkdir -p "$keep"
    keep=$(cd "$keep" && pwd)
fi
filter=${1:-.}
bench=$(cd "$build/bench" && pwd)/vaultry_bench
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
jobs=${VAULTRY_BENCH_JOBS:-$(( ($(nproc 2>/dev/null || echo 2) + 1) / 2 ))}

work=$(mktemp -d "${VAULTRY_BENCH_COUNT_DIR:-/dev/shm}/vaultry-count-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# key<TAB>title of every family that has an expert-host half, as the benchmark names them.
families=$(VAULTRY_BENCH_FAMILIES=1 "$bench" | awk -F'\t' -v filter="$filter" \
    '$1 ~ filter { for (i = 3; i <= NF; ++i) if ($i == "expert") print $1 "\t" $2 }')
[ -n "$families" ] || { echo "no workload matches $filter" >&2; exit 2; }

# count_half KEY SIDE: runs one half under callgrind and writes "instructions iterations" to
# its directory's file "count", or "failed".
count_half() {
    local key=$1 side=$2 dir=$work/$1.$2
    mkdir -p "$dir"
    cp "$bench" "$dir/vaultry_bench"
    local pattern="^${key//./\\.}/$side/"
    if ! (cd "$dir" && VAULTRY_BENCH_COUNT=1 VAULTRY_BENCH_RESULTS="$dir/results.tsv" \
        valgrind --tool=callgrind --collect-atstart=no --trace-children=yes \
        --callgrind-out-file="$dir/callgrind.out.%p" ./vaultry_bench \
        --benchmark_filter="$pattern" --benchmark_repetitions=1 >"$dir/log" 2>&1); then
        echo failed >"$dir/count"
        return 0
    fi
    local iterations instructions
    iterations=$(sed -n 's/.*iterations=\([0-9]*\).*/\1/p' "$dir/results.tsv" | head -n 1)
    instructions=$(awk '/^totals:/ { sum += $2 } END { printf "%.0f", sum }' "$dir"/callgrind.out.*)
    if [ -z "$iterations" ] || [ "$iterations" -eq 0 ]; then
        echo failed >"$dir/count"
    else
        echo "$instructions $iterations" >"$dir/count"
    fi
}

running=0
while IFS=$'\t' read -r key _; do
    for side in library expert; do
        count_half "$key" "$side" &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait -n || true
            running=$((running - 1))
        fi
    done
done <<<"$families"
wait

per_iteration() {
    awk '$1 == "failed" { print "failed"; exit } { printf "%.0f", $1 / $2 }' "$work/$1/count"
}

human() {
    awk -v n="$1" 'BEGIN {
        if (n == "failed") { print n; exit }
        if (n >= 1e9) printf "%.2f G\n", n / 1e9
        else if (n >= 1e6) printf "%.2f M\n", n / 1e6
        else if (n >= 1e3) printf "%.1f k\n", n / 1e3
        else printf "%d\n", n }'
}

status=0
printf '\nInstructions per iteration (callgrind), %s\n\n' "$(date -u '+%Y-%m-%d')"
echo "| Member, workload | Library | Expert host | Ratio |"
echo "|---|---:|---:|---:|"
while IFS=$'\t' read -r key title; do
    library=$(per_iteration "$key.library")
    expert=$(per_iteration "$key.expert")
    if [ "$library" = failed ] || [ "$expert" = failed ]; then
        ratio=failed
        status=1
        for side in library expert; do
            [ "$(cat "$work/$key.$side/count")" = failed ] && tail -n 5 "$work/$key.$side/log" >&2
        done
    else
        ratio=$(awk -v a="$library" -v b="$expert" 'BEGIN { printf "%.2f", a / b }')
    fi
    echo "| $title | $(human "$library") | $(human "$expert") | $ratio |"
done <<<"$families"

if [ -n "$keep" ]; then
    for dir in "$work"/*.library "$work"/*.expert; do
        mkdir -p "$keep/${dir##*/}"
        cp "$dir"/callgrind.out.* "$dir/log" "$keep/${dir##*/}/" 2>/dev/null || true
    done
    echo "callgrind files kept in $keep"
fi
exit $status
