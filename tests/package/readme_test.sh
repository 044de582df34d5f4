#!/usr/bin/env bash
# The README's code is the files under examples/: every fenced block but an output (```text)
# stands right under a line <!-- examples/PATH --> and holds that file's lines exactly, so the
# README cannot drift from what the suite builds and runs. Then the commands for one test binary
# run as written, against this build.
#   readme_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-readme-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Each block goes to a file of its own; blocks.txt lists "LINE FILE BLOCK" per block.
awk -v out="$work" '
    !fenced && /^```/ {
        fenced = 1; line = NR; info = substr($0, 4)
        file = (previous ~ /^<!-- examples\/[^ ]+ -->$/) ? previous : ""
        sub(/^<!-- /, "", file); sub(/ -->$/, "", file)
        if (info == "text") { skip = 1; next }
        skip = 0; count++
        block = out "/block" count
        printf "" >block
        print line, (file == "" ? "-" : file), block >(out "/blocks.txt")
        next }
    fenced && /^```$/ { fenced = 0; if (!skip) close(block); next }
    fenced { if (!skip) print >block; next }
    NF { previous = $0 }' "$source/README.md"

status=0
shown=0
while read -r line file block; do
    if [ "$file" = "-" ]; then
        echo "README.md:$line: a code block without <!-- examples/PATH --> above it"
        status=1
    elif ! diff -u "$source/$file" "$block" >"$work/diff"; then
        echo "README.md:$line: the block differs from $file (- the file, + the README):"
        tail -n +3 "$work/diff"
        status=1
    else
        shown=$((shown + 1))
    fi
done <"$work/blocks.txt"
# The host's source, its build and both ways of linking it are among what the README shows.
for file in examples/host/host.cpp examples/host/CMakeLists.txt examples/host/install.sh \
    examples/host/link-with-cmake.sh examples/host/link-with-pkg-config.sh \
    examples/run-one-test.sh; do
    grep -qx "<!-- $file -->" "$source/README.md" || { echo "README.md does not show $file"; status=1; }
done
[ $status -eq 0 ] || exit $status

# The README's commands for one binary and one test, with build/ this build.
ln -s "$build" "$work/build"
(cd "$work" && bash -euo pipefail "$source/examples/run-one-test.sh") >"$work/one.log" 2>&1 ||
    { cat "$work/one.log"; exit 1; }
grep -q '100% tests passed, 0 tests failed out of 1$' "$work/one.log" ||
    { echo "ctest -R did not run one test"; cat "$work/one.log"; exit 1; }
grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?\.$' "$work/one.log" ||
    { echo "the gtest filter ran no test"; cat "$work/one.log"; exit 1; }
echo "README: $shown code blocks equal their files under examples/; the one-test commands run"
