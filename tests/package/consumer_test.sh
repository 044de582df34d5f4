#!/usr/bin/env bash
# The README's commands as a host developer runs them, in a scratch tree that links to the
# sources, with HOME the scratch directory: the install command builds the library alone and
# installs it into $HOME/vaultry; the example host is linked both ways the README shows and
# started as written; and the installed headers and exception type work.
#   consumer_test.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-consumer-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME" "$work/tree"
shopt -s dotglob
for entry in "$source"/*; do
    case ${entry##*/} in
    .git | build*) ;;
    *) cp -rs "$entry" "$work/tree/" ;;
    esac
done
cd "$work/tree"

# The install command, as written: it builds the library and the tool, nothing else.
bash -euo pipefail examples/host/install.sh >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }
if cmake --build build-release --target help | grep -E '_tests|vaultry_example|vaultry_bench'; then
    echo "the install command builds tests, examples or the benchmark"
    exit 1
fi
test -x "$HOME/vaultry/bin/vaultry-inspect"
test -f "$HOME/vaultry/lib/libvaultry.so.1"

# The installed headers compile with nothing but the prefix on the include path, and need no
# engine header.
if grep -l 'sqlite3\.h' "$HOME/vaultry/include/vaultry/"*.h; then
    echo "an installed header includes the engine's header"
    exit 1
fi
echo '#include <vaultry/Vaultry.h>' | c++ -std=c++17 -fsyntax-only -x c++ - -I"$HOME/vaultry/include"

# A host of the shared library needs nothing of the engine's development files: the CMake
# package looks for no SQLite, and the pkg-config file requires no other package (pkg-config
# sees only the prefix's files here, so a sqlite3.pc it asked for would not be found).
if grep -ril sqlite "$HOME/vaultry/lib/cmake" "$HOME/vaultry/lib/pkgconfig"; then
    echo "the installed CMake package or pkg-config file asks for SQLite"
    exit 1
fi
cmake -S examples/host -B "$work/no-sqlite" -DCMAKE_PREFIX_PATH="$HOME/vaultry" \
    -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON >"$work/no-sqlite.log" 2>&1 ||
    { cat "$work/no-sqlite.log"; exit 1; }
PKG_CONFIG_LIBDIR="$HOME/vaultry/lib/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs vaultry >/dev/null

# stored_beside DIR NAME: what the host (examples/host/host.cpp) stored in DIR, as the installed
# tool reads it: alice's blob of type 7 in her ParamConfig.db, byte for byte.
stored_beside() {
    "$HOME/vaultry/bin/vaultry-inspect" --json "$1" config --user alice --type 7 \
        --out "$work/$2.blob" >"$work/$2.json"
    python3 "$source/tests/package/json_fields.py" "$work/$2.json" \
        file=UserData/alice/ParamConfig.db type=7 bytes=27
    cmp "$work/$2.blob" <(printf '%s' 'window=1920x1080;theme=dark')
}

# Both ways of linking, as the README shows them; each host starts without LD_LIBRARY_PATH,
# exits 0 and keeps its files beside itself.
unset LD_LIBRARY_PATH
bash -euo pipefail examples/host/link-with-cmake.sh >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; exit 1; }
stored_beside build-host cmake
bash -euo pipefail examples/host/link-with-pkg-config.sh >"$work/pc.log" 2>&1 ||
    { cat "$work/pc.log"; exit 1; }
stored_beside . pc

# The one exception a host may meet is catchable by type across the library boundary. Built
# without an rpath (its dynamic section needs libvaultry.so.1 and names no path to look in), the
# host does not start until LD_LIBRARY_PATH points the loader at the library, as the README says:
# the loader's status for a library it cannot find is 127.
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
dynamic=$(readelf -d "$work/probe" | awk '{print $2, $NF}')
if ! grep -qxF '(NEEDED) [libvaultry.so.1]' <<<"$dynamic" || grep -qE '^\((RPATH|RUNPATH)\) ' <<<"$dynamic"; then
    echo "the probe does not need libvaultry.so.1, or its dynamic section names a path to it:"
    echo "$dynamic"
    exit 1
fi
status=0
"$work/probe" 2>"$work/probe.log" || status=$?
if [ $status -ne 127 ]; then
    echo "a host without an rpath started, or failed otherwise (exit status $status):"
    cat "$work/probe.log"
    exit 1
fi
LD_LIBRARY_PATH="$HOME/vaultry/lib" "$work/probe"
echo "consumer test: the install command builds the library alone; both hosts start"
