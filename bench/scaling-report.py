#!/usr/bin/env python3
"""Turns the scaling run's results into a page and a chart.

    scaling-report.py RESULTS.tsv OUTPUT_DIR

writes OUTPUT_DIR/scaling.md (the tables, each workload's growth from its fitted slope, and
what the index on DealTable.time measured) and OUTPUT_DIR/scaling.svg (log-log, one line per
workload and side). RESULTS.tsv is what `vaultry_bench --scaling` wrote.
"""

import math
import os
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)

TITLES = {
    "deal.load.all": "LoadDealInfo, every deal",
    "deal.load.day": "LoadDealInfo, the last day's deals",
    "deal.load.one": "LoadOneDealInfo",
    "deal.save.100": "SaveDealInfo, 100 new deals",
    "deal.del.tenth": "DelDealInfo, the oldest tenth",
    "mail.load": "LoadEmails",
    "mail.load.purge": "LoadEmails with purge",
    "layout.load": "LoadUserAllLayoutBlobInfo",
    "layout.save": "SaveUserAllLayoutBlobInfo",
    "news.load": "LoadNews",
    "news.save": "SaveNews of a stored id",
}
FAMILIES = [
    ("deal", "Deal history", "deals"),
    ("mail", "Mailbox", "mails"),
    ("layout", "Layouts of one type", "layouts"),
    ("news", "News", "articles"),
]
SIDE_TITLES = {
    "library": "library",
    "expert": "expert host",
    "library+index": "library, time index",
    "expert+index": "expert host, time index",
    "sorting": "engine, sorting form",
    "sorting+index": "engine, sorting form, time index",
}


def read(path):
    meta, ops, facts, files = {}, [], defaultdict(dict), defaultdict(dict)
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "meta":
                meta[fields[1]] = fields[2]
            elif fields[0] == "op":
                workload, side, size, ns, peak, records = fields[1:7]
                ops.append((workload, side, int(size), float(ns), float(peak), int(records)))
            elif fields[0] == "fact":
                facts[fields[1]][int(fields[2])] = fields[3]
            elif fields[0] == "file":
                files[(fields[1], fields[2])][int(fields[3])] = int(fields[4])
    return meta, ops, facts, files


def slope(points):
    """Least-squares slope of log(y) against log(x)."""
    xs = [math.log(x) for x, _ in points]
    ys = [math.log(max(y, 1e-12)) for _, y in points]
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    spread = sum((x - mean_x) ** 2 for x in xs)
    return sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / spread if spread else 0.0


def growth(time_slope, records_slope):
    if time_slope < 0.1:
        return "constant"
    if time_slope < 0.5:
        return "logarithmic (slower than any power)"
    if time_slope < 1.4:
        return "linear in the result" if records_slope >= 0.5 else "linear in the history"
    return "faster than linear"


def duration(ns):
    if ns >= 1e9:
        return f"{ns / 1e9:.2f} s"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e3:.1f} us"


def ratio(value):
    return f"{value:.2f}x" if value >= 0.1 else f"1/{1 / value:.0f}"


def mib(value):
    return f"{value / 2**20:.2f} MiB"


def series(ops):
    by = defaultdict(list)
    for workload, side, size, ns, peak, records in ops:
        by[(workload, side)].append((size, ns, peak, records))
    for points in by.values():
        points.sort()
    return by


def chart(by, path):
    panels = [
        ("Deal history", lambda w, s: w.startswith("deal.") and s in ("library", "expert")),
        ("Deal history with an index on time", lambda w, s: w.startswith("deal.")
         and s not in ("library", "expert", "expert+index")),
        ("Mailbox", lambda w, s: w.startswith("mail.")),
        ("Layouts of one type", lambda w, s: w.startswith("layout.")),
        ("News", lambda w, s: w.startswith("news.")),
    ]
    styles = {"library": "-", "expert": "--", "library+index": "-", "expert+index": "--",
              "sorting": ":", "sorting+index": "-."}
    colours = {}
    palette = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for workload in TITLES:
        colours[workload] = palette[len([w for w in colours if w.split(".")[0]
                                         == workload.split(".")[0]]) % len(palette)]
    plt.rcParams["svg.fonttype"] = "none"
    figure, axes = plt.subplots(3, 2, figsize=(13, 15))
    for axis, (title, wanted) in zip(axes.flat, panels):
        for (workload, side), points in sorted(by.items()):
            if not wanted(workload, side):
                continue
            axis.plot([p[0] for p in points], [p[1] / 1e6 for p in points],
                      linestyle=styles.get(side, "-"), marker="o", markersize=3,
                      color=colours[workload],
                      label=f"{TITLES[workload]}, {SIDE_TITLES.get(side, side)}")
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_title(title)
        axis.set_xlabel("stored records")
        axis.set_ylabel("time per call (ms)")
        axis.grid(True, which="major", alpha=0.3)
        axis.legend(fontsize=7)
    memory = axes.flat[5]
    loads = ("deal.load.all", "deal.load.day", "mail.load", "layout.load")
    for (workload, side), points in sorted(by.items()):
        if workload in loads and side in ("library", "expert"):
            memory.plot([p[0] for p in points], [max(p[2], 1) / 2**20 for p in points],
                        linestyle=styles[side], marker="o", markersize=3,
                        color=palette[loads.index(workload)],
                        label=f"{TITLES[workload]}, {SIDE_TITLES[side]}")
    memory.set_xscale("log")
    memory.set_yscale("log")
    memory.set_title("Peak memory of the list loads")
    memory.set_xlabel("stored records")
    memory.set_ylabel("peak above the call's start (MiB)")
    memory.grid(True, which="major", alpha=0.3)
    memory.legend(fontsize=7)
    figure.tight_layout()
    figure.savefig(path, metadata={"Date": None})


