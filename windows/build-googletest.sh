#!/usr/bin/env bash
# Builds GoogleTest for Windows from the source Debian installs with libgtest-dev.
#   windows/build-googletest.sh WORK PREFIX TOOLCHAIN
# Static libraries and the CMake package go to PREFIX, the build to WORK.
set -euo pipefail

work=$1
prefix=$2
toolchain=$3
jobs=$(nproc 2>/dev/null || echo 2)

if [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    exit 0
fi
# Static, so the test binaries need no GoogleTest DLL beside them.
cmake -S /usr/src/googletest -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" >"$work.configure.log" 2>&1 ||
    { cat "$work.configure.log" >&2; exit 1; }
cmake --build "$work" -j "$jobs" >"$work.build.log" 2>&1 || { tail -n 40 "$work.build.log" >&2; exit 1; }
cmake --install "$work" >/dev/null
