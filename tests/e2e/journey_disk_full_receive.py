#!/usr/bin/python3
"""The disk under the mail database fills up while the first receive of a large folder runs (the
profile's mail folder is a small tmpfs in the program's own mount namespace). The window says the
disk is full, in the interface language; once space is freed the folder is received to its end
without a restart and the sentence goes. Then the disk fills before new mail arrives, so that the
receive it starts cannot save even its first page: the same sentence shows, and once space is freed
the new mail is stored without a restart or a further receive."""
import time

import orvelle_e2e as e2e
from disk_full_rig import DISK_FULL, count, fill, require_private_mounts, start_on_tmpfs

MESSAGES = 4000
NEW_MAIL = 60


def journey(s):
    require_private_mounts()
    user = s.rig.new_user()
    s.rig.generate(user, MESSAGES)
    s.seed_account(user, display_name="Dunes")
    app, folder, disk = start_on_tmpfs(s)

    def stored():
        return count(app, folder, "SELECT COUNT(*) FROM email_messages WHERE is_draft = 0")

    e2e.wait_until(lambda: "后台已同步" in app.log_text(), timeout=120, what="the rest of the folder being received")
    fill(disk / "filler")
    s.wait_for(contains=DISK_FULL, timeout=60, what="the sentence that the disk is full")
    s.screenshot("disk-full.png")
    held = stored()
    s.step("the folder is not complete while the disk is full",
           lambda: e2e.check(held < MESSAGES, f"all {held} stored on a full disk"))

    (disk / "filler").unlink()
    e2e.wait_until(lambda: stored() >= MESSAGES, timeout=240,
                   what="the whole folder received once there is room, without a restart")
    s.step("the program ran on all along", lambda: e2e.check(app.running(), "orvelle ended"))
    s.step("the folder holds every message once", lambda: e2e.check(stored() == MESSAGES, f"{stored()} stored"))
    e2e.wait_until(lambda: s.find(contains=DISK_FULL) is None, timeout=30, what="the disk-full sentence gone")

    # New mail while the disk is already full: the receive it starts fails at its first page.
    logged = len(app.log_text())
    fill(disk / "filler")
    with s.rig.imap(user) as m:
        for i in range(NEW_MAIL):
            typ, resp = m.append("INBOX", None, None, e2e.message(subject=f"Arrived on a full disk {i}"))
            e2e.check(typ == "OK", f"APPEND refused: {resp}")
    s.wait_for(contains=DISK_FULL, timeout=120, what="the sentence that the disk is full, for the new mail")
    e2e.wait_until(lambda: "磁盘已满" in app.log_text()[logged:] or "后台收件失败" in app.log_text()[logged:],
                   timeout=120, what="the receive of the new mail meeting the full disk")
    s.screenshot("disk-full-new-mail.png")
    # Past the receive service's cooldown, so that a push merged into a later receive has met the
    # full disk too: what stores the mail once there is room is a receive already waiting.
    time.sleep(65)
    s.step("nothing of the new mail is stored on a full disk",
           lambda: e2e.check(stored() == MESSAGES, f"{stored()} stored"))
    (disk / "filler").unlink()
    e2e.wait_until(lambda: stored() >= MESSAGES + NEW_MAIL, timeout=30,
                   what="the new mail stored once there is room, without a restart or another receive")
    s.step("the new mail is stored once", lambda: e2e.check(stored() == MESSAGES + NEW_MAIL, f"{stored()} stored"))
    e2e.wait_until(lambda: s.find(contains=DISK_FULL) is None, timeout=30, what="the disk-full sentence gone again")
    s.stop_app()


e2e.run(journey)
