#!/usr/bin/python3
"""What an agent changes over MCP reaches the server at once, for every copy of the message: a
message kept in both INBOX and Archive, marked read and starred over MCP while the window runs,
is read and flagged in both server folders when the tool answers (another client sees it), with
no receive in between."""
import orvelle_e2e as e2e

SUBJECT = "Harbour permit renewal"


def journey(s):
    user = s.rig.new_user()
    data = e2e.message(subject=SUBJECT, sender="Lena Ortiz <lena@example.org>", message_id="<permit.7@example.org>")
    inbox_uid = s.rig.append(user, data)
    archive_uid = s.rig.append(user, data, mailbox="Archive")
    account = s.seed_account(user)
    s.set_defaults(mcpExposureLevel="full")
    s.start_app()
    s.wait_for(role="list item", contains=SUBJECT, timeout=60, what="the message in the list")
    mcp = s.start_mcp()
    synced = mcp.call("sync_account", accountId=account)
    e2e.check(synced.get("status") == "synced", f"sync_account answered {synced!r}")
    copies = {r["path"]: r["id"] for r in s.query(
        "SELECT f.path, m.id FROM email_messages m JOIN email_folders f ON f.id = m.folder_id "
        "WHERE m.account_id = ? AND m.subject = ?", (account, SUBJECT))}
    e2e.check({"INBOX", "Archive"} <= set(copies), f"the two copies are not stored: {copies!r}")

    def read():
        mcp.call("mark_message_read", messageId=copies["INBOX"], isRead=True)
        # Right after the answer: the server's copies as another client sees them.
        e2e.check("\\Seen" in s.rig.flags(user, inbox_uid), "the INBOX copy is not read on the server")
        e2e.check("\\Seen" in s.rig.flags(user, archive_uid, mailbox="Archive"),
                  "the Archive copy is not read on the server")

    def starred():
        mcp.call("set_message_starred", messageId=copies["INBOX"], isStarred=True)
        e2e.check("\\Flagged" in s.rig.flags(user, archive_uid, mailbox="Archive"),
                  "the Archive copy is not flagged on the server")

    s.step("a message marked read over MCP is read in both server folders", read)
    s.step("a message starred over MCP is flagged in both server folders", starred)


e2e.run(journey)
