#!/usr/bin/python3
"""A move_message of `orvelle --mcp-stdio` killed (kill -9) after the server moved the message but
before the database heard of it: the next receive leaves no row in the old folder, and the
message is in its new folder with the note the user gave it."""
import json
import signal
import socket
import subprocess
import threading

import orvelle_e2e as e2e

SUBJECT = "Boat club minutes"
OTHER = "Harbour dues"
NOTE = "read before Thursday"


class HoldingProxy:
    """Forwards IMAP between the program and Dovecot; once a client sent a UID MOVE (or UID COPY)
    the server's answers to that client are kept back, so the client never learns the move ended."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.held = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            state = {"hold": False}
            threading.Thread(target=self._pump, args=(client, server, state, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, state, False), daemon=True).start()

    def _pump(self, src, dst, state, from_client):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if from_client and (b" UID MOVE " in data.upper() or b" UID COPY " in data.upper()):
                    state["hold"] = True
                    self.held.set()
                if not from_client and state["hold"]:
                    continue
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for sock in (src, dst):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.listener.close()


class McpProcess:
    def __init__(self, s):
        self.proc = subprocess.Popen([s.binary, "--mcp-stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(s.out / "mcp.log", "ab"), env=s.app_env())
        self.next_id = 1
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "e2e", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()

    def request(self, method, params, wait=True):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        if not wait:
            return None
        while True:
            line = self.proc.stdout.readline()
            e2e.check(line, "the MCP server closed its output")
            answer = json.loads(line)
            if answer.get("id") == self.next_id:
                return answer

    def tool(self, name, arguments, wait=True):
        answer = self.request("tools/call", {"name": name, "arguments": arguments}, wait)
        if answer is None:
            return None
        result = answer.get("result", {})
        e2e.check(not result.get("isError"), f"{name} failed: {answer}")
        return json.loads(result["content"][0]["text"])


def rows_of(s, subject):
    return s.query("SELECT m.id AS id, f.path AS path, m.uid AS uid, m.internal_note AS note FROM email_messages m "
                   "JOIN email_folders f ON m.folder_id = f.id WHERE m.subject = ? AND m.is_deleted = 0", (subject,))


def killed_move(s, user, account_id, proxy):
    mcp = McpProcess(s)
    synced = mcp.tool("sync_account", {"accountId": account_id})
    e2e.check(synced["status"] == "synced", f"first sync: {synced}")
    rows = rows_of(s, SUBJECT)
    e2e.check([r["path"] for r in rows] == ["INBOX"], f"before the move: {rows}")
    with s.db() as con:
        con.execute("UPDATE email_messages SET internal_note = ? WHERE id = ?", (NOTE, rows[0]["id"]))
    archive = s.query("SELECT id FROM email_folders WHERE path = 'Archive' AND account_id = ?", (account_id,))
    mcp.tool("move_message", {"messageId": rows[0]["id"], "targetFolderId": archive[0]["id"]}, wait=False)
    e2e.wait_until(lambda: SUBJECT in s.rig.subjects(user, "Archive").values(), timeout=60,
                   what="the message in the server's Archive")
    e2e.check(proxy.held.is_set(), "the move went by without the proxy")
    mcp.proc.send_signal(signal.SIGKILL)
    mcp.proc.wait(30)
    e2e.check(SUBJECT not in s.rig.subjects(user, "INBOX").values(), "the server still has it in INBOX")
    rows = rows_of(s, SUBJECT)
    e2e.check([r["path"] for r in rows] == ["INBOX"], f"the killed move was recorded after all: {rows}")


def next_receive_settles(s, user):
    s.start_app()
    s.wait_for(role="list item", contains=OTHER, timeout=90, what="the inbox list")
    e2e.wait_until(lambda: [r["path"] for r in rows_of(s, SUBJECT)] == ["Archive"], timeout=90,
                   what="the moved message's only row in Archive")
    row = rows_of(s, SUBJECT)[0]
    server_uid = [uid for uid, subject in s.rig.subjects(user, "Archive").items() if subject == SUBJECT]
    e2e.check(row["uid"] == server_uid[0], f"the row's UID {row['uid']} is not Archive's {server_uid}")
    e2e.check(row["note"] == NOTE, f"the note was lost: {row}")
    s.click(s.wait_for(role="table cell", name="INBOX", what="the inbox in the sidebar"))
    s.wait_for(role="label", name="INBOX", what="the inbox's list")
    s.wait_for(role="list item", contains=OTHER, what="the inbox's own message")
    e2e.wait_until(lambda: s.find(role="list item", contains=SUBJECT) is None, what="the message gone from the inbox")
    s.click(s.wait_for(role="table cell", name="Archive", what="Archive in the sidebar"))
    s.wait_for(role="list item", contains=SUBJECT, timeout=60, what="the message in Archive's list")


def journey(s):
    user = s.rig.new_user()
    for subject in (OTHER, SUBJECT):
        s.rig.append(user, e2e.message(subject=subject, sender="Ola Sand <ola@example.org>"))
    # Plain IMAP on loopback, through the proxy that keeps the MOVE's answer back.
    account_id = s.seed_account(user, imap="none")
    s.set_defaults(mcpExposureLevel="full")
    proxy = HoldingProxy(s.rig.imap_plain_port)
    with s.db() as con:
        con.execute("UPDATE email_accounts SET imap_port = ? WHERE id = ?", (proxy.port, account_id))
    s.step("kill -9 during move_message, after the server moved the message", killed_move, s, user, account_id,
           proxy)
    with s.db() as con:
        con.execute("UPDATE email_accounts SET imap_port = ? WHERE id = ?", (s.rig.imap_plain_port, account_id))
    proxy.close()
    s.step("the next receive leaves no row in the old folder", next_receive_settles, s, user)


e2e.run(journey)
