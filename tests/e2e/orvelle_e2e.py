"""End-to-end journeys: the real `orvelle` under Xvfb, driven through the accessibility tree.

Each journey is one script that runs under the loopback mail rig (scripts/test-env) and uses one
Session:

    import orvelle_e2e as e2e

    def journey(s):
        user = s.rig.new_user()
        s.rig.append(user, e2e.message(subject="Hello"))
        s.seed_account(user)
        s.start_app()
        s.wait_for(role="table cell", name="Hello")
        s.key("s")
        e2e.wait_until(lambda: s.rig.count(user, "INBOX", "FLAGGED") == 1, what="the star on the server")

    e2e.run(journey)

A Session owns everything it starts: a fresh HOME and XDG folders, a private session bus with its
own keyring (Secret Service), Xvfb with openbox, the AT-SPI bus, and the application's processes.
The rig's servers (Dovecot, SMTP) are shared; a journey takes a fresh rig user so it never meets
another journey's mail. On failure the Xvfb screen (screenshot.png), the accessibility tree
(tree.txt) and the application's log (orvelle.log) stay in the journey's output folder.

Environment: ORVELLE_E2E_BIN (the orvelle executable), ORVELLE_E2E_OUT (output folder), the rig's
ORVELLE_RIG_* variables; ORVELLE_E2E_KEEP=1 keeps the screenshot, tree and HOME of a passed
journey too; ORVELLE_E2E_CORES=1 lets a crashing orvelle leave a core file in that HOME. Exit status 77 (skipped) when the rig or a tool is missing.
"""

import email
import email.header
import email.utils
import imaplib
import json
import os
import re
import secrets
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import uuid
import zlib
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean

SKIP = 77
HERE = Path(__file__).resolve().parent
# A loaded machine can be slow; waits poll a condition and give up only after this long.
DEFAULT_TIMEOUT = float(os.environ.get("ORVELLE_E2E_TIMEOUT", "30"))
# How many times slower this build runs the program (the sanitizer build sets 4).
SLOWDOWN = int(os.environ.get("ORVELLE_TEST_SLOWDOWN", "1"))
SCREEN = (1600, 1000)
# Folders the rig's server holds under a Chinese name: the server's words, shown as they are in any
# interface language.
SERVER_FOLDER_NAMES = ("草稿箱",)
_started = time.monotonic()


class Skip(Exception):
    pass


class JourneyError(AssertionError):
    pass


def log(text):
    print(f"[{time.monotonic() - _started:7.2f}s] {text}", flush=True)


def wait_until(predicate, timeout=None, what="the condition", interval=0.1):
    """Polls predicate until it returns a true value, which is returned; fails after timeout."""
    begun = time.monotonic()
    deadline = begun + (timeout or DEFAULT_TIMEOUT)
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                if time.monotonic() - begun > 3:
                    log(f"waited {time.monotonic() - begun:.1f} s for {what}")
                return value
        except (JourneyError, Skip):
            raise
        except Exception as e:  # a tree that changes under us, a server not ready yet
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise JourneyError(f"timed out waiting for {what}{detail}")
        time.sleep(interval)


def check(condition, text):
    if not condition:
        raise JourneyError(text)


def message(subject="Test message", sender="Sender <sender@example.com>", to=None, body="Hello.\n", date=None,
            message_id=None, extra_headers=()):
    """A small RFC 5322 text message (bytes, CRLF)."""
    date = date or email.utils.formatdate(localtime=False)
    message_id = message_id or f"<e2e.{secrets.token_hex(8)}@example.com>"
    headers = [("From", sender), ("To", to or "me@orvelle.test"), ("Subject", subject), ("Date", date),
               ("Message-ID", message_id), ("MIME-Version", "1.0"),
               ("Content-Type", "text/plain; charset=UTF-8"), ("Content-Transfer-Encoding", "8bit")]
    headers += list(extra_headers)
    text = "".join(f"{k}: {v}\r\n" for k, v in headers) + "\r\n" + body.replace("\r\n", "\n").replace("\n", "\r\n")
    return text.encode("utf-8")


# ---- the rig --------------------------------------------------------------------------------------

class RigUser:
    def __init__(self, address, password):
        self.address = address
        self.password = password

    def __repr__(self):
        return f"RigUser({self.address})"


