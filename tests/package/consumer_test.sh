#!/usr/bin/env bash
# Installs the built library into a fresh prefix and builds a host against it twice: through
# the CMake package and through pkg-config. Each host runs from a fresh directory of its own.
#   consumer_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-consumer-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

# The installed headers compile with nothing but the prefix on the include path, and need no
# engine header.
if grep -l 'sqlite3\.h' "$prefix/include/vaultry/"*.h; then
    echo "an installed header includes the engine's header"
    exit 1
fi
echo '#include <vaultry/Vaultry.h>' | c++ -std=c++17 -fsyntax-only -x c++ - -I"$prefix/include"

# CMake package.
cmake -S "$source/tests/package/consumer" -B "$work/cmake-build" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
mkdir "$work/app-cmake"
cp "$work/cmake-build/consumer" "$work/app-cmake/"
(cd "$work/app-cmake" && LD_LIBRARY_PATH="$prefix/lib" ./consumer)
test -f "$work/app-cmake/UserData/consumer/ParamConfig.db"

# pkg-config.
mkdir "$work/app-pc"
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs vaultry)
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" c++ -std=c++17 \
    "$source/tests/package/consumer/consumer.cpp" -o "$work/app-pc/consumer" \
    $flags
(cd "$work/app-pc" && LD_LIBRARY_PATH="$prefix/lib" ./consumer)
test -f "$work/app-pc/UserData/consumer/ParamConfig.db"
echo "consumer test: CMake package and pkg-config hosts both passed"
