#!/usr/bin/python3
"""Read state and stars both ways: what another client changes on the server shows in the window
after one receive (the unread badge follows), and what the user changes here (u, Select Several ->
Mark as Unread) reaches the server."""
import re
import subprocess

import orvelle_e2e as e2e

SENDER = "Ines Ferreira <ines@example.org>"
# subject -> flags at the start
MAIL = {"Alpha flags": "", "Bravo flags": "\\Seen", "Charlie flags": "", "Delta flags": "\\Seen"}


def row(s, subject):
    return s.wait_for(role="list item", contains=subject, timeout=60, what=f"the row of {subject}")


def row_unread(s, subject):
    return "unread" in (row(s, subject).name or "")


class LauncherBadge:
    """The unread count the application last sent to the launcher (com.canonical.Unity.LauncherEntry
    Update on the session bus), read from dbus-monitor."""

    def __init__(self, s):
        self.path = s.out / "launcher-badge.txt"
        self.out = open(self.path, "w")
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--address", s.env["DBUS_SESSION_BUS_ADDRESS"],
             "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"],
            stdout=self.out, stderr=subprocess.DEVNULL)

    def count(self):
        counts = re.findall(r'string "count"\s+variant\s+int64 (\d+)', self.path.read_text())
        return int(counts[-1]) if counts else None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.out.close()


def flags(s, user, uids, subject):
    return s.rig.flags(user, uids[subject]) or set()


def changes_elsewhere_arrive(s, user, uids, badge):
    for subject in MAIL:
        row(s, subject)
    e2e.wait_until(lambda: badge.count() == 2, what="the unread badge counting Alpha and Charlie")
    # Another client reads Alpha and Charlie, unreads Bravo, stars Delta.
    with s.rig.imap(user) as m:
        m.select("INBOX")
        m.uid("STORE", f"{uids['Alpha flags']},{uids['Charlie flags']}", "+FLAGS", "(\\Seen)")
        m.uid("STORE", str(uids["Bravo flags"]), "-FLAGS", "(\\Seen)")
        m.uid("STORE", str(uids["Delta flags"]), "+FLAGS", "(\\Flagged)")
    s.press(s.wait_for(role="push button", name="Sync", descend_lists=False, what="the Sync button"))
    e2e.wait_until(lambda: not row_unread(s, "Alpha flags"), what="Alpha shown read")
    e2e.wait_until(lambda: not row_unread(s, "Charlie flags"), what="Charlie shown read")
    e2e.wait_until(lambda: row_unread(s, "Bravo flags"), what="Bravo shown unread")
    e2e.wait_until(lambda: badge.count() == 1, what="the unread badge counting Bravo alone")
    starred = s.query("SELECT is_starred FROM email_messages WHERE subject = ?", ("Delta flags",))
    e2e.check(starred and starred[0]["is_starred"] == 1, f"Delta not starred in the store: {starred}")
    # The window lists Delta among the starred mail.
    s.click(s.wait_for(role="table cell", name="Starred", what="the Starred folder"))
    row(s, "Delta flags")
    e2e.check(s.find(role="list item", contains="Alpha flags") is None, "Alpha listed as starred")
    s.click(s.wait_for(role="table cell", contains="All Messages", what="All Messages"))


def u_reaches_server(s, user, uids):
    s.click(row(s, "Alpha flags"))
    s.wait_for(role="label", name="Alpha flags", what="Alpha in the reader")
    e2e.wait_until(lambda: not row_unread(s, "Alpha flags"), what="Alpha read before u")
    s.key("u")
    e2e.wait_until(lambda: row_unread(s, "Alpha flags"), what="Alpha shown unread after u")
    e2e.wait_until(lambda: "\\Seen" not in flags(s, user, uids, "Alpha flags"), what="\\Seen cleared on the server")


def select_several_unread_reaches_server(s, user, uids):
    s.press(s.wait_for(role="push button", name="Select Several", descend_lists=False, what="Select Several"))
    for subject in ("Charlie flags", "Delta flags"):
        s.click(row(s, subject))
    s.press(s.wait_for(role="push button", name="Mark as Unread", descend_lists=False, what="Mark as Unread"))
    for subject in ("Charlie flags", "Delta flags"):
        e2e.wait_until(lambda: "\\Seen" not in flags(s, user, uids, subject),
                       what=f"\\Seen cleared on the server for {subject}")
    e2e.check("\\Flagged" in flags(s, user, uids, "Delta flags"), "Delta lost its star on the server")


def journey(s):
    user = s.rig.new_user()
    uids = {}
    for i, (subject, start) in enumerate(MAIL.items()):
        uids[subject] = s.rig.append(user, e2e.message(subject=subject, sender=SENDER,
                                                       date=f"Mon, 7 Dec 2026 0{i + 1}:00:00 +0000"), flags=start)
    s.seed_account(user, display_name="Journey")
    badge = LauncherBadge(s)
    try:
        s.start_app()
        s.step("another client's reads, unreads and stars show after one receive", changes_elsewhere_arrive, s, user,
               uids, badge)
    finally:
        badge.stop()
    s.step("u clears \\Seen on the server", u_reaches_server, s, user, uids)
    s.step("Select Several -> Mark as Unread clears \\Seen on the server", select_several_unread_reaches_server, s,
           user, uids)


e2e.run(journey)
