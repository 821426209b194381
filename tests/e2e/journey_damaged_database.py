#!/usr/bin/python3
"""The mail database damaged while the program is not running: first a page in the middle
overwritten after a clean close (a clean close lets the next start skip the full check, so this is
what that start must still find), then its first page overwritten. Each time the window says the
database is damaged and where the file is, offers no empty mailbox ("No Mail Account Yet" / "Add
Account"), and leaves the file exactly as it was."""
import hashlib
from pathlib import Path

import orvelle_e2e as e2e


def damaged_after_clean_close(s, user):
    path = s.database_path
    s.rig.generate(user, 300)
    s.start_app()
    e2e.wait_until(lambda: "后台同步完成" in s.app.log_text(), timeout=120, what="the messages stored")
    s.stop_app()
    closed = Path(str(path) + "-closed")
    s.step("the clean close is recorded", lambda: e2e.check(closed.exists(), f"no {closed.name}"))
    size = path.stat().st_size
    pages = size // 4096
    e2e.check(pages > 20, f"only {pages} pages")
    with open(path, "r+b") as f:
        f.seek((pages // 2) * 4096)
        f.write(b"\x5a" * 4096)
    before = hashlib.sha256(path.read_bytes()).hexdigest()
    s.start_app()
    s.wait_for(contains="damaged", what="the sentence that the database is damaged, after a clean close")
    s.step("the sentence names the file after a clean close", lambda: e2e.check(
        s.find(contains=str(path)) is not None, f"no text naming {path}"))
    s.step("no empty mailbox is offered after a clean close", lambda: e2e.check(
        s.find(contains="No Mail Account Yet") is None and not s.find_all(role="push button", name="Add Account"),
        "the window offers an empty mailbox"))
    s.screenshot("damaged-after-clean-close.png")
    s.stop_app()
    s.step("the file damaged after a clean close is kept as it was", lambda: e2e.check(
        hashlib.sha256(path.read_bytes()).hexdigest() == before, "the file was changed"))


def journey(s):
    user = s.rig.new_user()
    s.seed_account(user)
    damaged_after_clean_close(s, user)
    path = s.database_path
    # Everything the file holds goes into it (no WAL beside it), then its header is overwritten.
    # (The program closed it cleanly: there is no WAL, and the file may already be unreadable.)
    if Path(str(path) + "-wal").exists():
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
