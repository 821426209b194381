#!/usr/bin/env python3
"""A first sync as a new user runs it: the release program on Xvfb with a new account over TLS on the
rig's Dovecot, whose INBOX holds --messages (100 000) messages, from start until every message is
in the database. Figures (the process's own, read from /proc and the database, not from the
screen): the wall time against the throttle's floor, the CPU per header over the whole sync and per
tenth of the rows (flat: the last band costs no more than the first), the rate per band, how often
the store was read again for a commit of another process, and the database's size per 1 000
messages once the program has closed it.

The floor is a bare client in the service's own shape over TLS: the newest 1 000 first, then
batches of 50 UIDs, each in a session of its own (connect, LOGIN, SELECT, UID FETCH of the
service's items, LOGOUT) followed by the 100 ms pause. Run under scripts/test-env (scripts/bench
does).
"""
import argparse
import imaplib
import os
import ssl
import sqlite3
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


def stored(db_path):
    try:
        con = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5)
        try:
            return con.execute("SELECT COUNT(*) FROM email_messages").fetchone()[0]
        finally:
            con.close()
    except sqlite3.Error:
        return 0


def floor_seconds(rig, user, count):
    """The bare client in the service's shape; its wall time."""
    context = ssl.create_default_context(cafile=rig.ca_file)

    def session():
        m = imaplib.IMAP4_SSL(rig.host, rig.imap_tls_port, ssl_context=context)
        m.login(user.address, user.password)
        m.select("INBOX", readonly=True)
        return m

    started = time.monotonic()
    m = session()
    uids = [int(u) for u in m.uid("SEARCH", None, "ALL")[1][0].split()]
    first, rest = uids[-FIRST_SLICE:], uids[:-FIRST_SLICE]
    m.uid("FETCH", f"{first[0]}:{first[-1]}", ITEMS)
    m.logout()
    for i in range(len(rest), 0, -BATCH):
        batch = rest[max(0, i - BATCH):i]
        m = session()
        m.uid("FETCH", f"{batch[0]}:{batch[-1]}", ITEMS)
        m.logout()
        time.sleep(PAUSE_S)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvelle", required=True)
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--no-floor", action="store_true", help="leave the bare client's floor out")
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
            floor = floor_seconds(rig, user, args.messages)
            print(f"floor: a bare client in the service's shape over TLS: {floor:.1f} s", flush=True)

        s.seed_account(user)
        db_path = s.database_path
        app = s.launch()
        pid = app.pid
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
        reloads = app.log_text().count(RELOAD_LINE)
        print(f"\n{args.messages} messages over TLS, {wall:.1f} s, CPU {cpu_total:.1f} s "
              f"(in-process figures: the process's CPU and the database's rows, not the screen)")
        previous = (0, 0.0, start_cpu)
        per_band = []
        for rows, at, cpu in bands:
            dr = rows - previous[0]
            rate = dr / max(at - previous[1], 1e-6)
            ms = 1000 * (cpu - previous[2]) / max(dr, 1)
            per_band.append(ms)
            print(f"  rows {previous[0]:>6}-{rows:<6}  {rate:6.0f} rows/s  CPU {ms:.2f} ms per header")
            previous = (rows, at, cpu)
        print(f"store read again for another process's commit: {RELOAD_LINE!r} x {reloads}")
        print(f"CPU per header over the whole sync: {1000 * cpu_total / args.messages:.2f} ms (target <= 1)")
        if len(per_band) >= 2:
            # The first band holds the start and the first slice; flat means the later bands cost
            # what the second does.
            steady = per_band[1]
            worst = max(per_band[1:])
            print(f"CPU per header, last band / second band: {per_band[-1] / steady:.2f} "
                  f"(worst {worst / steady:.2f}) (target <= 1.15)")
        if floor:
            print(f"wall time / floor: {wall / floor:.2f} (target <= 1.15)")
        s.stop_app(app)
        # The WAL is part of the file until the program closes it.
        size = sum(p.stat().st_size for p in db_path.parent.glob(db_path.name + "*"))
        print(f"database per 1 000 messages after closing: {size / 1e6 / (args.messages / 1000):.2f} MB "
              f"(target <= 1.0)")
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
