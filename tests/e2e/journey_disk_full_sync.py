#!/usr/bin/python3
"""A Sync from the toolbar while the disk under the mail database is full (the profile's mail
folder is a small tmpfs in the program's own mount namespace), with new mail waiting in a folder
that only a Sync receives and in a folder made on the server meanwhile, whose record the Sync has
to write first. The window says the disk is full, in the interface language, nothing of the new
mail is stored meanwhile, and once space is freed the same Sync goes on by itself: the new mail of
both folders is stored once, without a restart or another Sync, and the sentence goes."""
import orvelle_e2e as e2e
from disk_full_rig import DISK_FULL, count, fill, require_private_mounts, start_on_tmpfs

FOLDER = "Projects"
NEW_FOLDER = "Travel"
FIRST = 12
NEW_MAIL = 25


def journey(s):
    require_private_mounts()
    user = s.rig.new_user()
    s.rig.create_mailbox(user, FOLDER)
    for i in range(FIRST):
        s.rig.append(user, e2e.message(subject=f"Project note {i}"), mailbox=FOLDER)
    s.rig.append(user, e2e.message(subject="Hello from the inbox"))
    s.seed_account(user, display_name="Dunes")
    app, folder, disk = start_on_tmpfs(s)

    def stored(prefix, mailbox=FOLDER):
        return count(app, folder, "SELECT COUNT(*) FROM email_messages m JOIN email_folders f ON f.id = m.folder_id "
                     "WHERE f.path = ? AND m.subject LIKE ?", (mailbox, prefix + "%"))

    def button():
        return s.wait_for(role="push button", name="Sync", descend_lists=False, what="the toolbar's Sync")

    def sync():
        s.press(button())

    def sync_running():
        # The toolbar's Sync is off while a Sync runs.
        return not button().getState().contains(s.atspi.STATE_ENABLED)

    s.wait_for(contains="Hello from the inbox", timeout=90, what="the inbox listed")
    sync()
    e2e.wait_until(lambda: stored("Project note") == FIRST, timeout=90, what="the folder received by a Sync")
    e2e.wait_until(lambda: not sync_running(), timeout=60, what="the first Sync done")

    fill(disk / "filler")
    s.rig.create_mailbox(user, NEW_FOLDER)
    for i in range(NEW_MAIL):
        s.rig.append(user, e2e.message(subject=f"Project update {i}"), mailbox=FOLDER)
        s.rig.append(user, e2e.message(subject=f"Trip plan {i}"), mailbox=NEW_FOLDER)
    logged = len(app.log_text())
    sync()
    s.wait_for(contains=DISK_FULL, timeout=60, what="the sentence that the disk is full")
    s.screenshot("disk-full-sync.png")
    e2e.wait_until(lambda: "磁盘已满" in app.log_text()[logged:] or not sync_running(), timeout=60,
                   what="the Sync meeting the full disk")
    s.step("nothing of the new mail is stored on a full disk", lambda: e2e.check(
        stored("Project update") + stored("Trip plan", NEW_FOLDER) == 0,
        f"{stored('Project update')} and {stored('Trip plan', NEW_FOLDER)} stored"))

    (disk / "filler").unlink()
    e2e.wait_until(lambda: stored("Project update") >= NEW_MAIL and stored("Trip plan", NEW_FOLDER) >= NEW_MAIL,
                   timeout=60, what="the new mail of both folders stored once there is room, without a restart "
                   "or another Sync")
    s.step("the program ran on all along", lambda: e2e.check(app.running(), "orvelle ended"))
    s.step("the Sync was not given up", lambda: e2e.check(
        s.find(contains="could not be synchronised") is None, "a Sync failure shown"))
    s.step("the new mail is stored once", lambda: e2e.check(
        stored("Project update") == NEW_MAIL and stored("Trip plan", NEW_FOLDER) == NEW_MAIL,
        f"{stored('Project update')} and {stored('Trip plan', NEW_FOLDER)} stored"))
    e2e.wait_until(lambda: not sync_running(), timeout=60, what="the Sync finished")
    e2e.wait_until(lambda: s.find(contains=DISK_FULL) is None, timeout=30, what="the disk-full sentence gone")
    s.stop_app()


e2e.run(journey)
