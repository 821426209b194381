#!/usr/bin/env python3
"""What the eye sees: the release program on its own Xvfb screen over a seeded 100 000-message INBOX,
timed from the input event (XTEST) to the last pixel change (DAMAGE on the root window), by
screen_probe. Figures: exec -> the first screen settled, repaints of an idle start after its first
second, a click on a row -> the cached body's first change and settled (plain and HTML), a keystroke
in the search field -> the result rows settled, and 1 667 wheel notches over the list -> the row
reached. Medians over --runs (5). Run under scripts/test-env (scripts/bench does).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import orvelle_e2e as e2e  # noqa: E402


class Probe:
    def __init__(self, path, env, quiet=400, limit=8000):
        self.proc = subprocess.Popen([path, "--quiet", str(quiet), "--limit", str(limit)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
        ready = self.proc.stdout.readline().strip()
        if ready != "ready":
            raise RuntimeError(f"screen_probe did not start ({ready!r})")

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().split()
        if answer and answer[0] == "error":
            raise RuntimeError(" ".join(answer))
        return {answer[i]: float(answer[i + 1]) for i in range(0, len(answer) - 1, 2)}

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def median(values):
    values = [v for v in values if v is not None and v >= 0]
    return statistics.median(values) if values else -1.0


def quiet_env():
    # Timed starts run without the accessibility bridge, as a user's session mostly does.
    return {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": None, "QT_ACCESSIBILITY": None, "NO_AT_BRIDGE": "1"}


def start_figures(s, probe, runs):
    settled, repaints = [], []
    for _ in range(runs):
        probe.ask("mark")
        app = s.launch(env=quiet_env(), log_name="orvelle-start")
        t = probe.ask("settle")
        settled.append(t.get("settled", -1))
        # An idle start: nothing should change on screen after its first second.
        idle = probe.ask("count 5000")
        repaints.append(idle.get("events", 0))
        s.stop_app(app)
        s.apps.remove(app)
    print(f"start -> screen settled, over {runs} runs: median {median(settled):.0f} ms (target <= 600)")
    print(f"repaints in the 5 s after the start settled: median {median(repaints):.0f} events (target at most 0)")


def dismiss_notices(s):
    # The seeded account has no server: a notice about it would hold the window's input.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        dialogs = s.find_all(role="dialog", descend_lists=False)
        if not dialogs:
            time.sleep(0.5)
            if not s.find_all(role="dialog", descend_lists=False):
                return
            continue
        for d in dialogs:
            button = s.find(role="push button", root=d)
            if button is not None:
                s.press(button)
        time.sleep(0.3)


def rows(s):
    items = s.find_all(role="list item", max_depth=40)
    placed = []
    for n in items:
        try:
            ext = n.queryComponent().getExtents(s.atspi.DESKTOP_COORDS)
            placed.append((n.getIndexInParent(), ext.x + ext.width // 2, ext.y + ext.height // 2, n.name or ""))
        except Exception:
            continue
    return sorted(placed)


def click_figures(s, probe, runs, plain_rows, html_rows, listed):
    def timed(row):
        _, x, y, _ = listed[row]
        probe.ask(f"move {x} {y}")
        probe.ask("mark")
        probe.ask("settle")  # the hover's repaint, before the clock starts
        return probe.ask(f"click {x} {y}")

    figures = {}
    for kind, wanted in (("plain", plain_rows), ("HTML", html_rows)):
        first, settled = [], []
        for i in range(runs):
            # Every body was shown once before (the reader's cache is warm), as in a session.
            t = timed(wanted[i % len(wanted)])
            first.append(t.get("first", -1))
            settled.append(t.get("settled", -1))
            timed(html_rows[0] if kind == "plain" else plain_rows[0])
        figures[kind] = (median(first), median(settled))
    print(f"click -> cached plain body: first change {figures['plain'][0]:.0f} ms, "
          f"settled median {figures['plain'][1]:.0f} ms over {runs} runs (target <= 100)")
    print(f"click -> cached 50 KB HTML body: first change {figures['HTML'][0]:.0f} ms, "
          f"settled median {figures['HTML'][1]:.0f} ms over {runs} runs (target <= 150)")


def search_figures(s, probe, runs):
    field = s.wait_for(role="text", predicate=lambda n: n.parent is not None and any(
        (n.parent.getChildAtIndex(i).name or "") == "Advanced Search" for i in range(n.parent.childCount)),
        what="the search field")
    x, y = s.center(field)
    probe.ask(f"move {x} {y}")
    probe.ask(f"click {x} {y}")
    words = ["budget", "invoice", "meeting", "travel", "report", "project", "update"]
    first, settled = [], []
    for i in range(runs):
        word = words[i % len(words)]
        t = probe.ask(f"type {word}")
        first.append(t.get("first", -1))
        settled.append(t.get("settled", -1))
        for _ in word:
            probe.ask("key BackSpace")
    print(f"keystroke -> search result rows: first change {median(first):.0f} ms, "
          f"settled median {median(settled):.0f} ms over {runs} runs (target <= 250)")
    probe.ask("key Escape")


def wheel_figure(s, probe, listed):
    _, x, y, _ = listed[min(3, len(listed) - 1)]
    t = probe.ask(f"wheel {x} {y} 1667")
    # The list may still be taking pages after the screen went still for a moment.
    reached = -1
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        shown = rows(s)
        top = max((r[0] for r in shown), default=-1)
        if top <= reached:
            break
        reached = top
        time.sleep(1)
    print(f"wheel: 1667 notches, settled {t.get('settled', -1):.0f} ms after the last; "
          f"row reached {reached} (target >= 5000)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--orvelle", required=True)
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    os.environ["ORVELLE_E2E_BIN"] = args.orvelle
    out = os.environ.get("ORVELLE_BENCH_RESULTS") or None
    try:
        session = e2e.Session("screen_bench", out_dir=out)
    except e2e.Skip as skip:
        print(f"screen_bench: skipped: {skip}")
        return 0
    with session as s:
        started = time.monotonic()
        db = s.database_path
        db.parent.mkdir(parents=True, exist_ok=True, mode=0o700)
        subprocess.run([args.probe, "seed", str(db), str(args.messages), "200"], check=True,
                       env={**os.environ, "QT_QPA_PLATFORM": "offscreen"})
        s.skip_onboarding()
        print(f"seeded {args.messages} messages in {time.monotonic() - started:.1f} s", flush=True)
        probe = Probe(args.probe, {**os.environ, **s.env})
        try:
            start_figures(s, probe, args.runs)
            s.start_app()
            listed = e2e.wait_until(lambda: rows(s) if len(rows(s)) > 8 else None, 60, "the list's rows")
            dismiss_notices(s)
            # The reading mix: every fifth of the newest messages is a plain letter, the rest newsletters.
            plain = [r for r in range(len(listed)) if listed[r][0] % 5 == 4][:3]
            html = [r for r in range(len(listed)) if listed[r][0] % 5 != 4][:4]
            # Warm the reader's cache: each body once.
            for r in plain + html:
                probe.ask(f"click {listed[r][1]} {listed[r][2]}")
            click_figures(s, probe, args.runs, plain, html, listed)
            search_figures(s, probe, args.runs)
            wheel_figure(s, probe, rows(s))
        finally:
            probe.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