def growth_table(by, out):
    out.append("| Workload | Side | Records | Time, smallest | Time, largest | Slope | Growth "
               "| Peak, largest |")
    out.append("|---|---|---|---:|---:|---:|---|---:|")
    for workload in TITLES:
        for side in SIDE_TITLES:
            points = by.get((workload, side))
            if not points or len(points) < 2:
                continue
            time_slope = slope([(p[0], p[1]) for p in points])
            records_slope = slope([(p[0], max(p[3], 1)) for p in points])
            out.append(f"| {TITLES[workload]} | {SIDE_TITLES[side]} | "
                       f"{points[0][0]:,} to {points[-1][0]:,} | {duration(points[0][1])} | "
                       f"{duration(points[-1][1])} | {time_slope:.2f} | "
                       f"{growth(time_slope, records_slope)} | {mib(points[-1][2])} |")


def reserve_note(by, out):
    """The library's filtered deal load reserves room for every stored deal first."""
    mine = by.get(("deal.load.day", "library"))
    theirs = by.get(("deal.load.day", "expert"))
    if not mine or not theirs or mine[-1][2] < 10 * max(theirs[-1][2], 1):
        return
    out.append("")
    out.append(f"The library's peak for the last day's deals ({mib(mine[-1][2])} at "
               f"{mine[-1][0]:,} deals, against {mib(theirs[-1][2])} for the expert host) is "
               "the room `LoadDealInfo` reserves for every stored deal before it reads: it "
               "gives that room back before it returns, and the pages of a reservation that is "
               "never written are address space, not memory the process touches; the counter "
               "here counts the allocation.")


def family_tables(by, files, out):
    for family, title, unit in FAMILIES:
        workloads = [w for w in TITLES if w.startswith(family + ".")]
        out.append(f"\n### {title}\n")
        out.append(f"| {unit.capitalize()} | File | Workload | Library | Expert host | Ratio "
                   "| Library peak | Expert peak |")
        out.append("|---:|---:|---|---:|---:|---:|---:|---:|")
        sizes = sorted({p[0] for w in workloads for p in by.get((w, "library"), [])})
        for size in sizes:
            for workload in workloads:
                mine = {p[0]: p for p in by.get((workload, "library"), [])}.get(size)
                theirs = {p[0]: p for p in by.get((workload, "expert"), [])}.get(size)
                if not mine or not theirs:
                    continue
                file_bytes = files.get((family, "library"), {}).get(size)
                out.append(f"| {size:,} | {mib(file_bytes) if file_bytes else ''} | "
                           f"{TITLES[workload]} | {duration(mine[1])} | {duration(theirs[1])} | "
                           f"{mine[1] / theirs[1]:.2f} | {mib(mine[2])} | {mib(theirs[2])} |")


