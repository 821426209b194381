#!/usr/bin/python3
"""Folders of 450 messages: scrolling to the end of the list reaches the oldest one, fetched from
the server page by page, and the database then holds every message of the folder. The INBOX is
scrolled with the End key, the Archive with the mouse wheel over the list."""
import email.utils
import imaplib
import time

import orvelle_e2e as e2e

COUNT = 450


def fill(s, user, mailbox, prefix):
    # One connection for all: a login per message would dominate the journey.
    now = time.time()
    with s.rig.imap(user) as m:
        for i in range(COUNT):
            when = now - (COUNT - i) * 3600
            data = e2e.message(subject=f"{prefix} {i:03d}", date=email.utils.formatdate(when))
            typ, resp = m.append(mailbox, None, imaplib.Time2Internaldate(when), data)
            e2e.check(typ == "OK", f"APPEND refused: {resp}")


def stored(s, path):
    rows = s.query("SELECT COUNT(*) AS n FROM email_messages m JOIN email_folders f ON m.folder_id = f.id "
                   "WHERE f.path = ? AND m.is_deleted = 0", (path,))
    return rows[0]["n"]


def whole_inbox_by_end(s):
    newest = s.wait_for(role="list item", contains=f"Paging {COUNT - 1:03d}", timeout=90,
                        what="the newest message in the list")
    s.click(newest)

    def oldest_listed():
        s.key("End")
        return s.find(role="list item", contains="Paging 000")
    e2e.wait_until(oldest_listed, timeout=180, interval=1.0, what="the oldest message after pressing End")
    e2e.wait_until(lambda: stored(s, "INBOX") == COUNT, timeout=60, what=f"{COUNT} stored rows of INBOX")
    e2e.log(f"stored rows of INBOX: {stored(s, 'INBOX')}")


def whole_archive_by_wheel(s):
    s.click(s.wait_for(name="Archive", what="the Archive folder in the sidebar",
                       predicate=lambda n: n.getRoleName() in ("tree item", "table cell", "list item", "label")))
    newest = s.wait_for(role="list item", contains=f"Old {COUNT - 1:03d}", timeout=90,
                        what="the Archive's newest message in the list")
    x, y = s.center(newest)
    s.xdotool("mousemove", str(x), str(y))

    def oldest_listed():
        # Button 5 is the wheel turned towards the user: the list scrolls down.
        s.xdotool("click", "--repeat", "15", "--delay", "30", "5")
        return s.find(role="list item", contains="Old 000")
    e2e.wait_until(oldest_listed, timeout=180, interval=0.5, what="the Archive's oldest message after scrolling")
    e2e.wait_until(lambda: stored(s, "Archive") == COUNT, timeout=60, what=f"{COUNT} stored rows of Archive")
    e2e.log(f"stored rows of Archive: {stored(s, 'Archive')}")


def journey(s):
    user = s.rig.new_user()
    fill(s, user, "INBOX", "Paging")
    fill(s, user, "Archive", "Old")
    s.seed_account(user)
    s.start_app()
    s.step("End on the list reaches the INBOX's oldest message and stores all of it", whole_inbox_by_end, s)
    s.step("the mouse wheel over the list reaches the Archive's oldest message and stores all of it",
           whole_archive_by_wheel, s)


e2e.run(journey)
