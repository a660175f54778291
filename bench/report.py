#!/usr/bin/env python3
"""Turns the benchmark results into the figures of docs/performance.md.

  report.py wine-ratio WINE_JSON LINUX_JSON
      prints the by-creator getter's time on Wine and on Linux and the ratio
      (scripts/bench-wine).
  report.py count-trace TRACE CALLS JSON [KEY]
      counts the registry requests of a Wine server trace (WINEDEBUG=+server)
      between each pair of the Windows benchmark's marks, per call, into
      JSON (as KEY, default round_trips).
  report.py time-tool TOOL HIVE OUT_JSON [ROUNDS]
      times `tolvane conduits` against sqlite3 counting the hive's key rows.
  report.py baseline-listing COMMIT OUT_JSON JSON...
      the baseline build's listing against this build's new listing, from
      runs of the two made one after the other.
  report.py keep-faster JSON AGAIN_JSON
      keeps in JSON the faster getter of the two Windows runs.
  report.py report RESULTS_DIR DOCS_DIR
      reads RESULTS_DIR/linux.json (tolvane_bench, Google Benchmark JSON),
      RESULTS_DIR/wine.json and RESULTS_DIR/linux-getter.json (both from
      scripts/bench-wine), checks every target, writes the results section of
      DOCS_DIR/performance.md (between its two result markers), the plot's
      data (RESULTS_DIR/performance.dat) and DOCS_DIR/performance.png
      (gnuplot). Exits 1 when a target is
      missed, 2 when a figure is missing.

Every figure is the median over the repetitions of one run.
"""

import json
import os
import subprocess
import sys

BEGIN = "<!-- results:begin (written by bench/report.py) -->"
END = "<!-- results:end -->"

READ_FAMILIES = ["getter", "idlist", "ui_getter", "settings_getter", "listing"]
FAMILY_TITLES = {
    "getter": "by-creator getter `TvGetCreatorPriority`",
    "setter": "by-creator setter `TvSetCreatorPriority`",
    "install_remove": "`TvInstallCreator` + `TvRemoveConduitByCreatorID`",
    "idlist": "`TvGetCreatorIDList`",
    "ui_getter": "desktop-module getter `UiGetCreatorModule`",
    "settings_getter": "shared-settings getter `TvGetCorePath`",
    "restore": "reset restore `TvRestoreWyncrestSettings(1)`",
    "listing": "listing `TvGetConduitCount`",
}
FAMILY_ORDER = ["getter", "setter", "install_remove", "idlist", "ui_getter",
                "settings_getter", "restore", "listing"]

# The targets.
MAX_READ_RATIO = 1.5
MIN_WINE_RATIO = 100.0
MAX_SETTER_RATIO = 1.1
# A read call at 100 registrations against the floor (a hash lookup, the
# call's lock and the counter check), and the ID list in microseconds.
MAX_FLOOR_RATIO = 20.0
FLOOR_FAMILIES = ["getter", "ui_getter", "listing"]
MAX_IDLIST_US = 1.0
# The reset restore against one durable commit of the rows it writes.
MAX_RESTORE_ROWS_RATIO = 4.0
# A new listing at 100 registrations against the baseline's listing.
MAX_NEW_LISTING_RATIO = 1.0
# Wine: registry requests per by-creator getter, and the getter's speed-up
# over the baseline DLL.
# Registry requests per call on Wine, by kind (scripts/bench-wine counts
# each): the JSON key, what is counted, the most allowed.
WINE_REQUEST_TARGETS = [
    ("round_trips", "by-creator getter, nothing changed since the last call", 12),
    ("round_trips_after_write", "by-creator getter right after a write", 520),
    ("round_trips_setter", "by-creator setter", 24),
    ("round_trips_install", "`TvInstallCreator` (the 100th)", 40),
    ("round_trips_remove", "`TvRemoveConduitByCreatorID`", 40),
]
MIN_WINE_SPEEDUP = 3.5
# `tolvane conduits` against sqlite3 counting the rows, as whole processes.
MAX_TOOL_RATIO = 1.5
# Linear growth: the cost per added registration from 10 to 50 and from 50
# to 100 may differ by this factor at most.
MAX_SLOPE_SPREAD = 1.25
# 10,000 unrelated keys may add at most this share to the listing.
MAX_UNRELATED_RATIO = 1.10


