#!/usr/bin/env bash
# The README's commands as a host developer runs them, in a scratch tree that links to the
# sources: the install command configures the library alone; the built library is installed
# into $HOME/vaultry (HOME is the scratch directory); the example host is linked both ways the
# README shows and started as written; and the installed headers and exception type work.
#   consumer_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-consumer-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME" "$work/tree"
cp -rs "$source/." "$work/tree/"
rm -rf "$work/tree"/build*
cd "$work/tree"

# The install command configures a build of the library and the tool alone: no test needs (or
# finds) GoogleTest, and no example is built.
eval "$(grep '^cmake -S' examples/host/install.sh) -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON" >/dev/null
if cmake --build build-release --target help | grep -E 'vaultry_.*tests|vaultry_example'; then
    echo "the install command builds tests or examples"
    exit 1
fi
grep -q '^cmake --build build-release -j' examples/host/install.sh
# What its last line installs, from the suite's build.
cmake --install "$build" --prefix "$HOME/vaultry" >/dev/null
test -x "$HOME/vaultry/bin/vaultry-inspect"

# The installed headers compile with nothing but the prefix on the include path, and need no
# engine header.
if grep -l 'sqlite3\.h' "$HOME/vaultry/include/vaultry/"*.h; then
    echo "an installed header includes the engine's header"
    exit 1
fi
echo '#include <vaultry/Vaultry.h>' | c++ -std=c++17 -fsyntax-only -x c++ - -I"$HOME/vaultry/include"

# Both ways of linking, as the README shows them; each host starts without LD_LIBRARY_PATH and
# keeps its files beside itself.
unset LD_LIBRARY_PATH
bash -euo pipefail examples/host/link-with-cmake.sh >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; exit 1; }
grep -q '^stored and read back' "$work/cmake.log"
test -f build-host/UserData/alice/ParamConfig.db
bash -euo pipefail examples/host/link-with-pkg-config.sh
test -f UserData/alice/ParamConfig.db

# The one exception a host may meet is catchable by type across the library boundary, here
# with the loader pointed at the library by LD_LIBRARY_PATH.
cat >"$work/probe.cpp" <<'PROBE'
#include <vaultry/Vaultry.h>
int main() {
    try {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"probe");
    } catch (const CppSQLite3Exception& error) {
        return error.ErrorCode() == CPPSQLITE_ERROR && error.ErrorMessage()[0] == u'C' ? 0 : 1;
    }
}
PROBE
c++ -std=c++17 "$work/probe.cpp" -o "$work/probe" \
    $(PKG_CONFIG_PATH="$HOME/vaultry/lib/pkgconfig" pkg-config --cflags --libs vaultry)
LD_LIBRARY_PATH="$HOME/vaultry/lib" "$work/probe"

# The installed tool reads what the hosts stored.
"$HOME/vaultry/bin/vaultry-inspect" build-host >/dev/null
echo "consumer test: install configures the library alone; CMake and pkg-config hosts start"
