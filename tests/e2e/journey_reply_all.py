#!/usr/bin/python3
"""Reply to all of a message with To and Cc: the Cc row is shown, no mailbox twice (letter case and
display names aside), not the own address; what goes out carries the account's display name."""
import email
import email.policy

import orvelle_e2e as e2e

REPLY_ALL_NAMES = ("Reply All", "Reply to All", "Reply to all recipients", "回复全部收件人", "全部回复")


def journey(s):
    me = s.rig.new_user()
    s.rig.append(me, e2e.message(
        subject="Quarterly plan", sender="Sam <sam@x.example>",
        to=f"DAVE@example.net, {me.address.upper()}",
        extra_headers=[("Cc", f"Dave <dave@example.net>, Carol <carol@x.example>, Me <{me.address}>")]))
    s.seed_account(me, display_name="Dana Journey")
    s.set_defaults(undoSendDelaySeconds=0)
    s.start_app()
    row = s.wait_for(contains="Quarterly plan", timeout=60, what="the message in the list")
    s.click(row)
    button = s.wait_for(role="push button", predicate=lambda n: (n.name or "") in REPLY_ALL_NAMES,
                        what="the reply-all button")
    s.press(button)
    cc = s.wait_for(role="text", name="Cc", what="the Cc row of the reply")
    e2e.check(cc is not None, "the Cc row is hidden")
    everything = {n.name.lower() for n in s.find_all(role="label", contains="@")}
    everything |= {n.name.lower() for n in s.find_all(role="label") if n.name in ("Sam", "Dave", "Carol", "Me")}
    e2e.log(f"chips: {sorted(everything)}")
    e2e.check("me" not in everything and me.address.lower() not in everything, "the own address is a recipient")

    s.press(s.wait_for(role="push button", name="Send"))
    sent = e2e.wait_until(lambda: s.rig.sent_messages(sender=me.address), timeout=90, what="the reply at the server")
    envelope, raw = sent[0]
    rcpts = [r.lower() for r in envelope["rcpt_tos"]]
    e2e.log(f"RCPT TO {rcpts}")
    e2e.check(sorted(rcpts) == ["carol@x.example", "dave@example.net", "sam@x.example"], f"RCPT TO {rcpts}")
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    e2e.check(msg["From"].addresses[0].display_name == "Dana Journey", f"From: {msg['From']}")
    e2e.check(msg["In-Reply-To"], "no In-Reply-To")
    headers = [a.addr_spec.lower() for h in ("To", "Cc") if msg[h] for a in msg[h].addresses]
    e2e.check(len(headers) == len(set(headers)) == 3, f"To/Cc: {headers}")


e2e.run(journey)
