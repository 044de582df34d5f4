#!/usr/bin/env python3
"""Reads a stage's results for run.sh from the XML reports its run wrote.

    test-results.py presets SOURCE_DIR
        prints "NAME<TAB>BINARY_DIR<TAB>DISPLAY_NAME" for each configure preset
    test-results.py count BUILD_DIR... SINCE
        prints "PASSED FAILED SKIPPED", then one line per failed test: the ctest test with how it
        failed, then each failed GoogleTest case in it; then one line per skipped test or case,
        "skipped TEST: CASE: REASON", the reason as the test gave it

BUILD_DIR/ctest-junit.xml is ctest's report (the test presets write it), and
BUILD_DIR/gtest-xml/NAME.xml the report of the test binary run as ctest test NAME. A report
older than SINCE (seconds since the epoch) is from an earlier run and is not read; without a
ctest report of this run, "count" prints nothing and exits 1.
"""
import json
import os
import sys
import xml.etree.ElementTree as ElementTree


def presets(source):
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as file:
        data = json.load(file)
    for preset in data.get("configurePresets", []):
        if preset.get("hidden"):
            continue
        binary = preset.get("binaryDir", "").replace("${sourceDir}", source)
        print(f"{preset['name']}\t{binary}\t{preset.get('displayName', '')}")


def fresh(path, since):
    return os.path.isfile(path) and os.path.getmtime(path) >= since


def gtest_cases(path):
    """(failed case names, [(skipped case name, its reason)]) of one GoogleTest report."""
    failed, skipped = [], []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        skip = case.find("skipped")
        if case.find("failure") is not None or case.find("error") is not None:
            failed.append(name)
        elif case.get("result") == "skipped" or skip is not None:
            skipped.append((name, skip_reason(skip)))
    return failed, skipped


def skip_reason(skip):
    """The message GTEST_SKIP() was given: the report's text after its "file:line" line, without
    the scoped traces GoogleTest appends."""
    text = skip.get("message", "") if skip is not None else ""
    text = text.split("\nGoogle Test trace:")[0]
    reason = " ".join(line.strip() for line in text.split("\n")[1:] if line.strip())
    return reason or "no reason given"


def count(builds, since):
    junits = [os.path.join(build, "ctest-junit.xml") for build in builds]
    if not all(fresh(junit, since) for junit in junits):
        return 1
    totals = [0, 0, 0]
    failures, skips = [], []
    for build, junit in zip(builds, junits):
        # Several builds of the same tests (two architectures) name their tests by build.
        prefix = os.path.basename(build) + "/" if len(builds) > 1 else ""
        count_one(build, junit, since, totals, failures, skips, prefix)
    print(*totals)
    for line in failures + skips:
        print(line)
    return 0


def count_one(build, junit, since, totals, failures, skips, prefix):
    for test in ElementTree.parse(junit).getroot().iter("testcase"):
        name = test.get("name")
        report = os.path.join(build, "gtest-xml", f"{name}.xml")
        cases, skipped_cases = gtest_cases(report) if fresh(report, since) else ([], [])
        totals[2] += len(skipped_cases)
        skips.extend(f"skipped {prefix}{name}: {case}: {why}" for case, why in skipped_cases)
        status, skip = test.get("status"), test.find("skipped")
        why = skip.get("message", "") if skip is not None else ""
        if status == "disabled" or why.startswith("SKIP_"):
            totals[2] += 1
            skips.append(f"skipped {prefix}{name}: {why or 'disabled'}")
        elif status == "run":
            totals[0] += 1
        else:
            totals[1] += 1
            how = why or f"failed after {float(test.get('time') or 0):.1f} s"
            failures.append(f"{prefix}{name} ({how})")
            failures.extend(f"{prefix}{name}: {case}" for case in cases)


if __name__ == "__main__":
    if sys.argv[1] == "presets":
        presets(sys.argv[2])
    else:
        sys.exit(count(sys.argv[2:-1], float(sys.argv[-1])))
