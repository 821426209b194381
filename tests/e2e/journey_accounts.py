#!/usr/bin/python3
"""Accounts after the first one: Settings → Accounts lists the account there is, and a second one
is added through the provider picker and the form, renamed and deleted, all in the running program."""
import subprocess

import orvelle_e2e as e2e


def visible_windows(s):
    res = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(s.app.pid)], env=s.env,
                         capture_output=True, text=True, timeout=10)
    return res.stdout.split()


def account_form(s):
    return s.wait_for(role="dialog", what="the account form",
                      predicate=lambda d: s.find(root=d, role="push button", name="Test connection") is not None)


def journey(s):
    first = s.rig.new_user()
    second = s.rig.new_user()
    s.rig.append(first, e2e.message(subject="Welcome aboard", sender="Ines Ferreira <ines@example.org>"))
    s.seed_account(first, display_name="First")
    s.start_app()
    s.wait_for(contains="Welcome aboard", timeout=60, what="the first account's mail")

    # The toolbar's Accounts opens the settings window on its accounts tab: the account is listed.
    s.press(s.wait_for(role="push button", name="Accounts", what="the toolbar's Accounts button"))
    s.wait_for(role="label", name=first.address, what="the first account's card")
    e2e.check(not s.find(contains="AccountSettingsTab"), "the accounts tab is a stand-in")

    # A second account: picker, custom servers, the form.
    s.press(s.wait_for(role="push button", name="Add mail account", what="the tab's add button"))
    s.press(s.wait_for(name="Other (custom servers)", what="the custom provider"))
    form = account_form(s)

    def field(name, index=0, role="text"):
        return s.form_field(form, name, index, role)

    s.set_field(field("Email address"), second.address)
    s.set_field(field("Display name"), "Second")
    s.set_field(field("Password", role="password text"), second.password)
    s.set_field(field("Server", 0), s.rig.host)
    s.set_field(field("Port", 0), str(s.rig.imap_tls_port))
    s.set_field(field("Server", 1), s.rig.smtp_host)
    s.set_field(field("Port", 1), str(s.rig.smtp_tls_port))
    s.press(s.wait_for(root=form, role="push button", name="Add", what="the form's Add button"))
    s.wait_for(role="label", name=second.address, timeout=60, what="the second account's card")
    e2e.wait_until(lambda: s.query("SELECT display_name FROM email_accounts WHERE email_address = ?",
                                   (second.address,)), what="the second account's row")

    # Rename it: the default account's card comes first, so the second card is the new account's.
    edits = s.find_all(role="push button", name="Edit")
    e2e.check(len(edits) == 2, f"{len(edits)} edit buttons for two accounts")
    s.press(edits[1])
    form = account_form(s)
    name_field = s.find(root=form, role="text", name="Display name")
    e2e.check(s.text_of(name_field) == "Second", f"the form shows {s.text_of(name_field)!r}")
    s.set_field(name_field, "Second renamed")
    s.press(s.wait_for(root=form, role="push button", name="Save", what="the form's Save button"))
    s.wait_for(role="label", name="Second renamed", timeout=30, what="the renamed card")
    e2e.wait_until(lambda: s.query("SELECT display_name FROM email_accounts WHERE email_address = ?",
                                   (second.address,)) == [{"display_name": "Second renamed"}],
                   what="the stored display name")

    # Delete it through its More menu and the confirmation.
    mores = s.find_all(role="push button", name="More actions")
    e2e.check(len(mores) == 2, f"{len(mores)} more-actions buttons for two accounts")
    before = visible_windows(s)
    s.click(mores[1])
    # The popup menu is not in the accessibility tree: once its window shows, its last item,
    # Delete, from the keyboard.
    e2e.wait_until(lambda: len(visible_windows(s)) > len(before), what="the More menu")
    s.key("Up", "Return")
    confirm = s.wait_for(role="push button", name="Delete", what="the confirmation's Delete",
                         predicate=lambda n: n.getRoleName() == "push button")
    s.press(confirm)
    s.wait_gone(role="label", name=second.address, timeout=30, what="the second card to go")
    e2e.wait_until(lambda: not s.query("SELECT id FROM email_accounts WHERE email_address = ?", (second.address,)),
                   what="the second account's row to go")
    e2e.check(s.find(role="label", name=first.address) is not None, "the first account's card went too")
    e2e.check(s.query("SELECT COUNT(*) AS n FROM email_accounts")[0]["n"] == 1, "not one account left")


e2e.run(journey)