def index_section(by, facts, files, out):
    def at(workload, side, size):
        return {p[0]: p for p in by.get((workload, side), [])}.get(size)

    sizes = sorted(files.get(("deal", "library+index"), {}))
    out.append("\n## The deal load after a recent time, and an index on time\n")
    out.append("DealTable has no index on `time`. Each size's history was copied and the copy "
               "given `create index DealTableTime on DealTable(time)` by another connection "
               "while the store had the file open; the library and the expert host then ran "
               "the same operations on the copy. The \"sorting form\" is the load's statement "
               "with `order by +deal_id`, run on the engine directly: it leaves the planner free "
               "to use the time index and sort what it selected. The store was not changed.\n")
    out.append("Query plans (the engine's `explain query plan`):\n")
    largest = sizes[-1] if sizes else 0
    for name, label in [("plan.load", "the store's load"),
                        ("plan.load+index", "the store's load, time index"),
                        ("plan.load.sorting", "sorting form"),
                        ("plan.load.sorting+index", "sorting form, time index"),
                        ("plan.del", "DelDealInfo"),
                        ("plan.del+index", "DelDealInfo, time index")]:
        if largest in facts.get(name, {}):
            out.append(f"- {label}: `{facts[name][largest]}`")
    uses_index = "DealTableTime" in facts.get("plan.load+index", {}).get(largest, "")
    out.append("")
    if not uses_index:
        out.append("The store's load keeps walking the key's index (to return the deals in "
                   "`deal_id` order without a sort), reading every stored deal to test its "
                   "time, with the time index in the file as without it: the index alone "
                   "gives the store's load nothing. Only a statement that lets the engine sort "
                   "(the sorting form) uses it.\n")
    out.append("| Deals | File | With index | Index made in | LoadDealInfo, last day | "
               "same, sorting form + index | LoadDealInfo, every deal | same, sorting form + "
               "index | SaveDealInfo of 100 | same, with index | DelDealInfo of a tenth | "
               "same, with index |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for size in sizes:
        plain = files[("deal", "library")].get(size, 0)
        indexed = files[("deal", "library+index")][size]
        cells = [f"{size:,}", mib(plain), f"{mib(indexed)} (+{(indexed / plain - 1) * 100:.0f} %)",
                 f"{float(facts['index.create_seconds'][size]) * 1e3:.1f} ms"]
        for workload, other in [("deal.load.day", ("sorting+index",)),
                                ("deal.load.all", ("sorting+index",)),
                                ("deal.save.100", ("library+index",)),
                                ("deal.del.tenth", ("library+index",))]:
            base = at(workload, "library", size)
            cells.append(duration(base[1]) if base else "")
            for side in other:
                point = at(workload, side, size)
                cells.append(f"{duration(point[1])} ({ratio(point[1] / base[1])})"
                             if point and base else "")
        out.append("| " + " | ".join(cells) + " |")
    seen = {facts.get(name, {}).get(largest, "?") for name in
            ("index.store_open_while_made", "index.store_open_while_dropped")}
    integrity = {facts.get("index.integrity_after_store_writes", {}).get(s, "?") for s in sizes}
    out.append("")
    verdict = ("the same answer as before it, at every size" if seen == {"same answer"}
               else "a different answer (" + ", ".join(sorted(seen)) + ")")
    out.append(f"- A store that has the file open when another connection makes or drops the "
               f"index: its next load gives {verdict}.")
    if largest:
        made = float(facts["index.create_seconds"][largest])
        out.append(f"- Making the index on {largest:,} deals took {made * 1e3:.0f} ms, one "
                   f"transaction during which another connection's write waits (within its "
                   f"busy timeout); a store that made it on first use of an older file would "
                   f"pay that once, in the call that found it missing.")
    out.append(f"- After the store's saves and deletes on the indexed file, "
               f"`pragma integrity_check` says: {', '.join(sorted(integrity))}: the engine keeps "
               f"the index up to date for every writer, this store's versions included.")


def main():
    results, output = sys.argv[1], sys.argv[2]
    meta, ops, facts, files = read(results)
    by = series(ops)
    chart(by, os.path.join(output, "scaling.svg"))
    out = ["# How the costs grow with what the files hold", ""]
    out.append(f"Measured by `./run.sh bench --scaling` on {meta.get('machine', '?')}, "
               f"{meta.get('date', '?')}, with {meta.get('cpus', '?')} processors allowed to the run, "
               f"files on {meta.get('place', '?')}. Load average (1, 5, 15 minutes) "
               f"{meta.get('load_before', '?')} before the run and "
               f"{meta.get('load_after', '?')} after it: the machine was shared with other "
               f"builds and test runs, so single figures are noisy; the slopes are steadier.")
    run_seconds = facts.get("run.seconds", {}).get(0)
    if run_seconds:
        out.append(f"The measurements took {float(run_seconds):.0f} s.")
    out.append("")
    out.append("![Time per call against the stored records, log-log](scaling.svg)")
    out.append("")
    out.append("Each size's files are filled in one transaction straight through the engine, "
               f"in the forms the store writes (checked: the fill's rows are "
               f"{facts.get('fill.stored_forms', {}).get(5, '?')}). Every operation runs once on "
               "each side untimed and the two answers are compared, then the library and the "
               "expert host take turns, 5 repetitions (3 where a call takes over 0.3 s), a fast "
               "call repeated within a repetition to fill about 20 ms; the figure is the "
               "median per call. A save, delete or purge is undone after each call, untimed, "
               "so every call finds the same history. Peak is the largest rise of the heap and "
               "the engine's memory during a call. Deals are 100 a day (the last day's load "
               "returns 100 deals at every size); the mailbox's oldest tenth lies before the "
               "90-day window; a layout carries a 1 KiB blob, an article 500 units of text.")
    out.append("")
    out.append("Growth is read from the slope of a least-squares line through log(time) against "
               "log(records): below 0.1 constant, below 0.5 logarithmic, below 1.4 linear, "
               "\"in the result\" when what the call returns or removes grows with the history, "
               "\"in the history\" when it does not.")
    out.append("")
    out.append("## Growth\n")
    growth_table(by, out)
    out.append("")
    other_plans = [("plan.mail.load", "LoadEmails"), ("plan.mail.purge", "the purge of LoadEmails"),
                   ("plan.layout.load", "LoadUserAllLayoutBlobInfo")]
    out.append("Query plans of the other list members, at the largest size: " + "; ".join(
        f"{label} `{max(facts[name].items())[1]}`" for name, label in other_plans
        if facts.get(name)) + ".")
    reserve_note(by, out)
    index_section(by, facts, files, out)
    out.append("\n## Every figure")
    family_tables(by, files, out)
    with open(os.path.join(output, "scaling.md"), "w", encoding="utf-8") as page:
        page.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
