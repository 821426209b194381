#!/usr/bin/env python3
"""A first sync as a new user runs it: the release program on Xvfb with a new account over TLS on the
rig's Dovecot, whose INBOX holds --messages (100 000) messages, from start until every message is
in the database. Figures (the process's own, read from /proc and the database, not from the
screen): the wall time against the throttle's floor, the CPU per header over the whole sync and per
tenth of the rows (flat: no later tenth costs more than 1.15 times the second; the first holds the
start), the rate per band, the CPU by thread, how often
the store was read again for a commit of another process, and the database's size per 1 000
messages once the program has closed it.

The floor is what the throttle leaves no way around, measured against the same server: the first
session's login, SELECT and UID listing, then for every batch of 50 the 100 ms pause and the UID
FETCH of its headers (a fetch follows the pause before it; logins, SELECTs and LOGOUTs of the
sessions can run beside the pauses). The costs come from a bare client that reads the server's
bytes and parses nothing (a sample of sessions spread over the folder, medians), so that the
client's own work is not counted as the server's. The sample runs on the folder as the program
finds it (no header cached by the server yet), just before the program starts, so other work on
the machine moves floor and wall time alike, though not always by the same amount. The whole
sequential shape (every session from connect to LOGOUT, then the pause) is printed beside it.
--perf FILE records the program's stacks. Run under scripts/test-env (scripts/bench does).
"""
import argparse
import os
import socket
import ssl
import signal
import sqlite3
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import orvelle_e2e as e2e  # noqa: E402

FIRST_SLICE = 1000
BATCH = 50
PAUSE_S = 0.1
ITEMS = "(UID ENVELOPE FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE REFERENCES)])"
RELOAD_LINE = "其他进程写入了数据库，重新读取"


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def thread_cpu(pid):
    """CPU seconds by thread name (threads of one name added up)."""
    ticks = os.sysconf("SC_CLK_TCK")
    out = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            text = (task / "stat").read_text()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        out[name] = out.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / ticks
    return out


def stored(db_path):
    try:
        con = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5)
        try:
            return con.execute("SELECT COUNT(*) FROM email_messages").fetchone()[0]
        finally:
            con.close()
    except sqlite3.Error:
        return 0


class BareImap:
    """An IMAP client over TLS that only waits for each tagged answer (no parsing), timing each step."""

    def __init__(self, rig, context):
        raw = socket.create_connection((rig.host, rig.imap_tls_port), timeout=60)
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = context.wrap_socket(raw, server_hostname=rig.host)
        self.tag = 0
        self.buf = b""
        self._until(lambda: b"\r\n" in self.buf)

    def _until(self, done):
        while not done():
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise RuntimeError("the server closed the connection")
            self.buf += chunk

    def command(self, text):
        self.tag += 1
        tag = b"b%d " % self.tag
        self.buf = b""
        self.sock.sendall(tag + text.encode() + b"\r\n")
        # The tagged answer starts a line; only the tail can hold it.
        self._until(lambda: self.buf.startswith(tag) or (b"\r\n" + tag) in self.buf[-4096:])
        at = self.buf.rfind(b"\r\n" + tag)
        status = self.buf[at + 2 + len(tag):].split(None, 1)[0] if at >= 0 else self.buf[len(tag):].split(None, 1)[0]
        if status != b"OK" and not text.startswith("LOGOUT"):
            raise RuntimeError(f"{text.split()[0]}: {self.buf[-300:]!r}")
        return self.buf

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def imap_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def floor_costs(rig, user, samples):
    """(listing session seconds, UID list newest last, median seconds per step of a batch session)."""
    context = ssl.create_default_context(cafile=rig.ca_file)

    def listing():
        t = time.monotonic()
        c = BareImap(rig, context)
        c.command(f"LOGIN {imap_quote(user.address)} {imap_quote(user.password)}")
        c.command("SELECT INBOX")
        answer = c.command("UID SEARCH ALL")
        c.command("LOGOUT")
        c.close()
        line = next(l for l in answer.split(b"\r\n") if l.startswith(b"* SEARCH"))
        return time.monotonic() - t, [int(u) for u in line.split()[2:]]

    listing()  # the server builds its index of the new folder once, for whoever comes first
    listed_s, uids = listing()
    rest = uids[:-FIRST_SLICE]
    batches = [rest[max(0, i - BATCH):i] for i in range(len(rest), 0, -BATCH)]
    picked = [batches[int(k * (len(batches) - 1) / max(samples - 1, 1))] for k in range(min(samples, len(batches)))]
    steps = {"connect": [], "login": [], "select": [], "fetch": [], "logout": []}
    for batch in picked:
        t0 = time.monotonic()
        c = BareImap(rig, context)
        t1 = time.monotonic()
        c.command(f"LOGIN {imap_quote(user.address)} {imap_quote(user.password)}")
        t2 = time.monotonic()
        c.command("SELECT INBOX")
        t3 = time.monotonic()
        c.command(f"UID FETCH {batch[0]}:{batch[-1]} {ITEMS}")
        t4 = time.monotonic()
        c.command("LOGOUT")
        c.close()
        t5 = time.monotonic()
        for name, a, b in (("connect", t0, t1), ("login", t1, t2), ("select", t2, t3), ("fetch", t3, t4),
                           ("logout", t4, t5)):
            steps[name].append(b - a)
    medians = {name: statistics.median(v) for name, v in steps.items()}
    return listed_s, len(batches), medians