class Rig:
    """The loopback servers started by scripts/test-env, seen from a journey."""

    def __init__(self, env=os.environ):
        self.dir = env.get("ORVELLE_RIG_DIR")
        if not self.dir or not Path(self.dir, "rig.json").exists():
            raise Skip("no mail rig (run under scripts/test-env)")
        self.env = {k: v for k, v in env.items() if k.startswith("ORVELLE_RIG_") or k == "ORVELLE_EXTRA_CA_FILE"}
        self.host = env["ORVELLE_RIG_IMAP_HOST"]
        self.imap_tls_port = int(env["ORVELLE_RIG_IMAP_TLS_PORT"])
        self.imap_plain_port = int(env["ORVELLE_RIG_IMAP_PLAIN_PORT"])
        self.smtp_host = env["ORVELLE_RIG_SMTP_HOST"]
        self.smtp_tls_port = int(env["ORVELLE_RIG_SMTP_TLS_PORT"])
        self.smtp_starttls_port = int(env["ORVELLE_RIG_SMTP_STARTTLS_PORT"])
        self.spool = Path(env["ORVELLE_RIG_SMTP_SPOOL"])
        self.envelopes = Path(env["ORVELLE_RIG_SMTP_ENVELOPES"])
        self.ca_file = env["ORVELLE_EXTRA_CA_FILE"]
        self.fixture_script = env.get("ORVELLE_RIG_FIXTURE") or str(HERE.parent.parent / "scripts/rig/fixture")

    def fixture(self, *args, input=None):
        res = subprocess.run(["/usr/bin/python3", self.fixture_script, "--rig", self.dir, *args], input=input,
                             capture_output=True, timeout=300)
        if res.returncode != 0:
            raise JourneyError(f"fixture {' '.join(args)}: {res.stderr.decode(errors='replace').strip()}")
        return res.stdout.decode()

    def new_user(self, prefix="e2e"):
        """A fresh IMAP/SMTP user with its special-use folders (Sent, Drafts, Trash, Junk, Archive)."""
        address, password = self.fixture("new-user", "--prefix", prefix).split()
        user = RigUser(address, password)
        with self.imap(user) as m:  # the first login creates the folders
            m.list()
        return user

    def imap(self, user):
        m = imaplib.IMAP4(self.host, self.imap_plain_port)
        m.login(user.address, user.password)
        return m

    def append(self, user, data, mailbox="INBOX", flags="", when=None):
        """IMAP APPEND of one message; returns its UID."""
        with self.imap(user) as m:
            date = imaplib.Time2Internaldate(when) if when else None
            typ, resp = m.append(_quote(mailbox), f"({flags})" if flags else None, date, data)
            if typ != "OK":
                raise JourneyError(f"APPEND refused: {resp}")
            code = m.response("APPENDUID")[1]
            return int(code[0].split()[1]) if code and code[0] else None

    def create_mailbox(self, user, name):
        """A subscribed mailbox of the user (e.g. "Projects")."""
        self.fixture("create", "--user", user.address, name)

    def deliver(self, user, data, sender=None):
        """Sends data to the user through the rig's SMTP server (TLS, the user's login), which
        delivers it into the user's INBOX."""
        import smtplib
        import ssl
        context = ssl.create_default_context(cafile=self.ca_file)
        with smtplib.SMTP_SSL(self.smtp_host, self.smtp_tls_port, context=context, timeout=30) as smtp:
            smtp.login(user.address, user.password)
            refused = smtp.sendmail(sender or user.address, [user.address], data)
            if refused:
                raise JourneyError(f"SMTP refused {refused}")

    def generate(self, user, count, mailbox="INBOX", seed=1):
        """count realistic messages written straight into the mailbox (fast for thousands)."""
        self.fixture("generate", str(count), "--user", user.address, "--mailbox", mailbox, "--seed", str(seed))

    def count(self, user, mailbox="INBOX", criterion="ALL"):
        """Number of messages of mailbox matching an IMAP SEARCH criterion (e.g. "FLAGGED")."""
        return len(self.search(user, mailbox, criterion))

    def search(self, user, mailbox="INBOX", criterion="ALL"):
        with self.imap(user) as m:
            typ, _ = m.select(_quote(mailbox), readonly=True)
            if typ != "OK":
                raise JourneyError(f"no mailbox {mailbox}")
            typ, data = m.uid("SEARCH", None, criterion)
            return [int(x) for x in data[0].split()] if typ == "OK" and data and data[0] else []

    def subjects(self, user, mailbox="INBOX"):
        """{uid: subject} of the mailbox (decoded)."""
        out = {}
        with self.imap(user) as m:
            m.select(_quote(mailbox), readonly=True)
            typ, data = m.uid("FETCH", "1:*", "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            if typ != "OK":
                return out
            for item in data:
                if isinstance(item, tuple):
                    uid = int(re.search(rb"UID (\d+)", item[0]).group(1))
                    header = email.message_from_string(item[1].decode("utf-8", "replace"))
                    out[uid] = str(email.header.make_header(email.header.decode_header(header.get("Subject", ""))))
        return out

    def flags(self, user, uid, mailbox="INBOX"):
        with self.imap(user) as m:
            m.select(_quote(mailbox), readonly=True)
            typ, data = m.uid("FETCH", str(uid), "(FLAGS)")
            if typ != "OK" or not data or not data[0]:
                return None
            return set(re.search(rb"FLAGS \(([^)]*)\)", data[0]).group(1).decode().split())

    def sent_messages(self, sender=None):
        """Messages the SMTP server accepted (all journeys'; filter by sender): [(envelope, raw bytes)]."""
        out = []
        if not self.envelopes.exists():
            return out
        for line in self.envelopes.read_text(encoding="utf-8").splitlines():
            if not line.strip():
                continue
            env = json.loads(line)
            if sender and (env.get("mail_from") or "").lower() != sender.lower():
                continue
            path = self.spool / env["file"]
            data = path.read_bytes() if path.exists() else b""
            out.append((env, data))
        return out


def _quote(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'



# ---- X screen capture ---------------------------------------------------------------------------

def xwd_to_png(xwd_path, png_path):
    """Converts Xvfb's framebuffer file (XWD, 24/32 bits per pixel, ZPixmap) to a PNG."""
    data = Path(xwd_path).read_bytes()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, _, width, height, _, byte_order, _, _, _, bpp, bytes_per_line = fields[:13]
    ncolors = fields[19]
    red_mask, green_mask, blue_mask = fields[14:17]
    offset = header_size + ncolors * 12
    if bpp not in (24, 32):
        raise ValueError(f"unsupported depth {bpp}")
    step = bpp // 8
    endian = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = bytearray()
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        rows.append(0)
        if step == 4:
            for (px,) in struct.iter_unpack(endian + "I", line):
                rows += bytes(((px & red_mask) >> rs, (px & green_mask) >> gs, (px & blue_mask) >> bs))
        else:
            for i in range(0, len(line), 3):
                px = int.from_bytes(line[i:i + 3], "little" if byte_order == 0 else "big")
                rows += bytes(((px & red_mask) >> rs, (px & green_mask) >> gs, (px & blue_mask) >> bs))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
    Path(png_path).write_bytes(png)


# ---- the session ----------------------------------------------------------------------------------

class _ClosingConnection(sqlite3.Connection):
    def __exit__(self, *exc):
        try:
            return super().__exit__(*exc)
        finally:
            self.close()


class AppProcess:
    def __init__(self, proc, log_path, started):
        self.proc = proc
        self.log_path = log_path
        self.started = started

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def log_text(self):
        try:
            return Path(self.log_path).read_text(encoding="utf-8", errors="replace")
        except OSError:
            return ""

    def wait_exit(self, timeout=None, what="the application to exit"):
        # The sanitizer build's exit includes its leak check.
        wait_until(lambda: not self.running(), (timeout or DEFAULT_TIMEOUT) * SLOWDOWN, what)
        return self.proc.returncode


class Session:
    def __init__(self, name, out_dir=None):
        self.name = name
        self.out = Path(out_dir or os.environ.get("ORVELLE_E2E_OUT") or Path(tempfile.gettempdir(), "orvelle-e2e"),
                        name)
        if self.out.exists():
            shutil.rmtree(self.out, ignore_errors=True)
        self.out.mkdir(parents=True)
        self.binary = os.environ.get("ORVELLE_E2E_BIN")
        if not self.binary or not os.access(self.binary, os.X_OK):
            raise Skip(f"no orvelle executable (ORVELLE_E2E_BIN={self.binary!r})")
        for tool in ("Xvfb", "openbox", "dbus-daemon", "gnome-keyring-daemon", "secret-tool", "xdotool"):
            if not shutil.which(tool):
                raise Skip(f"{tool} is not installed (scripts/bootstrap)")
        self.launcher = _find_libexec("at-spi-bus-launcher")
        if not self.launcher:
            raise Skip("at-spi-bus-launcher is not installed (at-spi2-core)")
        self.rig = Rig()
        self._procs = []  # (name, Popen) in start order
        self.apps = []
        self._private = None
        self.env = {}
        self.atspi = None
        self.notifications = None
        self._mcp = []
        self.failures = []

    # -- set-up

    def __enter__(self):
        try:
            self._setup()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def __exit__(self, kind, value, tb):
        self.close(failed=kind is not None and not issubclass(kind, Skip))
        return False

    def _setup(self):
        home = self.out / "home"
        self.home = home
        self._private = Path(tempfile.mkdtemp(prefix="orv-e2e-", dir="/tmp"))
        runtime = self._private / "run"
        runtime.mkdir(mode=0o700)
        self.xdg = {
            "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"), "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache"), "XDG_STATE_HOME": str(home / ".local/state"),
            "XDG_RUNTIME_DIR": str(runtime),
        }
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            Path(self.xdg[key]).mkdir(parents=True, exist_ok=True)
        base = {k: v for k, v in os.environ.items()
                if k in ("PATH", "TZ", "USER", "LOGNAME", "SHELL", "TERM") or k.startswith("ORVELLE_RIG_")
                or k == "ORVELLE_EXTRA_CA_FILE"}
        base.update(self.xdg)
        base.update({"LANG": "en_US.UTF-8", "LC_ALL": "", "LANGUAGE": ""})
        base = {k: v for k, v in base.items() if v != ""}
        self.env = base
        (self.out / "logs").mkdir(exist_ok=True)

        # The session bus: private to this journey, so the application's bus name, the keyring and
        # the accessibility bus never meet another journey's.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=self._log_file("dbus"), stdin=subprocess.DEVNULL, env=self.env,
                               start_new_session=True)
        self._procs.append(("dbus-daemon", bus))
        address = bus.stdout.readline().decode().strip()
        check(address, "dbus-daemon gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

        # The X server; -displayfd picks a free display, -fbdir keeps the screen readable as a file.
        fb = self._private / "fb"
        fb.mkdir()
        self._fbdir = fb
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                 "-nolisten", "tcp", "-fbdir", str(fb), "-noreset"], pass_fds=(write_fd,),
                                stdin=subprocess.DEVNULL, stdout=self._log_file("xvfb"), stderr=subprocess.STDOUT,
                                env=self.env, start_new_session=True)
        os.close(write_fd)
        self._procs.append(("Xvfb", xvfb))
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        check(number.isdigit(), "Xvfb did not start (logs/xvfb.log)")
        self.env["DISPLAY"] = ":" + number
        log(f"Xvfb on {self.env['DISPLAY']}, bus {address}")

        wm = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL, stdout=self._log_file("openbox"),
                              stderr=subprocess.STDOUT, env=self.env, start_new_session=True)
        self._procs.append(("openbox", wm))
        wait_until(lambda: self._x_has_wm(), 20, "openbox to manage the screen")
        # The first synthetic key moves the server's keyboard over to the XTEST device; openbox
        # answers that keymap change by grabbing its bindings anew, and a binding pressed at that
        # moment (alt+F4) reaches the application instead. The switch happens here, before any window.
        self.xdotool("key", "shift")

        spi = subprocess.Popen([self.launcher, "--launch-immediately"], stdin=subprocess.DEVNULL,
                               stdout=self._log_file("at-spi"), stderr=subprocess.STDOUT, env=self.env,
                               start_new_session=True)
        self._procs.append(("at-spi-bus-launcher", spi))
        wait_until(lambda: self.bus_has("org.a11y.Bus"), 20, "the accessibility bus")

        self._start_keyring()

        # The client library reads the bus and display from our own environment at import.
        for key in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"):
            os.environ[key] = self.env[key]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        import pyatspi  # noqa: F401  (import deferred until the buses exist)
        self.atspi = pyatspi
        # A call into the program waits 0.8 s for its reply (15 s while it starts); a slower build
        # gets as much more.
        if SLOWDOWN > 1:
            from gi.repository import Atspi
            Atspi.set_timeout(800 * SLOWDOWN, 15000 * SLOWDOWN)

    def _log_file(self, name):
        return open(self.out / "logs" / f"{name}.log", "ab")

    def _x_has_wm(self):
        res = subprocess.run(["xdotool", "search", "--maxdepth", "1", "--class", "openbox"], env=self.env,
                             capture_output=True, timeout=10)
        if res.returncode == 0:
            return True
        # openbox keeps a small check window; the root's _NET_SUPPORTING_WM_CHECK is the sure sign
        res = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
                             timeout=10) if shutil.which("xprop") else None
        if res is not None:
            return b"window id" in res.stdout
        time.sleep(0.5)
        return any(n == "openbox" and p.poll() is None for n, p in self._procs)

    def _start_keyring(self):
        home = self._private / "keyring"
        for d in (home, home / ".local/share", home / ".config", home / ".cache"):
            d.mkdir(parents=True, exist_ok=True)
        env = dict(self.env, HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"),
                   XDG_CONFIG_HOME=str(home / ".config"), XDG_CACHE_HOME=str(home / ".cache"))
        proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                stdin=subprocess.PIPE, stdout=self._log_file("keyring"), stderr=subprocess.STDOUT,
                                env=env, start_new_session=True)
        self._procs.append(("gnome-keyring-daemon", proc))
        proc.stdin.write(secrets.token_urlsafe(12).encode())
        proc.stdin.close()
        wait_until(lambda: self.bus_has("org.freedesktop.secrets"), 20, "the keyring on the session bus")

    def bus_has(self, name):
        res = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                             capture_output=True, text=True, timeout=10, env=self.env)
        return res.returncode == 0 and "boolean true" in res.stdout

    # -- the application's files

    @property
    def database_path(self):
        return Path(self.xdg["XDG_DATA_HOME"], "pellor/Email/email.db")

    @property
    def defaults_path(self):
        return Path(self.xdg["XDG_CONFIG_HOME"], "com.tarnwick.orvelle/defaults.json")

    def defaults(self):
        try:
            return json.loads(self.defaults_path.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return {}

    def set_defaults(self, **values):
        """Writes keys of the application's settings file (while the application is not running)."""
        data = self.defaults()
        data.update(values)
        self.defaults_path.parent.mkdir(parents=True, exist_ok=True, mode=0o700)
        self.defaults_path.write_text(json.dumps(data, ensure_ascii=False, indent=2), encoding="utf-8")

    def skip_onboarding(self):
        """The stored flags the application reads to show the main window without onboarding."""
        self.set_defaults(hasCompletedOnboarding=True, hasShownWelcome=True)

    def db(self):
        """The mail database (read it while the application runs: WAL mode, busy timeout). A `with`
        block commits and closes it: a connection left open keeps the program's last close from
        being a clean one."""
        con = sqlite3.connect(str(self.database_path), timeout=10, factory=_ClosingConnection)
        con.row_factory = sqlite3.Row
        return con

    def query(self, sql, params=()):
        with self.db() as con:
            return [dict(r) for r in con.execute(sql, params).fetchall()]

    def ensure_database(self):
        """Lets the application create its database and schema (through its MCP mode, no window)."""
        if self.database_path.exists():
            return
        env = dict(self.env)
        requests = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                        "clientInfo": {"name": "e2e", "version": "1"}}},
            {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "list_accounts", "arguments": {}}},
        ]
        proc = subprocess.Popen([self.binary, "--mcp-stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=self._log_file("mcp-seed"), env=env)
        try:
            for r in requests:
                proc.stdin.write((json.dumps(r) + "\n").encode())
            proc.stdin.flush()
            answered = 0
            deadline = time.monotonic() + 60
            while answered < 2 and time.monotonic() < deadline:
                line = proc.stdout.readline()
                if not line:
                    break
                if b'"id"' in line:
                    answered += 1
        finally:
            proc.stdin.close()
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        check(self.database_path.exists(), "the MCP server did not create the database (logs/mcp-seed.log)")

    def seed_account(self, user, display_name=None, onboarding_done=True, is_default=True, imap="ssl", smtp="ssl"):
        """An account of a rig user stored the way the application stores one (database row and
        Secret Service item, docs/accounts.md), without the onboarding screens. Returns its id."""
        self.ensure_database()
        account_id = str(uuid.uuid4()).upper()
        rig = self.rig
        imap_port = {"ssl": rig.imap_tls_port, "startTLS": int(rig.env["ORVELLE_RIG_IMAP_STARTTLS_PORT"]),
                     "none": rig.imap_plain_port}[imap]
        smtp_port = {"ssl": rig.smtp_tls_port, "startTLS": rig.smtp_starttls_port,
                     "none": int(rig.env["ORVELLE_RIG_SMTP_PLAIN_PORT"])}[smtp]
        now = int(time.time())
        with self.db() as con:
            if is_default:
                con.execute("UPDATE email_accounts SET is_default = 0")
            con.execute(
                "INSERT INTO email_accounts (id, email_address, display_name, service_type, imap_host, imap_port,"
                " imap_encryption, smtp_host, smtp_port, smtp_encryption, is_enabled, is_default,"
                " is_privacy_mode_enabled, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,1,?,0,?,?)",
                (account_id, user.address, display_name or user.address.split("@")[0].capitalize(), "自定义",
                 rig.host, imap_port, imap, rig.smtp_host, smtp_port, smtp, 1 if is_default else 0, now, now))
        res = subprocess.run(["secret-tool", "store", f"--label=Orvelle {account_id}", "xdg:schema",
                              "com.tarnwick.orvelle.GenericPassword", "service", "com.pellor.email", "account",
                              account_id], input=user.password, text=True, capture_output=True, env=self.env,
                             timeout=30)
        check(res.returncode == 0, f"secret-tool store failed: {res.stderr}")
        if onboarding_done:
            self.skip_onboarding()
        return account_id

    # -- the application

    def app_env(self, extra=None):
        env = dict(self.env)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "NO_AT_BRIDGE": "0",
            # Software rendering on a virtual screen (as root the program turns the sandbox off itself).
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --disable-dev-shm-usage",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        if extra:
            env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def launch(self, *args, env=None, log_name=None):
        """Starts one orvelle process (no waiting); its stderr goes to <out>/<log_name>.log."""
        name = log_name or ("orvelle" if not self.apps else f"orvelle-{len(self.apps) + 1}")
        log_path = self.out / f"{name}.log"
        started = time.monotonic()
        proc = subprocess.Popen([self.binary, *args], stdin=subprocess.DEVNULL, stdout=open(log_path, "ab"),
                                stderr=subprocess.STDOUT, env=self.app_env(env), cwd=str(self.home),
                                preexec_fn=_allow_core_dump if os.environ.get("ORVELLE_E2E_CORES") == "1" else None)
        app = AppProcess(proc, log_path, started)
        self.apps.append(app)
        log(f"started {' '.join([Path(self.binary).name, *args])} (pid {proc.pid}, log {log_path.name})")
        return app

    def start_app(self, *args, env=None, wait_window=True, timeout=60):
        """Starts orvelle and waits until its main window is in the accessibility tree."""
        app = self.launch(*args, env=env)
        self.app = app
        if wait_window:
            self.wait_for_window(app, timeout=timeout)
        return app

    def app_root(self, app=None):
        """The accessible application object of the process, or None."""
        pid = (app or self.app).pid
        desktop = self.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                child = desktop.getChildAtIndex(i)
                if child is not None and child.get_process_id() == pid:
                    return child
            except Exception:
                continue
        return None

    def wait_for_window(self, app=None, name=None, timeout=60):
        app = app or self.app

        def window():
            check(app.running(), f"orvelle exited with status {app.proc.returncode} (see {app.log_path.name})")
            root = self.app_root(app)
            if root is None:
                return None
            for i in range(root.childCount):
                w = root.getChildAtIndex(i)
                if w is not None and w.getRoleName() in ("frame", "window", "dialog") and \
                        (name is None or name in (w.name or "")) and \
                        w.getState().contains(self.atspi.STATE_SHOWING):
                    return w
            return None
        return wait_until(window, timeout, "the application's window")

    def stop_app(self, app=None, timeout=20):
        app = app or self.app
        if app.running():
            app.proc.send_signal(signal.SIGTERM)
            try:
                # The sanitizer build's exit includes its leak check.
                app.proc.wait(timeout * SLOWDOWN)
            except subprocess.TimeoutExpired:
                app.proc.kill()
                app.proc.wait()
                raise JourneyError("orvelle did not end on SIGTERM")
        return app.proc.returncode

    # -- the accessibility tree

    def find_all(self, role=None, name=None, root=None, contains=None, predicate=None, showing=True, limit=None,
                 max_depth=60, descend_lists=True):
        """Accessible objects below root (default: the application) that match. role is the AT-SPI role
        name ("push button", "text", "table cell", "menu item", ...); name matches exactly, contains
        a part of the name; showing keeps only objects on screen."""
        start = root if root is not None else self.app_root()
        if start is None:
            return []
        found = []
        stack = [(start, 0)]
        while stack:
            node, depth = stack.pop()
            try:
                node_role = node.getRoleName()
                node_name = node.name or ""
                state = node.getState()
            except Exception:
                continue
            if showing and node is not start and not state.contains(self.atspi.STATE_SHOWING):
                continue
            if (role is None or node_role == role) and (name is None or node_name == name) and \
                    (contains is None or contains in node_name) and (predicate is None or predicate(node)):
                found.append(node)
                if limit and len(found) >= limit:
                    break
            if depth >= max_depth:
                continue
            if not descend_lists and node_role in ("table", "tree table", "list", "tree") and node is not start:
                continue
            try:
                count = node.childCount
            except Exception:
                continue
            kids = []
            for i in range(min(count, 2000)):
                try:
                    kid = node.getChildAtIndex(i)
                except Exception:
                    kid = None
                if kid is not None:
                    kids.append((kid, depth + 1))
            stack.extend(reversed(kids))
        return found

    def find(self, role=None, name=None, **kw):
        hits = self.find_all(role=role, name=name, limit=1, **kw)
        return hits[0] if hits else None

    def wait_for(self, role=None, name=None, timeout=None, what=None, **kw):
        """The first matching object, waiting until one appears."""
        what = what or f"{role or 'object'} {name or kw.get('contains') or ''}".strip()
        node = wait_until(lambda: self.find(role=role, name=name, **kw), timeout, what)
        # A list or sidebar rebuilt between finding and using the object leaves it stale; click and
        # press look it up again the same way.
        try:
            node._orvelle_find_again = lambda: self.wait_for(role=role, name=name, timeout=timeout, what=what, **kw)
            node._orvelle_what = what
        except (AttributeError, TypeError):
            pass
        return node

    def _on_live(self, node, use):
        """use(node), looking the object up again if it went away in between (at most twice)."""
        for attempt in range(3):
            try:
                return use(node)
            except Exception as exc:  # GLib.GError from the accessibility bus
                find_again = getattr(node, "_orvelle_find_again", None)
                if attempt == 2 or find_again is None or "No such object path" not in str(exc):
                    raise
                log(f"{getattr(node, '_orvelle_what', 'an object')} went stale; looked up again")
                time.sleep(0.2)
                node = find_again()

    def wait_gone(self, role=None, name=None, timeout=None, what=None, **kw):
        what = what or f"{role or 'object'} {name or kw.get('contains') or ''} to go away".strip()
        wait_until(lambda: self.find(role=role, name=name, **kw) is None, timeout, what)

    def text_of(self, node):
        """The object's text (text interface), else its name."""
        try:
            t = node.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return node.name or ""

    def shown_text(self, needle, root=None, showing=True):
        """The first object on screen below root whose text (or name) holds needle: labels, text
        views and the nodes of a web page alike; None when there is none."""
        def holds(node):
            try:
                return needle in self.text_of(node)
            except Exception:
                return False
        hits = self.find_all(root=root, predicate=holds, limit=1, showing=showing)
        return hits[0] if hits else None

    def texts(self, root=None, roles=("label", "text", "static", "heading", "paragraph")):
        """Every text on screen below root, in tree order."""
        out = []
        for node in self.find_all(root=root, predicate=lambda n: n.getRoleName() in roles):
            value = self.text_of(node)
            if value:
                out.append(value)
        return out

    def focused(self):
        """The object that has keyboard focus, or None."""
        hits = self.find_all(predicate=lambda n: n.getState().contains(self.atspi.STATE_FOCUSED), limit=1)
        return hits[0] if hits else None

    def action(self, node, names=("press", "click", "activate", "toggle", "showmenu", "setfocus")):
        """Does the first of the object's actions whose name is in names."""
        act = node.queryAction()
        available = [act.getName(i).lower() for i in range(act.nActions)]
        for wanted in names:
            if wanted in available:
                check(act.doAction(available.index(wanted)), f"action {wanted} failed on {describe(node)}")
                return wanted
        raise JourneyError(f"{describe(node)} has none of the actions {names} (has {available})")

    def press(self, node):
        return self._on_live(node, lambda n: self.action(n, ("press", "click", "activate", "toggle")))

    def set_field(self, node, value):
        """Replaces a text field's contents by typing, as a user does."""
        self.focus(node)
        self.key("ctrl+a", "BackSpace")
        self.type_text(value)

    def form_field(self, form, name, index=0, role="text"):
        """The index-th field of that role and accessible name in the form."""
        hits = self.find_all(root=form, role=role, name=name)
        check(len(hits) > index, f"no field {name!r} #{index} in the form")
        return hits[index]

    def focus(self, node):
        try:
            if node.queryComponent().grabFocus():
                return
        except Exception:
            pass
        self.action(node, ("setfocus",))

    def center(self, node):
        ext = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        return ext.x + ext.width // 2, ext.y + ext.height // 2

    def click(self, node, button=1, double=False):
        """A real pointer click in the middle of the object (X events, like a user)."""
        x, y = self._on_live(node, self.center)
        self.xdotool("mousemove", str(x), str(y))
        self.xdotool("click", "--repeat", "2" if double else "1", str(button))

    # -- keyboard

    def xdotool(self, *args):
        res = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, timeout=30)
        check(res.returncode == 0, f"xdotool {' '.join(args)}: {res.stderr.decode(errors='replace')}")
        return res.stdout.decode()

    def key(self, *keys):
        """Presses keys on the focused window, e.g. key("s"), key("ctrl+k"), key("Return"), key("BackSpace")."""
        for k in keys:
            self.xdotool("key", "--clearmodifiers", k)
            time.sleep(0.05)

    def type_text(self, text):
        # "--": a text starting with "-" (a generated password, say) is typed, not read as an option.
        self.xdotool("type", "--delay", "40", "--", text)

    def activate_window(self, app=None):
        """Brings the application's window to the front with keyboard focus (the window manager's way)."""
        app = app or self.app
        res = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)], env=self.env,
                             capture_output=True, text=True, timeout=10)
        ids = res.stdout.split()
        check(ids, "no visible X window of the application")
        self.xdotool("windowactivate", "--sync", ids[-1])

    # -- notifications

    def start_mcp(self):
        """`orvelle --mcp-stdio` on this profile; closed with the session."""
        client = McpClient(self, log_name=f"mcp-{len(self._mcp) + 1}")
        self._mcp.append(client)
        return client

    def start_notification_server(self, capabilities=None):
        """A mock desktop notification server (python3-dbusmock) on the journey's bus; capabilities
        (e.g. "body actions") replace the template's own list."""
        self.notifications = NotificationServer(self, capabilities)
        return self.notifications

    # -- steps

    def step(self, name, fn, *args):
        """Runs one checked step of a journey; a failure is recorded (with a screenshot) and the
        journey goes on with its next step, so one run tells every step that fails."""
        log(f"step: {name}")
        try:
            fn(*args)
        except (JourneyError, AssertionError) as e:
            self.failures.append(f"{name}: {e}")
            log(f"step FAILED: {name}: {e}")
            self.screenshot(f"failed-{len(self.failures)}.png")
            return False
        return True

    def finish_steps(self):
        if self.failures:
            raise JourneyError(f"{len(self.failures)} step(s) failed:\n  " + "\n  ".join(self.failures))

    # -- failure artefacts, tear-down

    def screenshot(self, name="screenshot.png"):
        try:
            xwd_to_png(self._fbdir / "Xvfb_screen0", self.out / name)
            log(f"screen saved to {self.out / name}")
        except Exception as e:
            log(f"no screenshot: {e!r}")

    def dump_tree(self, name="tree.txt"):
        try:
            lines = []
            desktop = self.atspi.Registry.getDesktop(0)

            def walk(node, depth):
                if depth > 40 or len(lines) > 20000:
                    return
                try:
                    states = node.getState()
                    flags = [s for s, st in (("showing", self.atspi.STATE_SHOWING),
                                             ("focused", self.atspi.STATE_FOCUSED)) if states.contains(st)]
                    text = ""
                    try:
                        t = node.queryText()
                        text = t.getText(0, min(t.characterCount, 200))
                    except Exception:
                        pass
                    lines.append("  " * depth + f"[{node.getRoleName()}] {node.name!r}"
                                 + (f" text={text!r}" if text and text != node.name else "")
                                 + (f" ({','.join(flags)})" if flags else ""))
                    for i in range(min(node.childCount, 300)):
                        walk(node.getChildAtIndex(i), depth + 1)
                except Exception as e:
                    lines.append("  " * depth + f"<error {e!r}>")
            for app in self.apps:
                root = self.app_root(app)
                if root is not None:
                    walk(root, 0)
            if not self.apps:
                walk(desktop, 0)
            (self.out / name).write_text("\n".join(lines) + "\n", encoding="utf-8")
        except Exception as e:
            log(f"no tree dump: {e!r}")

    def close(self, failed=False):
        keep = os.environ.get("ORVELLE_E2E_KEEP") == "1"
        if (failed or keep) and self.atspi is not None:
            self.screenshot()
            self.dump_tree()
        for client in self._mcp:
            client.close()
        for app in self.apps:
            if app.running():
                app.proc.send_signal(signal.SIGTERM)
        for app in self.apps:
            try:
                app.proc.wait(15)
            except subprocess.TimeoutExpired:
                app.proc.kill()
                app.proc.wait()
        if self.notifications:
            self.notifications.stop()
        for name, proc in reversed(self._procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for name, proc in reversed(self._procs):
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        if self._private:
            shutil.rmtree(self._private, ignore_errors=True)
        if failed:
            for app in self.apps:
                tail = app.log_text()[-4000:]
                if tail:
                    print(f"---- last lines of {app.log_path.name} ----\n{tail}", flush=True)
        elif not keep:
            shutil.rmtree(self.home, ignore_errors=True)


class McpClient:
    """`orvelle --mcp-stdio` on the journey's profile (same HOME, bus and keyring as the window),
    spoken to as an MCP client does: JSON-RPC lines over its standard input and output."""

    def __init__(self, session, log_name="mcp"):
        self.proc = subprocess.Popen([session.binary, "--mcp-stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=session._log_file(log_name), env=dict(session.env))
        self._next = 1
        result = self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                             "clientInfo": {"name": "e2e", "version": "1"}})
        check("serverInfo" in result, f"no MCP initialize result: {result}")
        self._send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def _send(self, message):
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()

    def request(self, method, params, timeout=60):
        ident = self._next
        self._next += 1
        self._send({"jsonrpc": "2.0", "id": ident, "method": method, "params": params})
        import select
        deadline = time.monotonic() + timeout * SLOWDOWN
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 1)
            if not ready:
                check(self.proc.poll() is None, f"the MCP server ended (status {self.proc.returncode})")
                continue
            line = self.proc.stdout.readline()
            check(line, "the MCP server closed its output")
            reply = json.loads(line)
            if reply.get("id") != ident:
                continue
            check("error" not in reply, f"MCP {method} failed: {reply.get('error')}")
            return reply["result"]
        raise JourneyError(f"no MCP answer to {method} in {timeout} s")

    def call(self, tool, **arguments):
        """A tools/call; the tool's result (its text parsed as JSON where it is JSON)."""
        result = self.request("tools/call", {"name": tool, "arguments": arguments})
        check(not result.get("isError"), f"MCP {tool} answered an error: {result}")
        text = "".join(c.get("text", "") for c in result.get("content", []) if c.get("type") == "text")
        try:
            return json.loads(text)
        except ValueError:
            return text

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class NotificationServer:
    """python3-dbusmock's notification daemon; notify calls are read from its log."""

    def __init__(self, session, capabilities=None):
        self.session = session
        self.log_path = session.out / "logs" / "notifications.calls"
        parameters = ["-p", json.dumps({"capabilities": capabilities})] if capabilities else []
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                                      "notification_daemon", *parameters, "-l", str(self.log_path)],
                                     stdin=subprocess.DEVNULL, stdout=session._log_file("dbusmock"),
                                     stderr=subprocess.STDOUT, env=session.env, start_new_session=True)
        wait_until(lambda: session.bus_has("org.freedesktop.Notifications"), 20, "the notification server")

    def calls(self):
        """The Notify calls so far, as the mock logs them:
        '<time> Notify "orvelle" 0 "" "<summary>" "<body>" ["default", "Open", ...] {hints} -1'.
        The mock numbers notifications 1, 2, ... in call order (a replaces_id aside)."""
        try:
            return [line for line in self.log_path.read_text(encoding="utf-8", errors="replace").splitlines()
                    if " Notify " in line]
        except OSError:
            return []

    def last_id(self):
        return len(self.calls())

    def invoke(self, notification_id, action="default"):
        """The user clicks the notification (action "default") or one of its buttons."""
        self.emit("ActionInvoked", "us", notification_id, action)

    def emit(self, signal_name, signature, *args):
        """Emits a signal of org.freedesktop.Notifications, e.g. emit("ActionInvoked", "us", 1, "default")."""
        from gi.repository import Gio, GLib
        bus = Gio.DBusConnection.new_for_address_sync(
            self.session.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                      "EmitSignal", GLib.Variant("(sssav)", ("org.freedesktop.Notifications", signal_name, signature,
                                                             [GLib.Variant(c, a) for c, a in zip(signature, args)])),
                      None, Gio.DBusCallFlags.NONE, 10000, None)
        bus.close_sync(None)

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def _allow_core_dump():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def describe(node):
    try:
        return f"[{node.getRoleName()}] {node.name!r}"
    except Exception:
        return "<gone>"


def _find_libexec(name):
    for d in ("/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/x86_64-linux-gnu/at-spi2-core"):
        p = Path(d, name)
        if p.exists():
            return str(p)
    return shutil.which(name)


def run(journey, name=None):
    """Runs journey(session) in a fresh Session; exits 0, 1 (failed) or 77 (skipped)."""
    name = name or Path(sys.argv[0]).stem.removeprefix("journey_")
    try:
        with Session(name) as s:
            log(f"journey {name}: output in {s.out}")
            journey(s)
            s.finish_steps()
    except Skip as e:
        print(f"SKIP: {e}", flush=True)
        sys.exit(SKIP)
    except BaseException as e:
        if isinstance(e, SystemExit):
            raise
        traceback.print_exc()
        print(f"FAILED: {name}: {e}", flush=True)
        sys.exit(1)
    log(f"journey {name} passed")
    sys.exit(0)
