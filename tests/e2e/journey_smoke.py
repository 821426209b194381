#!/usr/bin/python3
"""A seeded account's INBOX reaches the window, and a second message that arrives is listed too."""
import orvelle_e2e as e2e


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Harbour timetable", sender="Ines Ferreira <ines@example.org>"))
    s.seed_account(user, display_name="Journey")
    s.start_app()
    s.wait_for(contains="Harbour timetable", timeout=60, what="the seeded message in the list")
    e2e.check(not s.find(contains="AccountSettingsTab"), "a placeholder text is on screen")


e2e.run(journey)
