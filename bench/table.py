#!/usr/bin/env python3
"""Prints the table of a benchmark run from Google Benchmark's JSON output.

Each benchmark "X" is paired with "X/reference" (and the older benchmarks
with the reference named in REFERENCES); the table shows the medians of the
repetitions (CPU time, or wall-clock time where a benchmark asks for it),
the ratio project / reference and, where the project has a goal, whether
this run met it.
"""
import json
import sys

# Benchmarks whose reference is not named "<name>/reference".
REFERENCES = {
    "BM_InflateStream": "BM_PlainZlibLoop",
    "BM_Inflator": "BM_PlainZlibLoop",
}
# The transition types beside the cross-fade's plain GL reference.
for _t in ("2-hourhand", "3-shapes", "4-gates", "5-page", "6-mosaic", "7-push", "8-slide", "9-curling",
           "10-flip", "11-swap"):
    REFERENCES["Transition/Type%s-1080p/real_time" % _t] = "Transition/CrossFade-1080p/reference/real_time"
REFERENCE_ONLY = set(REFERENCES.values())

# Goals: a largest ratio, or a largest time in milliseconds, by name prefix.
RATIO_GOALS = [("Jpeg", 1.00), ("Png", 1.00), ("GifAtlas", 1.00), ("Compositor", 1.20), ("Transition/", 1.25),
               ("Engine/DissolveFrame", 1.10), ("VideoFrame", 1.30), ("Mp3OpenSeek", 2.00),
               ("Dev3DDrawer", 1.30), ("CaptionFit", 3.00)]
TIME_GOALS_MS = [("Scale/24MP-mip-to-1080p", 100.0), ("ShowFrame/200-objects", 1.0)]

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def fmt(ms):
    if ms >= 1.0:
        return "%.1f ms" % ms
    if ms >= 1e-3:
        return "%.2f us" % (ms * 1e3)
    return "%.1f ns" % (ms * 1e6)


def main(path):
    with open(path) as f:
        data = json.load(f)
    medians = {}
    order = []
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if name not in medians:
            order.append(name)
        # CPU time of the (single-threaded) picture and foundation work: on a
        # shared machine it leaves out the time other processes took; the
        # benchmarks that ask for wall-clock time get it.
        key = "real_time" if "/real_time" in name or "/threads:" in name else "cpu_time"
        medians[name] = b[key] * TO_MS[b.get("time_unit", "ns")]
    rows = []
    for name in order:
        if name.endswith("/reference") or name.endswith("/reference/real_time") or name in REFERENCE_ONLY:
            continue
        ref_name = REFERENCES.get(name, name + "/reference")
        # A wall-clock pair: "X/real_time" beside "X/reference/real_time".
        if name.endswith("/real_time") and name not in REFERENCES:
            ref_name = name[: -len("/real_time")] + "/reference/real_time"
        project = medians[name]
        ref = medians.get(ref_name)
        ratio = "%.2f" % (project / ref) if ref else "-"
        goal = ""
        for prefix, limit in RATIO_GOALS:
            if name.startswith(prefix) and ref:
                goal = "<= %.2f %s" % (limit, "met" if project / ref <= limit else "MISSED")
        for prefix, limit in TIME_GOALS_MS:
            if name.startswith(prefix):
                goal = "<= %.0f ms %s" % (limit, "met" if project <= limit else "MISSED")
        rows.append((name, fmt(project), fmt(ref) if ref else "-", ratio, goal))
    # Repetitions run interleaved, in random order: pairs first, by name.
    rows.sort(key=lambda r: (r[2] == "-", r[0]))
    header = ("benchmark", "project", "reference", "ratio", "goal")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    ctx = data.get("context", {})
    print("%s CPUs, load average %s, %s" % (
        ctx.get("num_cpus", "?"),
        " ".join("%.1f" % v for v in ctx.get("load_avg", [])) or "?",
        ctx.get("date", "")))
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")


if __name__ == "__main__":
    main(sys.argv[1])
