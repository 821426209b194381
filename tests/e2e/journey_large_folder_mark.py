#!/usr/bin/python3
"""A folder larger than the newest pages the window keeps in memory, all of it stored: marking a
message read and unread with the keyboard, and deleting one, leaves the list's header counting the
whole folder, and End still pages on from the database down to the folder's oldest message."""
import email.utils
import time

import orvelle_e2e as e2e

COUNT = 1500  # more than the newest pages the window keeps listed after the first sync
OLDEST = "Oldest of the large folder"
AT_ONCE = 5 * e2e.SLOWDOWN  # seconds


def header(count):
    return f"{count} messages"


def stored(s):
    rows = s.query("SELECT COUNT(*) AS n FROM email_messages m JOIN email_folders f ON m.folder_id = f.id "
                   "WHERE f.path = 'INBOX' AND m.is_deleted = 0")
    return rows[0]["n"]


def newest(s):
    rows = s.query("SELECT m.uid AS uid, m.subject AS subject FROM email_messages m "
                   "JOIN email_folders f ON m.folder_id = f.id WHERE f.path = 'INBOX' AND m.is_deleted = 0 "
                   "ORDER BY m.date DESC LIMIT 1")
    return rows[0]


def whole_folder_stored(s):
    s.click(s.wait_for(role="table cell", name="INBOX", timeout=60, what="the INBOX in the sidebar"))
    e2e.wait_until(lambda: stored(s) == COUNT, timeout=60, interval=0.5, what=f"{COUNT} stored rows of INBOX")
    s.wait_for(role="label", name=header(COUNT), timeout=30, descend_lists=False,
               what=f"the header's count of {COUNT}")


def first_row(s):
    # The list's first row on screen (the list is at its top): the walk stops at it.
    row = s.find(role="list item", max_depth=40)
    e2e.check(row is not None, "no message rows on screen")
    return row


def shown(s, name, what, timeout=None):
    # Outside the list: its rows are not walked.
    return s.wait_for(role="label", name=name, timeout=timeout, descend_lists=False, what=what)


def mark_by_keyboard(s, user):
    top = newest(s)
    uid = top["uid"]
    s.click(first_row(s))
    shown(s, top["subject"], "the newest message in the reader")
    for want_seen in (True, False):
        seen = "\\Seen" in (s.rig.flags(user, uid) or set())
        if seen != want_seen:
            s.key("u")
            e2e.wait_until(lambda: ("\\Seen" in (s.rig.flags(user, uid) or set())) == want_seen,
                           what=f"\\Seen {'set' if want_seen else 'taken off'} at the server")
        # The mark changed the loaded list before it reached the server. A wrong count would be put
        # right by a later recount from the database, seconds after: the header must not wait for it.
        shown(s, header(COUNT), f"the header's count of {COUNT} after the mark", timeout=AT_ONCE)


def delete_by_keyboard(s):
    top = newest(s)
    s.click(first_row(s))
    shown(s, top["subject"], "the newest message in the reader")
    s.key("BackSpace")
    e2e.wait_until(lambda: newest(s)["uid"] != top["uid"], what="the deleted message out of the stored INBOX")
    shown(s, header(COUNT - 1), f"the header's count of {COUNT - 1} after the delete", timeout=AT_ONCE)


def end_reaches_oldest(s):
    s.click(first_row(s))

    # End chooses the list's last row; once paging has listed the whole folder that is the oldest.
    def oldest_chosen():
        s.key("End")
        return s.find(role="label", name=OLDEST, descend_lists=False)
    e2e.wait_until(oldest_chosen, timeout=60, interval=0.5, what="the folder's oldest message after End")
    shown(s, header(COUNT - 1), "the header's count once paged to the end")


def journey(s):
    user = s.rig.new_user()
    # The oldest first, so that its UID is the lowest too.
    s.rig.append(user, e2e.message(subject=OLDEST, date=email.utils.formatdate(time.time() - 3 * 365 * 86400)),
                 when=time.time() - 3 * 365 * 86400)
    s.rig.generate(user, COUNT - 1)
    s.seed_account(user)
    s.start_app()
    s.step("the first sync stores the whole folder and the header counts it", whole_folder_stored, s)
    s.step("a mark made with the keyboard leaves the folder's count", mark_by_keyboard, s, user)
    s.step("a message deleted with the keyboard takes one from the count", delete_by_keyboard, s)
    s.step("End pages on from the database to the folder's oldest message", end_reaches_oldest, s)


e2e.run(journey)
