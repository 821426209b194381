#!/usr/bin/python3
"""Ctrl+K opens the palette with the typing in its field; a subject word and Enter open that message."""
import orvelle_e2e as e2e

SUBJECTS = ("Lighthouse inspection notes", "Quarterly invoice", "Garden party on Sunday")


def journey(s):
    user = s.rig.new_user()
    for i, subject in enumerate(SUBJECTS):
        s.rig.append(user, e2e.message(subject=subject, sender="Ines Ferreira <ines@example.org>",
                                       date=f"Mon, 7 Dec 2026 0{i + 1}:00:00 +0000"))
    s.seed_account(user, display_name="Journey")
    s.start_app()
    # Another message is open first, so only the palette can bring the one asked for.
    s.click(s.wait_for(role="list item", contains="Garden party", timeout=60, what="the message list"))
    s.wait_for(role="label", name="Garden party on Sunday", what="the first message in the reader")

    s.key("ctrl+k")

    # The palette's field is the one text field with the focus (the list's row keeps a stale mark).
    field = s.wait_for(role="text", predicate=lambda n: n.getState().contains(s.atspi.STATE_FOCUSED),
                       what="keyboard focus in the palette's field")
    s.type_text("Lighthouse")
    e2e.wait_until(lambda: s.text_of(field) == "Lighthouse", what="the word typed into the palette's field")
    # The row in the list, and the palette's result.
    e2e.wait_until(lambda: len(s.find_all(contains="Lighthouse inspection notes")) >= 2,
                   what="the message among the palette's results")
    s.key("Return")
    s.wait_for(role="label", name="Lighthouse inspection notes", what="the message open in the reader")
    s.wait_gone(role="label", name="Garden party on Sunday", what="the first message to leave the reader")


e2e.run(journey)
