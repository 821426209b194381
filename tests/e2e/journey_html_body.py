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


def journey(s):
    e2e.check("QTWEBENGINE_DISABLE_SANDBOX" not in s.app_env(), "the harness turns the sandbox off itself")
    user = s.rig.new_user()
    s.rig.append(user, HTML.encode("utf-8"))
    s.seed_account(user, display_name="Journey")
    # The page's own accessibility tree is built only when asked for; a screen reader asks the same way.
    flags = s.app_env()["QTWEBENGINE_CHROMIUM_FLAGS"] + " --force-renderer-accessibility"
    app = s.start_app(env={"QTWEBENGINE_CHROMIUM_FLAGS": flags})
    s.click(s.wait_for(role="list item", contains=SUBJECT, timeout=60, what="the HTML message in the list"))
    s.wait_for(role="label", name=SUBJECT, what="the HTML message in the reader")
    e2e.wait_until(lambda: s.shown_text(SENTENCE), timeout=60, what="the HTML body's text in the web view")
    e2e.check(s.shown_text(HEADLINE) is not None, "the HTML body's heading is not shown")
    lines = app.log_text().count(SANDBOX_LINE)
    if os.geteuid() == 0:
        e2e.check(lines == 1, f"as root the sandbox line is logged {lines} times, not once")
    else:
        e2e.check(lines == 0, "the sandbox is turned off for a user who is not root")
    e2e.check(app.running(), "the program ended while showing the HTML body")


e2e.run(journey)
