#!/usr/bin/env bash
# Builds Vaultry and runs its example host or its test suite.
#   ./run.sh example [--keep] build, then run the example host from a fresh application directory
#                             and show its files with vaultry-inspect; the directory is removed
#                             afterwards unless --keep is given
#   ./run.sh test [STAGE...]  run the test stages (all, or only those named), each under its own
#                             heading, then print one summary line per stage and a last line
#                             "N passed, M failed, K skipped"; exits non-zero when any stage failed
#                             (a stage's line names its failed and its skipped tests, and the
#                             summary says how long the run took, with how many jobs)
#   ./run.sh bench [--instructions] [ARGS...]  build optimised, run the benchmark on disk and on
#                             /dev/shm and print its table (ARGS go to the benchmark, e.g.
#                             --benchmark_filter=deal); --instructions then counts each workload's
#                             instructions under callgrind against the expert host's
#   ./run.sh bench --scaling [--quick]  measure how each history member's cost grows with the
#                             history (not in CI; some minutes) and write docs/scaling.md, its
#                             chart and data; --quick stops at 10^4 and writes build-bench/scaling/
#   ./run.sh fuzz [TARGET [SECONDS]]  build the fuzz targets, then run one for SECONDS (default
#                             600); without a target, list them
#   ./run.sh windows          cross-build the Windows packages (x64 into build-windows/install/,
#                             x86 into build-windows/install-x86/, and a zip of each), check them
#                             as delivered and run the suite under Wine (the stage "windows")
# Stages: suite, asan, tsan, fuzz, tidy and coverage are the workflow presets of the same names in
# CMakePresets.json (cmake --workflow --preset NAME runs one without this script); windows is
# windows/stage.sh.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
# The one setting of the parallel jobs and of the temporary directory, for every build, ctest
# run and script started from here (windows/stage.sh reads them too).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}
export TMPDIR=${TMPDIR:-/tmp}

# Debian packages the build and the tests need.
packages=(cmake make g++ pkg-config libsqlite3-dev libgtest-dev libbenchmark-dev locales
    nlohmann-json3-dev libcli11-dev clang-14 libclang-rt-14-dev libutfcpp-dev clang-tidy-14 gcovr
    python3)
# And those of the Windows stage: the cross compilers, Wine to run what they build (wine32 is its
# 32-bit side, for the x86 package), and what unpacks the engine's source package (dpkg-dev) and
# generates its one-file form (tcl).
windows_packages=(mingw-w64 wine wine64 wine32 tcl dpkg-dev)

# wine32 is an i386 package: the Windows stage, and only it, adds dpkg's i386 architecture (as
# root; the next install's apt-get update then fetches its lists).
ensure_i386_architecture() {
    dpkg --print-foreign-architectures | grep -qx i386 && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Adding dpkg's i386 architecture for wine32"
        dpkg --add-architecture i386
    else
        echo "The Windows stage needs dpkg's i386 architecture for wine32. Add it with:" >&2
        echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
        exit 1
    fi
}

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

# Every stage but windows is a workflow preset of CMakePresets.json (configure, build, test);
# the build directory and the heading come from its configure preset.
stage_order=(suite asan tsan fuzz tidy coverage windows)
declare -A stage_dir stage_about stage_more_dirs
load_stages() {
    local name dir about
    while IFS=$'\t' read -r name dir about; do
        stage_dir[$name]=$dir
        stage_about[$name]=$about
    done < <(python3 "$here/cmake/test-results.py" presets "$here")
    # The Windows stage keeps its own script: it builds the engine and GoogleTest for Windows
    # first, and runs the suite under a Wine prefix and server of its own.
    stage_dir[windows]=$here/build-windows/build
    # Its x86 suite reports beside the x64 one's.
    stage_more_dirs[windows]=$here/build-windows/build-x86
    stage_about[windows]="The Windows packages for x64 and x86, each checked as delivered, and the suite under Wine"
}

