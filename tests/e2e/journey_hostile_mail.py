#!/usr/bin/python3
"""Hostile mail never holds the window: a message whose header is a megabyte of Cc addresses and a
message whose body is one line of 200 MB are listed and opened. The reader shows the first
addresses and how many more there are; the long line is shown cut, and nothing says the server is
to blame for what the program cut itself."""
import time

import orvelle_e2e as e2e

COPIES = 50000
LINE = 200 * 1000 * 1000


def many_copies():
    cc = ",\r\n ".join(f"copy{i}@many.example" for i in range(COPIES))
    return ("From: Ines Ferreira <ines@example.org>\r\n"
            "To: me@orvelle.test\r\n"
            f"Cc: {cc}\r\n"
            "Subject: Everyone in copy\r\n"
            "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n"
            "Message-ID: <e2e.copies@example.org>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n"
            "A word to all of you.\r\n").encode("utf-8")


def one_long_line():
    head = ("From: Ines Ferreira <ines@example.org>\r\n"
            "To: me@orvelle.test\r\n"
            "Subject: One endless line\r\n"
            "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
            "Message-ID: <e2e.line@example.org>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "\r\n"
            "START OF THE LINE ").encode("utf-8")
    return head + b"x" * (LINE - len(head)) + b"\r\n"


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


def body_text(s, needle, page):
    """The reader's body (its text view, or for a long text its web page) holds needle."""
    def holds(node):
        try:
            if page:
                return in_page(node) and needle in s.text_of(node)
            return node.getRoleName() == "text" and needle in s.text_of(node)
        except Exception:
            return False
    return s.find_all(predicate=holds, limit=1)


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, many_copies())
    s.rig.append(user, one_long_line())
    s.seed_account(user, display_name="Journey")
    # The page's own accessibility tree is built only when asked for; a screen reader asks the same way.
    flags = s.app_env()["QTWEBENGINE_CHROMIUM_FLAGS"] + " --force-renderer-accessibility"
    app = s.start_app(env={"QTWEBENGINE_CHROMIUM_FLAGS": flags})

    row = s.wait_for(contains="Everyone in copy", timeout=120, what="the message of 50 000 copies in the list")
    e2e.log(f"listed {time.monotonic() - app.started:.1f} s after the start")
    s.click(row)
    e2e.wait_until(lambda: body_text(s, "A word to all of you", page=False), timeout=60, what="its body")
    more = f"{COPIES - 50:,}".replace(",", "")
    s.wait_for(predicate=lambda n: more in (n.name or "").replace(",", "").replace("\u202f", "").replace(" ", ""),
               timeout=30, what="the count of the copies not shown")

    s.click(s.wait_for(contains="One endless line", timeout=60, what="the long line in the list"))
    # The list's preview holds the line's start too: the reader's page must.
    e2e.wait_until(lambda: body_text(s, "START OF THE LINE", page=True), timeout=180,
                   what="the start of the long line in the reader")
    with open(f"/proc/{app.pid}/status") as status:
        e2e.log(next(line.strip() for line in status if line.startswith("VmHWM")))
    log = s.app.log_text()
    e2e.check("请求超时" not in log and "timed out" not in log.lower(), "the long line was blamed on a server timeout")
    for failed in ("The message could not be loaded", "did not answer in time"):
        e2e.check(not s.find(contains=failed), f"the reader shows {failed!r} for the long line")


e2e.run(journey)
