#!/usr/bin/python3
"""The mail database with its first page overwritten: the window says the database is damaged and
where the file is, offers no empty mailbox ("No Mail Account Yet" / "Add Account"), and leaves the
file exactly as it was."""
import hashlib

import orvelle_e2e as e2e


def journey(s):
    user = s.rig.new_user()
    s.seed_account(user)
    path = s.database_path
    # Everything the file holds goes into it (no WAL beside it), then its header is overwritten.
    with s.db() as con:
        con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    with open(path, "r+b") as f:
        f.write(b"\x5a" * 4096)
    before = hashlib.sha256(path.read_bytes()).hexdigest()

    s.start_app()
    s.wait_for(contains="damaged", what="the sentence that the database is damaged")
    s.step("the sentence names the file", lambda: e2e.check(s.find(contains=str(path)) is not None,
                                                            f"no text naming {path}"))
    s.step("no empty mailbox is offered", lambda: e2e.check(
        s.find(contains="No Mail Account Yet") is None and not s.find_all(role="push button", name="Add Account"),
        "the window offers an empty mailbox"))
    s.step("the list says the database cannot be used, not that the mailbox is empty", lambda: e2e.check(
        s.find(contains="cannot be used") is not None and s.find(contains="No Messages") is None,
        "the list shows an empty mailbox"))
    s.screenshot("damaged.png")
    s.stop_app()
    s.step("the damaged file is kept as it was", lambda: e2e.check(
        hashlib.sha256(path.read_bytes()).hexdigest() == before, "the file was changed"))


e2e.run(journey)