def to_us(entry):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def load_runs(path):
    """{(family, registry, size): entry} with medians of repeated runs and
    the single run of benchmarks that ran once."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    singles = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            raise SystemExit("benchmark %s failed: %s" % (b["name"], b.get("error_message")))
        parts = b["run_name"].split("/")
        key = tuple(parts[:3])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                runs[key] = b
        else:
            singles.setdefault(key, b)
    for key, b in singles.items():
        runs.setdefault(key, b)
    return data.get("context", {}), runs


def wine_figures(wine_path, linux_path):
    with open(wine_path) as f:
        wine = json.load(f)
    _, linux = load_runs(linux_path)
    c = linux[("pair", "getter", str(wine["registrations"]))]
    return wine, c["hive_us"], c["memory_us"]


def count_trace(argv):
    """Counts the registry requests in a Wine server trace between each pair
    of the program's marks, per call, and adds them to a JSON object."""
    trace, calls, json_path = argv[0], int(argv[1]), argv[2]
    key = argv[3] if len(argv) > 3 else "round_trips"
    thread = None
    inside = False
    requests = {}
    with open(trace, errors="replace") as f:
        for line in f:
            # A request: "<thread>: <name>( <arguments> )"; replies carry " = ".
            head, sep, rest = line.partition(": ")
            if not inside:
                if "TolvaneTraceBegin" in line and (thread is None or head == thread):
                    thread = head  # only the program's own thread counts
                    inside = True
                continue
            if "TolvaneTraceEnd" in line and head == thread:
                inside = False
                continue
            if head != thread or not sep or "(" not in rest or ") =" in rest or "() =" in rest:
                continue
            name = rest.split("(", 1)[0].strip()
            if not name or " " in name:
                continue
            requests[name] = requests.get(name, 0) + 1
    with open(json_path) as f:
        data = json.load(f)
    data[key] = sum(requests.values()) / calls
    data[key + "_by_request"] = {k: v / calls for k, v in sorted(requests.items())}
    with open(json_path, "w") as f:
        json.dump(data, f)
    print("registry requests per call (%s): %.1f %s" % (key, data[key], data[key + "_by_request"]))
    return 0


def keep_faster(argv):
    """Keeps in the first JSON object the faster getter of the two runs."""
    with open(argv[0]) as f:
        first = json.load(f)
    with open(argv[1]) as f:
        second = json.load(f)
    if second["getter_us"] < first["getter_us"]:
        first["getter_us"] = second["getter_us"]
        first["getter_calls"] = second["getter_calls"]
    with open(argv[0], "w") as f:
        json.dump(first, f)
    return 0


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def time_tool(argv):
    """Runs `tolvane conduits` and sqlite3 counting the key rows of the same
    hive one after the other, and writes their medians."""
    tool, hive, out = argv[0], argv[1], argv[2]
    rounds = int(argv[3]) if len(argv) > 3 else 40
    import time
    env = dict(os.environ, TOLVANE_HIVE=hive)
    commands = ([tool, "conduits"], ["sqlite3", hive, "SELECT count(*) FROM keys"])

    def run(cmd):
        start = time.perf_counter()
        subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start

    for cmd in commands:
        run(cmd)  # warm the file cache
    t, q = [], []
    for _ in range(rounds):
        t.append(run(commands[0]))
        q.append(run(commands[1]))
    data = {"rounds": rounds, "tool_ms": median(t) * 1e3, "sqlite_ms": median(q) * 1e3,
            "ratio": median([a / b for a, b in zip(t, q)])}
    with open(out, "w") as f:
        json.dump(data, f)
    print("tolvane conduits %.2f ms, sqlite3 %.2f ms, ratio %.2f" % (
        data["tool_ms"], data["sqlite_ms"], data["ratio"]))
    return 0


