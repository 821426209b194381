#!/usr/bin/python3
"""A folder of 1 500 messages on the server, of which the window has fetched the first page: a quick
run of wheel notches over the list keeps scrolling through the older pages as they arrive (no notch
is lost while a page loads), and the list's header then counts the whole folder."""
import orvelle_e2e as e2e

COUNT = 1500
NOTCHES = 450  # three rows a notch: 1 350 rows, past six pages of 200


def listed_rows(s):
    """Indexes of the message rows on screen."""
    found = []
    for n in s.find_all(role="list item", max_depth=40):
        try:
            found.append(n.getIndexInParent())
        except Exception:
            continue
    return found


def open_inbox(s):
    s.click(s.wait_for(role="table cell", name="INBOX", timeout=60, what="the INBOX in the sidebar"))
    e2e.wait_until(lambda: s.find(role="label", name="INBOX") is not None and len(listed_rows(s)) > 8, 60,
                   "the INBOX rows")


def wheel_through_pages(s):
    open_inbox(s)
    rows = [n for n in s.find_all(role="list item", max_depth=40)]
    x, y = s.center(rows[min(3, len(rows) - 1)])
    s.xdotool("mousemove", str(x), str(y))
    # Faster than pages arrive: most notches come while the first further page is still loading.
    s.xdotool("click", "--repeat", str(NOTCHES), "--delay", "2", "5")
    wanted = 3 * NOTCHES - 100

    def reached():
        shown = listed_rows(s)
        e2e.log(f"rows on screen: {min(shown, default=-1)} to {max(shown, default=-1)}")
        return max(shown, default=-1) >= wanted
    e2e.wait_until(reached, timeout=180, interval=2.0, what=f"row {wanted} on screen after {NOTCHES} wheel notches")
    e2e.log(f"rows on screen after the wheel: {min(listed_rows(s))} to {max(listed_rows(s))}")


def header_counts_folder(s):
    s.wait_for(role="label", name=f"{COUNT} messages", timeout=120, what=f"the header's count of {COUNT} messages")


def journey(s):
    user = s.rig.new_user()
    s.rig.generate(user, COUNT)
    s.seed_account(user)
    s.start_app()
    s.step("wheel notches given faster than pages load scroll on through the older pages", wheel_through_pages, s)
    s.step("the header counts the whole folder", header_counts_folder, s)


e2e.run(journey)
