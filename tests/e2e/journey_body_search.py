#!/usr/bin/python3
"""A word that is only in the bodies of 30 of 3 000 messages, none of them opened: the window's
search lists all 30, and so does search_messages over MCP (the bodies are only on the server)."""
import email.utils
import imaplib
import json
import subprocess
import time

import orvelle_e2e as e2e

TOTAL = 3000
MARKED = 30
WORD = "quillmarrow"


def fill(s, user):
    s.rig.generate(user, TOTAL - MARKED)
    now = time.time()
    with s.rig.imap(user) as m:
        for i in range(MARKED):
            when = now - i * 7200
            # The word stands after the first lines, so it is in no preview either.
            body = "Hello,\n\n" + "nothing to see in this line.\n" * 12 + f"the {WORD} is here.\n"
            data = e2e.message(subject=f"Field report {i:02d}", body=body, date=email.utils.formatdate(when))
            typ, resp = m.append("INBOX", None, imaplib.Time2Internaldate(when), data)
            e2e.check(typ == "OK", f"APPEND refused: {resp}")


def stored(s):
    rows = s.query("SELECT COUNT(*) AS n FROM email_messages m JOIN email_folders f ON m.folder_id = f.id "
                   "WHERE f.path = 'INBOX' AND m.is_deleted = 0")
    return rows[0]["n"]


def mcp_search(s, query, limit):
    requests = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "e2e", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
         "params": {"name": "search_messages", "arguments": {"query": query, "limit": limit}}},
    ]
    proc = subprocess.run([s.binary, "--mcp-stdio"], input="".join(json.dumps(r) + "\n" for r in requests).encode(),
                          capture_output=True, env=s.env, timeout=180)
    for line in proc.stdout.splitlines():
        reply = json.loads(line)
        if reply.get("id") == 2:
            result = reply.get("result", {})
            e2e.check(not result.get("isError"), f"search_messages failed: {result}")
            return json.loads(result["content"][0]["text"])
    raise e2e.JourneyError(f"no reply to search_messages: {proc.stderr[-2000:]!r}")


def whole_inbox_stored(s):
    s.wait_for(role="list item", contains="Field report 00", timeout=120, what="the newest marked message")
    e2e.wait_until(lambda: stored(s) >= TOTAL, timeout=600, interval=2.0, what=f"{TOTAL} stored rows of INBOX")
    loaded = s.query("SELECT COUNT(*) AS n FROM email_messages WHERE text_body LIKE ?", (f"%{WORD}%",))[0]["n"]
    e2e.log(f"marked messages whose body is stored: {loaded} of {MARKED}")


def window_finds_all(s):
    field = s.wait_for(role="text", predicate=lambda n: n.parent is not None and any(
        n.parent.getChildAtIndex(i).name == "Advanced Search" for i in range(n.parent.childCount)),
        what="the search field")
    s.click(field)
    s.type_text(WORD)

    def listed():
        return len(s.find_all(role="list item", contains="Field report", showing=False))
    e2e.wait_until(lambda: listed() == MARKED, timeout=120, interval=1.0,
                   what=f"{MARKED} marked messages listed for the search")
    e2e.check(not s.find(role="list item", contains="nothing", showing=False), "an unmarked message is listed")


def mcp_finds_all(s):
    found = mcp_search(s, WORD, 5000)
    subjects = sorted(m["subject"] for m in found)
    e2e.check(subjects == [f"Field report {i:02d}" for i in range(MARKED)],
              f"search_messages found {len(subjects)} of {MARKED}: {subjects[:5]}")


def journey(s):
    user = s.rig.new_user()
    fill(s, user)
    s.seed_account(user)
    s.start_app()
    s.step("the window stores every message of the INBOX", whole_inbox_stored, s)
    s.step("search_messages over MCP returns the 30 messages whose bodies hold the word", mcp_finds_all, s)
    s.step("the window's search lists the 30 messages whose bodies hold the word", window_finds_all, s)


e2e.run(journey)
