#!/usr/bin/env bash
# The code of the README and of the pages under docs/ is the files under examples/: every fenced
# block but an output (```text) stands right under a line <!-- examples/PATH --> and holds that
# file's lines exactly, so no page can drift from what the suite builds and runs. Every relative
# link leads to a file, and a heading, that exist, and the README links every page. Then the
# commands for one test binary run as written, against this build.
#   readme_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultry-readme-XXXXXX")
trap 'rm -rf "$work"' EXIT

cd "$source"
pages=(README.md docs/*.md)
[ -f docs/testing.md ] || { echo "no pages under docs/"; exit 1; }

# Each block goes to a file of its own; blocks.txt lists "PAGE:LINE FILE BLOCK" per block.
: >"$work/blocks.txt"
for page in "${pages[@]}"; do
    awk -v out="$work" -v page="$page" -v tag="$(echo "$page" | tr / _)" '
        !fenced && /^```/ {
            fenced = 1; line = NR; info = substr($0, 4)
            file = (previous ~ /^<!-- examples\/[^ ]+ -->$/) ? previous : ""
            sub(/^<!-- /, "", file); sub(/ -->$/, "", file)
            if (info == "text") { skip = 1; next }
            skip = 0; count++
            block = out "/" tag "." count
            printf "" >block
            print page ":" line, (file == "" ? "-" : file), block >>(out "/blocks.txt")
            next }
        fenced && /^```$/ { fenced = 0; if (!skip) close(block); next }
        fenced { if (!skip) print >block; next }
        NF { previous = $0 }' "$page"
done

status=0
shown=0
while read -r where file block; do
    if [ "$file" = "-" ]; then
        echo "$where: a code block without <!-- examples/PATH --> above it"
        status=1
    elif ! diff -u "$file" "$block" >"$work/diff"; then
        echo "$where: the block differs from $file (- the file, + the page):"
        tail -n +3 "$work/diff"
        status=1
    else
        shown=$((shown + 1))
    fi
done <"$work/blocks.txt"
# The host's source, its build and both ways of linking it are what the README shows first.
for file in examples/host/host.cpp examples/host/CMakeLists.txt examples/host/install.sh \
    examples/host/link-with-cmake.sh examples/host/link-with-pkg-config.sh; do
    grep -qx "<!-- $file -->" README.md || { echo "README.md does not show $file"; status=1; }
done
grep -qx "<!-- examples/run-one-test.sh -->" "${pages[@]}" ||
    { echo "no page shows examples/run-one-test.sh"; status=1; }
for page in docs/*.md; do
    grep -qF "]($page)" README.md || { echo "README.md does not link $page"; status=1; }
done

# Relative links: [text](PATH#ANCHOR), PATH from the page's folder (none: the page itself), the
# anchor a heading of that page as the usual renderers make it (lower case, spaces to hyphens,
# punctuation but hyphens and underscores dropped). Code spans are no links.
anchors() {
    awk '/^```/ { fenced = !fenced } !fenced && sub(/^#+ /, "")' "$1" | tr 'A-Z' 'a-z' |
        sed 's/[^a-z0-9 _-]//g; s/ /-/g' >"$work/anchors"
}
for page in "${pages[@]}"; do
    folder=$(dirname "$page")
    { sed 's/`[^`]*`//g' "$page" | grep -o '\]([^)]*)' || true; } | sed 's/^](//; s/)$//' |
        while read -r link; do
            case "$link" in *://* | mailto:*) continue ;; esac
            path=${link%%#*}
            anchor=""
            [ "$path" = "$link" ] || anchor=${link#*#}
            target=$page
            [ -z "$path" ] || target=$folder/$path
            if [ ! -e "$target" ]; then
                echo "$page: the link ($link) leads to no file"
            elif [ -n "$anchor" ]; then
                anchors "$target"
                grep -qxF -- "$anchor" "$work/anchors" ||
                    echo "$page: the link ($link) names no heading of $target"
            fi
        done
done >"$work/links.txt"
if [ -s "$work/links.txt" ]; then
    cat "$work/links.txt"
    status=1
fi
[ $status -eq 0 ] || exit $status

# The commands for one binary and one test, with build/ this build. The binaries they start
# directly write their GoogleTest report (the listing, then the filtered run, in one file); the
# one ctest starts writes where its test's own setting says.
ln -s "$build" "$work/build"
(cd "$work" && GTEST_OUTPUT="xml:$work/filtered.xml" \
    bash -euo pipefail "$source/examples/run-one-test.sh") >"$work/one.log" 2>&1 ||
    { cat "$work/one.log"; exit 1; }
# ctest -R selects exactly one test, which passed (ctest's exit status above); the filter ran
# DealsTest's cases and no other.
ctest --test-dir "$build" --show-only=json-v1 -R vaultry_data_tests >"$work/selected.json"
python3 - "$work/selected.json" "$work/filtered.xml" <<'REPORTS' || { cat "$work/one.log"; exit 1; }
import json, sys, xml.etree.ElementTree as ElementTree
with open(sys.argv[1], encoding="utf-8") as file:
    selected = json.load(file)["tests"]
if [test["name"] for test in selected] != ["vaultry_data_tests"]:
    sys.exit(f"ctest -R selects {len(selected)} tests, not the data tests alone")
cases = list(ElementTree.parse(sys.argv[2]).getroot().iter("testcase"))
ran = [case for case in cases if case.get("result") == "completed"]
if not ran or len(ran) != len(cases) or {case.get("classname") for case in ran} != {"DealsTest"}:
    sys.exit(f"the gtest filter ran {len(ran)} of {len(cases)} cases, not DealsTest's alone")
if any(case.find("failure") is not None for case in cases):
    sys.exit("a filtered case failed")
REPORTS
if grep -q 'Internal ctest changing into directory' "$work/one.log"; then
    echo "the one-test commands print ctest's change of directory"
    exit 1
fi
echo "README and docs/: $shown code blocks equal their files under examples/, every link leads" \
    "somewhere; the one-test commands run"
