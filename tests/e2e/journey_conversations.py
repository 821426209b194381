#!/usr/bin/python3
"""A message and its reply make one conversation of two, whichever arrives first: a pair stored
before start (the parent first), and a pair whose reply is there at start while its parent
arrives later, during the run."""
import email.utils
import time

import orvelle_e2e as e2e


def pair(subject, key):
    parent_id = f"<{key}.parent@example.org>"
    now = time.time()
    parent = e2e.message(subject=subject, sender="Ines Ferreira <ines@example.org>", message_id=parent_id,
                         date=email.utils.formatdate(now - 7200), body="Shall we meet on Thursday?\n")
    reply = e2e.message(subject=f"Re: {subject}", sender="Tomas Berg <tomas@example.org>",
                        message_id=f"<{key}.reply@example.org>", date=email.utils.formatdate(now - 3600),
                        body="Thursday suits me.\n",
                        extra_headers=[("In-Reply-To", parent_id), ("References", parent_id)])
    return parent, reply


def one_conversation_of_two(s, subject):
    e2e.wait_until(lambda: s.query("SELECT COUNT(*) AS n FROM email_messages WHERE subject LIKE ?",
                                   (f"%{subject}",))[0]["n"] == 2, timeout=90, what=f"both messages of {subject} stored")
    def single_row():
        rows = s.find_all(role="list item", contains=subject)
        return rows[0] if len(rows) == 1 else None
    row = e2e.wait_until(single_row, timeout=90, what=f"one conversation row of {subject}")
    s.click(row)
    s.wait_for(role="label", name="2 messages", timeout=30, what=f"the conversation of {subject} with 2 messages")
    threads = s.query("SELECT COUNT(DISTINCT m.thread_id) AS n FROM email_messages m WHERE m.subject LIKE ?",
                      (f"%{subject}",))
    e2e.check(threads[0]["n"] == 1, f"the rows of {subject} carry {threads[0]['n']} thread ids")


def journey(s):
    user = s.rig.new_user()
    first_parent, first_reply = pair("Harbour survey", "first")
    s.rig.append(user, first_parent)
    s.rig.append(user, first_reply)
    late_parent, early_reply = pair("Pier lights", "second")
    s.rig.append(user, early_reply)
    s.seed_account(user, display_name="Journey")
    s.start_app()
    s.wait_for(role="list item", contains="Harbour survey", timeout=90, what="the inbox in the list")
    s.press(s.wait_for(role="push button", name="Conversations", what="the conversation view's button"))
    s.step("parent, then reply: one conversation of two", one_conversation_of_two, s, "Harbour survey")

    s.rig.append(user, late_parent)
    s.press(s.wait_for(role="push button", name="Sync", what="the sync button"))
    s.step("reply, then its parent during the run: one conversation of two", one_conversation_of_two, s,
           "Pier lights")


e2e.run(journey)
