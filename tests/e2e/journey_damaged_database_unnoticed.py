#!/usr/bin/python3
"""Damage the system never notices: a page in the middle of the mail database changes while the
program runs and never reads it (no program writes it, so no file time moves), and the program then
closes the file cleanly. The next start trusts that clean close and skips the check at open; the
check that runs a moment later still finds the damage: with no click, the window says the database is
damaged and where the file is, offers no empty mailbox, the message list drops the rows it showed and
says why in their place, and the file is left exactly as it was. The start after that checks the file
at open and says the same."""
import hashlib
import shutil
import sqlite3
import time
from pathlib import Path

import orvelle_e2e as e2e


def checkpoint_into_file(path):
    # Every page in the file itself, so that the program's last close copies nothing over the damage.
    con = sqlite3.connect(str(path), timeout=10)
    try:
        for _ in range(100):
            busy, _, _ = con.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchone()
            if busy == 0:
                return
            time.sleep(0.1)
        e2e.check(False, "the WAL could not be copied into the file")
    finally:
        con.close()


def quick_check(path, out):
    copy = Path(out, "checked-copy.db")
    shutil.copyfile(path, copy)
    con = sqlite3.connect(str(copy))
    try:
        return con.execute("PRAGMA quick_check(1)").fetchone()[0]
    except sqlite3.DatabaseError as e:
        return str(e)
    finally:
        con.close()
        copy.unlink()


def shows_damage(s, path, what):
    s.wait_for(contains="damaged", timeout=30, what=f"the sentence that the database is damaged, {what}")
    s.step(f"the sentence names the file, {what}", lambda: e2e.check(
        s.find(contains=str(path)) is not None, f"no text naming {path}"))
    s.step(f"no empty mailbox is offered, {what}", lambda: e2e.check(
        s.find(contains="No Mail Account Yet") is None and not s.find_all(role="push button", name="Add Account"),
        "the window offers an empty mailbox"))


def list_shows_damage(s, path, subjects, what):
    # The rows the list held before the damage was found are gone, and the list (and the reader
    # beside it) say why instead of showing mail read from a damaged file.
    s.step(f"the message list holds no rows, {what}", lambda: e2e.wait_until(
        lambda: not s.find_all(role="list item", predicate=lambda n: any(t in (n.name or "") for t in subjects)),
        timeout=10, what="the list's rows to go"))
    s.step(f"the list and the reader say the database cannot be used, {what}", lambda: e2e.wait_until(
        lambda: len(s.find_all(contains="The mail database cannot be used")) >= 2, timeout=10,
        what="the damaged state in the list and the reader"))
    s.step(f"the list's empty state carries the sentence, {what}", lambda: e2e.check(
        len(s.find_all(contains=str(path))) >= 2, "the sentence shows in the sidebar only"))


def journey(s):
    user = s.rig.new_user()
    s.seed_account(user)
    path = s.database_path
    closed = Path(str(path) + "-closed")
    s.rig.generate(user, 300)
    s.start_app()
    e2e.wait_until(lambda: "后台同步完成" in s.app.log_text(), timeout=120, what="the messages stored")
    checkpoint_into_file(path)
    pages = path.stat().st_size // 4096
    e2e.check(pages > 20, f"only {pages} pages")
    with open(path, "r+b") as f:
        f.seek((pages // 2) * 4096)
        f.write(b"\x5a" * 4096)
    s.stop_app()
    s.step("the clean close is recorded over the damage", lambda: e2e.check(closed.exists(), f"no {closed.name}"))
    with sqlite3.connect(str(path)) as con:
        subjects = [r[0] for r in con.execute(
            "SELECT subject FROM email_messages WHERE subject <> '' ORDER BY date DESC LIMIT 40")]
    e2e.check(len(subjects) >= 20, f"only {len(subjects)} subjects stored")
    verdict = quick_check(path, s.out)
    e2e.check(verdict != "ok", "the overwritten page was written over again before the close")
    before = hashlib.sha256(path.read_bytes()).hexdigest()

    s.start_app()
    # The rows are listed before the check ends, unless (on a loaded machine) the check is first.
    e2e.wait_until(lambda: s.find(role="list item", contains=subjects[0]) or s.find(contains="damaged"),
                   timeout=30, what="the list's rows or the damaged sentence")
    shows_damage(s, path, "found after the start")
    list_shows_damage(s, path, subjects, "found after the start")
    s.screenshot("damaged-found-after-start.png")
    s.stop_app()
    s.step("the file found damaged after the start is kept as it was", lambda: e2e.check(
        hashlib.sha256(path.read_bytes()).hexdigest() == before, "the file was changed"))
    s.step("no clean close is recorded for a damaged file", lambda: e2e.check(
        not closed.exists(), f"{closed.name} was written"))

    s.start_app()
    shows_damage(s, path, "at the next start")
    list_shows_damage(s, path, subjects, "at the next start")
    s.stop_app()
    s.step("the damaged file is still as it was", lambda: e2e.check(
        hashlib.sha256(path.read_bytes()).hexdigest() == before, "the file was changed"))


e2e.run(journey)
