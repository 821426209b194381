#!/usr/bin/python3
"""Five first starts of a fresh profile on an account of 5 000 messages: each time the program lists
the mail while its first receive and the store's preload run, with `orvelle --mcp-stdio` on the same
profile beside it and a second launch that hands over to it, and none of them ends by a crash."""
import shutil
import signal
import time
from pathlib import Path

import orvelle_e2e as e2e

STARTS = 5
HOLD_S = 12


def fresh_profile(s):
    """The database and settings removed: the next start is a first start again."""
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        path = s.xdg[key]
        shutil.rmtree(path, ignore_errors=True)
        Path(path).mkdir(parents=True, exist_ok=True)


def one_start(s, user, n):
    fresh_profile(s)
    s.seed_account(user, display_name="Dunes")
    app = s.start_app()
    # Started while the first receive begins: a second launch only hands over and ends, and the
    # tool server reads and writes the same database meanwhile.
    second = s.launch(log_name=f"second-{n}")
    mcp = s.start_mcp()
    e2e.check(second.wait_exit(60) == 0, f"start {n}: the second launch ended with {second.proc.returncode}")
    s.wait_for(role="list item", timeout=90, what=f"the first rows of start {n}")
    mcp.call("list_accounts")
    # The first receive and the preload keep running meanwhile; the crash came within this time.
    deadline = time.monotonic() + HOLD_S
    while time.monotonic() < deadline:
        e2e.check(app.running(), f"start {n}: orvelle ended with status {app.proc.returncode}")
        time.sleep(0.5)
    mcp.close()
    status = s.stop_app(app)
    e2e.check(status in (0, -signal.SIGTERM), f"start {n}: orvelle ended with status {status} on SIGTERM")


def journey(s):
    user = s.rig.new_user()
    s.rig.generate(user, 5000)
    for n in range(1, STARTS + 1):
        s.step(f"first start {n} of {STARTS} lists the mail and does not crash", one_start, s, user, n)


e2e.run(journey)
