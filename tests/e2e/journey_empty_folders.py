#!/usr/bin/python3
"""A folder is listed under "Empty Folders" only once the program knows it is empty: on a fresh
profile, a folder that holds mail on the server never shows there, from the first paint until
the first sync has ended, and a folder that really is empty ends up there."""
import time

import orvelle_e2e as e2e

HOLDING = "Projects"
QUIET = "Quiet"
GROUP = "Empty Folders"


def journey(s):
    user = s.rig.new_user()
    s.rig.create_mailbox(user, HOLDING)
    s.rig.create_mailbox(user, QUIET)
    for i in range(3):
        s.rig.append(user, e2e.message(subject=f"Plan {i}", sender="Ada Park <ada@example.org>"), mailbox=HOLDING)
    s.rig.append(user, e2e.message(subject="Welcome", sender="Ada Park <ada@example.org>"))
    account = s.seed_account(user)
    s.start_app()
    sidebar = e2e.wait_until(lambda: s.find(role="tree"), what="the sidebar")

    def top(node):
        return node.queryComponent().getExtents(s.atspi.DESKTOP_COORDS).y

    def named(cells, name):
        return [c for c in cells if (c.name or "") == name or (c.name or "").startswith(name + ", ")]

    seen_empty = []
    last_click = [0.0]

    def placement():
        """Where the two folders stand: "group" (below the empty-folders group), "list" or None."""
        cells = s.find_all(role="table cell", root=sidebar)
        group = [c for c in cells if (c.name or "").startswith(GROUP)]
        if group and not group[0].getState().contains(s.atspi.STATE_EXPANDED):
            # Open it, so that its folders are on screen (once a second at most: it may be rebuilt).
            if time.monotonic() - last_click[0] > 1.0:
                s.click(group[0])
                last_click[0] = time.monotonic()
            return None
        below = top(group[0]) if group else None
        out = {}
        for name in (HOLDING, QUIET):
            found = named(cells, name)
            if found:
                out[name] = "group" if below is not None and top(found[0]) > below else "list"
        return out

    def synced():
        # The server's folders (the local ones are never synced).
        rows = [r for r in s.query("SELECT path, last_sync_date FROM email_folders WHERE account_id = ?", (account,))
                if not r["path"].startswith("__")]
        paths = {r["path"] for r in rows}
        return {HOLDING, QUIET} <= paths and all(r["last_sync_date"] is not None for r in rows)

    def watch():
        # From the first paint until every folder's first sync ended, and the empty one is known.
        deadline = time.monotonic() + 180
        while True:
            where = placement()
            if where and where.get(HOLDING) == "group":
                if not seen_empty:
                    e2e.log(f"{HOLDING} listed under {GROUP}: {where}")
                seen_empty.append(time.monotonic())
            if where and where.get(QUIET) == "group" and synced():
                return where
            if time.monotonic() > deadline:
                return None
            time.sleep(0.2)

    def never_empty():
        where = watch()
        e2e.check(not seen_empty, f"{HOLDING}, which holds mail, was listed under {GROUP} "
                                  f"({len(seen_empty)} looks)")
        e2e.check(where is not None, f"the first sync did not end with {QUIET} among the empty folders")
        e2e.check(where.get(HOLDING) == "list", f"{HOLDING} is not among the folders with mail: {where}")

    s.step(f"a folder holding mail is never under {GROUP}; an empty one ends up there", never_empty)


e2e.run(journey)
