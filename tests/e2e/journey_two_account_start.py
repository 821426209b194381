#!/usr/bin/python3
"""A start of the program with two accounts whose mail is already stored reads the All Mail list
from the database once, however often the start-up asks for it; mail that arrives afterwards
still reaches that list."""
import orvelle_e2e as e2e

# The log line of each All Mail read from the database.
ALL_MAIL_READ = "开始 DB 直查聚合「所有邮件」"
STARTUP_RECEIVE = "startup 收取"
REBUILD = "执行防抖后的邮件列表更新"


def settled(app):
    """True once both accounts' start-up receives are done and a list rebuild followed the last."""
    text = app.log_text()
    if text.count(STARTUP_RECEIVE) < 2:
        return False
    return REBUILD in text[text.rindex(STARTUP_RECEIVE):]


def journey(s):
    first = s.rig.new_user()
    second = s.rig.new_user()
    for n in range(4):
        s.rig.append(first, e2e.message(subject=f"Harbour notice {n}", sender="Ines Ferreira <ines@example.org>"),
                     flags="\\Seen" if n % 2 else "")
    s.rig.append(second, e2e.message(subject="Second account notice", sender="Ola Berg <ola@example.org>"))
    s.seed_account(first, display_name="First")
    s.seed_account(second, display_name="Second", is_default=False)

    # The first start stores both accounts' mail.
    app = s.start_app()
    s.wait_for(contains="Harbour notice 3", timeout=60, what="the first account's mail")
    e2e.wait_until(lambda: settled(app), timeout=90, what="the first start's receives")
    s.stop_app(app)

    # The start that is measured: every row it lists is already stored.
    again = s.start_app()
    s.wait_for(contains="Harbour notice 3", timeout=60, what="the stored mail after the restart")
    e2e.wait_until(lambda: settled(again), timeout=90, what="the restart's receives")
    reads = again.log_text().count(ALL_MAIL_READ)
    e2e.check(reads == 1, f"the start read the All Mail list {reads} times")

    # A message that arrives now is written, and the list shows it.
    s.rig.append(first, e2e.message(subject="Late tide table", sender="Ines Ferreira <ines@example.org>"))
    # IDLE receives of an account are at least 60 s apart: one that began at start defers this one.
    s.wait_for(contains="Late tide table", timeout=120, what="the new message in the All Mail list")
    e2e.check(again.log_text().count(ALL_MAIL_READ) > reads, "the new message was listed without a read")


e2e.run(journey)
