#!/usr/bin/env bash
# Builds Vaultry and runs its example host or its test suite.
#   ./run.sh example   build, then run the example host from a fresh application directory
#   ./run.sh test      build with warnings as errors, then run the whole test suite
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
packages=(cmake make g++ pkg-config libsqlite3-dev sqlite3 libgtest-dev locales)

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

configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log"; exit 1; }
    cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
example)
    ensure_packages
    mkdir -p build
    configure_and_build build -DVAULTRY_BUILD_TESTS=OFF
    app=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-example-XXXXXX")
    cp build/examples/vaultry_example "$app/"
    echo "Application directory: $app"
    "$app/vaultry_example"
    ;;
test)
    ensure_packages
    mkdir -p build
    configure_and_build build -DVAULTRY_WERROR=ON -DVAULTRY_BUILD_TESTS=ON
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
*)
    echo "usage: $0 example|test" >&2
    exit 2
    ;;
esac