# ---- Stages ---------------------------------------------------------------------------------
# run_stage NAME runs the stage under its heading and never stops the script: the summary
# reports it. Its results are read from the reports its run wrote (cmake/test-results.py): the
# ctest tests counted as passed or failed, the GoogleTest cases that failed, named, and those
# that skipped themselves, named with their reasons. A stage that wrote no ctest report counts as
# one test.
selected_stages=()
summary_lines=()
total_passed=0
total_failed=0
total_skipped=0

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
    stage_selected "$name" || return 0
    local dir=${stage_dir[$name]} start=$SECONDS since status=0
    since=$(date +%s)
    printf '\n======== stage %s: %s ========\n' "$name" "${stage_about[$name]}"
    # Reports of an earlier run must not be read as this one's.
    rm -rf "$dir/gtest-xml" "$dir/ctest-junit.xml"
    # In the background rather than under `if` or `||`, where bash would ignore errexit in the
    # stage's script.
    if [ "$name" = windows ]; then
        "$here/windows/stage.sh" &
    else
        cmake --workflow --preset "$name" &
    fi
    wait $! || status=$?
    local passed=0 failed=0 skipped=0 note="" failures=()
    if { read -r passed failed skipped && mapfile -t failures; } < <(
        python3 "$here/cmake/test-results.py" count "$dir" ${stage_more_dirs[$name]:-} "$since" \
        2>/dev/null); then
        if [ $status -ne 0 ] && [ "$failed" -eq 0 ]; then
            failed=1
            note="its tests passed, then the stage failed: exit status $status"
        fi
    elif [ $status -eq 0 ]; then
        passed=1
    else
        failed=1
        note="ran no tests: exit status $status"
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
    local verdict=PASS
    [ $status -eq 0 ] || verdict=FAIL
    summary_lines+=("$(printf '%s  %-8s %4d passed, %d failed, %d skipped  (%d s)' "$verdict" \
        "$name" "$passed" "$failed" "$skipped" $((SECONDS - start)))")
    [ -z "$note" ] || summary_lines+=("        $note")
    local line
    for line in "${failures[@]}"; do
        summary_lines+=("        $line")
    done
}

# The run's length is stated by the run itself, with the machine's size and the jobs it used:
# a figure written down elsewhere goes stale with the next machine.
print_summary() {
    printf '\n======== summary ========\n'
    local line
    for line in "${summary_lines[@]}"; do
        echo "$line"
    done
    printf 'took %d min %d s on %s cores with %s parallel jobs (%s)\n' $((SECONDS / 60)) \
        $((SECONDS % 60)) "$(nproc 2>/dev/null || echo '?')" "$CMAKE_BUILD_PARALLEL_LEVEL" \
        "$(date -u +%Y-%m-%d)"
    echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
}

# configure_and_build PRESET [TARGET...]: the build of a preset, outside a stage; the configure
# output is shown only when it fails.
configure_and_build() {
    local preset=$1 dir
    shift
    dir=${stage_dir[$preset]}
    mkdir -p "$dir"
    cmake --preset "$preset" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
    if [ $# -eq 0 ]; then
        cmake --build --preset "$preset"
    else
        cmake --build --preset "$preset" --target "$@"
    fi
}

# A run that is interrupted or killed still removes what it made in the temporary directory:
# bash runs the EXIT trap on a signal only when the signal is trapped too.
trap 'exit 130' INT
trap 'exit 143' TERM

case "${1:-}" in
example)
    ensure_packages
    load_stages
    configure_and_build suite vaultry_example vaultry-inspect
    app=$(mktemp -d "$TMPDIR/vaultry-example-XXXXXX")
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
    # A misspelt stage is refused before anything runs.
    for name in "${selected_stages[@]}"; do
        if ! printf '%s\n' "${stage_order[@]}" | grep -qxF -- "$name"; then
            echo "no such stage: $name (stages: ${stage_order[*]})" >&2
            exit 2
        fi
    done
    if stage_selected windows; then
        ensure_i386_architecture
        packages+=("${windows_packages[@]}")
    fi
    ensure_packages
    load_stages
    for name in "${stage_order[@]}"; do
        run_stage "$name"
    done
    print_summary
    [ "$total_failed" -eq 0 ]
    ;;
windows)
    ensure_i386_architecture
    packages+=("${windows_packages[@]}")
    ensure_packages
    "$here/windows/stage.sh"
    ;;
bench)
    shift
    if [ "${1:-}" = "--scaling" ]; then
        shift
        packages+=(python3-matplotlib)
        ensure_packages
        load_stages
        configure_and_build bench vaultry_bench
        out=docs
        [ "${1:-}" != "--quick" ] || out=build-bench/scaling
        mkdir -p "$out"
        build-bench/bench/vaultry_bench --scaling "$@" "$out/scaling-data.tsv"
        # Debian's interpreter, which python3-matplotlib is installed for (another python3 may
        # come first on PATH).
        /usr/bin/python3 bench/scaling-report.py "$out/scaling-data.tsv" "$out"
        echo "Scaling page: $out/scaling.md"
        exit 0
    fi
    # --instructions first: the timed table, then a second one, each workload's instructions
    # against the expert host's under callgrind (bench/count-instructions.sh), from one build.
    count=""
    if [ "${1:-}" = "--instructions" ]; then
        count=yes
        shift
        packages+=(valgrind)
    fi
    ensure_packages
    load_stages
    configure_and_build bench vaultry_bench
    build-bench/bench/vaultry_bench "$@"
    [ -z "$count" ] || bench/count-instructions.sh build-bench
    ;;
fuzz)
    ensure_packages
    load_stages
    configure_and_build fuzz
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
    echo "usage: $0 example [--keep] | test [${stage_order[*]}]... |" \
        "bench [--instructions | --scaling [--quick]] [ARGS...] | fuzz [TARGET [SECONDS]] |" \
        "windows" >&2
    exit 2
    ;;
esac
