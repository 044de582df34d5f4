#!/usr/bin/env bash
# coverage-report.sh SOURCE_DIR BUILD_DIR OUT_DIR
# gcovr's report of the library's own code after a run of the suite in a build with
# VAULTRY_COVERAGE: OUT_DIR/summary.txt (one line per file and the totals, lines and branches,
# also printed), OUT_DIR/lines.txt and branches.txt (with the uncovered line numbers) and
# OUT_DIR/index.html (every file, line by line).
set -euo pipefail
src=$1 build=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
# Branches the compiler adds for exceptions thrown from a call, and those of lines without code,
# are not decisions of the code: they are left out.
# Threads racing on the plain counters can leave a count negative, a line gcovr cannot parse;
# it is skipped (atomic counters would make the memory tests six times slower). One process:
# gcovr 5.2 with parallel workers hangs instead of exiting after an error.
gcovr --root "$src" --object-directory "$build" --gcov-ignore-parse-errors \
    --filter "$src/(sqlite|platform|store|config|data)/" \
    --exclude-unreachable-branches --exclude-throw-branches \
    --json "$out/coverage.json" --csv "$out/coverage.csv" --txt "$out/lines.txt" \
    --html-details "$out/index.html"
gcovr --add-tracefile "$out/coverage.json" --root "$src" --branches --txt "$out/branches.txt"
awk -F, '
    function row(name, lt, lc, bt, bc) {
        printf "%-36s %5d/%-5d %5.1f%%   %5d/%-5d %5.1f%%\n", name, lc, lt,
            lt ? 100 * lc / lt : 100, bc, bt, bt ? 100 * bc / bt : 100 }
    NR == 1 { printf "%-36s %-18s %s\n", "File", "Lines", "Branches"; next }
    { row($1, $2, $3, $5, $6); lt += $2; lc += $3; bt += $5; bc += $6 }
    END { row("TOTAL", lt, lc, bt, bc) }' "$out/coverage.csv" | tee "$out/summary.txt"
echo "Report: $out/summary.txt, line by line in $out/index.html"
