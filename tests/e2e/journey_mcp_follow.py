#!/usr/bin/python3
"""What an agent does over MCP on the running program's profile shows in the open window at once,
without a restart: an action item reaches the sidebar's badge, a message marked read loses its
unread mark in the list, a moved message leaves the list and is found in its new folder."""
import time

import orvelle_e2e as e2e

NOTED = "Quarterly figures for review"
MOVED = "Boat trip on Saturday"
UNREAD = "unread"
# Long enough for a loaded machine; the time each change took is logged as a figure.
SHOWS_WITHIN = 15


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject=NOTED, sender="Mira Holt <mira@example.org>"))
    s.rig.append(user, e2e.message(subject=MOVED, sender="Jon Reyes <jon@example.org>"))
    account = s.seed_account(user, display_name="Agent")
    s.set_defaults(mcpExposureLevel="full")
    s.start_app()
    s.wait_for(role="list item", contains=MOVED, timeout=60, what="the seeded mail in the list")
    row = s.wait_for(role="list item", contains=NOTED, what="the message to be noted")
    e2e.check(row.name.endswith(UNREAD), f"the new message is not shown unread: {row.name!r}")
    ids = {r["subject"]: r["id"] for r in s.query("SELECT id, subject FROM email_messages WHERE account_id = ?",
                                                   (account,))}
    archive = e2e.wait_until(lambda: s.query("SELECT id FROM email_folders WHERE account_id = ? AND path = 'Archive'",
                                             (account,)), what="the Archive folder's row")[0]["id"]
    sidebar = e2e.wait_until(lambda: s.find(role="tree"), what="the sidebar")
    # INBOX itself, not All Messages (which lists the mail of every folder).
    s.click(s.wait_for(role="table cell", name="INBOX", root=sidebar, what="the INBOX folder"))
    s.wait_for(role="label", name="INBOX", what="the INBOX list's title")
    s.wait_for(role="list item", contains=MOVED, what="the INBOX rows")
    before = {n.name for n in s.find_all(role="table cell", root=sidebar)}

    mcp = s.start_mcp()

    def badge():
        begun = time.monotonic()
        mcp.call("create_action_item", messageId=ids[NOTED], title="Check the figures")
        found = e2e.wait_until(lambda: [n.name for n in s.find_all(role="table cell", root=sidebar)
                                        if n.name not in before and n.name.endswith(", 1")],
                               timeout=SHOWS_WITHIN, what="the action item's badge in the sidebar")
        e2e.log(f"FIGURE action item to the sidebar's badge: {time.monotonic() - begun:.2f} s ({found[0]!r})")

    def read():
        begun = time.monotonic()
        mcp.call("mark_message_read", messageId=ids[NOTED], isRead=True)
        e2e.wait_until(lambda: (n := s.find(role="list item", contains=NOTED)) and not n.name.endswith(UNREAD),
                       timeout=SHOWS_WITHIN, what="the row to lose its unread mark")
        e2e.log(f"FIGURE mark read to the row: {time.monotonic() - begun:.2f} s")

    def moved():
        begun = time.monotonic()
        mcp.call("move_message", messageId=ids[MOVED], targetFolderId=archive)
        e2e.wait_until(lambda: s.find(role="list item", contains=MOVED) is None, timeout=SHOWS_WITHIN,
                       what="the moved message to leave the INBOX list")
        e2e.log(f"FIGURE move to the list: {time.monotonic() - begun:.2f} s")
        e2e.check(s.find(role="list item", contains=NOTED), "the other message left the list too")
        # Archive holds mail now: it leaves the collapsed "Empty Folders" group for the list.
        folder = s.wait_for(role="table cell", root=sidebar, what="the Archive folder among the folders with mail",
                            predicate=lambda n: (n.name or "").startswith("Archive"))
        s.click(folder)
        s.wait_for(role="list item", contains=MOVED, what="the moved message in Archive")

    s.step("an action item made over MCP shows on the sidebar's badge", badge)
    s.step("a message marked read over MCP is shown read", read)
    s.step("a message moved over MCP leaves the list for its new folder", moved)


e2e.run(journey)
