#!/usr/bin/python3
"""Starts and stops one loopback mail rig in a run folder.

  rigctl.py start RUN_DIR [--keyring]   certificates, Dovecot, SMTP servers (and gnome-keyring in the
                                        current D-Bus session); writes RUN_DIR/rig.env and rig.json
  rigctl.py start ... --owner PID       also stop the rig by itself once process PID is gone (a test
                                        wrapper killed before its clean-up could run)
  rigctl.py stop RUN_DIR                ends every process the start recorded and checks they are gone
  rigctl.py env RUN_DIR                 prints rig.env

Two Dovecots serve the same users and Maildirs: the full one (ORVELLE_RIG_IMAP_*_PORT, TLS, STARTTLS,
IDLE, MOVE, UIDPLUS, CONDSTORE/QRESYNC, SPECIAL-USE) and a basic one without CONDSTORE, QRESYNC, MOVE
and SPECIAL-USE, whose folders carry no special-use attributes (ORVELLE_RIG_BASIC_IMAP_TLS_PORT,
ORVELLE_RIG_BASIC_IMAP_STARTTLS_PORT, ORVELLE_RIG_BASIC_IMAP_PLAIN_PORT, ORVELLE_RIG_BASIC_DOVECOT_CONF;
logs/dovecot-basic.log). A message put in through one is seen by the other. Both write protocol logs
(after login, one .in/.out pair per session) into ORVELLE_RIG_RAWLOG_DIR/<user>/ once that folder exists
("fixture rawlog --user U" creates it); logins are also counted by the "imap-login: Login:" lines of
logs/dovecot.log and logs/dovecot-basic.log.

Ports are picked free on 127.0.0.1 at start, so several rigs can run at once. Nothing is written
outside RUN_DIR except, when RUN_DIR is too long for Unix socket paths or not reachable by the mail
user, a private folder for Dovecot's sockets and mail (recorded in rig.json and removed at stop).
"""

import argparse
import json
import os
import secrets
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(HERE))

import certs  # noqa: E402
import dovecot_conf  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's, which has aiosmtpd
DOMAIN = "orvelle.test"
REJECT_RCPT = "rejected@" + DOMAIN
# sun_path holds 108 bytes; Dovecot's longest socket name below base_dir is about 30.
MAX_BASE_DIR = 70


class RigError(Exception):
    pass


def free_ports(count):
    socks, ports = [], []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            socks.append(s)
            ports.append(s.getsockname()[1])
    finally:
        for s in socks:
            s.close()
    return ports


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise RigError(f"timed out waiting for {what}")


