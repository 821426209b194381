#!/usr/bin/python3
"""On an English system every start is English until the user picks a language; picking 中文 in the
settings makes the next start Chinese."""
import re

import orvelle_e2e as e2e

HAN = re.compile(r"[\u3400-\u9fff]")
# The language picker names each language in its own script.
LANGUAGE_NAMES = ("English", "中文", "日本語", "한국어", "粵語")


def names_on_screen(s, root=None):
    out = []
    for node in s.find_all(root=root, predicate=lambda n: bool(n.name)):
        out.append(node.name)
    return out + s.texts(root=root)


def chinese_texts(s, root=None):
    return sorted({t for t in names_on_screen(s, root) if HAN.search(t)})


def check_english(s, where):
    found = [t for t in chinese_texts(s) if t not in e2e.SERVER_FOLDER_NAMES]
    e2e.check(not found, f"Chinese text in the English {where}: {found[:12]}")


def one_english_start(s, number):
    s.start_app()
    s.wait_for(contains="Lantern inventory", timeout=60, what="the seeded message in the list")
    s.wait_for(name="New Message", what="the sidebar's New Message entry")
    check_english(s, f"main window (start {number})")

    # Compose: File > New Message (Ctrl+N).
    s.activate_window()
    s.key("ctrl+n")
    s.wait_for(name="Send", role="push button", timeout=30, what="the compose window's Send button")
    check_english(s, f"compose window (start {number})")
    s.press(s.wait_for(name="Cancel", role="push button", what="the compose window's Cancel button"))
    s.wait_gone(name="Send", role="push button", what="the compose window to close")

    # The palette, in command mode.
    s.activate_window()
    s.key("ctrl+k")
    field = s.wait_for(role="text", name="Quick Search", what="the palette's search field")
    s.click(field)
    s.type_text(">")
    s.wait_for(contains="Command mode", what="the palette's command mode")
    check_english(s, f"palette (start {number})")
    s.key("Escape")

    defaults = s.defaults()
    e2e.check("AppleLanguages" not in defaults, f"start {number} wrote the language list: {defaults.get('AppleLanguages')}")
    s.stop_app()


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Lantern inventory", sender="Ines Ferreira <ines@example.org>"))
    s.seed_account(user, display_name="Journey")
    for number in (1, 2, 3):
        one_english_start(s, number)

    # The user picks Chinese in Settings > Quick settings.
    s.start_app()
    s.wait_for(contains="Lantern inventory", timeout=60, what="the seeded message in the list")
    s.press(s.wait_for(name="Settings", role="push button", what="the toolbar's Settings button"))
    picker = s.wait_for(role="combo box", predicate=lambda n: n.name in LANGUAGE_NAMES, what="the language picker")
    e2e.check(picker.name == "English", f"the picker shows {picker.name!r} while the interface is English")
    s.click(picker)
    s.click(s.wait_for(role="list item", contains="中文", what="the Chinese entry of the language picker"))
    e2e.wait_until(lambda: s.defaults().get("AppleLanguages") == ["zh-Hans"], what="the chosen language saved")
    s.stop_app()

    s.start_app()
    s.wait_for(contains="Lantern inventory", timeout=60, what="the seeded message in the list")
    s.wait_for(name="写邮件", what="the sidebar's New Message entry in Chinese")
    e2e.check(not s.find(name="New Message"), "the English New Message entry after choosing Chinese")


e2e.run(journey)
