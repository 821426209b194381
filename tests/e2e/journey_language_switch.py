#!/usr/bin/python3
"""Choosing 中文 in the settings and then English again, without a restart, leaves no Chinese in
the main window: the toolbar's panel menu, the reader's placeholder, the note card and the AI
notice follow each switch."""
import re

import orvelle_e2e as e2e

HAN = re.compile(r"[\u3400-\u9fff]")
LANGUAGE_NAMES = ("English", "中文", "日本語", "한국어", "粵語")
NOT_OURS = LANGUAGE_NAMES + e2e.SERVER_FOLDER_NAMES


def chinese_on_screen(s):
    found = set()
    for node in s.find_all(predicate=lambda n: bool(n.name)):
        if HAN.search(node.name) and node.name not in NOT_OURS:
            found.add(node.name)
    for text in s.texts():
        if HAN.search(text) and text not in NOT_OURS:
            found.add(text)
    return sorted(found)


def pick_language(s, keys, shown):
    """Opens the settings, picks a language from the picker's list with the keyboard (the picker
    may sit below the fold, out of the pointer's reach) and closes the settings again."""
    s.activate_window()
    settings = s.wait_for(role="push button", predicate=lambda n: n.name in ("Settings", "设置"),
                          what="the toolbar's Settings button")
    s.press(settings)
    picker = s.wait_for(role="combo box", predicate=lambda n: n.name in LANGUAGE_NAMES, what="the language picker")
    s.action(picker, ("showmenu", "press"))
    s.wait_for(role="list item", name="English", what="the picker's list open")
    for key in keys + ["Return"]:
        s.key(key)
    s.wait_for(role="combo box", name=shown, what=f"the picker showing {shown}")
    done = s.wait_for(role="push button", predicate=lambda n: n.name in ("Done", "完成"),
                      what="the settings' Done button")
    s.press(done)
    s.wait_gone(role="combo box", predicate=lambda n: n.name in LANGUAGE_NAMES, what="the settings to close")


def journey(s):
    user = s.rig.new_user()
    s.rig.append(user, e2e.message(subject="Lantern inventory", sender="Ines Ferreira <ines@example.org>"))
    s.seed_account(user, display_name="Journey")
    s.start_app()
    row = s.wait_for(contains="Lantern inventory", timeout=60, what="the seeded message in the list")
    s.wait_for(name="Select a message", what="the reader's placeholder in English")
    s.click(row)
    s.wait_for(name="Add", role="push button", what="the note card's Add button")
    s.wait_for(contains="AI Settings", what="the AI notice's settings button")

    pick_language(s, ["Home"], "中文")
    e2e.wait_until(lambda: s.defaults().get("AppleLanguages") == ["zh-Hans"], what="Chinese saved")
    s.wait_for(name="写邮件", what="the sidebar's New Message entry in Chinese, without a restart")
    s.wait_for(name="更多面板", what="the panel menu in Chinese")
    s.wait_for(name="添加", role="push button", what="the note card's Add button in Chinese")

    pick_language(s, ["Home", "Down"], "English")
    e2e.wait_until(lambda: s.defaults().get("AppleLanguages") == ["en"], what="English saved")
    s.wait_for(name="New Message", what="the sidebar's New Message entry in English again")
    s.wait_for(name="More Panels", what="the panel menu in English again")
    s.wait_for(name="Add", role="push button", what="the note card's Add button in English again")
    s.wait_for(contains="AI Settings", what="the AI notice's settings button in English again")
    found = []

    def no_chinese():
        found[:] = chinese_on_screen(s)
        return not found

    try:
        e2e.wait_until(no_chinese, what="no Chinese left in the main window", timeout=10)
    except e2e.JourneyError:
        pass
    e2e.check(not found, f"Chinese left after switching back to English: {found[:12]}")
    s.stop_app()


e2e.run(journey)
