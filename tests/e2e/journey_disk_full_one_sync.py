#!/usr/bin/python3
"""While a Sync waits for room on a full disk (the profile's mail folder is a small tmpfs in the
program's own mount namespace), Sync asked again from the command palette, twice, starts no second
Sync: only one waits for room, and once space is freed that one completes by itself, storing the
new mail once, with no failure dialog."""
import time

import orvelle_e2e as e2e
from disk_full_rig import DISK_FULL, count, fill, require_private_mounts, start_on_tmpfs

NEW_FOLDER = "Travel"
NEW_MAIL = 8


def journey(s):
    require_private_mounts()
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Hello from the inbox"))
    s.seed_account(user, display_name="Dunes")
    app, folder, disk = start_on_tmpfs(s)

    def stored():
        return count(app, folder, "SELECT COUNT(*) FROM email_messages m JOIN email_folders f ON f.id = m.folder_id "
                     "WHERE f.path = ? AND m.subject LIKE 'Trip plan %'", (NEW_FOLDER,))

    def button():
        return s.wait_for(role="push button", name="Sync", descend_lists=False, what="the toolbar's Sync")

    def sync_running():
        return not button().getState().contains(s.atspi.STATE_ENABLED)

    def waits_for_room():
        # Each Sync that meets the full disk at the new folder's record says so once in the log.
        return sum(1 for line in app.log_text()[logged:].splitlines() if "磁盘已满" in line and NEW_FOLDER in line)

    def sync_from_palette():
        s.key("ctrl+k")
        field = s.wait_for(role="text", predicate=lambda n: n.getState().contains(s.atspi.STATE_FOCUSED),
                           what="keyboard focus in the palette's field")
        # ">" switches the palette from search to its commands.
        s.type_text(">Sync")
        e2e.wait_until(lambda: s.text_of(field) == ">Sync", what="the command typed into the palette's field")
        s.wait_for(predicate=lambda n: n.getRoleName() == "list item" and n.name.startswith("Sync"),
                   what="the palette's Sync command")
        s.key("Return")
        s.wait_gone(role="text", name="Quick Search", timeout=10, what="the palette to close")

    s.wait_for(contains="Hello from the inbox", timeout=90, what="the inbox listed")
    e2e.wait_until(lambda: not sync_running(), timeout=60, what="the start's loading done")

    fill(disk / "filler")
    s.rig.create_mailbox(user, NEW_FOLDER)
    for i in range(NEW_MAIL):
        s.rig.append(user, e2e.message(subject=f"Trip plan {i}"), mailbox=NEW_FOLDER)
    logged = len(app.log_text())
    s.press(button())
    s.wait_for(contains=DISK_FULL, timeout=60, what="the sentence that the disk is full")
    e2e.wait_until(lambda: waits_for_room() >= 1, timeout=60, what="the Sync waiting for room")

    sync_from_palette()
    sync_from_palette()
    # Long enough for a second Sync to list the folders and meet the full disk too.
    time.sleep(15)
    s.screenshot("disk-full-one-sync.png")
    s.step("one Sync waits for room, however often Sync is asked", lambda: e2e.check(
        waits_for_room() == 1, f"{waits_for_room()} Syncs wait for room"))
    s.step("nothing of the new mail is stored on a full disk", lambda: e2e.check(stored() == 0, f"{stored()} stored"))

    (disk / "filler").unlink()
    e2e.wait_until(lambda: stored() >= NEW_MAIL, timeout=60,
                   what="the new mail stored once there is room, without another Sync")
    e2e.wait_until(lambda: not sync_running(), timeout=60, what="the Sync finished")
    s.step("the new mail is stored once", lambda: e2e.check(stored() == NEW_MAIL, f"{stored()} stored"))
    s.step("the Sync was not given up", lambda: e2e.check(
        s.find(contains="could not be synchronised") is None, "a Sync failure shown"))
    s.step("the program ran on all along", lambda: e2e.check(app.running(), "orvelle ended"))
    e2e.wait_until(lambda: s.find(contains=DISK_FULL) is None, timeout=30, what="the disk-full sentence gone")
    s.stop_app()


e2e.run(journey)
