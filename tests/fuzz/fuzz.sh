#!/usr/bin/env bash
# Runs one fuzz target from a copy of its binary in a fresh temporary directory (the store's
# application directory), with the committed corpus of the target as read-only seeds; inputs the
# run finds go to the temporary directory, which is removed afterwards.
#   fuzz.sh run BUILD_DIR TARGET [LIBFUZZER_OPTION...]   e.g. -runs=2000 or -max_total_time=600
#   fuzz.sh replay BUILD_DIR TARGET FILE...             run the target on these inputs only
#   fuzz.sh seeds BUILD_DIR                              rewrite the store-written seed files
# A failed run prints the target's name and the failing input in base64; with
# VAULTRY_FUZZ_ARTIFACTS=DIR set, the input is also copied into DIR. With VAULTRY_FUZZ_FOUND=DIR
# set, the inputs the run finds are kept in DIR (for "-merge=1" into the corpus).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=${1:?usage: fuzz.sh run|seeds BUILD_DIR ...}
build=$(cd "${2:?build directory}" && pwd)
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
# bash runs the EXIT trap on a signal (a ctest timeout, an interrupt) only when it is trapped too.
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$work/app" "$work/found"

# A fresh copy per run, so the store's files of one run never meet another's.
prepare() {
    local binary=$build/tests/fuzz/$1
    [ -x "$binary" ] || { echo "no fuzz target $1 in $build" >&2; exit 2; }
    rm -rf "$work/app" && mkdir "$work/app"
    cp "$binary" "$work/app/"
}

# Inputs reach the size of the files the store writes; call sequences stay short.
max_len() {
    case $1 in
    fuzz_file_*) echo 65536 ;;
    *) echo 4096 ;;
    esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

case $mode in
run)
    target=${1:?fuzz target}
    shift
    prepare "$target"
    corpus=$here/corpus/$target
    mkdir -p "$work/seeds"
    [ -d "$corpus" ] && cp "$corpus"/* "$work/seeds/" 2>/dev/null || true
    status=0
    (cd "$work/app" && "./$target" -seed=1 -timeout=60 -len_control=0 \
        -max_len="$(max_len "$target")" -print_final_stats=1 -artifact_prefix="$work/" "$@" \
        "${VAULTRY_FUZZ_FOUND:-$work/found}" "$work/seeds") || status=$?
    for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* \
        "$work"/slow-unit-*; do
        [ -e "$input" ] || continue
        echo "fuzz target $target failed on input $(basename "$input") (base64):"
        base64 -w 76 "$input"
        if [ -n "${VAULTRY_FUZZ_ARTIFACTS:-}" ]; then
            mkdir -p "$VAULTRY_FUZZ_ARTIFACTS"
            cp "$input" "$VAULTRY_FUZZ_ARTIFACTS/$target-$(basename "$input")"
            echo "copied to $VAULTRY_FUZZ_ARTIFACTS/$target-$(basename "$input")"
        fi
    done
    [ $status -eq 0 ] || echo "fuzz target $target FAILED (exit status $status)"
    exit $status
    ;;
replay)
    target=${1:?fuzz target}
    shift
    prepare "$target"
    inputs=()
    for input in "$@"; do
        inputs+=("$(cd "$(dirname "$input")" && pwd)/$(basename "$input")")
    done
    cd "$work/app" && "./$target" "${inputs[@]}"
    ;;
seeds)
    for binary in "$build"/tests/fuzz/fuzz_file_*; do
        target=$(basename "$binary")
        prepare "$target"
        mkdir -p "$here/corpus/$target"
        (cd "$work/app" && VAULTRY_FUZZ_WRITE_SEEDS="$here/corpus/$target" "./$target" -runs=0 \
            >/dev/null 2>&1)
        echo "$here/corpus/$target/store-written.db"
    done
    ;;
*)
    echo "usage: fuzz.sh run BUILD_DIR TARGET [OPTION...] | replay BUILD_DIR TARGET FILE... |" \
        "seeds BUILD_DIR" >&2
    exit 2
    ;;
esac