def greeting_ok(port, prefix):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            return s.recv(512).startswith(prefix)
    except OSError:
        return False


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def pid_cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def children_of(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                kids.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return kids


def mail_user_can_reach(path):
    """True when the mail processes' user can walk down to path (they are not root when we are)."""
    if os.getuid() != 0:
        return True
    _, _, _, uid, gid = dovecot_conf.process_identity()
    child = os.fork()
    if child == 0:
        try:
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
            os._exit(0 if os.access(path, os.X_OK) else 1)
        except BaseException:
            os._exit(2)
    _, status = os.waitpid(child, 0)
    return os.waitstatus_to_exitcode(status) == 0


def short_private_dir():
    for base in (os.environ.get("XDG_RUNTIME_DIR"), os.environ.get("TMPDIR"), "/tmp"):
        if base and os.path.isdir(base) and os.access(base, os.W_OK) and len(base) < MAX_BASE_DIR - 30 \
                and mail_user_can_reach(base):
            return tempfile.mkdtemp(prefix="orvelle-rig-", dir=base)
    raise RigError("no folder for Dovecot's sockets")


class Rig:
    def __init__(self, run_dir):
        self.run = Path(run_dir).resolve()
        self.state_file = self.run / "rig.json"

    def load(self):
        with open(self.state_file, encoding="utf-8") as f:
            return json.load(f)

    def save(self, state):
        tmp = self.state_file.with_suffix(".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(state, f, indent=2, ensure_ascii=False)
        os.replace(tmp, self.state_file)

    # ---- start ----------------------------------------------------------------------------------

    def start(self, with_keyring, owner=None):
        run = self.run
        run.mkdir(parents=True, exist_ok=True)
        if self.state_file.exists():
            raise RigError(f"{run} already holds a rig")
        for sub in ("logs", "spool", "dovecot"):
            (run / sub).mkdir(exist_ok=True)
        state = {"run_dir": str(run), "pids": {}, "private_dir": None}
        self.save(state)
        try:
            self._start(state, with_keyring)
        except BaseException:
            self.save(state)
            self.stop(quiet=True)
            raise
        if owner:
            watch = subprocess.Popen([PYTHON, str(HERE / "rigctl.py"), "watch", str(self.run), str(owner)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(self.run / "logs" / "watch.log", "ab"), start_new_session=True)
            state["pids"]["watch"] = watch.pid
        self.save(state)

    def watch(self, owner):
        while pid_alive(owner):
            time.sleep(0.5)
            try:
                if self.load().get("stopped"):
                    return
            except (OSError, ValueError):
                return
        print(f"owner {owner} is gone; stopping the rig", file=sys.stderr)
        self.stop(quiet=True)

    def _start(self, state, with_keyring):
        run = self.run
        # Mail processes run as nobody when we are root: the store must be reachable for them.
        os.chmod(run, 0o711)
        store = run / "store"
        if len(str(store / "base-basic")) > MAX_BASE_DIR or not mail_user_can_reach(str(run)):
            private = short_private_dir()
            os.chmod(private, 0o711)
            state["private_dir"] = private
            self.save(state)
            os.symlink(private, store)
            store = Path(private)
        else:
            store.mkdir()
        cert_info = certs.make_all(run / "certs")
        users = [(f"alice@{DOMAIN}", secrets.token_urlsafe(12)), (f"bob@{DOMAIN}", secrets.token_urlsafe(12))]
        users_file = str(run / "dovecot" / "users")
        dovecot_conf.write_users(users_file, users, str(store / "mail"))
        ports, conf, _ = self._start_dovecot(state, "dovecot", store, users_file, cert_info, basic=False)
        # The basic instance serves the same users and mail without CONDSTORE, MOVE and SPECIAL-USE.
        basic_ports, basic_conf, _ = self._start_dovecot(state, "dovecot_basic", store, users_file, cert_info,
                                                         basic=True)
        (run / "logs" / "rawlog").mkdir(exist_ok=True)

        smtp_cfg = {
            "cert": cert_info["server"][0], "key": cert_info["server"][1],
            "users_file": users_file, "spool": str(run / "spool"),
            "envelopes": str(run / "smtp-envelopes.jsonl"), "dovecot_conf": str(conf),
            "reject_rcpt": REJECT_RCPT, "log": str(run / "logs" / "smtp.log"),
            "ready": str(run / "smtp-ready.json"),
            "fronts": [],
        }
        for kind in ("wronghost", "expired", "untrusted"):
            cert, key = cert_info[kind]
            smtp_cfg["fronts"].append({"name": f"imap_{kind}", "cert": cert, "key": key,
                                       "target_port": ports["plain"], "target": None})
            smtp_cfg["fronts"].append({"name": f"smtp_{kind}", "cert": cert, "key": key,
                                       "target_port": None, "target": "smtp_nostarttls"})
        cfg_path = run / "smtp.json"
        cfg_path.write_text(json.dumps(smtp_cfg, indent=2), encoding="utf-8")
        with open(run / "logs" / "smtp.stderr", "ab") as err:
            smtp = subprocess.Popen([PYTHON, str(HERE / "smtp_server.py"), str(cfg_path)], stdin=subprocess.DEVNULL,
                                    stdout=err, stderr=err, start_new_session=True, cwd=str(run))
        state["pids"]["smtp"] = smtp.pid
        self.save(state)
        ready = Path(smtp_cfg["ready"])

        def smtp_ready():
            if smtp.poll() is not None:
                raise RigError("SMTP server exited: " + (run / "logs" / "smtp.stderr").read_text()[-2000:])
            return ready.exists()
        wait_for(smtp_ready, 15, "the SMTP server")
        smtp_ports = json.loads(ready.read_text())["ports"]
        state["smtp_ports"] = smtp_ports

        keyring_password = secrets.token_urlsafe(12)
        if with_keyring:
            state["pids"]["keyring"] = self._start_keyring(keyring_password, state)

        env = {
            "ORVELLE_RIG_DIR": str(run),
            "ORVELLE_RIG_IMAP_HOST": "127.0.0.1",
            "ORVELLE_RIG_IMAP_TLS_PORT": ports["tls"],
            "ORVELLE_RIG_IMAP_STARTTLS_PORT": ports["starttls"],
            "ORVELLE_RIG_IMAP_PLAIN_PORT": ports["plain"],
            "ORVELLE_RIG_WRONGHOST_IMAP_PORT": smtp_ports["imap_wronghost"],
            "ORVELLE_RIG_EXPIRED_IMAP_PORT": smtp_ports["imap_expired"],
            "ORVELLE_RIG_UNTRUSTED_IMAP_PORT": smtp_ports["imap_untrusted"],
            "ORVELLE_RIG_SMTP_HOST": "127.0.0.1",
            "ORVELLE_RIG_SMTP_TLS_PORT": smtp_ports["smtp_tls"],
            "ORVELLE_RIG_SMTP_STARTTLS_PORT": smtp_ports["smtp_starttls"],
            "ORVELLE_RIG_SMTP_PLAIN_PORT": smtp_ports["smtp_plain"],
            "ORVELLE_RIG_SMTP_PLAINONLY_PORT": smtp_ports["smtp_plainonly"],
            "ORVELLE_RIG_SMTP_NOSTARTTLS_PORT": smtp_ports["smtp_nostarttls"],
            "ORVELLE_RIG_WRONGHOST_SMTP_PORT": smtp_ports["smtp_wronghost"],
            "ORVELLE_RIG_EXPIRED_SMTP_PORT": smtp_ports["smtp_expired"],
            "ORVELLE_RIG_UNTRUSTED_SMTP_PORT": smtp_ports["smtp_untrusted"],
            "ORVELLE_RIG_SMTP_REJECT_RCPT": REJECT_RCPT,
            "ORVELLE_RIG_SMTP_SPOOL": str(run / "spool"),
            "ORVELLE_RIG_SMTP_ENVELOPES": smtp_cfg["envelopes"],
            "ORVELLE_RIG_USER1": users[0][0],
            "ORVELLE_RIG_PASS1": users[0][1],
            "ORVELLE_RIG_USER2": users[1][0],
            "ORVELLE_RIG_PASS2": users[1][1],
            "ORVELLE_EXTRA_CA_FILE": cert_info["ca"],
            "ORVELLE_RIG_UNTRUSTED_CA_FILE": str(run / "certs" / "untrusted-ca.pem"),
            "ORVELLE_RIG_DOVECOT_CONF": str(conf),
            # The basic Dovecot: same users and mail, no CONDSTORE, MOVE or SPECIAL-USE.
            "ORVELLE_RIG_BASIC_IMAP_TLS_PORT": basic_ports["tls"],
            "ORVELLE_RIG_BASIC_IMAP_STARTTLS_PORT": basic_ports["starttls"],
            "ORVELLE_RIG_BASIC_IMAP_PLAIN_PORT": basic_ports["plain"],
            "ORVELLE_RIG_BASIC_DOVECOT_CONF": str(basic_conf),
            # Protocol logs: RAWLOG_DIR/<user>/*.in|.out once "fixture rawlog --user U" made the folder.
            "ORVELLE_RIG_RAWLOG_DIR": str(run / "logs" / "rawlog"),
            "ORVELLE_RIG_FIXTURE": str(HERE / "fixture"),
        }
        if with_keyring:
            env["ORVELLE_RIG_KEYRING_PASSWORD"] = keyring_password
        state["env"] = {k: str(v) for k, v in env.items()}
        state["users"] = [{"user": u, "password": pw} for u, pw in users]
        lines = [f"export {k}={shlex.quote(str(v))}" for k, v in env.items()]
        env_file = run / "rig.env"
        env_file.write_text("\n".join(lines) + "\n", encoding="utf-8")
        os.chmod(env_file, 0o600)

    def _start_dovecot(self, state, name, store, users_file, cert_info, basic):
        """Starts one Dovecot instance; returns (ports, conf path, base_dir)."""
        run = self.run
        suffix = "-basic" if basic else ""
        base_dir = store / ("base" + suffix)
        (run / "dovecot" / ("state" + suffix)).mkdir(exist_ok=True)
        conf = run / "dovecot" / f"dovecot{suffix}.conf"
        instance = "orvelle-rig-" + secrets.token_hex(3)

        for attempt in range(5):
            p = free_ports(3)
            ports = {"tls": p[0], "starttls": p[1], "plain": p[2]}
            conf.write_text(dovecot_conf.generate(
                run_dir=str(run), base_dir=str(base_dir), users_file=users_file, cert=cert_info["server"][0],
                key=cert_info["server"][1], ports=ports, instance=instance, basic=basic), encoding="utf-8")
            # The daemon inherits stdout/stderr: a pipe would never reach end of file.
            out_path = run / "logs" / f"dovecot{suffix}.start"
            with open(out_path, "wb") as out:
                rc = subprocess.run(["dovecot", "-c", str(conf)], stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=out).returncode
            if rc == 0:
                break
            output = out_path.read_text(errors="replace")
            if "Address already in use" not in output or attempt == 4:
                raise RigError("dovecot failed to start: " + output.strip())
        master_pid = None

        def read_master():
            nonlocal master_pid
            try:
                master_pid = int((base_dir / "master.pid").read_text().strip())
                return True
            except (OSError, ValueError):
                return False
        wait_for(read_master, 10, "dovecot's master.pid")
        state["pids"][name] = master_pid
        state[name] = {"conf": str(conf), "base_dir": str(base_dir), "ports": ports}
        self.save(state)
        for port in ports.values():
            if port == ports["tls"]:
                continue
            wait_for(lambda: greeting_ok(port, b"* OK"), 15, f"dovecot on port {port}")
        return ports, conf, base_dir

    def _start_keyring(self, password, state):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise RigError("no D-Bus session bus: run inside dbus-run-session")
        if self._bus_has("org.freedesktop.secrets"):
            raise RigError("this D-Bus session already has a Secret Service; use a private bus (dbus-run-session)")
        home = self.run / "keyring"
        runtime = Path(self._keyring_runtime(state))
        for d in (home, home / ".local/share", home / ".config", home / ".cache"):
            d.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"),
                   XDG_CONFIG_HOME=str(home / ".config"), XDG_CACHE_HOME=str(home / ".cache"),
                   XDG_RUNTIME_DIR=str(runtime))
        env.pop("GNOME_KEYRING_CONTROL", None)
        log = open(self.run / "logs" / "keyring.log", "ab")
        proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                stdin=subprocess.PIPE, stdout=log, stderr=log, env=env, start_new_session=True)
        state["pids"]["keyring"] = proc.pid
        self.save(state)
        proc.stdin.write(password.encode())
        proc.stdin.close()
        log.close()

        def up():
            if proc.poll() is not None:
                raise RigError("gnome-keyring-daemon exited: " + (self.run / "logs" / "keyring.log").read_text())
            return self._bus_has("org.freedesktop.secrets")
        wait_for(up, 15, "gnome-keyring-daemon on the session bus")
        self._check_keyring()
        return proc.pid

    def _keyring_runtime(self, state):
        path = self.run / "keyring" / "run"
        if len(str(path)) > MAX_BASE_DIR:
            private = state.get("private_dir") or short_private_dir()
            state["private_dir"] = private
            path = Path(private) / "keyring-run"
        path.mkdir(parents=True, exist_ok=True)
        os.chmod(path, 0o700)
        return str(path)

    @staticmethod
    def _bus_has(name):
        res = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                             capture_output=True, text=True, timeout=10)
        return res.returncode == 0 and "boolean true" in res.stdout

    @staticmethod
    def _check_keyring():
        # The default collection must be "login" and unlocked, or libsecret would ask for a prompt.
        alias = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                                "string:default"], capture_output=True, text=True, timeout=10)
        if "/org/freedesktop/secrets/collection/login" not in alias.stdout:
            raise RigError("keyring has no default login collection: " + alias.stdout + alias.stderr)
        locked = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                 "/org/freedesktop/secrets/collection/login", "org.freedesktop.DBus.Properties.Get",
                                 "string:org.freedesktop.Secret.Collection", "string:Locked"],
                                capture_output=True, text=True, timeout=10)
        if "boolean false" not in locked.stdout:
            raise RigError("keyring login collection is locked: " + locked.stdout + locked.stderr)
        value = secrets.token_hex(8)
        attrs = ["orvelle-rig-check", value]
        subprocess.run(["secret-tool", "store", "--label=orvelle rig check", *attrs], input=value, text=True,
                       check=True, timeout=10)
        got = subprocess.run(["secret-tool", "lookup", *attrs], capture_output=True, text=True, timeout=10)
        subprocess.run(["secret-tool", "clear", *attrs], timeout=10)
        if got.stdout.strip() != value:
            raise RigError("keyring round trip failed")

    # ---- stop -----------------------------------------------------------------------------------

    def stop(self, quiet=False):
        try:
            state = self.load()
        except (OSError, ValueError):
            if quiet:
                return True
            raise RigError(f"no rig in {self.run}")
        pids = state.get("pids", {})
        survivors = []
        expected = {"dovecot": "dovecot", "dovecot_basic": "dovecot", "smtp": "smtp_server.py",
                    "keyring": "gnome-keyring-daemon", "watch": "rigctl.py watch"}
        for name in ("watch", "smtp", "keyring", "dovecot_basic", "dovecot"):
            pid = pids.get(name)
            if pid == os.getpid():
                continue
            if not pid or not pid_alive(pid):
                continue
            if expected[name] not in pid_cmdline(pid):
                continue  # the pid was reused by someone else
            group = [pid] + (children_of(pid) if name.startswith("dovecot") else [])
            self._end(group)
            survivors += [p for p in group if pid_alive(p)]
        private = state.get("private_dir")
        if private and os.path.isdir(private):
            shutil.rmtree(private, ignore_errors=True)
        state["stopped"] = True
        self.save(state)
        if survivors:
            raise RigError(f"processes still running after stop: {survivors}")
        return True

    @staticmethod
    def _end(group):
        for sig, wait in ((signal.SIGTERM, 10.0), (signal.SIGKILL, 5.0)):
            for pid in group:
                if pid_alive(pid):
                    try:
                        os.kill(pid, sig)
                    except ProcessLookupError:
                        pass
            deadline = time.monotonic() + wait
            while time.monotonic() < deadline and any(pid_alive(p) for p in group):
                for pid in group:
                    try:
                        os.waitpid(pid, os.WNOHANG)  # reap our own children
                    except ChildProcessError:
                        pass
                time.sleep(0.05)
            if not any(pid_alive(p) for p in group):
                return


def main():
    parser = argparse.ArgumentParser(description="loopback mail rig")
    sub = parser.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("start")
    p.add_argument("run_dir")
    p.add_argument("--keyring", action="store_true", help="also start gnome-keyring in this D-Bus session")
    p.add_argument("--owner", type=int, help="stop the rig when this process is gone")
    p = sub.add_parser("watch")
    p.add_argument("run_dir")
    p.add_argument("owner", type=int)
    p = sub.add_parser("stop")
    p.add_argument("run_dir")
    p = sub.add_parser("env")
    p.add_argument("run_dir")
    args = parser.parse_args()
    rig = Rig(args.run_dir)
    try:
        if args.cmd == "start":
            rig.start(args.keyring, args.owner)
        elif args.cmd == "watch":
            rig.watch(args.owner)
        elif args.cmd == "stop":
            rig.stop()
        elif args.cmd == "env":
            sys.stdout.write((rig.run / "rig.env").read_text())
    except RigError as e:
        print(f"rig: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