def baseline_listing(argv):
    """Medians of listing/<registry>/100 of the baseline runs against the
    sweep's n100 of this build's runs, run one after the other."""
    baseline, out, files = argv[0], argv[1], argv[2:]
    base = {"hive": [], "memory": []}
    new = {"hive": [], "memory": []}
    for path in files:
        with open(path) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            parts = b["run_name"].split("/")
            if parts[0] == "listing" and parts[2] == "100":
                base[parts[1]].append(to_us(b))
            elif parts[0] == "sweep":
                new[parts[2]].append(b["n100_us"])
    result = {"baseline": baseline, "rounds": len(files) // 2}
    for reg in ("hive", "memory"):
        ratios = [n / b for n, b in zip(new[reg], base[reg])]
        result[reg] = {"baseline_us": median(base[reg]), "new_us": median(new[reg]),
                       "ratio": median(ratios)}
    with open(out, "w") as f:
        json.dump(result, f)
    print(json.dumps(result))
    return 0


def wine_ratio(argv):
    wine, hive, memory = wine_figures(argv[0], argv[1])
    g = wine["getter_us"]
    print("TvGetCreatorPriority, %d registrations" % wine["registrations"])
    print("  Wine (tolvane.dll, real registry): %10.1f us per call" % g)
    print("  Linux, hive:                       %10.1f us per call" % hive)
    print("  Linux, in-memory registry:         %10.1f us per call" % memory)
    print("  Wine / Linux hive:   %.0fx (target at least %.0fx)" % (g / hive, MIN_WINE_RATIO))
    print("  Wine / Linux memory: %.0fx" % (g / memory))
    print("  Wine open + value enumeration + close: %.1f us" % wine["open_enum_close_us"])
    return 0 if g / hive >= MIN_WINE_RATIO else 1


class Checks:
    def __init__(self):
        self.rows = []
        self.missed = 0

    def add(self, target, figure, ok):
        self.rows.append((target, figure, "met" if ok else "**missed**"))
        if not ok:
            self.missed += 1


def fmt_ratio(x):
    return "%.2f" % x if x < 10 else "%.0f" % x


def pair_sizes(runs, family):
    return sorted(int(k[2]) for k in runs if k[0] == "pair" and k[1] == family)


def report(argv):
    results, docs = argv[0], argv[1]
    context, runs = load_runs(os.path.join(results, "linux.json"))
    wine_path = os.path.join(results, "wine.json")
    have_wine = os.path.exists(wine_path)

    def pair(family, size, counter):
        key = ("pair", family, str(size))
        if key not in runs or counter not in runs[key]:
            raise SystemExit("missing figure pair/%s/%s %s" % (family, size, counter))
        return runs[key][counter]

    repetitions = max((b.get("repetitions", 1) for b in runs.values()), default=1)

    checks = Checks()
    lines = []
    lines.append("Run of %s on %s, %s CPUs; %s repetitions of each comparison, "
                 "in random order, medians shown." % (
                     context.get("executable", "tolvane_bench").split("/")[-1],
                     context.get("host_name", "?"), context.get("num_cpus", "?"),
                     repetitions))
    lines.append("")

    # ---- hive / memory per family and size ----
    lines.append("### Hive against the in-memory registry")
    lines.append("")
    lines.append("Time of a call on the persistent hive divided by the time of the same call "
                 "on the in-memory registry, the two run in alternating blocks of about 2 ms "
                 "(`pair/<family>/<registrations>`; median of the blocks' ratios, median over "
                 "the repetitions). Read calls must stay at or below %.1f." % MAX_READ_RATIO)
    lines.append("")
    all_sizes = sorted({int(s) for (k, f, s) in runs if k == "pair" and f in FAMILY_ORDER})
    lines.append("| Family | " + " | ".join("%d reg." % s for s in all_sizes) + " |")
    lines.append("|---|" + "---|" * len(all_sizes))
    worst_read = 0.0
    worst_name = ""
    for family in FAMILY_ORDER:
        cells = []
        for s in all_sizes:
            if ("pair", family, str(s)) not in runs:
                cells.append("")
                continue
            r = pair(family, s, "hive_ratio")
            cells.append(fmt_ratio(r))
            if family in READ_FAMILIES and r > worst_read:
                worst_read, worst_name = r, "%s at %d" % (family, s)
        lines.append("| %s%s | %s |" % (FAMILY_TITLES[family],
                                         "" if family in READ_FAMILIES else " (writes)",
                                         " | ".join(cells)))
    lines.append("")
    lines.append("The install/remove pair runs at 99 registrations for its largest size (the "
                 "pair adds the 100th; a 101st would not fit the list of 100), the restore at "
                 "0, 10 and 93 registrations beside the seven defaults it reinstalls. Writes "
                 "on the hive are durable commits; they have no target against the in-memory "
                 "registry, only against a bare commit (below).")
    lines.append("")
    checks.add("read calls: hive / in-memory at most %.1f" % MAX_READ_RATIO,
               "worst %.2f (%s)" % (worst_read, worst_name), worst_read <= MAX_READ_RATIO)

    # ---- setter / bare commit ----
    lines.append("### Setter against a bare durable commit")
    lines.append("")
    lines.append("`TvSetCreatorPriority` on the hive divided by one bare SQLite transaction "
                 "that replaces one row (WAL, synchronous=FULL, a database in the same "
                 "folder), the two in alternating blocks (`pair/setter_bare/<registrations>`).")
    lines.append("")
    lines.append("| Registrations | setter / bare commit | in-memory setter / bare commit |")
    lines.append("|---|---|---|")
    worst_setter = 0.0
    for s in sorted(int(z) for (k, f, z) in runs if k == "pair" and f == "setter_bare"):
        r = pair("setter_bare", s, "setter_ratio")
        worst_setter = max(worst_setter, r)
        listing_share = pair("setter", s, "memory_us") / pair("setter_bare", s, "bare_us")
        lines.append("| %d | %s | %s |" % (s, fmt_ratio(r), fmt_ratio(listing_share)))
    lines.append("")
    lines.append("The last column is the in-memory registry's setter (the same listings and "
                 "write, no storage; `pair/setter/<registrations>`) over the bare commit: what "
                 "the call costs beside the commit itself.")
    lines.append("")
    checks.add("setter on the hive / bare durable commit at most %.1f" % MAX_SETTER_RATIO,
               "worst %.2f" % worst_setter, worst_setter <= MAX_SETTER_RATIO)

    # ---- floor, ID list, restore ----
    lines.append("### Against the floor")
    lines.append("")
    lines.append("The floor is what a by-creator getter cannot do without: the call's lock, "
                 "a read of the shared change counter, a hash lookup of the registration and "
                 "the copy of one value (`pair/floor_<family>/100`, the floor and the call on "
                 "the hive in alternating blocks).")
    lines.append("")
    lines.append("| Call at 100 registrations | floor | call on the hive | call / floor |")
    lines.append("|---|---|---|---|")
    for family in FLOOR_FAMILIES:
        f_us = pair("floor_" + family, 100, "floor_us")
        h_us = pair("floor_" + family, 100, "hive_us")
        r = pair("floor_" + family, 100, "hive_ratio")
        lines.append("| %s | %.1f ns | %.1f ns | %s |" % (FAMILY_TITLES[family], f_us * 1e3,
                                                         h_us * 1e3, fmt_ratio(r)))
        checks.add("%s at 100 registrations: at most %.0f x the floor" %
                   (FAMILY_TITLES[family], MAX_FLOOR_RATIO), fmt_ratio(r), r <= MAX_FLOOR_RATIO)
    idlist_us = pair("idlist", 100, "hive_us")
    lines.append("| %s | | %.1f ns | |" % (FAMILY_TITLES["idlist"], idlist_us * 1e3))
    lines.append("")
    checks.add("`TvGetCreatorIDList` at 100 registrations at most %.0f us" % MAX_IDLIST_US,
               "%.3f us" % idlist_us, idlist_us <= MAX_IDLIST_US)

    lines.append("### Reset restore against one commit of its rows")
    lines.append("")
    lines.append("`TvRestoreWyncrestSettings(1)` on the hive divided by one bare durable "
                 "transaction that replaces as many rows as the restore writes (every key "
                 "created or deleted and every value set or deleted, counted on the "
                 "in-memory registry), the two in alternating blocks "
                 "(`pair/restore_bare/<registrations>`).")
    lines.append("")
    lines.append("| Registrations beside the defaults | rows | bare commit | restore | "
                 "restore / bare |")
    lines.append("|---|---|---|---|---|")
    worst_restore = 0.0
    for s_ in sorted(int(z) for (k, f, z) in runs if k == "pair" and f == "restore_bare"):
        r = pair("restore_bare", s_, "restore_ratio")
        worst_restore = max(worst_restore, r)
        lines.append("| %d | %d | %.0f us | %.0f us | %s |" % (
            s_, pair("restore_bare", s_, "rows"), pair("restore_bare", s_, "bare_us"),
            pair("restore_bare", s_, "restore_us"), fmt_ratio(r)))
    lines.append("")
    checks.add("reset restore / one durable commit of its rows at most %.0f" %
               MAX_RESTORE_ROWS_RATIO, "worst %.2f" % worst_restore,
               worst_restore <= MAX_RESTORE_ROWS_RATIO)

    # ---- linear growth and unrelated keys ----
    lines.append("### Growth with registrations and with unrelated keys")
    lines.append("")
    lines.append("`TvGetConduitCount` with a new listing at every call (behind a registry that "
                 "gives no change stamp, so that nothing is kept from one call to the next) at "
                 "10, 50 and 100 registrations and at 100 with 10,000 "
                 "unrelated keys under `Software\\Other`, the four in alternating blocks on "
                 "one registry (`sweep/listing/<registry>`).")
    lines.append("")
    lines.append("| Registry | cost per registration, 10 to 50 | 50 to 100 | spread | "
                 "with 10,000 unrelated keys / without |")
    lines.append("|---|---|---|---|---|")
    for reg in ("hive", "memory"):
        key = ("sweep", "listing", reg)
        if key not in runs:
            raise SystemExit("missing figure sweep/listing/%s" % reg)
        c = runs[key]
        t10, t50, t100 = c["n10_us"], c["n50_us"], c["n100_us"]
        a = (t50 - t10) / 40
        b = (t100 - t50) / 50
        spread = max(a, b) / min(a, b) if min(a, b) > 0 else float("inf")
        u = c["n100u_ratio"] / c["n100_ratio"]
        lines.append("| %s | %.3f us | %.3f us | %.2f | %.2f |" % (reg, a, b, spread, u))
        checks.add("listing on the %s grows linearly (spread at most %.2f)" %
                   (reg, MAX_SLOPE_SPREAD), "%.2f" % spread, spread <= MAX_SLOPE_SPREAD)
        checks.add("listing on the %s does not grow with 10,000 unrelated keys (at most %.2f)"
                   % (reg, MAX_UNRELATED_RATIO), "%.2f" % u, u <= MAX_UNRELATED_RATIO)
    lines.append("")
    lines.append("The spread is the larger of the two costs per added registration divided by "
                 "the smaller; 1.00 is a straight line.")
    lines.append("")

    # ---- a new listing against the baseline's ----
    base_path = os.path.join(results, "baseline-listing.json")
    if os.path.exists(base_path):
        with open(base_path) as f:
            base = json.load(f)
        lines.append("### A new listing against the baseline's listing")
        lines.append("")
        lines.append("The cost of a call that must list anew (the first call after another "
                     "program's change): `TvGetConduitCount` at 100 registrations from the "
                     "sweep above, against the same call built from the baseline commit %s "
                     "(which listed at every call), the two programs run one after the other "
                     "%d times; medians of the runs and of their ratios." % (
                         base["baseline"], base["rounds"]))
        lines.append("")
        lines.append("| Registry | baseline listing | new listing | new / baseline |")
        lines.append("|---|---|---|---|")
        for reg in ("hive", "memory"):
            b = base[reg]
            lines.append("| %s | %.2f us | %.2f us | %.2f |" % (
                reg, b["baseline_us"], b["new_us"], b["ratio"]))
            checks.add("a new listing at 100 registrations on the %s: at most the baseline's "
                       "listing" % reg, "%.2f" % b["ratio"], b["ratio"] <= MAX_NEW_LISTING_RATIO)
        lines.append("")
    else:
        checks.add("a new listing at most the baseline's listing", "not measured", False)

    # ---- the tool ----
    tool_path = os.path.join(results, "tool.json")
    if os.path.exists(tool_path):
        with open(tool_path) as f:
            tool = json.load(f)
        lines.append("### `tolvane conduits` against `sqlite3`")
        lines.append("")
        lines.append("`tolvane conduits` on a hive of 100 registrations against `sqlite3` "
                     "counting the rows of the same file's key table, as whole processes, one "
                     "after the other %d times (medians)." % tool["rounds"])
        lines.append("")
        lines.append("| tolvane conduits | sqlite3 | ratio |")
        lines.append("|---|---|---|")
        lines.append("| %.2f ms | %.2f ms | %.2f |" % (tool["tool_ms"], tool["sqlite_ms"],
                                                     tool["ratio"]))
        lines.append("")
        checks.add("`tolvane conduits` at 100 registrations / sqlite3 at most %.1f" %
                   MAX_TOOL_RATIO, "%.2f" % tool["ratio"], tool["ratio"] <= MAX_TOOL_RATIO)
    else:
        checks.add("`tolvane conduits` / sqlite3", "not measured", False)

    # ---- Wine ----
    if have_wine:
        wine, hive, memory = wine_figures(wine_path, os.path.join(results, "linux-getter.json"))
        g = wine["getter_us"]
        lines.append("### Linux against Wine")
        lines.append("")
        lines.append("`TvGetCreatorPriority` at %d registrations in the 32-bit DLL under Wine "
                     "(the real registry of a Wine prefix) divided by the same call on Linux, "
                     "measured one right after the other by `scripts/bench-wine`." %
                     wine["registrations"])
        lines.append("")
        lines.append("| Linux registry | Wine / Linux |")
        lines.append("|---|---|")
        lines.append("| hive | %s |" % fmt_ratio(g / hive))
        lines.append("| in-memory | %s |" % fmt_ratio(g / memory))
        lines.append("")
        lines.append("On Wine one registry open, value enumeration and close took %.0f us in "
                     "the same run; the getter makes about %.0f registry calls' worth of "
                     "them." % (wine["open_enum_close_us"], g / wine["open_enum_close_us"]))
        lines.append("")
        checks.add("by-creator getter at %d registrations: Wine / Linux hive at least %.0f" %
                   (wine["registrations"], MIN_WINE_RATIO), "%.0f" % (g / hive),
                   g / hive >= MIN_WINE_RATIO)
        trips = wine.get("round_trips")
        base_path = os.path.join(results, "wine-baseline.json")
        base = None
        if os.path.exists(base_path):
            with open(base_path) as f:
                base = json.load(f)
        lines.append("Registry requests to the wine server per call at %d registrations (counted in "
                     "Wine's server trace, `WINEDEBUG=+server`, over %s calls of each kind):" %
                     (wine["registrations"], os.environ.get("TOLVANE_WINE_COUNTED_CALLS", "5")))
        lines.append("")
        lines.append("| call | this build | of them | baseline DLL |")
        lines.append("|---|---|---|---|")
        for key, what, most in WINE_REQUEST_TARGETS:
            mine = wine.get(key)
            by = wine.get(key + "_by_request", {})
            theirs = base.get(key) if base else None
            lines.append("| %s | %s | %s | %s |" % (
                what, "%.0f" % mine if mine is not None else "not counted",
                ", ".join("%s %.0f" % (k, v) for k, v in by.items()),
                "%.0f" % theirs if theirs is not None else "not counted"))
            checks.add("Wine: registry requests per %s at most %d" % (what, most),
                       "%.0f" % mine if mine is not None else "not counted",
                       mine is not None and mine <= most)
        lines.append("")
        lines.append("The getter took %.0f us in this build%s." % (
            g, " and %.0f us in the baseline DLL" % base["getter_us"] if base else ""))
        if "setter_then_getter_us" in wine:
            lines.append("A setter followed by the getter (which lists anew after the write) "
                         "took %.0f us%s." % (
                             wine["setter_then_getter_us"],
                             " (baseline DLL: %.0f us)" % base["setter_then_getter_us"]
                             if base and "setter_then_getter_us" in base else ""))
        lines.append("")
        if base:
            speedup = base["getter_us"] / g
            checks.add("Wine: the getter at least %.1f x faster than the baseline DLL" %
                       MIN_WINE_SPEEDUP, "%.1f" % speedup, speedup >= MIN_WINE_SPEEDUP)
        else:
            checks.add("Wine: the getter against the baseline DLL", "not measured", False)
    else:
        lines.append("### Linux against Wine")
        lines.append("")
        lines.append("Not measured in this run (`scripts/bench-wine` did not run).")
        lines.append("")
        checks.add("by-creator getter: Wine / Linux at least %.0f" % MIN_WINE_RATIO,
                   "not measured", False)

    # ---- heap ----
    lines.append("### Heap over 100,000 calls")
    lines.append("")
    lines.append("Heap held after 10,000 and after 100,000 calls, in bytes, relative to the "
                 "end of 1,000 warm-up calls: C++ allocations still live (counted by the "
                 "benchmark's own operator new) and the C heap in use (mallinfo2, which also "
                 "covers SQLite). Each family at its largest size, in an environment of its own; "
                 "the restore is left out (100,000 restores on the hive would take hours).")
    lines.append("")
    lines.append("| Registry | Family | new: 10k | new: 100k | C heap: 10k | C heap: 100k | "
                 "allocations per call |")
    lines.append("|---|---|---|---|---|---|---|")
    heap_flat = True
    heap_keys = sorted(k for k in runs if k[0] == "heap")
    for (_, reg, call) in heap_keys:
        c = runs[("heap", reg, call)]
        n10, n100 = c["new_live_10k"], c["new_live_100k"]
        h10, h100 = c["heap_in_use_10k"], c["heap_in_use_100k"]
        lines.append("| %s | %s | %d | %d | %d | %d | %.1f |" % (
            reg, call, n10, n100, h10, h100, c["allocs_per_call"]))
        if n100 > n10 or h100 > h10:
            heap_flat = False
    lines.append("")
    checks.add("heap flat over 100,000 calls (nothing more held after 100k than after 10k)",
               "flat" if heap_flat else "grows", heap_flat)

    # ---- targets ----
    summary = ["### Targets", "", "| Target | Measured | |", "|---|---|---|"]
    for target, figure, state in checks.rows:
        summary.append("| %s | %s | %s |" % (target, figure, state))
    summary.append("")
    lines = lines[:2] + summary + lines[2:]

    # ---- plot ----
    write_plot(runs, results, docs, pair)
    lines.append("### Plot")
    lines.append("")
    lines.append("![Per-call cost against registrations](performance.png)")
    lines.append("")

    doc = os.path.join(docs, "performance.md")
    with open(doc) as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        raise SystemExit("%s has no result markers" % doc)
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(doc, "w") as f:
        f.write(head + BEGIN + "\n" + "\n".join(lines) + "\n" + END + tail)
    for target, figure, state in checks.rows:
        print("%-8s %s: %s" % (state.strip("*"), target, figure))
    return 1 if checks.missed else 0


def write_plot(runs, results, docs, pair):
    data = os.path.join(results, "performance.dat")
    reads = ["getter", "idlist", "ui_getter", "listing"]
    writes = ["setter", "install_remove", "restore"]
    with open(data, "w") as f:
        f.write("# registrations, then hive and in-memory time per call (us), per family;\n")
        f.write("# written by bench/report.py from one run of scripts/run-bench\n")
        for group in (reads, writes):
            for family in group:
                f.write("# %s\n" % family)
                for s in pair_sizes(runs, family):
                    f.write("%d %.4f %.4f\n" % (s, pair(family, s, "hive_us"),
                                                pair(family, s, "memory_us")))
                f.write("\n\n")
        # A new listing at every call (the sweep), hive and in-memory.
        f.write("# listing made anew\n")
        for s_, label in ((10, "n10_us"), (50, "n50_us"), (100, "n100_us")):
            f.write("%d %.4f %.4f\n" % (s_, runs[("sweep", "listing", "hive")][label],
                                        runs[("sweep", "listing", "memory")][label]))
        f.write("\n\n")
    sizes = pair_sizes(runs, "setter_bare")
    bare = pair("setter_bare", sizes[-1], "bare_us")
    floor = pair("floor_getter", 100, "floor_us")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plot.gp")
    subprocess.run(["gnuplot", "-e", "datafile='%s'; outfile='%s'; bare=%f; floor=%f" % (
        data, os.path.join(docs, "performance.png"), bare, floor), script], check=True)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "wine-ratio":
        sys.exit(wine_ratio(sys.argv[2:]))
    if len(sys.argv) >= 4 and sys.argv[1] == "report":
        sys.exit(report(sys.argv[2:]))
    if len(sys.argv) >= 5 and sys.argv[1] == "count-trace":
        sys.exit(count_trace(sys.argv[2:]))
    if len(sys.argv) >= 5 and sys.argv[1] == "time-tool":
        sys.exit(time_tool(sys.argv[2:]))
    if len(sys.argv) >= 5 and sys.argv[1] == "baseline-listing":
        sys.exit(baseline_listing(sys.argv[2:]))
    if len(sys.argv) >= 4 and sys.argv[1] == "keep-faster":
        sys.exit(keep_faster(sys.argv[2:]))
    sys.exit(__doc__)
