#!/usr/bin/env bash
# The Windows stage, for x64 and x86 alike: cross-builds SQLite, GoogleTest, the library,
# vaultry-inspect, the tests and the example with mingw-w64, installs the package into
# build-windows/install/ (x64) or build-windows/install-x86/ (x86) and makes its zip
# (build-windows/vaultry-<version>-win64.zip or -win32.zip). Then, under Wine, for each
# package: its import tables name no DLL that it lacks but the system's own; the zip holds
# exactly the package folder; the README's host and the Windows example, built against the
# unzipped package once through find_package and once through pkg-config, run from fresh
# directories with only the package's bin/ on WINEPATH, and its vaultry-inspect reads what they
# stored; last, the two suites run through CTest side by side.
#   windows/stage.sh [build] [x64|x86]...
# "build" stops once the packages are made; naming architectures keeps to those.
# The suite runs 10 to 18 times slower under Wine, so the slow tests (soak, crash rounds) run a
# fifth of their full length on x64 and a twentieth on x86, where 32-bit widths are what the suite
# is there for. Everything built lies in build-windows/; Wine's prefix, the unzipped packages
# and the hosts lie in a temporary directory that is removed at the end, so a run leaves nothing
# behind outside the build directory.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)
out=$here/build-windows

only_build=0
architectures=()
for argument in "$@"; do
    case $argument in
    build) only_build=1 ;;
    x64 | x86) architectures+=("$argument") ;;
    *) echo "usage: $0 [build] [x64|x86]..." >&2; exit 2 ;;
    esac
done
[ ${#architectures[@]} -gt 0 ] || architectures=(x64 x86)

# use_architecture ARCH sets what differs between the two packages.
use_architecture() {
    arch=$1
    case $arch in
    x64) triplet=x86_64-w64-mingw32 suffix="" zip_arch=win64 ;;
    x86) triplet=i686-w64-mingw32 suffix=-x86 zip_arch=win32 ;;
    esac
    toolchain=$here/cmake/mingw-w64-${triplet%%-*}.cmake
    deps=$out/deps$suffix
    build=$out/build$suffix
    install=$out/install$suffix
}

started=$SECONDS
elapsed() { echo "$((SECONDS - started)) s"; }

build_package() {
    mkdir -p "$out/third-party"
    echo "-- $arch: SQLite for Windows from the distribution's source package"
    VAULTRY_MINGW_TRIPLET=$triplet "$here/windows/build-sqlite.sh" "$out/third-party/sqlite" "$deps"
    echo "-- $arch: GoogleTest for Windows from /usr/src/googletest"
    "$here/windows/build-googletest.sh" "$out/third-party/googletest$suffix" "$deps" "$toolchain"

    echo "-- $arch: Vaultry for Windows"
    # The preset (CMakePresets.json) names the toolchain, the prefixes above and the install
    # folder, and the slow tests' share.
    # The test binaries write their XML reports through the drive that maps the root, where
    # run.sh reads the failed and skipped cases.
    cmake --preset "windows-$arch" -DVAULTRY_GTEST_XML_DIR="Z:$build/gtest-xml" \
        >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log"; exit 1; }
    cmake --build "$build" -j "$jobs"
    # Anew, so the folder holds what the install rules give and nothing an older run left.
    rm -rf "$install"
    cmake --install "$build" >/dev/null
    echo "-- $arch: the zip"
    rm -f "$build"/vaultry-*.zip
    (cd "$build" && cpack -G ZIP >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; exit 1; }
    zip=$(echo "$build"/vaultry-*-$zip_arch.zip)
    [ -f "$zip" ] || { echo "cpack made no vaultry-*-$zip_arch.zip" >&2; exit 1; }
    rm -f "$out"/vaultry-*-$zip_arch.zip
    mv "$zip" "$out/"
    echo "-- $arch: built ($(elapsed)): $install, $out/${zip##*/}"
}

for arch in "${architectures[@]}"; do
    use_architecture "$arch"
    build_package
done
[ $only_build -eq 1 ] && exit 0

# ---- Wine ------------------------------------------------------------------------------------
# The prefix and the server live under the same TMPDIR as the tests: a process that sees another
# TMPDIR starts a second server, whose services then hold CTest's pipes open.
export TMPDIR=${TMPDIR:-/tmp}
WINEPREFIX=$(mktemp -d "$TMPDIR/vaultry-wine-XXXXXX")
export WINEPREFIX
# A 64-bit prefix runs 32-bit programs too, through Wine's 32-bit side (Debian's wine32).
export WINEARCH=win64
# No debugger on a crash (it would wait for input), no messages, no browser or .NET installers.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
scratch=$WINEPREFIX/stage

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
mkdir -p "$scratch"

