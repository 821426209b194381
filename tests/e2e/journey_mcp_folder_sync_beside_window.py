#!/usr/bin/python3
"""The toolbar's Sync pressed while an agent's `sync_folder` runs over MCP on the same profile: the
window shows its Sync running until the agent's folder sync ends, then runs its own (a folder's
sync is never taken for the whole account's). The server's trace since the agent's call shows the
agent's folder selected by one session at a time, and the window's folder listing only after the
agent's work there; the mail only the window's Sync fetches is shown, and no failure."""
import json
import os
import select
import time

import orvelle_e2e as e2e

LARGE = "INBOX"
FOLDER = "Expenses"
NEW_MAIL = 4


def trace_marks(folder):
    """How far each session's rawlog has come."""
    return {name: os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder) if name.endswith(".in")}


def completions(path):
    """When the server answered each tagged command of a session (its .out rawlog)."""
    done = {}
    try:
        with open(path, "rb") as f:
            for line in f.read().split(b"\n"):
                words = line.strip().split(b" ")
                if len(words) >= 3 and b"." in words[0] and words[2].upper() in (b"OK", b"NO", b"BAD"):
                    try:
                        done[words[1]] = float(words[0])
                    except ValueError:
                        pass
    except OSError:
        pass
    return done


def trace_after(folder, marks):
    """Per session, the commands after the marks, each as (Dovecot's time stamp, words, when the
    server answered it)."""
    sessions = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".in"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            f.seek(marks.get(name, 0))
            done = completions(os.path.join(folder, name[:-3] + ".out"))
            lines = []
            for line in f.read().split(b"\n"):
                words = line.strip().split(b" ")
                if len(words) < 3 or b"." not in words[0]:
                    continue
                try:
                    at = float(words[0])
                except ValueError:
                    continue
                lines.append((at, words[1:], done.get(words[1], at)))
            sessions[name] = lines
    return sessions


def listings(sessions):
    """(session, time stamp, command) of each folder listing."""
    return [(name, at, b" ".join(words).decode(errors="replace")) for name, lines in sessions.items()
            for at, words, _ in lines if words[1].upper() == b"LIST"]


def selection_spans(sessions, box):
    """When each session had the mailbox selected (selected after the marks): from its SELECT to the
    server's answer of the last command it gave there; a NOOP or the logout do no work there."""
    idle = {b"NOOP", b"LOGOUT", b"CLOSE", b"UNSELECT", b"IDLE", b"DONE", b"CAPABILITY", b"ID"}
    spans = []
    for name, lines in sessions.items():
        current = None
        for at, words, answered in lines:
            command = words[1].upper()
            if command in (b"SELECT", b"EXAMINE") and len(words) >= 3:
                current = words[2].decode(errors="replace").strip('"')
                if current == box:
                    spans.append([name, at, answered])
            elif current == box and command not in idle:
                spans[-1][2] = max(spans[-1][2], answered)
    return sorted(spans, key=lambda s: s[1])


