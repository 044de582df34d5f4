#!/usr/bin/env bash
# Builds Vaultry and runs its example host or its test suite.
#   ./run.sh example [--keep] build, then run the example host from a fresh application directory
#                             and show its files with vaultry-inspect; the directory is removed
#                             afterwards unless --keep is given
#   ./run.sh test [STAGE...]  run the test stages (all, or only those named), each under its own
#                             heading, then print one summary line per stage and a last line
#                             "N passed, M failed"; exits non-zero when any stage failed
#   ./run.sh bench [ARGS...]  build optimised, run the benchmark on disk and on /dev/shm and print
#                             its table (ARGS go to the benchmark, e.g. --benchmark_filter=deal)
#   ./run.sh fuzz [TARGET [SECONDS]]  build the fuzz targets, then run one for SECONDS (default
#                             600); without a target, list them
#   ./run.sh windows          cross-build the Windows package into build-windows/install/ and run
#                             the example and the suite under Wine (the stage "windows" below)
# Stages: suite (the whole suite, warnings as errors), asan (every test but the package tests
# under AddressSanitizer+UndefinedBehaviorSanitizer), tsan (the concurrency tests under
# ThreadSanitizer), fuzz (every fuzz target for a fixed number of inputs from its corpus),
# windows (the Windows build and the suite under Wine).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
packages=(cmake make g++ pkg-config libsqlite3-dev libgtest-dev libbenchmark-dev locales
    nlohmann-json3-dev libcli11-dev clang-14 libclang-rt-14-dev libutfcpp-dev)
# And those of the Windows stage: the cross compilers, Wine to run what they build, and what
# unpacks the engine's source package (dpkg-dev) and generates its one-file form (tcl).
windows_packages=(mingw-w64 wine tcl dpkg-dev)

