#!/usr/bin/python3
"""A folder of 450 messages: End on the list reaches the oldest one, fetched from the server page
by page, and the database then holds every message of the folder."""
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


def journey(s):
    user = s.rig.new_user()
    fill(s, user, "INBOX", "Paging")
    s.seed_account(user)
    s.start_app()
    s.step("End on the list reaches the INBOX's oldest message and stores all of it", whole_inbox_by_end, s)


e2e.run(journey)
