#!/usr/bin/python3
"""A rule made from the reader's toolbar takes the sender of the message on screen, also when the
message before it had a toolbar of the same buttons."""
import orvelle_e2e as e2e

def journey(s):
    me = s.rig.new_user()
    s.rig.append(me, e2e.message(subject="First letter", sender="Ann <ann@first.example>",
                                 body="A plain letter from Ann.\n"), flags="\\Seen")
    s.rig.append(me, e2e.message(subject="Second letter", sender="Bob <bob@second.example>",
                                 body="A plain letter from Bob.\n"), flags="\\Seen")
    s.seed_account(me)
    s.start_app()
    for subject, sender in (("First letter", "ann@first.example"), ("Second letter", "bob@second.example")):
        s.click(s.wait_for(contains=subject, timeout=60, what=f"{subject} in the list"))
        s.wait_for(contains=sender, what=f"the reader showing {subject}")
    rules = s.wait_for(role="push button", predicate=lambda n: (n.name or "").startswith(("Mail rules", "邮件规则")),
                       what="the toolbar's rules button")
    s.click(rules)
    # The menu's first item (its window is not in the tree): a rule from this sender. The keys
    # reach the menu after the click that opens it, in the order the server has them.
    s.key("Down", "Return")
    field = s.wait_for(role="text", predicate=lambda n: "@" in s.text_of(n), what="the rule's sender condition")
    condition = s.text_of(field)
    e2e.log(f"condition: {condition!r}")
    e2e.check("bob@second.example" in condition, f"the rule is for {condition!r}, not the second letter's sender")


e2e.run(journey)