ensure_packages() {
    local missing=()
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing missing packages: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
            "${missing[@]}" >/dev/null
    else
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# configure_and_build DIR [TARGET] -- CMAKE_OPTIONS...
# Tests and examples are built on request only (a plain build makes what is installed); every
# build here requests them, and a stage's options may turn them off again.
configure_and_build() {
    local dir=$1 target=${2:-all}
    shift 2
    [ "${1:-}" = "--" ] && shift
    mkdir -p "$dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAULTRY_BUILD_TESTS=ON \
        -DVAULTRY_BUILD_EXAMPLES=ON "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log"; exit 1; }
    cmake --build "$dir" -j "$jobs" --target "$target"
}

# ---- Stages ---------------------------------------------------------------------------------
# run_stage NAME COMMAND... runs COMMAND (usually a function below) under a heading taken from
# the comment above the function, with errexit in force inside it, and never stops the script:
# the summary reports the stage.
# Results are read from ctest's closing line ("…% tests passed, F tests failed out of T"); a
# stage that runs no ctest counts as one test. A failing gtest case is named from its output.
selected_stages=()
summary_lines=()
total_passed=0
total_failed=0
stage_logs=""

stage_selected() {
    [ ${#selected_stages[@]} -eq 0 ] && return 0
    local wanted
    for wanted in "${selected_stages[@]}"; do
        [ "$wanted" = "$1" ] && return 0
    done
    return 1
}

run_stage() {
    local name=$1
    shift
    stage_selected "$name" || return 0
    local log=$stage_logs/${#summary_lines[@]}.log start=$SECONDS status=0
    # The heading says what the stage runs: the first clause of the comment right above its
    # function, without asides in parentheses; else the command.
    local about
    about=$(awk -v start="$1() {" '
        $0 == start { gsub(/ \([^)]*\)/, "", text); sub(/[;.].*/, "", text); print text; exit }
        /^#/ { sub(/^#[ ]*([0-9]+\.[ ]+)?/, ""); text = text == "" ? $0 : text " " $0; next }
        { text = "" }' "$here/run.sh")
    printf '\n======== stage %s: %s ========\n' "$name" "${about:-$*}"
    # In the background rather than under `if` or `||`, where bash would ignore errexit inside
    # the stage and let a failed build run on into its tests.
    (set -o pipefail; "$@" 2>&1 | tee "$log") &
    wait $! || status=$?
    local counts passed failed note=""
    counts=$(awk '
        /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ {
            failed += $4; passed += $NF - $4; seen = 1 }
        END { print (seen ? passed + 0 : -1), failed + 0 }' "$log")
    read -r passed failed <<<"$counts"
    if [ "$passed" -lt 0 ]; then
        passed=0
        failed=0
        [ $status -eq 0 ] && passed=1 || { failed=1; note="ran no tests: exit status $status"; }
    elif [ $status -ne 0 ] && [ "$failed" -eq 0 ]; then
        failed=1
        note="its tests passed, then the stage failed: exit status $status"
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    local verdict=PASS
    [ $status -eq 0 ] || verdict=FAIL
    summary_lines+=("$(printf '%s  %-8s %4d passed, %d failed  (%d s)' "$verdict" "$name" \
        "$passed" "$failed" $((SECONDS - start)))")
    [ -z "$note" ] || summary_lines+=("        $note")
    if [ $status -ne 0 ]; then
        # Each failed ctest test, then the gtest cases that failed or never finished in it.
        while IFS= read -r line; do
            summary_lines+=("        $line")
        done < <(awk '
            function flush() { if (running != "") print binary ": " running " (did not finish)"; running = "" }
            /Test +#[0-9]+: [^ ]+ .*\*\*\*/ {
                flush(); binary = $0; sub(/.*Test +#[0-9]+: /, "", binary); sub(/ .*/, "", binary)
                how = $0; sub(/.*\*\*\*/, "", how); sub(/ +[0-9.]+ sec.*/, "", how)
                print binary " (" how ")"; next }
            binary == "" { next }
            /^\[ RUN      \] / { running = $4; next }
            /^\[       OK \] / { running = ""; next }
            /^\[  FAILED  \] [^ ]+[ ,]/ && $4 !~ /^[0-9]+$/ {
                name = $4; sub(/,$/, "", name)
                if (!((binary, name) in shown)) { shown[binary, name] = 1; print binary ": " name }
                running = ""; next }
            /^(The following tests FAILED|[0-9]+% tests passed)/ { flush(); binary = "" }
            END { flush() }' "$log")
    fi
}

print_summary() {
    printf '\n======== summary ========\n'
    local line
    for line in "${summary_lines[@]}"; do
        echo "$line"
    done
    echo "$total_passed passed, $total_failed failed"
}

# 1. The whole suite, warnings as errors.
stage_suite() {
    configure_and_build build all -- -DVAULTRY_WERROR=ON
    ctest --test-dir build --output-on-failure -j "$jobs"
}

# 2. Every test but the package tests under AddressSanitizer and UndefinedBehaviorSanitizer (the
#    package tests install and link outside the sanitized build, so they run only in the suite).
stage_asan() {
    configure_and_build build-asan all -- -DVAULTRY_WERROR=ON -DVAULTRY_SANITIZE=address,undefined
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE package
}

# 3. The concurrency tests under ThreadSanitizer.
stage_tsan() {
    configure_and_build build-tsan vaultry_concurrency_tests -- -DVAULTRY_WERROR=ON \
        -DVAULTRY_SANITIZE=thread -DVAULTRY_BUILD_EXAMPLES=OFF
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir build-tsan --output-on-failure -L concurrency
}

# The fuzz build, for the stage and for ./run.sh fuzz.
build_fuzz() {
    configure_and_build build-fuzz vaultry_fuzz -- -DCMAKE_CXX_COMPILER=clang++-14 \
        -DVAULTRY_WERROR=ON -DVAULTRY_SANITIZE=address,undefined -DVAULTRY_BUILD_FUZZ=ON \
        -DVAULTRY_BUILD_TESTS=OFF -DVAULTRY_BUILD_EXAMPLES=OFF
}

# 4. The fuzz targets (tests/fuzz/), built with clang's libFuzzer under AddressSanitizer and
#    UndefinedBehaviorSanitizer; each runs a fixed number of inputs with a fixed seed.
stage_fuzz() {
    build_fuzz
    ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz
}

# 5. The Windows package, the example and the suite, cross-built and run under Wine.
stage_windows() {
    "$here/windows/stage.sh"
}

# A run that is interrupted or killed still removes what it made in the temporary directory:
# bash runs the EXIT trap on a signal only when the signal is trapped too.
trap 'exit 130' INT
trap 'exit 143' TERM

case "${1:-}" in
example)
    ensure_packages
    configure_and_build build vaultry_example -- -DVAULTRY_WERROR=ON
    cmake --build build -j "$jobs" --target vaultry-inspect
    app=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-example-XXXXXX")
    if [ "${2:-}" = "--keep" ]; then
        echo "Application directory: $app (kept)"
    else
        trap 'rm -rf "$app"' EXIT
        echo "Application directory: $app (removed at the end; ./run.sh example --keep keeps it)"
    fi
    cp build/examples/vaultry_example "$app/"
    "$app/vaultry_example"
    printf '\nWhat the files hold (build/tools/vaultry-inspect %s):\n' "$app"
    build/tools/vaultry-inspect "$app"
    ;;
test)
    shift
    selected_stages=("$@")
    # A stage is a function stage_NAME, so a misspelt name is refused before anything runs.
    for name in "${selected_stages[@]}"; do
        if [ "$name" = selected ] || ! declare -F "stage_$name" >/dev/null; then
            echo "no such stage: $name (stages:$(declare -F | sed -n 's/^declare -f stage_//p' |
                grep -vx selected | sed 's/^/ /' | tr -d '\n'))" >&2
            exit 2
        fi
    done
    stage_selected windows && packages+=("${windows_packages[@]}")
    ensure_packages
    stage_logs=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-stages-XXXXXX")
    trap 'rm -rf "$stage_logs"' EXIT
    run_stage suite stage_suite
    run_stage asan stage_asan
    run_stage tsan stage_tsan
    run_stage fuzz stage_fuzz
    run_stage windows stage_windows
    print_summary
    [ "$total_failed" -eq 0 ]
    ;;
windows)
    packages+=("${windows_packages[@]}")
    ensure_packages
    stage_windows
    ;;
bench)
    shift
    # --instructions first: the timed table, then a second one, each workload's instructions
    # against the expert host's under callgrind (bench/count-instructions.sh), from one build.
    count=""
    if [ "${1:-}" = "--instructions" ]; then
        count=yes
        shift
        packages+=(valgrind)
    fi
    ensure_packages
    configure_and_build build-bench vaultry_bench -- -DCMAKE_BUILD_TYPE=Release \
        -DVAULTRY_BUILD_TESTS=OFF -DVAULTRY_BUILD_EXAMPLES=OFF -DVAULTRY_BUILD_BENCH=ON
    build-bench/bench/vaultry_bench "$@"
    [ -z "$count" ] || bench/count-instructions.sh build-bench
    ;;
fuzz)
    ensure_packages
    build_fuzz
    if [ -z "${2:-}" ]; then
        find build-fuzz/tests/fuzz -maxdepth 1 -name 'fuzz_*' -type f -executable -printf '%f\n' |
            sort
        exit 0
    fi
    # Failing inputs are kept for the corpus (tests/fuzz/corpus/TARGET/) as regression cases.
    VAULTRY_FUZZ_ARTIFACTS="$here/build-fuzz/artifacts" \
        tests/fuzz/fuzz.sh run build-fuzz "$2" -max_total_time="${3:-600}"
    ;;
*)
    echo "usage: $0 example [--keep] | test [suite|asan|tsan|fuzz|windows]... | bench [ARGS...] |" \
        "fuzz [TARGET [SECONDS]] | windows" >&2
    exit 2
    ;;
esac
