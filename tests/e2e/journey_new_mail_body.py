#!/usr/bin/python3
"""Mail that arrives while the program runs opens whole: a message picked up by the background
receive after start, and one announced by IDLE, each show their body (no endless spinner), and
the row the window opened is the stored row (one row per message, marked read by opening it)."""
import orvelle_e2e as e2e

LOADING = "Loading message body..."
IDLE_ENTERED = "进入 IDLE 状态"
IDLE_WOKEN = "退出 IDLE 状态"
STARTUP_RECEIVED = "startup 收取"


def opens_whole(s, subject, body):
    item = s.wait_for(role="list item", contains=subject, timeout=120, what=f"the row of {subject}")
    s.click(item)
    s.wait_for(role="label", name=subject, what=f"{subject} in the reader")
    e2e.wait_until(lambda: s.shown_text(body), timeout=30, what=f"the body of {subject} in the reader")
    e2e.wait_until(lambda: s.find(name=LOADING) is None, what="the body spinner to go away")
    rows = s.query("SELECT id FROM email_messages WHERE subject = ?", (subject,))
    e2e.check(len(rows) == 1, f"expected one stored row of {subject}, found {rows}")
    listed = s.find_all(role="list item", contains=subject)
    e2e.check(len(listed) == 1, f"{subject} is listed {len(listed)} times")
    # Opening marks read through the id the window holds: the stored row's.
    e2e.wait_until(lambda: s.query("SELECT is_read, is_body_loaded FROM email_messages WHERE id = ?",
                                   (rows[0]["id"],)) == [{"is_read": 1, "is_body_loaded": 1}],
                   what=f"the stored row of {subject} read with its body")


def polled(s, user):
    subject = "Survey after start"
    body = "The tide gauge was moved to the east pier on Monday."
    s.rig.append(user, e2e.message(subject=subject, sender="Tomas Berg <tomas@example.org>",
                                   body=f"Hello,\n\n{body}\n"))
    opens_whole(s, subject, body)


def pushed(s, user):
    e2e.wait_until(lambda: IDLE_ENTERED in s.app.log_text(), timeout=60, what="the IDLE loop on the inbox")
    # The start-up pass restarts the IDLE loop and fetches the newest mail of the inbox: mail
    # delivered before that would be in the new loop's SELECT, with nothing left to announce.
    e2e.wait_until(lambda: STARTUP_RECEIVED in s.app.log_text(), timeout=60, what="the start-up receive")
    subject = "Survey by push"
    body = "The west pier gauge reads two centimetres low."
    mark = len(s.app.log_text())
    s.rig.deliver(user, e2e.message(subject=subject, sender="Ines Ferreira <ines@example.org>",
                                    to=user.address, body=f"Hi,\n\n{body}\n"), sender="ines@example.org")
    # IDLE announces it: the idling connection wakes. Which receive then fetches it varies (the one
    # IDLE starts, which its 60 s cooldown may defer, or the start-up pass's fetch of older inbox
    # mail, or the window's own folder sync), so the row is awaited, not a particular receive.
    e2e.wait_until(lambda: IDLE_WOKEN in s.app.log_text()[mark:], timeout=30,
                   what="the IDLE connection woken by the delivery")
    opens_whole(s, subject, body)


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Harbour news", sender="Ines Ferreira <ines@example.org>"))
    s.seed_account(user, display_name="Journey")
    s.start_app()
    s.wait_for(role="list item", contains="Harbour news", timeout=60, what="the inbox in the list")
    s.step("mail received after start opens with its body", polled, s, user)
    s.step("mail announced by IDLE opens with its body", pushed, s, user)


e2e.run(journey)
