"""A disk of its own under the program's mail folder, for the journeys that fill it: a small tmpfs
in the program's own mount namespace, so that filling and freeing it never touches the machine's."""
import errno
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import orvelle_e2e as e2e

DISK_FULL = "The disk is full, so mail cannot be saved."


def require_private_mounts():
    import os
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
        raise e2e.Skip("a private tmpfs needs the super-user, unshare and nsenter")
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
    if probe.returncode != 0:
        raise e2e.Skip(f"no private mount namespace here: {probe.stderr.decode(errors='replace')}")


def wrapper(s, folder):
    """A launcher that starts the program with `folder` on a tmpfs of its own (its files copied in),
    so that the journey can fill and free that disk without touching the machine's."""
    script = s.home / "orvelle-on-tmpfs"
    script.write_text(
        "#!/bin/sh\n"
        f"exec unshare -m --propagation private /bin/sh -c '"
        'keep=$(mktemp -d) && cp -a "$0/." "$keep/" && mount -t tmpfs -o size=256m,mode=0700 tmpfs "$0" && '
        'cp -a "$keep/." "$0/" && rm -rf "$keep" && exec "$@"'
        f"' {folder} {s.binary} \"$@\"\n")
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    return str(script)


def inside(app, folder):
    """The program's view of `folder` (the tmpfs is in its mount namespace only)."""
    return Path(f"/proc/{app.pid}/root{folder}")


def start_on_tmpfs(s):
    """Starts the program with its mail folder on a tmpfs of its own; answers the app, the folder
    and the program's view of it, once the database is there."""
    folder = s.database_path.parent
    s.binary = wrapper(s, folder)
    app = s.start_app()
    disk = inside(app, folder)
    e2e.wait_until(lambda: (disk / "email.db").exists(), timeout=30, what="the database on the tmpfs")
    return app, folder, disk


def fill(path):
    """Writes into path until the disk refuses."""
    chunk = b"\0" * (1 << 20)
    with open(path, "wb") as f:
        try:
            while True:
                f.write(chunk)
                f.flush()
        except OSError as e:
            e2e.check(e.errno == errno.ENOSPC, f"filling the disk failed otherwise: {e}")
    try:
        with open(path, "ab") as f:
            while True:
                f.write(b"\0" * 4096)
                f.flush()
    except OSError:
        pass


def count(app, folder, sql, params=()):
    """One number read from the program's database, in its mount namespace (SQLite resolves the
    /proc/<pid>/root link to this one's)."""
    code = ("import sqlite3, sys, json; con = sqlite3.connect(sys.argv[1], timeout=10); "
            "print(con.execute(sys.argv[2], json.loads(sys.argv[3])).fetchone()[0])")
    import json
    res = subprocess.run(["nsenter", "-t", str(app.pid), "-m", sys.executable, "-c", code,
                          str(folder / "email.db"), sql, json.dumps(list(params))],
                         capture_output=True, text=True, timeout=60)
    e2e.check(res.returncode == 0, f"counting failed: {res.stderr}")
    return int(res.stdout)
