#!/usr/bin/env bash
# The Windows stage: cross-builds SQLite, GoogleTest, the library, its tests and the example with
# mingw-w64, installs the Windows package into build-windows/install/, then runs the example and
# the suite under Wine through CTest.
#   windows/stage.sh            everything
#   windows/stage.sh build      the package, the tests and the example, without running them
# The suite runs 10 to 18 times slower under Wine, so the slow tests (soak, crash rounds) run a
# fifth of their full length there. Everything built lies in build-windows/; Wine's prefix lies
# in a temporary directory that is removed at the end, so a run leaves nothing behind outside
# the build directory.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)
out=$here/build-windows
deps=$out/deps
toolchain=$here/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32

mkdir -p "$out/third-party"
echo "-- SQLite for Windows from the distribution's source package"
"$here/windows/build-sqlite.sh" "$out/third-party/sqlite" "$deps"
echo "-- GoogleTest for Windows from /usr/src/googletest"
"$here/windows/build-googletest.sh" "$out/third-party/googletest" "$deps" "$toolchain"

echo "-- Vaultry for Windows"
cmake -S . -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_FIND_ROOT_PATH="$deps" -DSQLite3_INCLUDE_DIR="$deps/include" \
    -DSQLite3_LIBRARY="$deps/lib/libsqlite3.dll.a" -DGTest_DIR="$deps/lib/cmake/GTest" \
    -DCMAKE_INSTALL_PREFIX="$out/install" -DVAULTRY_WERROR=ON -DVAULTRY_BUILD_TESTS=ON \
    -DVAULTRY_BUILD_BENCH=OFF -DVAULTRY_BUILD_TOOLS=OFF -DVAULTRY_SLOW_TEST_PERCENT=20 \
    >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
cmake --build "$out/build" -j "$jobs"
cmake --install "$out/build" >/dev/null
# The package carries the engine it was built against.
cp "$deps/bin/sqlite3.dll" "$out/install/bin/"
[ "${1:-}" = build ] && exit 0

# ---- Wine ------------------------------------------------------------------------------------
# The prefix and the server live under the same TMPDIR as the tests: a process that sees another
# TMPDIR starts a second server, whose services then hold CTest's pipes open.
export TMPDIR=${TMPDIR:-/tmp}
WINEPREFIX=$(mktemp -d "$TMPDIR/vaultry-wine-XXXXXX")
export WINEPREFIX
export WINEARCH=win64
# No debugger on a crash (it would wait for input), no messages, no browser or .NET installers.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
# The runtime DLLs the binaries need beside their own: a missing one is a silent exit 53.
runtime_dirs=("$(dirname "$("$triplet-g++-posix" -print-file-name=libstdc++-6.dll)")"
    "$(dirname "$("$triplet-g++-posix" -print-file-name=libwinpthread-1.dll)")"
    "$out/install/bin")
WINEPATH=$(IFS=';'; echo "${runtime_dirs[*]}")
export WINEPATH

# The server keeps its socket in a directory of its own under the temporary directory, named
# after the prefix's device and inode: it goes with the prefix.
server_dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    local dir
    for dir in "$TMPDIR"/wine-*/"$server_dir" /tmp/wine-*/"$server_dir"; do
        [ -d "$dir" ] || continue
        rm -rf "$dir"
        rmdir "$(dirname "$dir")" 2>/dev/null || true
    done
    rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
echo "-- Starting Wine"
(wineserver -p 120; wine wineboot) </dev/null >/dev/null 2>&1

echo "-- The example under Wine"
app=$(mktemp -d "$WINEPREFIX/example-XXXXXX")
cp "$out/build/examples/vaultry_example_windows.exe" "$app/"
wine "$app/vaultry_example_windows.exe" </dev/null

echo "-- The suite under Wine"
ctest --test-dir "$out/build" --output-on-failure -j "$jobs" </dev/null
