#!/usr/bin/env bash
# Builds Vaultry and runs its example host or its test suite.
#   ./run.sh example   build, then run the example host from a fresh application directory
#   ./run.sh test      build with warnings as errors, then run the whole test suite, again under
#                      AddressSanitizer+UndefinedBehaviorSanitizer, and the concurrency tests
#                      under ThreadSanitizer
#   ./run.sh bench     build optimised, then run the benchmark on disk and on /dev/shm and print
#                      the table (extra arguments go to the benchmark, e.g. --benchmark_filter=deal)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
packages=(cmake make g++ pkg-config libsqlite3-dev libgtest-dev libbenchmark-dev locales)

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
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# configure_and_build DIR [TARGET] -- CMAKE_OPTIONS...
configure_and_build() {
    local dir=$1 target=${2:-all}
    shift 2
    [ "${1:-}" = "--" ] && shift
    mkdir -p "$dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log"; exit 1; }
    cmake --build "$dir" -j "$jobs" --target "$target"
}

case "${1:-}" in
example)
    ensure_packages
    configure_and_build build vaultry_example -- -DVAULTRY_WERROR=ON -DVAULTRY_BUILD_TESTS=ON
    app=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-example-XXXXXX")
    cp build/examples/vaultry_example "$app/"
    echo "Application directory: $app"
    "$app/vaultry_example"
    ;;
test)
    ensure_packages
    # 1. The whole suite, warnings as errors.
    configure_and_build build all -- -DVAULTRY_WERROR=ON -DVAULTRY_BUILD_TESTS=ON
    ctest --test-dir build --output-on-failure -j "$jobs"
    # 2. The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (the
    #    package tests install and link outside the sanitized build, so they run only above).
    configure_and_build build-asan all -- -DVAULTRY_WERROR=ON -DVAULTRY_SANITIZE=address,undefined
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE package
    # 3. The concurrency tests under ThreadSanitizer.
    if [ -d tests/concurrency ]; then
        configure_and_build build-tsan vaultry_concurrency_tests -- -DVAULTRY_WERROR=ON \
            -DVAULTRY_SANITIZE=thread -DVAULTRY_BUILD_EXAMPLES=OFF
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            ctest --test-dir build-tsan --output-on-failure -L concurrency
    fi
    ;;
bench)
    ensure_packages
    shift
    configure_and_build build-bench vaultry_bench -- -DCMAKE_BUILD_TYPE=Release \
        -DVAULTRY_BUILD_TESTS=OFF -DVAULTRY_BUILD_EXAMPLES=OFF
    build-bench/bench/vaultry_bench "$@"
    ;;
*)
    echo "usage: $0 example|test|bench" >&2
    exit 2
    ;;
esac
