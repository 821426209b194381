#!/usr/bin/python3
"""A folder larger than the newest pages the window keeps in memory, all of it stored: marking a
message read and unread with the keyboard, and deleting one, keeps the list's header counting the
whole folder from the key on (never the loaded list's size), and End still pages on from the
database down to the folder's oldest message."""
import email.utils
import time

import orvelle_e2e as e2e

COUNT = 1500  # more than the newest pages the window keeps listed after the first sync
OLDEST = "Oldest of the large folder"
SETTLE = 1.0  # seconds the header is watched once a change has landed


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


def watch_header(s, label, settled, allowed, final):
    """Reads the header label from now until settled() holds and a second more has passed: every
    count it showed is in allowed, the last one is final. A count that fell to the loaded list's
    size is put right by a later recount, so only a watch from the change on sees it."""
    shown_counts = []
    done_at = None
    next_look = 0.0
    deadline = time.monotonic() + 30 * e2e.SLOWDOWN
    while time.monotonic() < deadline:
        name = label.name
        if not shown_counts or shown_counts[-1] != name:
            shown_counts.append(name)
        if done_at is None and time.monotonic() >= next_look:
            next_look = time.monotonic() + 0.2
            if settled():
                done_at = time.monotonic()
        if done_at is not None and time.monotonic() - done_at > SETTLE:
            break
        time.sleep(0.01)
    e2e.log(f"header while watched: {shown_counts}")
    e2e.check(done_at is not None, "the change did not settle")
    e2e.check(all(n in allowed for n in shown_counts), f"the header showed {shown_counts}")
    e2e.check(shown_counts[-1] == final, f"the header ended at {shown_counts[-1]!r}, not {final!r}")


def mark_by_keyboard(s, user):
    top = newest(s)
    uid = top["uid"]
    s.click(first_row(s))
    shown(s, top["subject"], "the newest message in the reader")
    label = shown(s, header(COUNT), f"the header's count of {COUNT}")
    unread = "\\Seen" not in (s.rig.flags(user, uid) or set())
    for want_seen in (unread, not unread):
        s.key("u")
        # The mark changes the loaded list before it reaches the server.
        watch_header(s, label, lambda: ("\\Seen" in (s.rig.flags(user, uid) or set())) == want_seen,
                     {header(COUNT)}, header(COUNT))


def delete_by_keyboard(s):
    top = newest(s)
    s.click(first_row(s))
    shown(s, top["subject"], "the newest message in the reader")
    label = shown(s, header(COUNT), f"the header's count of {COUNT}")
    s.key("BackSpace")
    watch_header(s, label, lambda: newest(s)["uid"] != top["uid"], {header(COUNT), header(COUNT - 1)},
                 header(COUNT - 1))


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
    # The keyboard's marks are the only ones: choosing a message leaves it unread.
    s.set_defaults(emailMarkAsReadDelaySeconds=-1)
    s.start_app()
    s.step("the first sync stores the whole folder and the header counts it", whole_folder_stored, s)
    s.step("a mark made with the keyboard leaves the folder's count", mark_by_keyboard, s, user)
    s.step("a message deleted with the keyboard takes one from the count", delete_by_keyboard, s)
    s.step("End pages on from the database to the folder's oldest message", end_reaches_oldest, s)


e2e.run(journey)
