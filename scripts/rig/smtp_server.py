#!/usr/bin/python3
"""SMTP servers and TLS front ends of the loopback rig, all in one asyncio process.

Started by rigctl.py with a JSON configuration; binds every listener to 127.0.0.1 port 0 and
writes the chosen ports to the "ready" file once all of them accept connections.

SMTP variants (all require AUTH before MAIL and refuse the configured reject address with 550):
  tls         implicit TLS; AUTH LOGIN and PLAIN
  starttls    STARTTLS required before anything else; AUTH only after it
  plain       no TLS needed, STARTTLS offered; AUTH allowed in plain text (loopback tests)
  plainonly   like plain, but AUTH PLAIN only (AUTH LOGIN answers 504)
  nostarttls  plain text, STARTTLS not offered; AUTH allowed in plain text

Holds, for tests that stop the client at a chosen moment: a recipient whose local part starts with
"hold-rcpt" is answered only once the test releases it, one starting with "hold-data" holds the
message after its data arrived and before it is spooled or answered. While held, the file
<rig dir>/smtp-holds/<stage>-<address>.held exists; the test removes it to go on, or first
creates <stage>-<address>.drop to have the message refused (451, nothing spooled). A client that
goes away while held ends the hold: the server removes the file and keeps nothing. One starting
with "hold-reply" is spooled and delivered, then its 250 is held (stage "reply"): a client that goes
away then has had its message accepted without hearing so.

Every accepted message is written byte for byte to the spool (one file each, <n>.eml, written
before the 250 reply), its envelope appended as one JSON line to the envelope log, and it is
delivered with doveadm save into the INBOX of each recipient that is a rig user.

TLS front ends: implicit TLS listeners with a chosen certificate that relay the decrypted stream
to a plain port (Dovecot's or an SMTP one), for the wrong-host, expired and untrusted cases.
"""

import argparse
import asyncio
import json
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

log = logging.getLogger("rig-smtp")


def read_users(path):
    users = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(":")
            if len(fields) >= 2 and fields[1].startswith("{PLAIN}"):
                users[fields[0].lower()] = fields[1][len("{PLAIN}"):]
    return users


