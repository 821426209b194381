#!/usr/bin/python3
"""A second account added while the disk under the mail database is full (the profile's mail
folder is a small tmpfs in the program's own mount namespace). The window says the disk is full,
in the interface language, in the account form, whose Add waits, and no failure dialog shows;
once space is freed the same Add goes on by itself and the new account's folders and mail appear,
without a restart or another action, and the sentence goes."""
import orvelle_e2e as e2e
from disk_full_rig import DISK_FULL, count, fill, require_private_mounts, start_on_tmpfs

FOLDER = "Receipts"
INBOX_MAIL = 6
FOLDER_MAIL = 4


def journey(s):
    require_private_mounts()
    first = s.rig.new_user()
    second = s.rig.new_user()
    s.rig.append(first, e2e.message(subject="Welcome aboard"))
    s.rig.create_mailbox(second, FOLDER)
    for i in range(INBOX_MAIL):
        s.rig.append(second, e2e.message(subject=f"Harbour report {i}"))
    for i in range(FOLDER_MAIL):
        s.rig.append(second, e2e.message(subject=f"Ferry receipt {i}"), mailbox=FOLDER)
    s.seed_account(first, display_name="First")
    app, folder, disk = start_on_tmpfs(s)
    s.wait_for(contains="Welcome aboard", timeout=90, what="the first account's inbox listed")

    def folders_stored():
        return count(app, folder, "SELECT COUNT(*) FROM email_folders f JOIN email_accounts a ON a.id = f.account_id "
                     "WHERE a.email_address = ? AND f.path IN ('INBOX', ?)", (second.address, FOLDER))

    def mail_stored():
        return count(app, folder, "SELECT COUNT(*) FROM email_messages m JOIN email_accounts a ON a.id = m.account_id "
                     "WHERE a.email_address = ? AND m.subject LIKE 'Harbour report %'", (second.address,))

    # The account form, through the toolbar's Accounts, the tab's add button and custom servers.
    s.press(s.wait_for(role="push button", name="Accounts", what="the toolbar's Accounts button"))
    s.press(s.wait_for(role="push button", name="Add mail account", what="the tab's add button"))
    s.press(s.wait_for(name="Other (custom servers)", what="the custom provider"))
    form = s.wait_for(role="dialog", what="the account form",
                      predicate=lambda d: s.find(root=d, role="push button", name="Test connection") is not None)

    def field(name, index=0, role="text"):
        return s.form_field(form, name, index, role)

    s.set_field(field("Email address"), second.address)
    s.set_field(field("Display name"), "Second")
    s.set_field(field("Password", role="password text"), second.password)
    s.set_field(field("Server", 0), s.rig.host)
    s.set_field(field("Port", 0), str(s.rig.imap_tls_port))
    s.set_field(field("Server", 1), s.rig.smtp_host)
    s.set_field(field("Port", 1), str(s.rig.smtp_tls_port))

    fill(disk / "filler")
    logged = len(app.log_text())
    s.press(s.wait_for(root=form, role="push button", name="Add", what="the form's Add button"))
    # Even the account's row finds no room: the form waits, saying why, with no failure dialog.
    s.wait_for(root=form, contains=DISK_FULL, timeout=60, what="the form saying that the disk is full")
    e2e.wait_until(lambda: "磁盘已满" in app.log_text()[logged:], timeout=60, what="the add meeting the full disk")
    s.screenshot("disk-full-new-account.png")
    s.step("no failure dialog on a full disk", lambda: e2e.check(
        s.find(contains="database or disk is full") is None, "a failure dialog shown"))
    s.step("nothing stored on a full disk", lambda: e2e.check(
        count(app, folder, "SELECT COUNT(*) FROM email_accounts WHERE email_address = ?", (second.address,)) == 0,
        "the account stored on a full disk"))

    # Once there is room the same Add goes on by itself: the account, its folders and its mail.
    (disk / "filler").unlink()
    s.wait_for(role="label", name=second.address, timeout=60, what="the second account's card, the form closed")
    s.press(s.wait_for(role="push button", name="Done", what="the settings' Done button"))
    e2e.wait_until(lambda: folders_stored() == 2, timeout=60,
                   what="the new account's folders stored once there is room, without a restart or another action")
    s.click(s.wait_for(role="table cell", name="Second", timeout=30, what="the second account in the sidebar"))
    s.wait_for(role="table cell", name=FOLDER, timeout=30, what="the new account's custom folder in the sidebar")
    # The new account's All Messages comes after the first account's.
    everything = s.find_all(role="table cell", predicate=lambda n: n.name.startswith("All Messages"))
    e2e.check(len(everything) == 2, f"{len(everything)} All Messages rows in the sidebar for two accounts")
    s.click(everything[-1])
    s.wait_for(contains="Harbour report", timeout=90, what="the new account's mail listed")
    s.screenshot("disk-full-new-account-mail.png")
    s.step("the program ran on all along", lambda: e2e.check(app.running(), "orvelle ended"))
    s.step("no failure dialog once there is room", lambda: e2e.check(
        s.find(contains="could not be") is None and s.find(contains="database or disk is full") is None,
        "a failure dialog shown"))
    e2e.wait_until(lambda: mail_stored() == INBOX_MAIL, timeout=60, what="the new account's inbox stored once")
    e2e.wait_until(lambda: s.find(contains=DISK_FULL) is None, timeout=30, what="the disk-full sentence gone")
    s.stop_app()


e2e.run(journey)
