#!/usr/bin/python3
"""A new message: a pasted list of two recipients becomes two chips, two files attached through the
file dialog, sent; fetched back from the server, both recipients, the sender's name and both files
byte for byte are there."""
import email
import email.policy
import os

import orvelle_e2e as e2e


def fetch_all(s, user):
    with s.rig.imap(user) as m:
        m.select("INBOX", readonly=True)
        typ, data = m.uid("FETCH", "1:*", "(BODY.PEEK[])")
        return [item[1] for item in data if isinstance(item, tuple)]


def journey(s):
    sender = s.rig.new_user()
    bob = s.rig.new_user(prefix="bob")
    s.seed_account(sender, display_name="Dana Journey")
    s.set_defaults(undoSendDelaySeconds=0)
    files = {}
    folder = s.home / "outgoing"
    folder.mkdir()
    for name, size in (("first.bin", 3051), ("second.pdf", 70001)):
        # A leading "%" is what content sniffing takes for a text file.
        data = b"%" + os.urandom(size - 1)
        (folder / name).write_bytes(data)
        files[name] = data

    s.start_app()
    s.key("ctrl+n")
    to = s.wait_for(role="text", name="To", what="the compose window's To field")
    s.focus(to)
    s.type_text(f"Ann <ann@x.example>, {bob.address}")
    s.key("Return")
    s.wait_for(role="label", name="Ann", what="the chip of the named recipient")
    s.wait_for(role="label", name=bob.address, what="the chip of the bare address")
    e2e.check(not s.text_of(to).strip(), "text left in the To field after both addresses became chips")

    s.focus(s.wait_for(role="text", name="Subject"))
    s.type_text("Two files")

    s.press(s.wait_for(role="push button", name="Attach"))
    dialog = s.wait_for(role="dialog", what="the file dialog")
    e2e.log(f"file dialog: {e2e.describe(dialog)}")
    # Qt's own dialog: the file name field takes a folder, then quoted names of that folder.
    s.type_text(str(folder) + "/")
    s.key("Return")
    e2e.wait_until(lambda: s.find(contains="second.pdf"), what="the dialog showing the folder")
    s.type_text('"first.bin" "second.pdf"')
    s.key("Return")
    s.wait_for(contains="first.bin", what="the first attachment in the compose window")
    s.wait_for(contains="second.pdf", what="the second attachment in the compose window")

    s.press(s.wait_for(role="push button", name="Send"))
    got = e2e.wait_until(lambda: fetch_all(s, bob), timeout=90, what="the message in the recipient's INBOX")
    msg = email.message_from_bytes(got[0], policy=email.policy.default)
    e2e.log(f"From: {msg['From']} To: {msg['To']}")
    e2e.check(msg["From"].addresses[0].display_name == "Dana Journey", f"From without the name: {msg['From']}")
    to_addresses = {(a.display_name, a.addr_spec.lower()) for a in msg["To"].addresses}
    e2e.check(to_addresses == {("Ann", "ann@x.example"), ("", bob.address.lower())}, f"To: {msg['To']}")
    parts = {part.get_filename(): part for part in msg.iter_attachments()}
    attached = {name: part.get_payload(decode=True) for name, part in parts.items()}
    e2e.check(set(attached) == set(files), f"attachments {sorted(attached)}")
    e2e.check(parts["first.bin"].get_content_type() == "application/octet-stream",
              f"first.bin sent as {parts['first.bin'].get_content_type()}")
    for name, data in files.items():
        e2e.check(attached[name] == data, f"{name} differs after the round trip")
    envelope = [env for env, _ in s.rig.sent_messages(sender=sender.address)]
    e2e.check(len(envelope) == 1, f"{len(envelope)} messages sent")
    rcpts = [r.lower() for r in envelope[0]["rcpt_tos"]]
    e2e.check(sorted(rcpts) == sorted(["ann@x.example", bob.address.lower()]), f"RCPT TO {rcpts}")


e2e.run(journey)