class RigSMTP(SMTP):
    # The customary challenges (RFC 4616 has none for LOGIN; clients expect these).
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class Handler:
    def __init__(self, config):
        self.config = config
        self.counter = 0
        self.lock = asyncio.Lock()

    def _users(self):
        # Read on every use: fixture new-user adds accounts while the rig runs.
        return read_users(self.config["users_file"])

    def authenticator(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        expected = self._users().get(login.lower())
        ok = expected is not None and expected == password
        log.info("AUTH %s user=%s %s", mechanism, login, "ok" if ok else "refused")
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)

    async def hold(self, stage, address):
        """True when the test released the hold, False when it asked for the message to be dropped."""
        folder = os.path.join(os.path.dirname(self.config["spool"]), "smtp-holds")
        os.makedirs(folder, exist_ok=True)
        base = os.path.join(folder, "%s-%s" % (stage, address.lower()))
        with open(base + ".held", "w"):
            pass
        log.info("holding %s at %s", address, stage)
        try:
            while os.path.exists(base + ".held"):
                await asyncio.sleep(0.05)
        except asyncio.CancelledError:
            # The client went away while held: nothing is kept, and the hold file says so by going.
            log.info("client of %s left while held at %s", address, stage)
            for suffix in (".held", ".drop"):
                try:
                    os.remove(base + suffix)
                except FileNotFoundError:
                    pass
            raise
        dropped = os.path.exists(base + ".drop")
        if dropped:
            os.remove(base + ".drop")
        log.info("released %s at %s%s", address, stage, " (dropped)" if dropped else "")
        return not dropped

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("hold-rcpt") and not await self.hold("rcpt", address):
            return "451 4.3.0 Held recipient dropped"
        if address.lower() == self.config["reject_rcpt"].lower():
            log.info("RCPT %s refused", address)
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        for rcpt in envelope.rcpt_tos:
            if rcpt.lower().startswith("hold-data") and not await self.hold("data", rcpt):
                return "451 4.3.0 Held message dropped"
        async with self.lock:
            self.counter += 1
            number = self.counter
        spool = self.config["spool"]
        name = "%06d.eml" % number
        tmp = os.path.join(spool, "." + name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(raw)
        os.replace(tmp, os.path.join(spool, name))
        record = {
            "file": name,
            "server": server.rig_variant,
            "auth": session.auth_data,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "size": len(raw),
        }
        with open(self.config["envelopes"], "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
        users = self._users()
        for rcpt in dict.fromkeys(r.lower() for r in envelope.rcpt_tos):
            if rcpt not in users:
                continue
            # Dovecot notices a user added within the same second as the one before only a moment
            # later (it re-reads the passwd-file by its time stamp), so a refused delivery is retried.
            for attempt in range(4):
                proc = await asyncio.create_subprocess_exec(
                    "doveadm", "-c", self.config["dovecot_conf"], "save", "-u", rcpt, "-m", "INBOX",
                    stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.DEVNULL,
                    stderr=asyncio.subprocess.PIPE)
                _, err = await proc.communicate(raw)
                if proc.returncode == 0:
                    break
                await asyncio.sleep(0.6)
            if proc.returncode != 0:
                log.error("delivery of %s to %s failed: %s", name, rcpt, err.decode("utf-8", "replace"))
                return "451 4.3.0 Local delivery failed"
        log.info("accepted %s from %s for %s", name, envelope.mail_from, ",".join(envelope.rcpt_tos))
        for rcpt in envelope.rcpt_tos:
            if rcpt.lower().startswith("hold-reply"):
                await self.hold("reply", rcpt)
        return "250 2.0.0 OK queued as %s" % name


def server_context(cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def smtp_factory(handler, variant, ctx):
    kwargs = dict(hostname="localhost", decode_data=False, enable_SMTPUTF8=True, auth_required=True,
                  authenticator=handler.authenticator, ident="Orvelle rig ESMTP")
    if variant == "tls":
        kwargs.update(auth_require_tls=False)
    elif variant == "starttls":
        kwargs.update(tls_context=ctx, require_starttls=True, auth_require_tls=True)
    elif variant in ("plain", "plainonly"):
        kwargs.update(tls_context=ctx, require_starttls=False, auth_require_tls=False)
        if variant == "plainonly":
            kwargs.update(auth_exclude_mechanism=["LOGIN"])
    elif variant == "nostarttls":
        kwargs.update(auth_require_tls=False)
    else:
        raise ValueError(variant)

    def make():
        server = RigSMTP(handler, **kwargs)
        server.rig_variant = variant
        return server
    return make


async def relay(reader, writer, target_port):
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        writer.close()
        return

    async def pump(src, dst):
        try:
            while data := await src.read(65536):
                dst.write(data)
                await dst.drain()
        except (OSError, ssl.SSLError, asyncio.IncompleteReadError):
            pass
        finally:
            try:
                dst.close()
            except Exception:
                pass

    await asyncio.gather(pump(reader, up_writer), pump(up_reader, writer))


async def main_async(config):
    loop = asyncio.get_running_loop()
    handler = Handler(config)
    cert, key = config["cert"], config["key"]
    ctx = server_context(cert, key)
    ports = {}
    servers = []
    for variant in ("tls", "starttls", "plain", "plainonly", "nostarttls"):
        srv = await loop.create_server(smtp_factory(handler, variant, ctx), "127.0.0.1", 0,
                                       ssl=ctx if variant == "tls" else None)
        servers.append(srv)
        ports["smtp_" + variant] = srv.sockets[0].getsockname()[1]
    for front in config["fronts"]:
        fctx = server_context(front["cert"], front["key"])
        target = front["target_port"] or ports[front["target"]]
        srv = await asyncio.start_server(lambda r, w, t=target: relay(r, w, t), "127.0.0.1", 0, ssl=fctx)
        servers.append(srv)
        ports[front["name"]] = srv.sockets[0].getsockname()[1]

    tmp = config["ready"] + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"pid": os.getpid(), "ports": ports}, f)
    os.replace(tmp, config["ready"])
    log.info("listening: %s", ports)

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for srv in servers:
        srv.close()
    log.info("stopped")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("config")
    args = parser.parse_args()
    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    logging.basicConfig(filename=config["log"], level=logging.INFO,
                        format="%(asctime)s %(name)s %(levelname)s %(message)s")
    # aiosmtpd's own logger would echo protocol lines (AUTH among them) at debug level.
    logging.getLogger("mail.log").setLevel(logging.WARNING)
    warnings.simplefilter("ignore")
    asyncio.run(main_async(config))
    return 0


if __name__ == "__main__":
    sys.exit(main())