# The system's own DLLs, which a clean Windows machine has; every other DLL must be in bin/.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|ws2_32|psapi|bcrypt|crypt32|secur32|version|ntdll|msvcrt|ucrtbase)\.dll$|^api-ms-win-'

# check_imports BIN: the package's DLLs and tool, then every DLL they import that BIN holds, and
# so on: each imported DLL that is neither in BIN nor the system's is named, and fails. The names
# are left in missing_dlls, lower case.
missing_dlls=()
check_imports() {
    local bin=$1 status=0 name file dll
    local -A needed_by=()
    local queue=()
    missing_dlls=()
    for name in vaultry.dll sqlite3.dll vaultry-inspect.exe; do
        needed_by[${name,,}]="the package"
        queue+=("$name")
    done
    while [ ${#queue[@]} -gt 0 ]; do
        name=${queue[0]}
        queue=("${queue[@]:1}")
        file=$(find "$bin" -maxdepth 1 -iname "$name" -print -quit)
        if [ -z "$file" ]; then
            if ! [[ ${name,,} =~ $system_dlls ]]; then
                echo "missing DLL: $name (needed by ${needed_by[${name,,}]}) is not in $bin" >&2
                missing_dlls+=("${name,,}")
                status=1
            fi
            continue
        fi
        while read -r dll; do
            [ -z "${needed_by[${dll,,}]+known}" ] || continue
            needed_by[${dll,,}]=${file##*/}
            queue+=("$dll")
        done < <("$triplet-objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
    done
    return $status
}

# run_host EXE: EXE from a fresh application directory of its own, with nothing but the package's
# bin/ on WINEPATH, so a DLL the package lacks stops it, and Wine names the DLL. It must exit 0.
# Leaves the directory in $app.
run_host() {
    app=$(mktemp -d "$scratch/app-XXXXXX")
    cp "$1" "$app/"
    local output=$app.log status=0
    (cd "$app" && WINEPATH="$package/bin" WINEDEBUG=-all,err+module wine "./${1##*/}") \
        </dev/null >"$output" 2>&1 || status=$?
    if [ $status -ne 0 ]; then
        cat "$output"
        echo "${1##*/} from the unzipped package failed (exit status $status)" >&2
        return 1
    fi
}

# inspect NAME ARG...: the package's vaultry-inspect with --json in the last host's directory
# ($app), the same way; it must exit 0. Its document is left in $app.NAME.json.
inspect() {
    local name=$1 status=0
    shift
    (cd "$app" && WINEPATH="$package/bin" WINEDEBUG=-all,err+module \
        wine "$package/bin/vaultry-inspect.exe" --json "$@") \
        </dev/null >"$app.$name.json" 2>"$app.$name.log" || status=$?
    if [ $status -ne 0 ]; then
        cat "$app.$name.log"
        echo "vaultry-inspect.exe from the package failed on $name (exit status $status)" >&2
        return 1
    fi
}

# stored NAME PATH=VALUE...: the fields of that document hold those values.
stored() {
    local name=$1
    shift
    python3 "$here/tests/package/json_fields.py" "$app.$name.json" "$@" ||
        { echo "what the host stored, read by vaultry-inspect.exe, differs" >&2; return 1; }
}

check_package() {
    echo "-- $arch: every DLL the package imports is in it or the system's"
    check_imports "$install/bin"
    # The check itself, on a copy that lacks the threads library: it must fail and name it.
    local probe
    probe=$(mktemp -d "$scratch/imports-XXXXXX")
    cp "$install/bin/"*.dll "$install/bin/"*.exe "$probe/"
    rm "$probe/libwinpthread-1.dll"
    if check_imports "$probe" 2>"$probe.log" || [ "${missing_dlls[*]}" != libwinpthread-1.dll ]; then
        cat "$probe.log"
        echo "the import check did not name libwinpthread-1.dll alone as missing" >&2
        return 1
    fi

    echo "-- $arch: the zip holds the package folder"
    local zip
    zip=$(echo "$out"/vaultry-*-$zip_arch.zip)
    local top=${zip##*/}
    top=${top%.zip}
    local unzipped
    unzipped=$(mktemp -d "$scratch/unzipped-XXXXXX")
    (cd "$unzipped" && cmake -E tar xf "$zip")
    package=$unzipped/$top
    if [ "$(ls -A "$unzipped")" != "$top" ]; then
        echo "the zip's top level is not one folder $top: $(ls -A "$unzipped" | tr '\n' ' ')" >&2
        return 1
    fi
    if ! diff <(cd "$install" && find . | sort) <(cd "$package" && find . | sort); then
        echo "the zip (>) and $install (<) differ" >&2
        return 1
    fi

    echo "-- $arch: hosts built against the unzipped package"
    local hosts=$scratch/hosts-$arch
    cmake -S "$here/windows/consumer" -B "$hosts" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$package" \
        -DCMAKE_FIND_ROOT_PATH="$package" >"$hosts.log" 2>&1 || { cat "$hosts.log"; return 1; }
    cmake --build "$hosts" -j "$jobs" >>"$hosts.log" 2>&1 || { cat "$hosts.log"; return 1; }
    local pc_flags
    pc_flags=$(PKG_CONFIG_LIBDIR="$package/lib/pkgconfig" PKG_CONFIG_PATH="" \
        pkg-config --cflags --libs vaultry)
    # shellcheck disable=SC2086 # the flags are words
    "$triplet-g++-posix" -std=c++17 examples/host/host.cpp -o "$hosts/host-pc.exe" $pc_flags
    # shellcheck disable=SC2086
    "$triplet-g++-posix" -std=c++17 examples/example_host_windows.cpp \
        -o "$hosts/example-pc.exe" $pc_flags

    echo "-- $arch: the hosts under Wine, from the unzipped package"
    # What each host stored, as the package's own tool reads it in the host's directory.
    local host
    for host in host host-pc; do
        # The README's host (examples/host/host.cpp) stores alice's blob of type 7.
        run_host "$hosts/$host.exe"
        inspect config . config --user alice --type 7 --out "Z:$app.blob"
        stored config file=UserData/alice/ParamConfig.db type=7 bytes=27
        cmp "$app.blob" <(printf '%s' 'window=1920x1080;theme=dark') ||
            { echo "$host.exe: alice's blob of type 7 is not the one it stored" >&2; return 1; }
    done
    for host in example example-pc; do
        # The Windows example (examples/example_host_windows.cpp): its user's mail, the article
        # and the hand setting, in intact files.
        run_host "$hosts/$host.exe"
        inspect summary .
        stored summary users.0.name=Jürgen users.0.files.1.file=UserData/Jürgen/Email.db \
            users.0.files.1.integrity=ok files.1.file=News.db files.1.integrity=ok \
            files.2.file=Account.db files.2.integrity=ok
        inspect mails . mails
        stored mails user=Jürgen mails.0.id=1 mails.0.subject=Willkommen mails.0.sender=Handel \
            mails.0.body=Grüße
        inspect news . news
        stored news news.0.id=n-1 'news.0.content=Märkte fester'
        inspect accounts . accounts
        stored accounts 'accounts.0.account="10042"' accounts.0.check=1 accounts.0.hand=0.5
    done
    echo "-- $arch: the package works as delivered ($(elapsed))"
}

for arch in "${architectures[@]}"; do
    use_architecture "$arch"
    check_package
done

# The two suites at once: each spends most of its time in one long test binary that keeps one
# core busy, so side by side they take little longer than one. Each one's output follows whole.
suite_status=0
suite_pids=()
for arch in "${architectures[@]}"; do
    use_architecture "$arch"
    echo "-- $arch: the suite under Wine (slow tests at $(sed -n 's/^VAULTRY_SLOW_TEST_PERCENT:[A-Z]*=//p' "$build/CMakeCache.txt") %)"
    # The package's bin/ holds the engine and the runtime the test binaries need as well. ctest
    # runs from within the build: with --test-dir it would print the directory it changes into.
    rm -rf "$build/gtest-xml" "$build/ctest-junit.xml"
    (cd "$build" && WINEPATH="$install/bin" ctest --output-on-failure -j "$jobs" \
        --output-junit "$build/ctest-junit.xml") \
        </dev/null >"$scratch/suite-$arch.log" 2>&1 &
    suite_pids+=($!)
done
for index in "${!architectures[@]}"; do
    arch=${architectures[$index]}
    if wait "${suite_pids[$index]}"; then
        cat "$scratch/suite-$arch.log"
        echo "-- $arch: the suite passed ($(elapsed))"
    else
        cat "$scratch/suite-$arch.log"
        echo "-- $arch: the suite failed ($(elapsed))"
        suite_status=1
    fi
done
exit $suite_status
