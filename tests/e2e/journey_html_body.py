#!/usr/bin/python3
"""An HTML body renders in the reader's web view. Started as root (as the journeys usually are),
the program itself turns the web engine's sandbox off, says so once, and the page still shows."""
import os

import orvelle_e2e as e2e

SUBJECT = "Harbour lights schedule"
HEADLINE = "Lights on the breakwater"
SENTENCE = "The green light on the east head is relit at dusk from Friday."
SANDBOX_LINE = "running as root: the web engine's sandbox is off"

HTML = (
    "From: Ines Ferreira <ines@example.org>\r\n"
    "To: me@orvelle.test\r\n"
    f"Subject: {SUBJECT}\r\n"
    "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <e2e.html-body@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    f"<html><body><h1>{HEADLINE}</h1><p>{SENTENCE}</p></body></html>\r\n")

# A second HTML message, opened after the first: its body goes into the page that shows the first.
NEXT_SUBJECT = "Tide table for the week"
NEXT_SENTENCE = "High water at the harbour mouth is at 06:40 on Monday."
NEXT_HTML = (
    "From: Ines Ferreira <ines@example.org>\r\n"
    "To: me@orvelle.test\r\n"
    f"Subject: {NEXT_SUBJECT}\r\n"
    "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n"
    "Message-ID: <e2e.html-body-next@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    f"<html><body><table><tr><td><p>{NEXT_SENTENCE}</p></td></tr></table></body></html>\r\n")


def in_page(node):
    """True when node belongs to a web page's document (not to the list or the reader's labels)."""
    for _ in range(64):
        try:
            node = node.parent
            if node is None:
                return False
            if node.getRoleName().startswith("document"):
                return True
        except Exception:
            return False
    return False


def page_text(s, needle):
    """The first node of a shown web page whose text holds needle; None when there is none."""
    def holds(node):
        try:
            return needle in s.text_of(node) and in_page(node)
        except Exception:
            return False
    hits = s.find_all(predicate=holds, limit=1)
    return hits[0] if hits else None


def journey(s):
    e2e.check("QTWEBENGINE_DISABLE_SANDBOX" not in s.app_env(), "the harness turns the sandbox off itself")
    user = s.rig.new_user()
    s.rig.append(user, HTML.encode("utf-8"))
    s.rig.append(user, NEXT_HTML.encode("utf-8"))
    s.seed_account(user, display_name="Journey")
    # The page's own accessibility tree is built only when asked for; a screen reader asks the same way.
    flags = s.app_env()["QTWEBENGINE_CHROMIUM_FLAGS"] + " --force-renderer-accessibility"
    app = s.start_app(env={"QTWEBENGINE_CHROMIUM_FLAGS": flags})
    s.click(s.wait_for(role="list item", contains=SUBJECT, timeout=60, what="the HTML message in the list"))
    s.wait_for(role="label", name=SUBJECT, what="the HTML message in the reader")
    e2e.wait_until(lambda: s.shown_text(SENTENCE), timeout=60, what="the HTML body's text in the web view")
    e2e.check(s.shown_text(HEADLINE) is not None, "the HTML body's heading is not shown")
    e2e.wait_until(lambda: page_text(s, SENTENCE), timeout=60, what="the first body's text in the web page")
    s.click(s.wait_for(role="list item", contains=NEXT_SUBJECT, timeout=60, what="the second HTML message"))
    s.wait_for(role="label", name=NEXT_SUBJECT, what="the second HTML message in the reader")
    e2e.wait_until(lambda: page_text(s, NEXT_SENTENCE), timeout=60, what="the second body's text in the web page")
    e2e.wait_until(lambda: page_text(s, SENTENCE) is None, timeout=30, what="the first body gone from the web page")
    lines = app.log_text().count(SANDBOX_LINE)
    if os.geteuid() == 0:
        e2e.check(lines == 1, f"as root the sandbox line is logged {lines} times, not once")
    else:
        e2e.check(lines == 0, "the sandbox is turned off for a user who is not root")
    e2e.check(app.running(), "the program ended while showing the HTML body")


e2e.run(journey)
