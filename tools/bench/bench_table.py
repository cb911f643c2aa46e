#!/usr/bin/env python3
"""Prints the table of scripts/bench.sh from the benchmarks' outputs in one folder.

Every figure is the median of the repetitions; every goal is a ratio against
a yardstick measured in the same run (or, for read-back scale, against the
read-back time-out)."""
import json
import os
import sys

out = sys.argv[1]
TIMEOUT_MS = 5000.0
UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(name):
    path = os.path.join(out, name)
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return []
    with open(path) as f:
        return json.load(f).get("benchmarks", [])


def pick(runs, name, field="real_time"):
    """The median (or the only run) of a benchmark, in ms for times."""
    def named(r):
        run = r.get("run_name", r["name"])
        return run == name or run.startswith(name + "/")

    cands = [r for r in runs if named(r) and r.get("aggregate_name", "median") == "median"]
    if not cands:
        return None
    r = cands[0]
    if r.get("error_occurred"):
        return None
    if field in ("real_time", "cpu_time"):
        return r[field] * UNIT[r.get("time_unit", "ns")]
    return r.get(field)


rows = []


def row(figure, value, unit, yardstick=None, ratio=None, goal="", met=None):
    def fmt(v):
        if v is None:
            return "n/a"
        return f"{v:.3g}" if abs(v) < 1000 else f"{v:.0f}"

    status = "" if met is None else ("met" if met else "NOT met")
    rows.append((figure, f"{fmt(value)} {unit}", "" if yardstick is None else f"{fmt(yardstick)} {unit}",
                 "" if ratio is None else f"{ratio:.2f}×", goal, status))


def ratio(a, b):
    return a / b if a and b else None


# Each MCP figure: its field, its name, its unit, the most it may be as a
# multiple of the floor program's, and the least the TS SDK server's may be as
# a multiple of velkora's (with the word the goal says it in).
MCP_GOALS = [
    ("start_ms", "MCP start → initialize answered", "ms", 1.5, 25, "faster"),
    ("call_us", "ma3_cmd tools/call", "µs", 1.5, 4.5, "faster"),
    ("rss_mib", "peak RSS after 1,000 calls", "MiB", 3, 7.5, "smaller"),
]


def mcp_rows(client, fig):
    """The MCP server's rows as one client measured them; fig(subject, field) gives a median."""
    for field, figure, unit, floor_max, ts_min, word in MCP_GOALS:
        v, f, t = (fig(s, field) for s in ("velkora", "floor", "ts_sdk"))
        r = ratio(v, f)
        row(f"{figure}, {client} (floor program)", v, unit, f, r, f"≤ {floor_max:g}× the floor",
            r is not None and r <= floor_max)
        r = ratio(t, v)
        row("  the same (TS SDK server)", v, unit, t, r, f"≥ {ts_min:g}× {word}", r is not None and r >= ts_min)
        if field == "start_ms":
            v_exit = fig("velkora", "exit_ms")
            row(f"exit after stdin closes, {client}", v_exit, "ms", None, None, "≤ 10 ms",
                v_exit is not None and v_exit <= 10)


mcp = load("mcp.json")


def cpp_fig(subject, field):
    if field == "start_ms":
        return pick(mcp, f"startup/{subject}")
    if field == "exit_ms":
        return pick(mcp, f"startup/{subject}", "exit_ms")
    if field == "call_us":
        t = pick(mcp, f"sequentialCalls/{subject}")
        return t and t * 1000
    return pick(mcp, f"sequentialCalls/{subject}", "peak_rss_MiB")


mcp_rows("C++ client", cpp_fig)

node_path = os.path.join(out, "mcp_node.json")
node = {}
if os.path.exists(node_path) and os.path.getsize(node_path) > 0:
    node = json.load(open(node_path))


