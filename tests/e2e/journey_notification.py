#!/usr/bin/python3
"""A new-mail notification on the desktop's notification server: its Reply opens a reply to that
message, and clicking the notification opens the message."""
import orvelle_e2e as e2e

SUBJECT = "Ferry timetable changed"


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Harbour news", sender="Ines Ferreira <ines@example.org>"))
    s.seed_account(user, display_name="Journey")
    server = s.start_notification_server(capabilities="body actions")
    s.start_app()
    s.wait_for(contains="Harbour news", timeout=60, what="the seeded message in the list")

    # New mail arrives while the program runs: one notification for it.
    s.rig.append(user, e2e.message(subject=SUBJECT, sender="Tomas Berg <tomas@example.org>"))

    def notified():
        calls = server.calls()
        hits = [i for i, line in enumerate(calls) if SUBJECT in line]
        return hits[-1] + 1 if hits else None  # the server numbers notifications from 1

    notification = e2e.wait_until(notified, timeout=120, what="the new-mail notification")
    line = server.calls()[notification - 1]
    e2e.check("REPLY" in line, f"the notification offers no Reply: {line}")
    # A server sends "default" for a click on the notification only when the list offers it.
    e2e.check('"default"' in line, f"the notification offers no default action: {line}")
    rows = e2e.wait_until(lambda: s.query("SELECT id, is_read FROM email_messages WHERE subject = ?", (SUBJECT,)),
                          what="the new message's row")
    message_id = rows[0]["id"]

    # Reply: a compose window answering that message.
    server.emit("ActionInvoked", "us", notification, "REPLY")

    def reply_subject():
        for node in s.find_all(role="text"):
            value = s.text_of(node)
            if SUBJECT in value and value != SUBJECT:
                return value
        return None

    subject = e2e.wait_until(reply_subject, timeout=30, what="a reply to the notified message")
    e2e.log(f"reply subject: {subject}")

    # The notification itself: the message is opened (and so marked read).
    server.emit("ActionInvoked", "us", notification, "default")
    e2e.wait_until(lambda: s.query("SELECT is_read FROM email_messages WHERE id = ?", (message_id,))
                   == [{"is_read": 1}], timeout=30, what="the notified message to be opened")


e2e.run(journey)
