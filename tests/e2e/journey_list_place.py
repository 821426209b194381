#!/usr/bin/python3
"""The list keeps its place: every folder opens at its newest row (after start and after each of
ten folder switches), End shows the oldest row, and mail that arrives while the pointer rests on
a row leaves that row under the pointer."""
import email.utils
import imaplib
import time

import orvelle_e2e as e2e

COUNT = 150  # the inbox: one page, longer than the screen
ARCHIVED = 60


def fill(s, user, mailbox, prefix, count):
    now = time.time()
    with s.rig.imap(user) as m:
        for i in range(count):
            when = now - (count - i) * 3600
            data = e2e.message(subject=f"{prefix} {i:03d}", date=email.utils.formatdate(when))
            typ, resp = m.append(mailbox, None, imaplib.Time2Internaldate(when), data)
            e2e.check(typ == "OK", f"APPEND refused: {resp}")


def top(s, node):
    return node.queryComponent().getExtents(s.atspi.DESKTOP_COORDS).y


def newest_at_top(s, newest, prefix):
    def shown_first():
        rows = s.find_all(role="list item", contains=prefix)
        if not rows:
            return False
        first = min(rows, key=lambda r: top(s, r))
        return newest in (first.name or "")
    e2e.wait_until(shown_first, timeout=60, what=f"{newest} as the top row of the list")


def archive_cell(s):
    def found():
        cell = s.find(role="table cell", name="Archive")
        if cell is None:
            # Not synced yet, it may still stand among the empty folders: open that group.
            group = s.find(role="table cell", contains="Empty Folders")
            if group is not None:
                s.click(group)
        return cell
    return e2e.wait_until(found, timeout=30, interval=1.0, what="the archive in the sidebar")


def switches(s):
    newest_at_top(s, f"Row {COUNT - 1:03d}", "Row ")
    for i in range(10):
        if i % 2 == 0:
            s.click(archive_cell(s))
            newest_at_top(s, f"Old {ARCHIVED - 1:03d}", "Old ")
        else:
            s.click(s.wait_for(role="table cell", name="INBOX", what="the inbox in the sidebar"))
            newest_at_top(s, f"Row {COUNT - 1:03d}", "Row ")


def end_shows_oldest(s):
    s.click(s.wait_for(role="list item", contains=f"Row {COUNT - 1:03d}", what="the newest row"))
    e2e.check(s.find(role="list item", contains="Row 000") is None, "the oldest row is on screen before End")
    s.key("End")
    s.wait_for(role="list item", contains="Row 000", timeout=30, what="the oldest row on screen after End")
    e2e.wait_until(lambda: s.find(role="label", name="Row 000"), timeout=30, what="the oldest message in the reader")


def pointer_keeps_row(s, user):
    s.key("Home")
    newest_at_top(s, f"Row {COUNT - 1:03d}", "Row ")
    rested = s.wait_for(role="list item", contains=f"Row {COUNT - 4:03d}", what="a row to rest the pointer on")
    x, y = s.center(rested)
    s.xdotool("mousemove", str(x), str(y))
    before = top(s, rested)
    s.rig.append(user, e2e.message(subject="Row arrived later"))
    s.press(s.wait_for(role="push button", name="Sync", what="the sync button"))
    e2e.wait_until(lambda: s.find(role="list item", contains="Row arrived later", showing=False),
                   timeout=60, what="the new mail in the list")
    # The list settles; the rested row is still where the pointer is.
    e2e.wait_until(lambda: abs(top(s, s.find(role="list item", contains=f"Row {COUNT - 4:03d}")) - before) <= 2,
                   timeout=10, what="the row under the pointer to stay in place")


def journey(s):
    user = s.rig.new_user()
    fill(s, user, "INBOX", "Row", COUNT)
    fill(s, user, "Archive", "Old", ARCHIVED)
    s.seed_account(user)
    s.start_app()
    s.step("start and ten folder switches open at the newest row", switches, s)
    s.step("End shows the oldest row", end_shows_oldest, s)
    s.step("new mail keeps the row under the pointer", pointer_keeps_row, s, user)


e2e.run(journey)
