#!/usr/bin/python3
"""The account form's connection test says what failed: a wrong password, a closed port and an
untrusted certificate each give their own sentence, and a cancelled form stores nothing."""
import socket

import orvelle_e2e as e2e

# (English, Chinese): the interface may be in either language.
REFUSED_LOGIN = ("The server refused the user name or password", "服务器拒绝了用户名或密码")
NOTHING_LISTENING = ("Nothing is listening at 127.0.0.1:{port}", "127.0.0.1:{port} 上没有服务在监听")
UNTRUSTED = ("The server's certificate is not trusted", "服务器的证书不受信任")


def closed_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def journey(s):
    user = s.rig.new_user()
    s.skip_onboarding()
    s.start_app()

    # No account yet: the sidebar's button opens the accounts tab, whose button opens the picker.
    s.press(s.wait_for(role="push button", contains="Add Account", timeout=60, what="the sidebar's Add Account"))
    s.press(s.wait_for(role="push button", name="Add mail account", what="the accounts tab's add button"))
    s.press(s.wait_for(name="Other (custom servers)", what="the custom provider"))
    form = s.wait_for(role="dialog", what="the account form",
                      predicate=lambda d: s.find(root=d, role="push button", name="Test connection") is not None)

    def field(name, index=0, role="text"):
        return s.form_field(form, name, index, role)

    # A custom account starts without a provider's servers.
    e2e.check(s.text_of(field("Server", 0)) == "", "the IMAP host is prefilled")
    e2e.check(s.text_of(field("Server", 1)) == "", "the SMTP host is prefilled")

    s.set_field(field("Email address"), user.address)
    s.set_field(field("Server", 0), s.rig.host)
    s.set_field(field("Server", 1), s.rig.smtp_host)
    s.set_field(field("Port", 1), str(s.rig.smtp_tls_port))

    cases = [
        ("wrong password", "not-the-password", s.rig.imap_tls_port, REFUSED_LOGIN),
        ("closed port", user.password, closed_port(), NOTHING_LISTENING),
        ("untrusted certificate", user.password, int(s.rig.env["ORVELLE_RIG_UNTRUSTED_IMAP_PORT"]), UNTRUSTED),
    ]
    for what, password, imap_port, sentence in cases:
        s.set_field(field("Password", role="password text"), password)
        s.set_field(field("Port", 0), str(imap_port))
        s.press(s.wait_for(root=form, role="push button", name="Test connection", what="the test button"))
        expected = [t.format(port=imap_port) for t in sentence]

        def shown():
            return next((t for t in s.texts(root=form) if any(x in t for x in expected)), None)

        line = e2e.wait_until(shown, timeout=60, what=f"the sentence for {what}")
        e2e.log(f"{what}: {line}")
        e2e.check(not any(code in line for code in (": 28", ": 17", ": 6", ": 43")), f"a library code in {line!r}")

    s.press(s.wait_for(root=form, role="push button", name="Cancel", what="the form's cancel button"))
    s.wait_gone(role="push button", name="Test connection", what="the form to close")
    rows = s.query("SELECT COUNT(*) AS n FROM email_accounts")
    e2e.check(rows[0]["n"] == 0, f"a tested account was stored: {rows}")


e2e.run(journey)