def overlap(spans):
    for i, (name, start, _) in enumerate(spans):
        for other, other_start, other_end in spans[:i]:
            if other != name and start <= other_end:
                return f"{other} [{other_start:.3f}, {other_end:.3f}] and {name} from {start:.3f}"
    return None


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Hello from the inbox"))
    s.rig.create_mailbox(user, FOLDER)
    s.rig.append(user, e2e.message(subject="Receipt 0"), mailbox=FOLDER)
    # Enough mail that the agent's folder sync is still running when the window's Sync comes to
    # the inbox, its first folder.
    s.rig.generate(user, 3000)
    account = s.seed_account(user, display_name="Beside")
    s.set_defaults(mcpExposureLevel="full")
    trace = s.rig.fixture("rawlog", "--user", user.address).strip()
    s.start_app()

    def button():
        return s.wait_for(role="push button", name="Sync", descend_lists=False, what="the toolbar's Sync")

    def sync_running():
        return not button().getState().contains(s.atspi.STATE_ENABLED)

    s.wait_for(contains="Hello from the inbox", timeout=90, what="the inbox listed")
    e2e.wait_until(lambda: not sync_running(), timeout=90, what="the start's loading done")
    large = s.query("SELECT id FROM email_folders WHERE account_id = ? AND path = ?", (account, LARGE))[0]["id"]
    mcp = s.start_mcp()

    for i in range(1, NEW_MAIL + 1):
        s.rig.append(user, e2e.message(subject=f"Receipt {i}"), mailbox=FOLDER)
    marks = trace_marks(trace)
    lock = s.database_path.parent / f"{account}.sync.lock"
    call = {"jsonrpc": "2.0", "id": 901, "method": "tools/call",
            "params": {"name": "sync_folder", "arguments": {"folderId": large, "limit": 1000}}}
    mcp._send(call)

    def agent_at_work():
        return lock.exists() or selection_spans(trace_after(trace, marks), LARGE)
    e2e.wait_until(agent_at_work, timeout=30, interval=0.01, what="the agent's folder sync to begin")
    begun = time.monotonic()
    s.press(button())

    reply = None
    answered = window_ended = None
    deadline = time.monotonic() + 240 * e2e.SLOWDOWN
    while (reply is None or window_ended is None) and time.monotonic() < deadline:
        if reply is None and select.select([mcp.proc.stdout], [], [], 0.05)[0]:
            message = json.loads(mcp.proc.stdout.readline())
            if message.get("id") == 901:
                reply, answered = message, time.monotonic()
                e2e.log(f"FIGURE the agent's folder sync answered {answered - begun:.2f} s after Sync")
        if window_ended is None and not sync_running():
            window_ended = time.monotonic()
            e2e.log(f"FIGURE the window's Sync ended {window_ended - begun:.2f} s after it was pressed")
        if reply is not None and window_ended is None:
            time.sleep(0.05)
    e2e.check(reply is not None, "sync_folder did not answer")
    e2e.check(window_ended is not None, "the window's Sync did not end")
    result = reply["result"]
    e2e.check(not result.get("isError"), f"sync_folder failed: {result}")
    s.step("the window's Sync ran until the agent's folder sync ended", lambda: e2e.check(
        window_ended >= answered, f"the Sync ended {answered - window_ended:.2f} s before the agent's sync"))

    time.sleep(1)
    sessions = trace_after(trace, marks)
    spans = selection_spans(sessions, LARGE)
    e2e.log(f"server trace since the agent's call: {listings(sessions)} listings, {LARGE} selected {spans}")
    s.step(f"{LARGE} was selected by one session at a time", lambda: e2e.check(
        overlap(spans) is None, f"selected by two at once: {overlap(spans)}"))
    listed = listings(sessions)
    s.step("the window's Sync began its own once the agent's folder sync was done", lambda: e2e.check(
        listed and len({name for name, _, _ in spans}) >= 2 and min(at for _, at, _ in listed) > spans[0][2],
        f"listings {listed}, {LARGE} selected {spans}"))
    s.step("no Sync failure is shown", lambda: e2e.check(
        s.find(contains="could not be synchronised") is None, "a Sync failure shown"))

    def shown():
        sidebar = e2e.wait_until(lambda: s.find(role="tree"), what="the sidebar")
        folder = s.wait_for(role="table cell", root=sidebar, what=f"the {FOLDER} folder",
                            predicate=lambda n: (n.name or "").startswith(FOLDER))
        s.click(folder)
        s.wait_for(role="list item", contains=f"Receipt {NEW_MAIL}", timeout=30,
                   what="the mail the window's Sync stored")
    s.step("the window shows what its Sync stored", shown)
    rows = s.query("SELECT COUNT(*) AS n, COUNT(DISTINCT message_id) AS d FROM email_messages WHERE folder_id = ?",
                   (large,))[0]
    s.step("each message is stored once", lambda: e2e.check(rows["n"] == rows["d"], f"{rows}"))
    mcp.close()
    s.stop_app()


e2e.run(journey)
