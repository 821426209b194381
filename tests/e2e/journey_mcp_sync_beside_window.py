#!/usr/bin/python3
"""The toolbar's Sync pressed while an agent's `sync_account` runs over MCP on the same profile:
the window shows its Sync running until the agent's sync ends, syncs no folder beside it (the
server's trace of every session since the agent's call holds no folder listing, and the new mail's
folder is selected once, by the agent's sync), and then shows the mail that sync stored."""
import json
import os
import select
import time

import orvelle_e2e as e2e

FOLDER = "Expenses"
NEW_MAIL = 6


def trace_marks(folder):
    """How far each session's rawlog has come."""
    return {name: os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder) if name.endswith(".in")}


def server_trace(folder, marks):
    """LIST commands, and SELECT/EXAMINE per mailbox, in every session's rawlog after the marks
    (the window keeps its logged-in sessions, so its commands land in files begun before)."""
    listings, selects = 0, {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".in"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            f.seek(marks.get(name, 0))
            for line in f.read().split(b"\n"):
                words = line.strip().split(b" ")
                if words and b"." in words[0]:
                    words = words[1:]  # Dovecot's time stamp
                if len(words) < 2:
                    continue
                command = words[1].upper()
                if command == b"LIST":
                    listings += 1
                elif command in (b"SELECT", b"EXAMINE") and len(words) >= 3:
                    box = words[2].decode(errors="replace").strip('"')
                    selects[box] = selects.get(box, 0) + 1
    return listings, selects


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Hello from the inbox"))
    s.rig.create_mailbox(user, FOLDER)
    s.rig.append(user, e2e.message(subject="Receipt 0"), mailbox=FOLDER)
    # Enough mail that the agent's sync is still running when Sync is pressed.
    s.rig.generate(user, 3000)
    account = s.seed_account(user, display_name="Beside")
    s.set_defaults(mcpExposureLevel="full")
    # Every session from the window's first on.
    trace = s.rig.fixture("rawlog", "--user", user.address).strip()
    s.start_app()

    def button():
        return s.wait_for(role="push button", name="Sync", descend_lists=False, what="the toolbar's Sync")

    def sync_running():
        return not button().getState().contains(s.atspi.STATE_ENABLED)

    s.wait_for(contains="Hello from the inbox", timeout=90, what="the inbox listed")
    e2e.wait_until(lambda: not sync_running(), timeout=90, what="the start's loading done")
    mcp = s.start_mcp()

    for i in range(1, NEW_MAIL + 1):
        s.rig.append(user, e2e.message(subject=f"Receipt {i}"), mailbox=FOLDER)
    marks = trace_marks(trace)
    lock = s.database_path.parent / f"{account}.sync.lock"
    call = {"jsonrpc": "2.0", "id": 900, "method": "tools/call",
            "params": {"name": "sync_account", "arguments": {"accountId": account, "limit": 1000}}}
    mcp._send(call)
    e2e.wait_until(lock.exists, timeout=30, interval=0.01, what="the agent's sync to hold the account")
    begun = time.monotonic()
    s.press(button())

    reply = None
    window_ended = None
    deadline = time.monotonic() + 240 * e2e.SLOWDOWN
    while (reply is None or window_ended is None) and time.monotonic() < deadline:
        if reply is None and select.select([mcp.proc.stdout], [], [], 0.05)[0]:
            message = json.loads(mcp.proc.stdout.readline())
            if message.get("id") == 900:
                reply = message
                e2e.log(f"FIGURE the agent's sync answered {time.monotonic() - begun:.2f} s after Sync")
        if window_ended is None and not sync_running():
            window_ended = time.monotonic()
            e2e.log(f"FIGURE the window's Sync ended {window_ended - begun:.2f} s after it was pressed")
        if reply is not None and window_ended is None:
            time.sleep(0.05)
    e2e.check(reply is not None, "sync_account did not answer")
    e2e.check(window_ended is not None, "the window's Sync did not end")
    result = reply["result"]
    e2e.check(not result.get("isError"), f"sync_account failed: {result}")
    synced = json.loads(result["content"][0]["text"])
    s.step("the agent's sync answered in its usual shape", lambda: e2e.check(
        synced["status"] == "synced" and any(f["folder"] == FOLDER for f in synced["folders"]), f"{synced}"))
    s.step("the window's Sync ran until the agent's sync ended", lambda: e2e.check(
        not lock.exists(), "the account is still held"))

    time.sleep(1)
    listings, selects = server_trace(trace, marks)
    e2e.log(f"server trace since the agent's call: {listings} listings, selects {selects}")
    s.step("the window's Sync listed no folders beside the agent's sync", lambda: e2e.check(
        listings == 0, f"{listings} folder listings"))
    s.step("each folder was selected by one sync only", lambda: e2e.check(
        selects.get(FOLDER) == 1, f"{FOLDER} selected {selects.get(FOLDER)} times"))
    s.step("no Sync failure is shown", lambda: e2e.check(
        s.find(contains="could not be synchronised") is None, "a Sync failure shown"))

    def shown():
        sidebar = e2e.wait_until(lambda: s.find(role="tree"), what="the sidebar")
        folder = s.wait_for(role="table cell", root=sidebar, what=f"the {FOLDER} folder",
                            predicate=lambda n: (n.name or "").startswith(FOLDER))
        s.click(folder)
        s.wait_for(role="list item", contains=f"Receipt {NEW_MAIL}", timeout=30,
                   what="the mail the agent's sync stored, in the window")
    s.step("the window shows what the agent's sync stored", shown)
    rows = s.query("SELECT COUNT(*) AS n FROM email_messages m JOIN email_folders f ON f.id = m.folder_id "
                   "WHERE f.account_id = ? AND f.path = ?", (account, FOLDER))[0]["n"]
    s.step("each message is stored once", lambda: e2e.check(rows == NEW_MAIL + 1, f"{rows} rows"))
    mcp.close()
    s.stop_app()


e2e.run(journey)
