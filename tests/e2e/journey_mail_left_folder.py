#!/usr/bin/python3
"""Another client (a phone) deletes one inbox message and moves another to Archive: after one
receive both have left the inbox here, and the moved one is listed in Archive with its note."""
import orvelle_e2e as e2e

STAYS = "Ferry timetable"
DELETED = "Parking permit reminder"
MOVED = "Roof repair quote"


def listed(s, subject):
    return s.find(role="list item", contains=subject) is not None


def other_client_changes_inbox(s, user):
    by_subject = {subject: uid for uid, subject in s.rig.subjects(user, "INBOX").items()}
    with s.rig.imap(user) as m:
        typ, _ = m.select("INBOX")
        e2e.check(typ == "OK", "the other client could not open INBOX")
        m.uid("STORE", str(by_subject[DELETED]), "+FLAGS.SILENT", r"(\Deleted)")
        m.expunge()
        typ, resp = m.uid("MOVE", str(by_subject[MOVED]), "Archive")
        e2e.check(typ == "OK", f"MOVE refused: {resp}")


def both_leave_the_inbox(s):
    s.press(s.wait_for(role="push button", name="Sync", what="the toolbar's Sync"))
    e2e.wait_until(lambda: not listed(s, DELETED) and not listed(s, MOVED), timeout=90,
                   what="the deleted and the moved message gone from the inbox list")
    e2e.check(listed(s, STAYS), "the message nobody touched left the list")
    rows = s.query("SELECT f.path AS path, m.internal_note AS note FROM email_messages m "
                   "JOIN email_folders f ON m.folder_id = f.id WHERE m.subject = ? AND m.is_deleted = 0", (MOVED,))
    e2e.check([r["path"] for r in rows] == ["Archive"], f"the moved message's rows: {rows}")
    e2e.check(rows[0]["note"] == "ask for a second quote", f"the moved message lost its note: {rows}")
    gone = s.query("SELECT COUNT(*) AS n FROM email_messages WHERE subject = ? AND is_deleted = 0", (DELETED,))
    e2e.check(gone[0]["n"] == 0, "the deleted message still has a live row")


def moved_one_in_archive(s):
    s.click(s.wait_for(role="table cell", name="Archive", what="Archive in the sidebar"))
    s.wait_for(role="list item", contains=MOVED, timeout=60, what="the moved message in Archive's list")


def journey(s):
    user = s.rig.new_user()
    for subject in (STAYS, DELETED, MOVED):
        s.rig.append(user, e2e.message(subject=subject, sender="Mara Lind <mara@example.org>"))
    s.seed_account(user)
    s.start_app()
    s.wait_for(role="list item", contains=STAYS, timeout=90, what="the first list")
    s.click(s.wait_for(role="table cell", name="INBOX", what="the inbox in the sidebar"))
    s.wait_for(role="label", name="INBOX", what="the inbox's list")
    for subject in (STAYS, DELETED, MOVED):
        s.wait_for(role="list item", contains=subject, timeout=90, what=f"{subject} in the inbox list")
    # The user's own note on the message that will move.
    e2e.wait_until(lambda: s.query("SELECT id FROM email_messages WHERE subject = ?", (MOVED,)), timeout=60,
                   what="the stored row of the message to move")
    with s.db() as con:
        con.execute("UPDATE email_messages SET internal_note = 'ask for a second quote' WHERE subject = ?", (MOVED,))
    other_client_changes_inbox(s, user)
    s.step("the deleted and the moved message leave the inbox at the next receive", both_leave_the_inbox, s)
    s.step("the moved message is listed in Archive", moved_one_in_archive, s)


e2e.run(journey)
