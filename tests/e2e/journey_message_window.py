#!/usr/bin/python3
"""A message opened in a window of its own shows its whole body, not the list's preview: by a
double-click on its row, and by an orvelle://email link handed over by a second launch."""
import orvelle_e2e as e2e

# The preview holds the first 200 characters; the last line is only in the whole body.
OPENING = "Dear harbour committee, " + "the minutes of the last meeting follow below in full. " * 6


def whole_body(tail):
    return f"{OPENING}\n\n{tail}\n\nRegards,\nLena\n"


def message_window(s, subject):
    """The top-level window, other than the main one, whose title text is the subject (the shell
    clears window titles, so it is found by its content)."""
    root = s.app_root()
    for i in range(root.childCount):
        w = root.getChildAtIndex(i)
        if w is None or w.getRoleName() not in ("frame", "window", "dialog", "filler"):
            continue
        if not w.getState().contains(s.atspi.STATE_SHOWING):
            continue
        if s.find(name=subject, root=w) is not None and s.find(role="list item", root=w) is None:
            return w
    return None


def window_shows(s, subject, tail):
    window = e2e.wait_until(lambda: message_window(s, subject), timeout=30, what=f"the window of {subject}")
    # The window itself is on screen; its long text view may not report itself as showing.
    e2e.wait_until(lambda: s.shown_text(tail, root=window, showing=False), timeout=30,
                   what=f"the whole body of {subject} in its window")


def double_click(s):
    subject, tail = "Minutes by double-click", "Item seven: the crane stays until April."
    item = s.wait_for(role="list item", contains=subject, timeout=60, what=f"the row of {subject}")
    s.click(item, double=True)
    window_shows(s, subject, tail)


def email_link(s):
    subject, tail = "Minutes by link", "Item nine: the ferry ramp is repainted in May."
    rows = s.query("SELECT id FROM email_messages WHERE subject = ?", (subject,))
    e2e.check(len(rows) == 1, f"expected one stored row of {subject}, found {rows}")
    second = s.launch(f"orvelle://email/{rows[0]['id']}")
    code = second.wait_exit(timeout=30, what="the second launch to hand over its link")
    e2e.check(code == 0, f"the second launch ended with status {code}")
    window_shows(s, subject, tail)


def journey(s):
    user = s.rig.new_user()
    for i, (subject, tail) in enumerate((("Minutes by double-click", "Item seven: the crane stays until April."),
                                         ("Minutes by link", "Item nine: the ferry ramp is repainted in May."))):
        s.rig.append(user, e2e.message(subject=subject, sender="Lena Park <lena@example.org>", body=whole_body(tail),
                                       date=f"Mon, 7 Dec 2026 0{i + 1}:00:00 +0000"))
    s.seed_account(user, display_name="Journey")
    s.start_app()
    s.wait_for(role="list item", contains="Minutes by link", timeout=60, what="the inbox in the list")
    s.step("a double-click opens the message whole in its own window", double_click, s)
    s.step("an email link opens the message whole in its own window", email_link, s)


e2e.run(journey)
