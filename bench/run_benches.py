#!/usr/bin/env python3
"""Runs bench programs and judges every figure line that states its target.

A figure line names its target in parentheses, the way the benches print them:
    first layout and paint: 12.40 ms (target < 150)
    page-down frame: p50 3.1 ms, p95 9.8 ms (target p95 < 16)
    1000 store changes in 2 s started 3 recounts (target: at most 7)
    home paint: median 41.0 ms over 5 runs (target < 100)
The bound is the first number after the comparison. The figure is the number the target names
("p95" in "target p95 < 16"), else the last number before "(target" that carries the bound's unit
(when the bound has one), leaving out counts of the measurement itself ("over 5 runs", "best of
20", "worst of 10"). A line may carry its own verdict ("met" / "missed" after the parenthesis);
that one wins.
"""
import os
import re
import subprocess
import sys
import time

BUILD = os.environ.get("ORVELLE_BENCH_BUILD", "build/bench")
RESULTS = os.environ.get("ORVELLE_BENCH_RESULTS", os.path.join(BUILD, "results"))
TIMEOUT_S = int(os.environ.get("ORVELLE_BENCH_TIMEOUT", "2400"))

NUMBER = r"[-+]?\d+(?:[.,]\d+)*(?:\.\d+)?"
AT_MOST = ("<", "<=", "≤", "under", "below", "at most", "within", "no more than")
AT_LEAST = (">", ">=", "≥", "at least", "over", "above")
COMPARISON = "|".join(re.escape(c) for c in sorted(AT_MOST + AT_LEAST, key=len, reverse=True))
TARGET = re.compile(r"\(\s*target\b:?\s*(?P<body>[^)]*)\)(?P<after>.*)$", re.IGNORECASE)
BOUND = re.compile(r"(?P<cmp>" + COMPARISON + r")\s*(?P<num>" + NUMBER + r")\s*(?P<unit>[A-Za-z%µ]+)?",
                   re.IGNORECASE)
# A number with the word after it (its unit or what it counts) and the word before it.
FIGURE = re.compile(r"(?:(?P<before>[A-Za-z][\w-]*)\s+)?(?P<num>" + NUMBER + r")\s*(?P<unit>[A-Za-z%µ]+)?")
# What a number counts when it tells how the figure was taken, not the figure.
SAMPLE_WORDS = ("run", "runs", "sample", "samples", "iteration", "iterations", "trial", "trials", "round",
                "rounds", "repetition", "repetitions", "launch", "launches", "time", "times", "try", "tries")
UNITS = {"ms": "ms", "msec": "ms", "s": "s", "sec": "s", "us": "us", "µs": "us", "ns": "ns",
         "mib": "mib", "mb": "mib", "kib": "kib", "kb": "kib", "gib": "gib", "%": "%"}


def pick_figure(before, body):
    """The number of `before` that the target `body` is about, as text ('' when none)."""
    numbers = [m for m in FIGURE.finditer(before)]
    bound = BOUND.search(body)
    # The target names its figure: "p95 < 16", "median <= 300".
    named = re.match(r"\s*(?P<name>[A-Za-z][\w-]*)\s*(?:" + COMPARISON + ")", body, re.IGNORECASE)
    if named and named.group("name").lower() not in ("at", "no", "under", "below", "over", "above", "within"):
        name = named.group("name").lower()
        for m in reversed(numbers):
            if (m.group("before") or "").lower() == name:
                return m.group("num")
    def counts_samples(m):
        unit = (m.group("unit") or "").lower()
        lead = (m.group("before") or "").lower()
        return unit in SAMPLE_WORDS or lead == "of" and re.search(r"(best|worst)\s+of\s*$", before[: m.start("num")], re.I)
    kept = [m for m in numbers if not counts_samples(m)] or numbers
    wanted = UNITS.get((bound.group("unit") or "").lower()) if bound else None
    if wanted:
        same = [m for m in kept if UNITS.get((m.group("unit") or "").lower()) == wanted]
        if same:
            return same[-1].group("num")
    return kept[-1].group("num") if kept else ""


