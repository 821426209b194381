#!/usr/bin/python3
"""After the first sync, a minute in which nothing happens runs next to no list refresh."""
import time

import orvelle_e2e as e2e

REFRESH = "执行防抖后的邮件列表更新"
SETTLE_SECONDS = 10
IDLE_SECONDS = 60


def journey(s):
    user = s.rig.new_user()
    for i in range(3):
        s.rig.append(user, e2e.message(subject=f"Quiet afternoon {i}", sender="Lena Park <lena@example.org>"))
    s.seed_account(user, display_name="Idle")
    app = s.start_app()
    s.wait_for(contains="Quiet afternoon 2", timeout=60, what="the seeded mail in the list")
    # The first sync and what follows it settle.
    time.sleep(SETTLE_SECONDS)
    before = app.log_text().count(REFRESH)
    time.sleep(IDLE_SECONDS)
    refreshes = app.log_text().count(REFRESH) - before
    e2e.log(f"FIGURE list refreshes in {IDLE_SECONDS} s idle: {refreshes}")
    e2e.check(app.running(), "the program ended while idle")
    e2e.check(refreshes < 5, f"{refreshes} list refreshes in {IDLE_SECONDS} s with nothing happening")


e2e.run(journey)
