#!/usr/bin/python3
"""A message with two attached files, sent, and the program killed with SIGKILL three times: once
while the server holds its recipient, before DATA (it never accepted it), once right after the
server accepted it, and once after the server accepted it but before its answer reached the
program. After each restart the first comes back as a draft with both files, the second is in Sent
and no longer a draft; the server has the second once and the first not at all. The third, which
the program cannot know the fate of, comes back as a draft with both files and the window says it
may already have been sent (the server has it once). A fourth, killed the same way, is found at
the next start in the server's Sent folder, where the server filed it: it is in Sent, no draft, and
nothing is said. So is a fifth, which the server filed in a folder named Sent in another language
and marked as nothing special."""
import os
import signal
import uuid
from pathlib import Path

import orvelle_e2e as e2e


def attach(s, folder):
    s.press(s.wait_for(role="push button", name="Attach"))
    s.wait_for(role="dialog", what="the file dialog")
    s.type_text(str(folder) + "/")
    s.key("Return")
    e2e.wait_until(lambda: s.find(contains="second.pdf"), what="the dialog showing the folder")
    s.type_text('"first.bin" "second.pdf"')
    s.key("Return")
    s.wait_for(contains="first.bin", what="the first attachment in the compose window")
    s.wait_for(contains="second.pdf", what="the second attachment in the compose window")


def compose_and_send(s, folder, to, subject, by_button=False):
    if by_button:
        # After a dialog the keyboard may not be on the main window yet.
        s.press(s.wait_for(role="push button", name="New Message"))
    else:
        s.key("ctrl+n")
    s.focus(s.wait_for(role="text", name="To", what="the compose window's To field"))
    s.type_text(to)
    s.key("Return")
    s.focus(s.wait_for(role="text", name="Subject"))
    s.type_text(subject)
    attach(s, folder)
    s.press(s.wait_for(role="push button", name="Send"))


def kill(s):
    app = s.app
    app.proc.send_signal(signal.SIGKILL)
    app.proc.wait(30)


def rows(s, subject):
    # One read transaction: a settle landing between two reads would show the draft and its Sent copy.
    with s.db() as con:
        con.execute("BEGIN")
        drafts = [dict(r) for r in con.execute(
            "SELECT m.id, (SELECT COUNT(*) FROM email_attachments a WHERE a.message_id = m.id) AS files "
            "FROM email_messages m WHERE m.subject = ? AND m.is_draft = 1", (subject,))]
        sent = [dict(r) for r in con.execute(
            "SELECT m.id FROM email_messages m JOIN email_folders f ON f.id = m.folder_id "
            "WHERE f.path = '__LocalSent__' AND m.subject = ?", (subject,))]
    return drafts, sent


def spooled(s, subject):
    return sum(1 for f in s.rig.spool.glob("*.eml") if subject.encode() in f.read_bytes())