def to_float(text):
    return float(text.replace(",", ""))


def judge(line):
    """Returns (label, figure, target text, verdict) for a figure line, or None."""
    m = TARGET.search(line)
    if not m:
        return None
    before = line[: m.start()]
    label = before.split(":")[0].strip() or before.strip()
    figure = pick_figure(before, m.group("body"))
    after = m.group("after").lower()
    verdict = "?"
    if re.search(r"\bmissed\b", after):
        verdict = "missed"
    elif re.search(r"\bmet\b", after):
        verdict = "met"
    bound = BOUND.search(m.group("body"))
    if verdict == "?" and bound and figure:
        value, limit = to_float(figure), to_float(bound.group("num"))
        cmp = bound.group("cmp").lower()
        if cmp in AT_MOST:
            ok = value <= limit if cmp in ("<=", "≤", "at most", "within", "no more than") else value < limit
        else:
            ok = value >= limit if cmp in (">=", "≥", "at least") else value > limit
        verdict = "met" if ok else "missed"
    return label, figure, m.group("body").strip(), verdict


def find_program(name):
    for dirpath, _dirs, files in os.walk(BUILD):
        if name in files and os.access(os.path.join(dirpath, name), os.X_OK):
            return os.path.join(dirpath, name)
    return None


# Benches whose figures come from more than one run, each with its arguments.
RUNS = {
    # The badge count and the burst; delivery over IDLE against the rig's Dovecot; the receive
    # baseline read; the database time of background receives of a large rig inbox.
    "receive_bench": [[], ["push"], ["baseline"], ["pass"]],
    # The list, its search and its scroll; the sidebar's tree updates.
    "ui_mainwindow_bench": [[], ["sidebar"]],
}


def run(program_name, args=()):
    name = " ".join([program_name, *args])
    program = find_program(program_name)
    if not program:
        print(f"== {name}: not built", flush=True)
        return [(name, "not built", "", "", "?")]
    print(f"\n== {name}", flush=True)
    start = time.monotonic()
    rows = []
    out_path = os.path.join(RESULTS, "-".join([program_name, *args]) + ".txt")
    with open(out_path, "w", encoding="utf-8") as out:
        try:
            proc = subprocess.Popen([program, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    cwd=os.path.dirname(program), text=True, errors="replace")
            deadline = start + TIMEOUT_S
            for line in proc.stdout:
                sys.stdout.write(line)
                out.write(line)
                j = judge(line.rstrip("\n"))
                if j:
                    label, figure, target, verdict = j
                    if verdict != "?" and not re.search(r"\b(met|missed)\b", line):
                        sys.stdout.write(f"   -> {verdict}\n")
                    rows.append((name, label, figure, target, verdict))
                if time.monotonic() > deadline:
                    proc.kill()
                    print(f"   (stopped after {TIMEOUT_S} s)")
                    break
            status = proc.wait()
        except OSError as e:
            print(f"   could not run: {e}")
            status = -1
    took = time.monotonic() - start
    print(f"-- {name}: exit {status}, {took:.1f} s", flush=True)
    if status != 0:
        rows.append((name, f"exit status {status}", "", "", "missed"))
    if not rows:
        rows.append((name, "(no stated target; figures in " + out_path + ")", "", "", "-"))
    return rows


def main():
    os.makedirs(RESULTS, exist_ok=True)
    names = sys.argv[1:]
    rows = []
    for name in names:
        for args in RUNS.get(name, [[]]):
            rows.extend(run(name, args))
    print("\n== summary")
    width = max((len(f"{r[0]}: {r[1]}") for r in rows), default=20)
    width = min(width, 90)
    for bench, label, figure, target, verdict in rows:
        head = f"{bench}: {label}"[:width]
        print(f"{head:<{width}}  {figure:>12}  {target[:30]:<30}  {verdict}")
    met = sum(1 for r in rows if r[4] == "met")
    missed = sum(1 for r in rows if r[4] == "missed")
    print(f"\n{met} met, {missed} missed, {len(rows) - met - missed} without a verdict")
    return 0


if __name__ == "__main__":
    sys.exit(main())
