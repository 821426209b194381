#!/usr/bin/env python3
"""What the eye sees: the release program on its own Xvfb screen over a seeded 100 000-message INBOX,
timed from the input event (XTEST) to the last pixel change (DAMAGE on the root window), by
screen_probe. Figures: exec -> the list's rows settled and the whole screen settled, repaints of an
idle start after its first second, a click on a row -> the cached body's first change and settled
(plain and HTML), a keystroke in the search field -> the result rows settled, and 1 667 wheel notches
over the list -> the row reached. Medians over --runs (5). Run under scripts/test-env (scripts/bench
does). The output folder keeps the program's logs, a screenshot after each kind of step and the
probe's trace of every change (trace.txt).
"""
import argparse
import email.utils
import imaplib
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import orvelle_e2e as e2e  # noqa: E402

SEEDED_ADDRESS = "me@example.org"


FIGURES = ("start", "click", "stall", "search", "wheel")


class Probe:
    def __init__(self, path, env, trace, quiet=400, limit=8000):
        self.trace = Path(trace)
        self.proc = subprocess.Popen([path, "--quiet", str(quiet), "--limit", str(limit), "--trace", str(trace)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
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

    def last_changes(self, count=1):
        """The changes (t, x, y, w, h) traced after the count-th last command line."""
        lines = self.trace.read_text().splitlines()
        marks = [i for i, line in enumerate(lines) if line.startswith("#")]
        begin = marks[-count] if len(marks) >= count else 0
        segments, current = [], None
        for line in lines[begin:]:
            if line.startswith("#"):
                current = []
                segments.append(current)
            else:
                current.append(tuple(float(v) for v in line.split()))
        return segments

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def wait_still(probe, quiet=1000, timeout=120):
    """Until the screen (but for what is ignored) stayed still for `quiet` ms: the start's syncs and
    their progress indicator are over before a figure is taken."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        probe.ask("mark still")
        t = probe.ask(f"settle {quiet}")
        if t.get("settled", -1) < 0 or t["settled"] + quiet < 7900:
            return
    e2e.log(f"the screen did not go still within {timeout} s")


def median(values):
    values = [v for v in values if v is not None and v >= 0]
    return statistics.median(values) if values else -1.0


def verdict(value, bound, at_most=True):
    if value < 0:
        return "missed"
    return "met" if (value <= bound if at_most else value >= bound) else "missed"


def quiet_env():
    # Timed starts run without the accessibility bridge, as a user's session mostly does.
    return {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": None, "QT_ACCESSIBILITY": None, "NO_AT_BRIDGE": "1"}


def inside(change, rect):
    _, x, y, w, h = change
    rx, ry, rw, rh = rect
    return x < rx + rw and rx < x + w and y < ry + rh and ry < y + h


def extents(s, node):
    ext = node.queryComponent().getExtents(s.atspi.DESKTOP_COORDS)
    return ext.x, ext.y, ext.width, ext.height


def notices(s):
    # A message box is an "alert" to the accessibility tree, other modal windows "dialog".
    return s.find_all(predicate=lambda n: n.getRoleName() in ("alert", "dialog"), descend_lists=False, max_depth=3)


def dismiss_notices(s, wait=3):
    """Closes the notice that holds the window's input: the seeded account has no password in the
    keyring, so its first server call fails."""
    deadline = time.monotonic() + wait
    closed = 0
    while time.monotonic() < deadline:
        shown = notices(s)
        if not shown:
            time.sleep(0.2)
            continue
        for d in shown:
            e2e.log(f"a notice is up: {s.texts(root=d)}")
            button = s.find(role="push button", root=d)
            if button is not None:
                s.press(button)
                closed += 1
        e2e.wait_until(lambda: not notices(s), 10, "the notice to close")
    return closed


def list_node(s):
    return s.wait_for(role="list", predicate=lambda n: n.childCount > 8, what="the message list")


def rows(s):
    items = s.find_all(role="list item", max_depth=40)
    placed = []
    for n in items:
        try:
            x, y, w, h = extents(s, n)
            placed.append((n.getIndexInParent(), x + w // 2, y + h // 2, n.name or ""))
        except Exception:
            continue
    return sorted(placed)


def within(change, rect):
    _, x, y, w, h = change
    rx, ry, rw, rh = rect
    return x >= rx and y >= ry and x + w <= rx + rw and y + h <= ry + rh


def animations(changes, seconds):
    """Rectangles that change over and over on an idle screen (more than 4 times a second)."""
    counted = {}
    for c in changes:
        counted[c[1:]] = counted.get(c[1:], 0) + 1
    return [r for r, n in counted.items() if n > 4 * seconds]


def start_figures(s, probe, runs):
    """Returns the rectangles that animate on the idle screen (left out of the other figures)."""
    # An untimed start first: where the list is on the screen, and the files in the page cache as
    # they are for every start after the first.
    app = s.app = s.launch(log_name="orvelle-start")
    s.wait_for_window(app)
    list_rect = extents(s, list_node(s))
    s.screenshot("start.png")
    s.stop_app(app)
    s.apps.remove(app)
    rows_at, settled, repaints, still, animated = [], [], [], [], set()
    for _ in range(runs):
        probe.ask("mark launch")
        app = s.launch(env=quiet_env(), log_name="orvelle-start")
        # A start has pauses (the window maps, then the first page of rows comes): a second still.
        probe.ask("settle 1000")
        probe.ask("count 5000")
        launch, idle = probe.last_changes(2)
        moving = animations(idle, 5)
        animated.update(moving)
        in_list = [c[0] for c in launch if inside(c, list_rect)]
        rows_at.append(in_list[-1] if in_list else -1)
        steady = [c for c in launch if c[1:] not in moving]
        settled.append(steady[-1][0] if steady else -1)
        # An idle start: nothing should change on screen after its first second.
        late = [c for c in launch if c[0] > 1000] + idle
        repaints.append(len(late))
        still.append(len([c for c in late if c[1:] not in moving]))
        s.stop_app(app)
        s.apps.remove(app)
    rows_ms, settled_ms = median(rows_at), median(settled)
    print(f"start -> list rows settled: median {rows_ms:.0f} ms over {runs} runs (target <= 600) "
          f"{verdict(rows_ms, 600)}")
    print(f"start -> whole screen settled (animations left out): median {settled_ms:.0f} ms over {runs} runs")
    # The push badge's halo pulses for as long as the push session lives: it is counted on its own.
    shown = ", ".join(f"{w:.0f}x{h:.0f} at {x:.0f},{y:.0f}" for x, y, w, h in sorted(animated)) or "none"
    print(f"repaints of an idle start after its first second (6 s watched), outside the animated rectangles "
          f"({shown}): median {median(still):.0f} (target at most 0) {verdict(median(still), 0)}")
    print(f"  with the animated rectangles: median {median(repaints):.0f}")
    return sorted(animated)


def open_inbox(s, probe):
    inbox = s.wait_for(predicate=lambda n: (n.name or "") == "INBOX" and n.getRoleName() != "list item"
                       or (n.name or "").startswith("INBOX,"), what="the INBOX in the sidebar")
    x, y = s.center(inbox)
    probe.ask(f"click {x} {y}")
    # The list's title is the folder's name once it shows the folder.
    e2e.wait_until(lambda: s.find(role="label", name="INBOX") is not None and len(rows(s)) > 8, 30, "the INBOX rows")


def shown_kind(s, row):
    """What the reader shows for the INBOX's row (message `row` of the seed): "plain" (its letter),
    "HTML" (a newsletter, whose remote images are held back) or None while it is not there yet."""
    if s.shown_text(f"of letter {row}:") is not None:
        return "plain"
    if s.find(role="push button", name="Show images") is not None and s.shown_text("of letter ") is None:
        return "HTML"
    return None


def click_figures(s, probe, runs, listed):
    def hover_then_click(row):
        _, x, y, _ = listed[row]
        probe.ask(f"move {x} {y}")
        probe.ask("mark hover")
        probe.ask("settle")  # the hover's repaint, before the clock starts
        return probe.ask(f"click {x} {y}")

    # The newest 200 messages are the reading mix: every fifth a plain letter, the rest newsletters.
    # What each row really is gets checked on the screen when it is first opened (which also warms
    # the reader's cache: every body was shown once before, as in a session).
    kinds = {"plain": [], "HTML": []}
    for row in range(min(len(listed), 15)):
        hover_then_click(row)
        kind = e2e.wait_until(lambda: shown_kind(s, row), 15, f"the body of row {row}")
        kinds[kind].append(row)
        if row in (3, 4):
            s.screenshot(f"row-{row}-{kind}.png")
    e2e.log(f"rows by kind: {kinds}")
    if not kinds["plain"] or not kinds["HTML"]:
        raise RuntimeError(f"the seeded list does not show both kinds of body: {kinds}")
    figures = {}
    for kind in ("plain", "HTML"):
        first, settled = [], []
        other = kinds["HTML" if kind == "plain" else "plain"]
        for i in range(runs):
            row = kinds[kind][i % len(kinds[kind])]
            t = hover_then_click(row)
            shown = e2e.wait_until(lambda: shown_kind(s, row), 15, f"the body of row {row}")
            if shown != kind:
                raise RuntimeError(f"a click on the {kind} row {row} showed {shown}")
            first.append(t.get("first", -1))
            settled.append(t.get("settled", -1))
            hover_then_click(other[i % len(other)])
        figures[kind] = (median(first), median(settled))
    for kind, size, bound in (("plain", "", 100), ("HTML", " 50 KB", 150)):
        f, st = figures[kind]
        print(f"click -> cached{size} {kind} body: first change {f:.0f} ms, settled median {st:.0f} ms over "
              f"{runs} runs (target <= {bound}) {verdict(st, bound)}")


def row_passes(s, probe, listed, row, passes):
    """The row opened from each of its neighbours in turn: each pass's settled time, and the passes
    whose body was not on the screen within 15 s."""
    slow, unopened, times = 0, 0, []
    others = [r for r in range(min(len(listed), 8)) if r != row]
    for i in range(passes):
        _, x, y, _ = listed[others[i % len(others)]]
        probe.ask(f"click {x} {y}")
        _, x, y, _ = listed[row]
        probe.ask(f"move {x} {y}")
        probe.ask("mark hover")
        probe.ask("settle")
        t = probe.ask(f"click {x} {y}")
        times.append(t.get("settled", -1))
        if t.get("settled", -1) < 0 or t["settled"] > 1000:
            slow += 1
        try:
            e2e.wait_until(lambda: shown_kind(s, row), 15, f"the body of row {row}")
        except e2e.JourneyError:
            unopened += 1
            s.screenshot(f"row-{row}-unopened-{i}.png")
    return times, slow, unopened


def stall_figures(s, probe, listed, passes):
    # The 4th row, and the first plain letter of the reading mix (row index 4, unread).
    for row, what in ((3, "the 4th row"), (4, "row index 4 (the first plain letter)")):
        times, slow, unopened = row_passes(s, probe, listed, row, passes)
        print(f"click -> {what} settled: median {median(times):.0f} ms, slowest {max(times):.0f} ms over "
              f"{passes} runs")
        print(f"click -> {what}, runs over a second or not opened in 15 s ({unopened} not opened): "
              f"{slow + unopened} (target at most 0) {verdict(slow + unopened, 0)}")


def search_figures(s, probe, runs):
    field = s.wait_for(role="text", predicate=lambda n: n.parent is not None and any(
        (n.parent.getChildAtIndex(i).name or "") == "Advanced Search" for i in range(n.parent.childCount)),
        what="the search field")
    x, y = s.center(field)
    fx, fy, fw, fh = extents(s, field)
    probe.ask(f"click {x} {y}")
    e2e.wait_until(lambda: field.getState().contains(s.atspi.STATE_FOCUSED), 10, "the search field's focus")
    # The field's own text and caret are not the result rows (left out from here on).
    probe.ask(f"ignore {fx} {fy} {fw} {fh}")
    # Subject words of the first page (25 rows each): the local search alone answers them.
    words = ["budget", "invoice", "lunch", "trip", "release", "migration", "checklist"]
    first, settled = [], []
    for i in range(runs):
        word = words[i % len(words)]
        t = probe.ask(f"type {word}")
        first.append(t.get("first", -1))
        settled.append(t.get("settled", -1))
        if i == 0:
            s.screenshot("search.png")
        for _ in word:
            probe.ask("key BackSpace")
    st = median(settled)
    print(f"keystroke -> search result rows: first change {median(first):.0f} ms, "
          f"settled median {st:.0f} ms over {runs} runs (target <= 250) {verdict(st, 250)}")
    probe.ask("key Escape")


def row_at(s, node, x, y):
    """Index of the list's row at a point of the screen (-1: none), without walking every row."""
    try:
        item = node.queryComponent().getAccessibleAtPoint(x, y, s.atspi.DESKTOP_COORDS)
        return item.getIndexInParent() if item is not None else -1
    except Exception:
        return -1


def wheel_figure(s, probe, listed):
    _, x, y, _ = listed[min(3, len(listed) - 1)]
    node = list_node(s)
    lx, ly, lw, lh = extents(s, node)
    t = probe.ask(f"wheel {x} {y} 1667")
    # The list goes on taking pages after the screen went still for a moment: the row reached
    # once it has not moved on for 5 s (a read of the tree that fails while rows change is skipped).
    reached, moved_at = -1, time.monotonic()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and time.monotonic() - moved_at < 5:
        # The last row whole in view: the one just above the list's bottom edge.
        top = row_at(s, node, lx + lw // 2, ly + lh - 40)
        if top > reached:
            reached, moved_at = top, time.monotonic()
        time.sleep(0.5)
    s.screenshot("wheel.png")
    print(f"wheel: 1667 notches, settled {t.get('settled', -1):.0f} ms after the first; "
          f"row reached {reached} (target >= 5000) {verdict(reached, 5000, at_most=False)}")


MIRRORED = 200  # the newest rows, the window's first page


def serve_account(s, messages):
    """The seeded account logs in to a fresh user of the rig's Dovecot whose INBOX holds as many
    messages under the same UIDs (1 to N): its syncs find nothing new and nothing gone, so no
    failure notice, sync result or settling of vanished mail changes the screen while it is timed.
    The older ones are generated; the newest page is the seed's own rows again (headers and flags),
    so the first page's fetch gives back what the window already shows."""
    user = s.rig.new_user(prefix="screen")
    s.rig.generate(user, messages - MIRRORED)
    rig = s.rig
    with s.db() as con:
        account = con.execute("SELECT id FROM email_accounts WHERE email_address = ?", (SEEDED_ADDRESS,)).fetchone()[0]
        newest = con.execute(
            "SELECT m.uid, m.subject, m.from_name, m.from_email, m.message_id, m.date, m.is_read, m.is_starred, "
            "m.text_body FROM email_messages m JOIN email_folders f ON f.id = m.folder_id "
            "WHERE f.account_id = ? AND f.path = 'INBOX' AND m.uid > ? ORDER BY m.uid", (account, messages - MIRRORED)
        ).fetchall()
    with rig.imap(user) as m:
        for uid, subject, name, address, message_id, date, is_read, is_starred, body in newest:
            flags = " ".join(f for f, on in (("\\Seen", is_read), ("\\Flagged", is_starred)) if on)
            when = float(date)
            data = e2e.message(subject=subject or "", sender=email.utils.formataddr((name or "", address or "")),
                               body=body or "Hello.\n", date=email.utils.formatdate(when),
                               message_id=message_id or None)
            typ, resp = m.append("INBOX", f"({flags})" if flags else None, imaplib.Time2Internaldate(when), data)
            if typ != "OK":
                raise RuntimeError(f"APPEND refused: {resp}")
    with s.db() as con:
        con.execute("UPDATE email_accounts SET email_address = ?, imap_host = ?, imap_port = ?, imap_encryption = 'ssl', "
                    "smtp_host = ?, smtp_port = ?, smtp_encryption = 'ssl' WHERE id = ?",
                    (user.address, rig.host, rig.imap_tls_port, rig.smtp_host, rig.smtp_tls_port, account))
    res = subprocess.run(["secret-tool", "store", f"--label=Orvelle {account}", "xdg:schema",
                          "com.tarnwick.orvelle.GenericPassword", "service", "com.pellor.email", "account", account],
                         input=user.password, text=True, capture_output=True, env=s.env, timeout=30)
    if res.returncode != 0:
        raise RuntimeError(f"secret-tool store failed: {res.stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--orvelle", required=True)
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--figures", default=",".join(FIGURES),
                        help=f"the figures to take, comma-separated (of {','.join(FIGURES)})")
    args = parser.parse_args()
    figures = set(args.figures.split(","))
    if not figures <= set(FIGURES):
        parser.error(f"unknown figures: {','.join(sorted(figures - set(FIGURES)))}")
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
        serve_account(s, args.messages)
        s.skip_onboarding()
        print(f"seeded {args.messages} messages in {time.monotonic() - started:.1f} s", flush=True)
        probe = Probe(args.probe, {**os.environ, **s.env}, s.out / "trace.txt")
        try:
            # What animates on the idle screen (the push state's badge) would hold every settle
            # open: it is counted above and left out of the figures below.
            moving = start_figures(s, probe, args.runs) if "start" in figures else None
            s.start_app()
            list_node(s)
            if moving is None:
                # Only what animates on the idle screen, to leave out of the figures below.
                probe.ask("count 3000")
                moving = animations(probe.last_changes(1)[0], 3)
            for x, y, w, h in moving:
                probe.ask(f"ignore {int(x)} {int(y)} {int(w)} {int(h)}")
            dismiss_notices(s)
            open_inbox(s, probe)
            dismiss_notices(s)
            # The rows wholly in the list's view (the last one may be cut by its bottom edge).
            lx, ly, lw, lh = extents(s, list_node(s))
            listed = [r for r in rows(s) if r[2] + 30 < ly + lh]
            if "click" in figures:
                wait_still(probe)
                click_figures(s, probe, args.runs, listed)
            if "stall" in figures:
                wait_still(probe)
                stall_figures(s, probe, listed, 12)
            if "search" in figures:
                wait_still(probe)
                search_figures(s, probe, args.runs)
            if "wheel" in figures:
                wait_still(probe)
                wheel_figure(s, probe, rows(s))
        finally:
            probe.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
