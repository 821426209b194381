#!/usr/bin/python3
"""The main window's single keys act on the selected message and reach the server; typing in a
field stays typing; Ctrl+Q quits while a compose window has the focus."""
import time

import orvelle_e2e as e2e

SUBJECTS = ("Alpha keys", "Bravo keys", "Charlie keys", "Delta keys")


def select(s, subject):
    item = s.wait_for(role="list item", contains=subject, timeout=60, what=f"the row of {subject}")
    s.click(item)
    s.wait_for(role="label", name=subject, what=f"{subject} in the reader")


def open_dialogs(s):
    return s.find_all(role="dialog", descend_lists=False)


def close_dialogs(s):
    for _ in range(3):
        if not open_dialogs(s):
            return
        s.key("Escape")
        time.sleep(0.3)


def star(s, user, uids):
    select(s, "Bravo keys")
    s.key("s")
    e2e.wait_until(lambda: s.rig.search(user, "INBOX", "FLAGGED") == [uids["Bravo keys"]],
                   what="\\Flagged on Bravo keys at the server")


def help_sheet(s):
    close_dialogs(s)
    select(s, "Bravo keys")
    s.key("question")
    s.wait_for(role="label", name="Keyboard Shortcuts", what="the shortcut help sheet")
    close_dialogs(s)


def reply(s):
    close_dialogs(s)
    select(s, "Bravo keys")
    s.key("r")

    def reply_subject():
        for dialog in open_dialogs(s):
            field = s.find(role="text", name="Subject", root=dialog)
            if field is not None and s.text_of(field) == "Re: Bravo keys":
                return True
        return False
    e2e.wait_until(reply_subject, what="a reply compose window with the subject Re: Bravo keys")
    close_dialogs(s)


def archive(s, user, uids):
    close_dialogs(s)
    select(s, "Charlie keys")
    s.key("e")
    e2e.wait_until(lambda: "Charlie keys" in s.rig.subjects(user, "Archive").values(),
                   what="Charlie keys in the server's Archive")
    e2e.wait_until(lambda: "Charlie keys" not in s.rig.subjects(user, "INBOX").values(),
                   what="Charlie keys gone from the server's INBOX")


def backspace_in_search(s, user):
    close_dialogs(s)
    select(s, "Alpha keys")
    field = s.wait_for(role="text", predicate=lambda n: n.parent is not None and any(
        n.parent.getChildAtIndex(i).name == "Advanced Search" for i in range(n.parent.childCount)),
        what="the search field")
    s.click(field)
    e2e.wait_until(lambda: field.getState().contains(s.atspi.STATE_FOCUSED), what="focus in the search field")
    s.type_text("abc")
    e2e.wait_until(lambda: s.text_of(field) == "abc", what="abc typed into the search field")
    s.key("BackSpace")
    e2e.wait_until(lambda: s.text_of(field) == "ab", what="Backspace deleting one character of the search")
    # Nothing else may follow the key: no confirmation, no delete (a short grace for a late sheet).
    time.sleep(1.5)
    e2e.check(not open_dialogs(s), f"a dialog opened on Backspace: {[e2e.describe(d) for d in open_dialogs(s)]}")
    e2e.check("Alpha keys" in s.rig.subjects(user, "INBOX").values(), "Alpha keys left the server's INBOX")
    s.key("ctrl+a", "BackSpace")


def delete_with_return(s):
    close_dialogs(s)
    select(s, "Delta keys")
    # The reader's delete button asks first (the Backspace key deletes at once).
    s.click(s.wait_for(role="push button", name="Delete the message (Backspace)", what="the reader's delete button"))
    s.wait_for(role="push button", name="Delete", what="the delete confirmation",
               predicate=lambda n: bool(open_dialogs(s)))
    # Return presses the sheet's default button, Delete.
    s.key("Return")
    s.wait_gone(role="list item", contains="Delta keys", what="Delta keys to leave the list")
    e2e.check(not open_dialogs(s), "the delete confirmation stayed open")


def quit_from_compose(s):
    close_dialogs(s)
    s.press(s.wait_for(role="push button", name="New Message", descend_lists=False))
    dialog = s.wait_for(role="dialog", predicate=lambda d: s.find(role="text", name="Subject", root=d) is not None,
                        what="the compose window")
    subject = s.find(role="text", name="Subject", root=dialog)
    s.click(subject)
    e2e.wait_until(lambda: subject.getState().contains(s.atspi.STATE_FOCUSED), what="focus in the subject field")
    s.type_text("Unsent")
    s.key("ctrl+q")
    code = s.app.wait_exit(timeout=20, what="orvelle to quit on Ctrl+Q from the compose window")
    e2e.check(code == 0, f"orvelle exited with status {code}")


def journey(s):
    user = s.rig.new_user()
    uids = {}
    for i, subject in enumerate(SUBJECTS):
        uids[subject] = s.rig.append(user, e2e.message(subject=subject, sender="Ines Ferreira <ines@example.org>",
                                                       date=f"Mon, 7 Dec 2026 0{i + 1}:00:00 +0000"))
    s.seed_account(user, display_name="Journey")
    s.start_app()
    s.step("s stars the selected message on the server", star, s, user, uids)
    s.step("? shows the shortcut help", help_sheet, s)
    s.step("r opens a reply", reply, s)
    s.step("e archives on the server", archive, s, user, uids)
    s.step("Backspace in the search field deletes a character only", backspace_in_search, s, user)
    s.step("Return in the delete confirmation deletes", delete_with_return, s)
    s.step("Ctrl+Q quits from a focused compose window", quit_from_compose, s)


e2e.run(journey)