def journey(s):
    sender = s.rig.new_user()
    s.seed_account(sender, display_name="Kim Journey")
    s.set_defaults(undoSendDelaySeconds=0)
    folder = s.home / "outgoing"
    folder.mkdir()
    for name, size in (("first.bin", 600001), ("second.pdf", 30001)):
        (folder / name).write_bytes(b"%" + os.urandom(size - 1))
    tag = uuid.uuid4().hex[:8]
    holds = Path(s.rig.dir, "smtp-holds")
    # A Sent folder as some servers name it, without a special-use mark.
    localized_sent = "Gesendet"
    s.rig.create_mailbox(sender, localized_sent)

    # 1. Killed while the server holds the recipient: never accepted.
    held_to = f"hold-rcpt-{tag}@x.example"
    held_subject = f"Held {tag}"
    s.start_app()
    compose_and_send(s, folder, held_to, held_subject)
    held = holds / f"rcpt-{held_to}.held"
    e2e.wait_until(held.exists, timeout=90, what="the server holding the message's recipient")
    kill(s)
    e2e.wait_until(lambda: not held.exists(), timeout=60, what="the server dropping the held message")

    s.start_app()

    def held_settled():
        drafts, sent = rows(s, held_subject)
        return (drafts, sent) if drafts and drafts[0]["files"] == 2 else None
    drafts, sent = e2e.wait_until(held_settled, timeout=60, what="the unsent message back as a draft with both files")
    s.step("the unsent message is a draft, not in Sent", lambda: e2e.check(len(drafts) == 1 and not sent,
                                                                           f"drafts {drafts}, sent {sent}"))
    s.step("the server never got the unsent message", lambda: e2e.check(spooled(s, held_subject) == 0,
                                                                         "the held message was spooled"))
    copies = s.query("SELECT a.local_path FROM email_attachments a WHERE a.message_id = ?", (drafts[0]["id"],))
    s.step("the message surely not sent is not reported as maybe sent",
           lambda: e2e.check(s.find(contains="may already have been sent") is None, "a maybe-sent warning"))
    s.step("the draft's attachment copies are there",
           lambda: e2e.check(all(Path(c["local_path"]).exists() for c in copies), f"copies {copies}"))

    # 2. Killed right after the server accepted: sent once, never a draft again.
    accepted_to = f"after-{tag}@x.example"
    accepted_subject = f"Accepted {tag}"
    compose_and_send(s, folder, accepted_to, accepted_subject)
    e2e.wait_until(lambda: "服务器已接受邮件，已记录" in s.app.log_text(), timeout=90,
                   what="the acceptance recorded")
    kill(s)
    s.start_app()

    def accepted_settled():
        drafts, sent = rows(s, accepted_subject)
        return (drafts, sent) if sent else None
    drafts, sent = e2e.wait_until(accepted_settled, timeout=60, what="the accepted message in Sent")
    s.step("the accepted message is in Sent once and no draft", lambda: e2e.check(
        len(sent) == 1 and not drafts, f"drafts {drafts}, sent {sent}"))
    s.step("the server got the accepted message once", lambda: e2e.check(spooled(s, accepted_subject) == 1,
                                                                          "spooled other than once"))

    # 3. Killed after the server accepted, before its answer arrived.
    unanswered_to = f"hold-reply-{tag}@x.example"
    unanswered_subject = f"Unanswered {tag}"
    compose_and_send(s, folder, unanswered_to, unanswered_subject)
    held = holds / f"reply-{unanswered_to}.held"
    e2e.wait_until(held.exists, timeout=90, what="the server holding its answer to the message")
    kill(s)
    e2e.wait_until(lambda: not held.exists(), timeout=60, what="the server noticing the client gone")
    s.start_app()
    alert = s.wait_for(contains="may already have been sent", timeout=60,
                       what="the window saying the message may already have been sent")
    s.step("the warning names the message", lambda: e2e.check(
        unanswered_subject in (alert.name or ""), f"the warning does not name the subject: {alert.name!r}"))
    s.screenshot("maybe-sent.png")

    def unanswered_settled():
        drafts, sent = rows(s, unanswered_subject)
        return (drafts, sent) if drafts and drafts[0]["files"] == 2 else None
    drafts, sent = e2e.wait_until(unanswered_settled, timeout=60, what="the draft kept with both files")
    s.step("the message is kept as a draft with both files, not in Sent",
           lambda: e2e.check(len(drafts) == 1 and not sent, f"drafts {drafts}, sent {sent}"))
    s.step("the server has the message once", lambda: e2e.check(spooled(s, unanswered_subject) == 1,
                                                                 "spooled other than once"))
    s.press(s.wait_for(role="push button", name="OK", what="the warning's button"))
    e2e.wait_until(lambda: s.find(contains="may already have been sent") is None, what="the warning closed")

    # 4. Killed the same way, and the server filed what it accepted in its Sent folder (as many
    # servers do): the next start finds it there, so it is in Sent, no draft and no warning.
    filed_to = f"hold-reply-filed-{tag}@x.example"
    filed_subject = f"Filed {tag}"
    compose_and_send(s, folder, filed_to, filed_subject, by_button=True)
    held = holds / f"reply-{filed_to}.held"
    e2e.wait_until(held.exists, timeout=90, what="the server holding its answer to the message")
    kill(s)
    e2e.wait_until(lambda: not held.exists(), timeout=60, what="the server noticing the client gone")
    copies = [f.read_bytes() for f in s.rig.spool.glob("*.eml") if filed_subject.encode() in f.read_bytes()]
    s.step("the server got the message once", lambda: e2e.check(len(copies) == 1, f"{len(copies)} spooled"))
    s.rig.append(sender, copies[0], mailbox="Sent")
    s.start_app()

    def filed_settled():
        drafts, sent = rows(s, filed_subject)
        return (drafts, sent) if sent else None
    drafts, sent = e2e.wait_until(filed_settled, timeout=60, what="the message found on the server, in Sent")
    s.step("the message found on the server is in Sent once and no draft",
           lambda: e2e.check(len(sent) == 1 and not drafts, f"drafts {drafts}, sent {sent}"))
    e2e.wait_until(lambda: "中断的发送已在服务器的已发送文件夹中找到" in s.app.log_text(), timeout=30,
                   what="the look-up on the server done")
    s.step("the message found on the server is not reported as maybe sent",
           lambda: e2e.check(s.find(contains="may already have been sent") is None, "a maybe-sent warning"))

    # 5. The same, filed in the Sent folder of another language's name.
    other_to = f"hold-reply-other-{tag}@x.example"
    other_subject = f"Filed elsewhere {tag}"
    compose_and_send(s, folder, other_to, other_subject, by_button=True)
    held = holds / f"reply-{other_to}.held"
    e2e.wait_until(held.exists, timeout=90, what="the server holding its answer to the message")
    kill(s)
    e2e.wait_until(lambda: not held.exists(), timeout=60, what="the server noticing the client gone")
    copies = [f.read_bytes() for f in s.rig.spool.glob("*.eml") if other_subject.encode() in f.read_bytes()]
    s.step("the server got the message once", lambda: e2e.check(len(copies) == 1, f"{len(copies)} spooled"))
    s.rig.append(sender, copies[0], mailbox=localized_sent)
    s.start_app()

    def other_settled():
        drafts, sent = rows(s, other_subject)
        return (drafts, sent) if sent else None
    drafts, sent = e2e.wait_until(other_settled, timeout=60,
                                  what="the message found in the server's Sent folder of another name, in Sent")
    s.step("the message found there is in Sent once and no draft",
           lambda: e2e.check(len(sent) == 1 and not drafts, f"drafts {drafts}, sent {sent}"))
    e2e.wait_until(lambda: "中断的发送已在服务器的已发送文件夹中找到" in s.app.log_text(), timeout=30,
                   what="the look-up on the server done")
    s.step("the message found there is not reported as maybe sent",
           lambda: e2e.check(s.find(contains="may already have been sent") is None, "a maybe-sent warning"))
    s.stop_app()


e2e.run(journey)
