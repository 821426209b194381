#!/usr/bin/python3
"""Hostile mail never holds the window: a message whose header is a megabyte of Cc addresses and a
message whose body is one line of 200 MB are listed and opened. The reader shows the first
addresses and how many more there are; the long line is shown cut, and nothing says the server is
to blame for what the program cut itself."""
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


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, many_copies())
    s.rig.append(user, one_long_line())
    s.seed_account(user, display_name="Journey")
    s.start_app()

    s.click(s.wait_for(contains="Everyone in copy", timeout=120, what="the message of 50 000 copies in the list"))
    e2e.wait_until(lambda: s.shown_text("A word to all of you"), timeout=60, what="its body")
    more = f"{COPIES - 50:,}".replace(",", "")
    s.wait_for(predicate=lambda n: more in (n.name or "").replace(",", "").replace("\u202f", "").replace(" ", ""),
               timeout=30, what="the count of the copies not shown")

    s.click(s.wait_for(contains="One endless line", timeout=60, what="the long line in the list"))
    e2e.wait_until(lambda: s.shown_text("START OF THE LINE"), timeout=180, what="the start of the long line")
    log = s.app.log_text()
    e2e.check("请求超时" not in log and "timed out" not in log.lower(), "the long line was blamed on a server timeout")
    for failed in ("The message could not be loaded", "did not answer in time"):
        e2e.check(not s.find(contains=failed), f"the reader shows {failed!r} for the long line")


e2e.run(journey)
