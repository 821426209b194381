#!/usr/bin/python3
"""The first start from a fresh HOME: onboarding adds a rig account through the account manager,
the provider picker and the form; afterwards the window lists its INBOX and Settings → Accounts
lists the account."""
import orvelle_e2e as e2e


def dialog_with(s, button, what):
    return s.wait_for(role="dialog", what=what,
                      predicate=lambda d: s.find(root=d, role="push button", name=button) is not None)


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="First light", sender="Ines Ferreira <ines@example.org>"))
    s.start_app()

    # Welcome, the AI step, the mail step.
    s.press(s.wait_for(role="push button", name="Next", what="the onboarding's Next"))
    s.wait_for(name="Set up an AI service", what="the AI step")
    s.press(s.wait_for(role="push button", name="Next", what="the AI step's Next"))
    s.wait_for(name="No mail account yet", what="the mail step without an account")
    s.press(s.wait_for(role="push button", name="Add", what="the mail step's Add"))

    # The account manager: empty, its add button, the custom provider, the form.
    manager = dialog_with(s, "Add account", "the account manager")
    s.press(s.find(root=manager, role="push button", name="Add account"))
    s.press(s.wait_for(name="Other (custom servers)", what="the custom provider"))
    form = dialog_with(s, "Test connection", "the account form")

    def field(name, index=0, role="text"):
        return s.form_field(form, name, index, role)

    s.set_field(field("Email address"), user.address)
    s.set_field(field("Display name"), "Onboarded")
    s.set_field(field("Password", role="password text"), user.password)
    s.set_field(field("Server", 0), s.rig.host)
    s.set_field(field("Port", 0), str(s.rig.imap_tls_port))
    s.set_field(field("Server", 1), s.rig.smtp_host)
    s.set_field(field("Port", 1), str(s.rig.smtp_tls_port))
    s.press(s.wait_for(root=form, role="push button", name="Add", what="the form's Add button"))
    s.wait_for(role="label", name=user.address, timeout=60, what="the account's row in the manager")
    e2e.wait_until(lambda: s.query("SELECT display_name FROM email_accounts WHERE email_address = ?",
                                   (user.address,)) == [{"display_name": "Onboarded"}],
                   what="the stored account")

    # Done in the manager, then the onboarding's own Done.
    manager = dialog_with(s, "Done", "the account manager after the add")
    s.press(s.find(root=manager, role="push button", name="Done"))
    # The manager's Done may end onboarding by itself; where the mail step is still shown, its Done does.
    try:
        s.wait_for(name="A mail account is set up", timeout=5, what="the mail step with the account")
        s.press(s.wait_for(role="push button", name="Done", what="the onboarding's Done"))
    except e2e.JourneyError:
        pass

    # The window lists the INBOX's mail.
    s.wait_for(role="list item", contains="First light", timeout=90, what="the INBOX's message in the list")
    e2e.check(s.defaults().get("hasCompletedOnboarding") is True, "onboarding not marked done")

    # Settings → Accounts lists the account.
    s.press(s.wait_for(role="push button", name="Accounts", what="the toolbar's Accounts button"))
    s.wait_for(role="label", name=user.address, what="the account's card in Settings → Accounts")


e2e.run(journey)
