#!/usr/bin/python3
"""A send that fails because the outgoing server is down, in an English session: the pop-up says in
English what failed and what to do, names the server, and keeps the message in the compose window;
no Chinese text reaches the pop-up."""
import re
import socket

import orvelle_e2e as e2e

CJK = re.compile(r"[\u3000-\u303f\u3400-\u9fff\uff00-\uffef\u3040-\u30ff\uac00-\ud7af]")


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def journey(s):
    sender = s.rig.new_user()
    account = s.seed_account(sender, display_name="Dana Journey", smtp="none")
    port = closed_port()
    with s.db() as con:
        con.execute("UPDATE email_accounts SET smtp_host = '127.0.0.1', smtp_port = ? WHERE id = ?", (port, account))
    s.set_defaults(undoSendDelaySeconds=0)

    s.start_app()
    s.key("ctrl+n")
    to = s.wait_for(role="text", name="To", what="the compose window's To field")
    s.focus(to)
    s.type_text("ann@x.example")
    s.key("Return")
    s.wait_for(role="label", name="ann@x.example", what="the recipient's chip")
    s.focus(s.wait_for(role="text", name="Subject"))
    s.type_text("Down server")
    s.press(s.wait_for(role="push button", name="Send Now"))

    alert = s.wait_for(contains="The message could not be sent", timeout=90, what="the send failure's pop-up")
    shown = alert.name
    for text in s.texts():
        if "could not be sent" in text:
            shown = text
    e2e.log(f"pop-up: {shown}")
    e2e.check(not CJK.search(shown), f"CJK text in the send failure: {shown}")
    e2e.check(f"127.0.0.1:{port}" in shown, f"the outgoing server is not named: {shown}")
    e2e.check("Check the network connection" in shown, f"no hint of what to do: {shown}")
    e2e.check(not s.rig.sent_messages(sender=sender.address), "a message reached the spool")
    s.wait_for(role="text", name="Subject", what="the compose window still open")


e2e.run(journey)