def verdict(ok):
    return "met" if ok else "missed"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvelle", required=True)
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--no-floor", action="store_true", help="leave the bare client's floor out")
    parser.add_argument("--perf", metavar="FILE", help="record the program's call stacks with perf into FILE")
    parser.add_argument("--floor-samples", type=int, default=100, help="bare batch sessions measured")
    args = parser.parse_args()
    os.environ["ORVELLE_E2E_BIN"] = args.orvelle
    out = os.environ.get("ORVELLE_BENCH_RESULTS") or None
    try:
        session = e2e.Session("first_sync_bench", out_dir=out)
    except e2e.Skip as skip:
        print(f"first_sync_bench: skipped: {skip}")
        return 0
    with session as s:
        rig = s.rig
        user = rig.new_user(prefix="firstsync")
        started = time.monotonic()
        subprocess.run(["/usr/bin/python3", rig.fixture_script, "--rig", rig.dir, "generate", str(args.messages),
                        "--user", user.address, "--mailbox", "INBOX", "--seed", "1"], check=True)
        print(f"generated {args.messages} messages in {time.monotonic() - started:.1f} s", flush=True)
        floor = None
        if not args.no_floor:
            listed_s, batches, step = floor_costs(rig, user, args.floor_samples)
            floor = listed_s + batches * (step["fetch"] + PAUSE_S) - PAUSE_S
            whole = sum(step.values())
            print(f"bare sessions over TLS, medians of {args.floor_samples}: "
                  + ", ".join(f"{name} {1000 * v:.1f} ms" for name, v in step.items())
                  + f"; listing session {1000 * listed_s:.0f} ms; load {os.getloadavg()[0]:.1f}", flush=True)
            print(f"floor: listing + {batches} x (fetch of {BATCH} + {PAUSE_S * 1000:.0f} ms pause): {floor:.1f} s; "
                  f"every session one after another: {listed_s + batches * (whole + PAUSE_S):.1f} s", flush=True)

        s.seed_account(user)
        db_path = s.database_path
        app = s.launch()
        pid = app.pid
        recorder = None
        if args.perf:
            recorder = subprocess.Popen(["perf", "record", "-F", "99", "-g", "-p", str(pid), "-o", args.perf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t0 = time.monotonic()
        band = max(args.messages // 10, 1)
        bands = []  # (rows, seconds since start, cpu)
        next_band = band
        last = (0, 0.0, cpu_seconds(pid))
        start_cpu = last[2]
        while True:
            time.sleep(1)
            if not app.running():
                print("first_sync_bench: the program ended during the sync")
                return 0
            rows = stored(db_path)
            now = time.monotonic() - t0
            cpu = cpu_seconds(pid)
            while rows >= next_band:
                bands.append((rows, now, cpu))
                next_band += band
            if rows >= args.messages:
                break
            if now > 3600:
                print(f"first_sync_bench: {rows} of {args.messages} after an hour")
                return 0
        wall = time.monotonic() - t0
        cpu_total = cpu_seconds(pid) - start_cpu
        by_thread = sorted(thread_cpu(pid).items(), key=lambda kv: -kv[1])
        if recorder:
            recorder.send_signal(signal.SIGINT)
            recorder.wait(timeout=120)
        reloads = app.log_text().count(RELOAD_LINE)
        print(f"\n{args.messages} messages over TLS, {wall:.1f} s, CPU {cpu_total:.1f} s "
              f"(in-process figures: the process's CPU and the database's rows, not the screen; "
              f"load {os.getloadavg()[0]:.1f} at the end, {os.cpu_count()} cores)")
        previous = (0, 0.0, start_cpu)
        per_band = []
        for rows, at, cpu in bands:
            dr = rows - previous[0]
            rate = dr / max(at - previous[1], 1e-6)
            ms = 1000 * (cpu - previous[2]) / max(dr, 1)
            per_band.append(ms)
            print(f"  rows {previous[0]:>6}-{rows:<6}  {rate:6.0f} rows/s  CPU {ms:.2f} ms per header")
            previous = (rows, at, cpu)
        print("CPU by thread since start (s): " + ", ".join(f"{n} {c:.1f}" for n, c in by_thread[:6]))
        print(f"store read again for another process's commit: {RELOAD_LINE!r} x {reloads}")
        per_header = 1000 * cpu_total / args.messages
        print(f"CPU per header over the whole sync: {per_header:.2f} ms (target <= 1) {verdict(per_header <= 1)}")
        if len(per_band) >= 2:
            # The first band holds the start and the first slice; flat means the later bands cost
            # what the second does.
            steady = per_band[1]
            worst = max(per_band[1:])
            print(f"CPU per header against the second band: last {per_band[-1] / steady:.2f}, "
                  f"worst {worst / steady:.2f} (target <= 1.15) {verdict(worst / steady <= 1.15)}")
        if floor:
            print(f"wall time / floor: {wall / floor:.2f} (target <= 1.15) {verdict(wall / floor <= 1.15)}")
        s.stop_app(app)
        # The WAL is part of the file until the program closes it.
        size = sum(p.stat().st_size for p in db_path.parent.glob(db_path.name + "*"))
        mb = size / 1e6 / (args.messages / 1000)
        print(f"database per 1 000 messages after closing: {mb:.2f} MB (target <= 1.0) {verdict(mb <= 1.0)}")
        try:
            con = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
            rows = con.execute("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC").fetchall()
            con.close()
            print("where the bytes go (MB): " + ", ".join(f"{n} {b / 1e6:.1f}" for n, b in rows[:20]))
        except sqlite3.Error as e:
            print(f"(no dbstat: {e})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