def node_fig(subject, field):
    key = {"start_ms": "startMs", "exit_ms": "exitMs", "call_us": "callUs", "rss_mib": "rssMiB"}[field]
    vals = sorted(r[key] for r in node.get(subject, []) if r.get(key) is not None)
    return vals[len(vals) // 2] if vals else None


mcp_rows("SDK client (Node)", node_fig)

rb = load("readback.json")
floor = None
if os.path.exists(os.path.join(out, "floor.txt")):
    meds = []
    for line in open(os.path.join(out, "floor.txt")):
        parts = line.split()
        if len(parts) >= 2 and parts[0] == "median_ms":
            meds.append(float(parts[1]))
    if meds:
        floor = sorted(meds)[len(meds) // 2]
w = pick(rb, "BM_ReadbackRoundTrip/watcher:1", "median_ms")
r = ratio(w, floor)
row("read-back round trip, watcher (C floor program)", w, "ms", floor, r, "≤ 2× the floor", r is not None and r <= 2)
p = pick(rb, "BM_ReadbackRoundTrip/watcher:0", "median_ms")
r = ratio(p, 10.0)
row("read-back round trip, polling only (poll interval)", p, "ms", 10.0, r, "≤ 1 interval", r is not None and r <= 1)

rep = load("reports.json")
x, e = pick(rep, "BM_ParseExport"), pick(rep, "BM_RawExpat")
r = ratio(x, e)
row("parse a 50 MB export (raw expat, same file)", x, "ms", e, r, "", None)
for name, label in (("BM_CueListReport/10000", "cue-list report, 10,000 cues"),
                    ("BM_PatchReport/10000", "patch report, 10,000 fixtures")):
    row(label, pick(rep, name), "ms", None, None, "< 50 ms", (pick(rep, name) or 1e9) < 50)

e2e = load("e2e.json")
tc = pick(e2e, "BM_ToolCall", "median_ms")
pr = pick(e2e, "BM_PluginRun/cached:1", "median_ms")
row("read-back tool call against ma3sim (its plugin run)", tc, "ms", pr, ratio(tc, pr), "", None)

tools = ["ma3_get_programmer", "ma3_get_selection", "ma3_list_cues", "ma3_get_patch", "ma3_report patch",
         "ma3_report cuelist"]
for i, tool in enumerate(tools):
    figs = {n: pick(e2e, f"BM_ScaleRead/fixtures:{n}/tool:{i}", "median_ms")
            for n in (1000, 3000, 10000)}
    big = figs[10000]
    growth = ratio(big, figs[1000])
    label = f"{tool} at 1k / 3k / 10k fixtures (10k ÷ 1k: {growth:.1f})" if growth else f"{tool} at 1k / 3k / 10k"
    vals = " / ".join("n/a" if figs[n] is None else f"{figs[n]:.3g}" for n in (1000, 3000, 10000))
    rows.append((label, vals + " ms", f"{TIMEOUT_MS:.0f} ms time-out", f"{big / TIMEOUT_MS:.3f}×" if big else "",
                 "≤ 0.1× at 10k", "" if big is None else ("met" if big <= TIMEOUT_MS / 10 else "NOT met")))
    # The processes' own CPU time for the same calls: on a busy machine the
    # wall time above also holds the waits for a core.
    cpu = {who: {n: pick(e2e, f"BM_ScaleRead/fixtures:{n}/tool:{i}", f"{who}_cpu_median_ms")
                 for n in (1000, 3000, 10000)} for who in ("velkora", "ma3sim")}
    if any(v is not None for figs in cpu.values() for v in figs.values()):
        both = {n: (cpu["velkora"][n] or 0) + (cpu["ma3sim"][n] or 0) for n in (1000, 3000, 10000)}
        vals = " / ".join(f"{both[n]:.3g}" for n in (1000, 3000, 10000))
        split = f"velkora {cpu['velkora'][10000] or 0:.3g} + ma3sim {cpu['ma3sim'][10000] or 0:.3g} at 10k"
        rows.append((f"  its CPU time, velkora + ma3sim ({split})", vals + " ms", f"{TIMEOUT_MS:.0f} ms time-out",
                     f"{both[10000] / TIMEOUT_MS:.3f}×", "", ""))

queries = ["get_programmer", "get_selection", "list_cues", "get_patch"]
for i, q in enumerate(queries):
    # CPU time of this process: the stand-in's own work, whatever else the machine runs.
    figs = {n: pick(e2e, f"BM_ScalePluginRun/fixtures:{n}/query:{i}", "cpu_time") for n in (1000, 3000, 10000)}
    if all(v is None for v in figs.values()):
        continue
    growth = ratio(figs[10000], figs[1000])
    vals = " / ".join("n/a" if figs[n] is None else f"{figs[n]:.3g}" for n in (1000, 3000, 10000))
    rows.append((f"ma3sim's plugin run alone, CPU: {q} (10k ÷ 1k: {growth:.1f})" if growth else f"ma3sim: {q}",
                 vals + " ms", "", "", "linear", ""))

plugin = os.path.join(out, "plugin.tsv")
if os.path.exists(plugin):
    by = {}
    for line in open(plugin):
        q, n, _cues, t = line.split("\t")
        by.setdefault(q, {})[int(n)] = float(t)
    for q, figs in by.items():
        vals = " / ".join(f"{figs.get(n, float('nan')):.3g}" for n in (1000, 3000, 10000))
        growth = ratio(figs.get(10000), figs.get(1000))
        rows.append((f"plugin alone under Lua: {q} (10k ÷ 1k: {growth:.1f})" if growth else f"plugin alone: {q}",
                     vals + " ms", "", "", "linear", ""))

heads = ("figure", "value", "yardstick", "ratio", "goal", "")
widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(heads)]
print("| " + " | ".join(h.ljust(w) for h, w in zip(heads, widths)) + " |")
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
