#!/usr/bin/python3
"""Add right after a failed connection test asks first, naming the stage that failed; No stores
nothing (no account row, no keyring item). The untrusted-certificate sentence says how to trust the
server's certificate."""
import subprocess

import orvelle_e2e as e2e

HOW_TO_TRUST = "update-ca-certificates"


def keyring_items(s):
    res = subprocess.run(["secret-tool", "search", "--all", "service", "com.pellor.email"], env=s.env,
                         capture_output=True, text=True, timeout=30)
    return [line for line in (res.stdout + res.stderr).splitlines() if line.startswith("attribute.account")]


def journey(s):
    user = s.rig.new_user()
    s.skip_onboarding()
    s.start_app()
    s.press(s.wait_for(role="push button", contains="Add Account", timeout=60, what="the sidebar's Add Account"))
    s.press(s.wait_for(role="push button", name="Add mail account", what="the accounts tab's add button"))
    s.press(s.wait_for(name="Other (custom servers)", what="the custom provider"))
    form = s.wait_for(role="dialog", what="the account form",
                      predicate=lambda d: s.find(root=d, role="push button", name="Test connection") is not None)

    def field(name, index=0, role="text"):
        return s.form_field(form, name, index, role)

    s.set_field(field("Email address"), user.address)
    s.set_field(field("Password", role="password text"), user.password)
    s.set_field(field("Server", 0), s.rig.host)
    s.set_field(field("Port", 0), s.rig.env["ORVELLE_RIG_UNTRUSTED_IMAP_PORT"])
    s.set_field(field("Server", 1), s.rig.smtp_host)
    s.set_field(field("Port", 1), str(s.rig.smtp_tls_port))
    s.press(s.wait_for(root=form, role="push button", name="Test connection", what="the test button"))
    line = e2e.wait_until(lambda: next((t for t in s.texts(root=form) if "certificate is not trusted" in t), None),
                          timeout=60, what="the untrusted-certificate sentence")
    e2e.log(f"the stage says: {line}")

    def says_how_to_trust():
        e2e.check(HOW_TO_TRUST in line and "/usr/local/share/ca-certificates" in line,
                  f"the sentence gives no way to trust the certificate: {line!r}")

    def asks_and_stores_nothing():
        s.press(s.wait_for(root=form, role="push button", name="Add", what="the form's Add button"))
        s.wait_for(role="push button", name="Add anyway", what="the question before adding")
        node = e2e.wait_until(lambda: s.shown_text("Add the account anyway"), what="the question's text")
        text = s.text_of(node)
        e2e.log(f"the question: {text}")
        e2e.check("IMAP" in text and "not trusted" in text, f"the question does not say which stage failed: {text!r}")
        question = e2e.wait_until(lambda: next((n for n in s.find_all(role="push button", name="Cancel")
                                                if n.parent is not None
                                                and s.find(root=n.parent, role="push button",
                                                           name="Add anyway") is not None), None),
                                  what="the question's Cancel")
        s.press(question)
        s.wait_gone(role="push button", name="Add anyway", what="the question to close")
        e2e.check(s.find(role="push button", name="Test connection") is not None, "the form closed on No")
        rows = s.query("SELECT COUNT(*) AS n FROM email_accounts")
        e2e.check(rows[0]["n"] == 0, f"the account was stored after No: {rows}")
        items = keyring_items(s)
        e2e.check(not items, f"a keyring item was stored after No: {items}")

    s.step("the untrusted-certificate sentence says how to trust the certificate", says_how_to_trust)
    s.step("Add after the failed test asks first, and No stores nothing", asks_and_stores_nothing)


e2e.run(journey)
