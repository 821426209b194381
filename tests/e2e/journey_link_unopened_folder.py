#!/usr/bin/python3
"""A link to a message in a folder the user never opened, handed over by a second launch, shows
that message in the window: selected in its folder's list, its body in the reader."""
import orvelle_e2e as e2e

SUBJECT = "Quarry survey results"
BODY = "The survey found three loose ledges on the north face."
LOADING = "Loading message body..."


def selected_row(s, subject):
    # The list keeps the chosen message as its current row.
    for item in s.find_all(role="list item", contains=subject):
        state = item.getState()
        if state.contains(s.atspi.STATE_SELECTED) or state.contains(s.atspi.STATE_FOCUSED):
            return item
    return None


def link_shows_message(s, message_id):
    second = s.launch(f"orvelle://message/{message_id}")
    code = second.wait_exit(timeout=30, what="the second launch to hand over its link")
    e2e.check(code == 0, f"the second launch ended with status {code}: {second.log_text()[-800:]}")
    s.wait_for(role="label", name=SUBJECT, timeout=30, what="the linked message in the reader")
    s.wait_for(role="list item", contains=SUBJECT, what="the linked message's row in the list")
    e2e.wait_until(lambda: selected_row(s, SUBJECT), what="the linked message's row selected")
    e2e.wait_until(lambda: s.shown_text(BODY), timeout=30, what="the linked message's body in the reader")
    e2e.wait_until(lambda: s.find(name=LOADING) is None, what="the body spinner to go away")
    e2e.check(s.app.running(), "the first instance ended")


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Harbour news", sender="Ines Ferreira <ines@example.org>"))
    s.rig.create_mailbox(user, "Projects")
    s.rig.append(user, e2e.message(subject=SUBJECT, sender="Tomas Berg <tomas@example.org>",
                                   body=f"Hello,\n\n{BODY}\n\nTomas\n"), mailbox="Projects")
    s.seed_account(user, display_name="Journey")
    s.start_app()
    s.wait_for(role="list item", contains="Harbour news", timeout=60, what="the first list")
    # The user reads the inbox; Projects is never opened.
    s.click(s.wait_for(role="table cell", name="INBOX", what="the inbox in the sidebar"))
    s.wait_for(role="label", name="INBOX", what="the inbox's list")
    e2e.wait_until(lambda: s.find(role="list item", contains="Harbour news") is not None and
                   s.find(role="list item", contains=SUBJECT) is None, what="the inbox alone in the list")
    # The link names the stored row, as a link built elsewhere (MCP, a notification) does.
    rows = e2e.wait_until(lambda: s.query("SELECT id FROM email_messages WHERE subject = ?", (SUBJECT,)),
                          timeout=90, what="the Projects message stored by the background folder load")
    e2e.check(len(rows) == 1, f"expected one stored row of the linked message, found {rows}")
    s.step("a link into a folder never opened shows the message", link_shows_message, s, rows[0]["id"])


e2e.run(journey)
