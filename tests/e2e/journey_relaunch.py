#!/usr/bin/python3
"""A second launch hands its link to the running instance and ends at once; a launch after the
window was closed brings it back quickly; SIGTERM ends the program while a sheet is open."""
import os
import signal
import time

import orvelle_e2e as e2e

# Loose bounds for a loaded machine and a debug build; the figures go to the log (and the bench).
# The handover is bounded by the processor time the second launch used: its wall time also waits on
# a loaded machine and on the first instance's answer (the Release bench holds the wall-time goal).
# A build that runs slower (the sanitizer build) scales both by its factor.
HANDOVER_LIMIT = float(os.environ.get("ORVELLE_E2E_HANDOVER_LIMIT", "1.0")) * e2e.SLOWDOWN
RESHOW_LIMIT = float(os.environ.get("ORVELLE_E2E_RESHOW_LIMIT", "3.0")) * e2e.SLOWDOWN


def wait_reaped(app, timeout):
    """Waits until the process ends; its exit status and the processor seconds it used."""
    ended = {}

    def reaped():
        pid, status, usage = os.wait4(app.pid, os.WNOHANG)
        if pid == 0:
            return False
        ended["code"] = os.waitstatus_to_exitcode(status)
        ended["cpu"] = usage.ru_utime + usage.ru_stime
        app.proc.returncode = ended["code"]
        return True
    e2e.wait_until(reaped, timeout, f"the launch (pid {app.pid}) to end", interval=0.01)
    return ended["code"], ended["cpu"]


def link_opens_message(s, message_id):
    second = s.launch(f"orvelle://message/{message_id}")
    code, cpu = wait_reaped(second, 30)
    elapsed = time.monotonic() - second.started
    e2e.log(f"FIGURE second launch with a link ended after {elapsed * 1000:.0f} ms, {cpu * 1000:.0f} ms "
            f"of processor time (status {code})")
    e2e.check(code == 0, f"the second launch ended with status {code}: {second.log_text()[-800:]}")
    s.wait_for(role="label", name="Tide tables for March", what="the linked message open in the first instance")
    e2e.check(s.app.running(), "the first instance ended")
    e2e.check(cpu < HANDOVER_LIMIT, f"the second launch used {cpu:.2f} s of processor time (limit {HANDOVER_LIMIT} s)")


def close_and_relaunch(s):
    s.activate_window()
    s.key("alt+F4")
    e2e.wait_until(lambda: s.find(role="frame", descend_lists=False, max_depth=1) is None,
                   what="the main window to close")
    e2e.check(s.app.running(), "closing the window ended the program")
    again = s.launch()
    code = again.proc.wait(30)
    s.wait_for(role="frame", max_depth=1, timeout=30, what="the main window back on screen")
    elapsed = time.monotonic() - again.started
    e2e.log(f"FIGURE launch after close: window back after {elapsed * 1000:.0f} ms (status {code})")
    e2e.check(code == 0, f"the relaunch ended with status {code}")
    e2e.check(elapsed < RESHOW_LIMIT, f"the window came back after {elapsed:.2f} s (limit {RESHOW_LIMIT} s)")


def sigterm_with_sheet(s):
    s.press(s.wait_for(role="push button", name="New Message", descend_lists=False))
    s.wait_for(role="dialog", what="the compose sheet")
    s.app.proc.send_signal(signal.SIGTERM)
    code = s.app.wait_exit(timeout=15, what="the program to end on SIGTERM with a sheet open")
    e2e.check(code == 0, f"the program ended with status {code}")


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Tide tables for March", date="Mon, 7 Dec 2026 01:00:00 +0000"))
    s.rig.append(user, e2e.message(subject="Ferry strike notice", date="Mon, 7 Dec 2026 02:00:00 +0000"))
    s.seed_account(user, display_name="Journey")
    s.start_app()
    s.click(s.wait_for(role="list item", contains="Ferry strike notice", timeout=60, what="the message list"))
    s.wait_for(role="label", name="Ferry strike notice", what="the other message in the reader")
    rows = s.query("SELECT id FROM email_messages WHERE subject = ?", ("Tide tables for March",))
    e2e.check(len(rows) == 1, f"expected one stored row of the linked message, found {rows}")
    s.step("a second launch hands over its link and ends", link_opens_message, s, rows[0]["id"])
    s.step("a launch after closing the window brings it back", close_and_relaunch, s)
    s.step("SIGTERM ends the program while a sheet is open", sigterm_with_sheet, s)


e2e.run(journey)
