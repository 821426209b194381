// The shortcut decision: key by state, handled or passed on, and the action it asks for.
#include "test_registry.h"

#include "viewmodel/shortcut_action.h"

#include <QTest>

using namespace orvelle;

// QTest::addColumn and QFETCH need the type known to the meta-type system, so the declaration
// stands at global scope ahead of their use.
Q_DECLARE_METATYPE(ShortcutAction)

class TestShortcutAction : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decision_data();
    void decision();
};

void TestShortcutAction::decision_data()
{
    // The key is stored as an int and cast back to ShortcutKey in decision().
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withControl");
    QTest::addColumn<QString>("state"); // letters: m modal, t text entry, s shown message, r it is read,
                                        // x multi-select, i selected ids, p reply panel, u draft unchanged
    QTest::addColumn<bool>("handled");
    QTest::addColumn<ShortcutAction>("action");
    // Character keys share this one key value and are told apart by the text column; the named
    // keys leave the text empty.
    const int ch = int(ShortcutKey::character);
    using A = ShortcutAction;
    QTest::newRow("j walks down") << ch << "j" << false << "s" << true << A::selectNext;
    // Moving down works without a shown message, unlike e and f below, which need one to act on.
    QTest::newRow("j without selection") << ch << "j" << false << "" << true << A::selectNext;
    // While a text entry has the focus the letter has to reach it, so the decision reports the key
    // as not handled.
    QTest::newRow("j in a line edit") << ch << "j" << false << "ts" << false << A::none;
    QTest::newRow("? in the web editor") << ch << "?" << false << "ts" << false << A::none;
    QTest::newRow("j under a sheet") << ch << "j" << false << "ms" << false << A::none;
    // Letters are matched by case, so a capital J is not the same shortcut as j.
    QTest::newRow("Shift-J") << ch << "J" << false << "s" << false << A::none;
    // The same letter with withControl set is passed on, even though a message is shown.
    QTest::newRow("Alt+E") << ch << "e" << true << "s" << false << A::none;
    QTest::newRow("e archives") << ch << "e" << false << "s" << true << A::archive;
    QTest::newRow("e without selection") << ch << "e" << false << "" << false << A::none;
    QTest::newRow("r replies") << ch << "r" << false << "s" << true << A::reply;
    QTest::newRow("f without selection") << ch << "f" << false << "" << false << A::none;
    QTest::newRow("c composes without selection") << ch << "c" << false << "" << true << A::compose;
    QTest::newRow("s stars") << ch << "s" << false << "s" << true << A::toggleStar;
    // One key serves both directions: the read state of the shown message decides between marking
    // it unread and marking it read.
    QTest::newRow("u on read") << ch << "u" << false << "sr" << true << A::markUnread;
    QTest::newRow("u on unread") << ch << "u" << false << "s" << true << A::markRead;
    QTest::newRow("x selects") << ch << "x" << false << "s" << true << A::toggleSelection;
    QTest::newRow("x in multi-select") << ch << "x" << false << "sxi" << true << A::toggleSelection;
    QTest::newRow("l reply later") << ch << "l" << false << "s" << true << A::toggleReplyLater;
    QTest::newRow("w waiting") << ch << "w" << false << "s" << true << A::toggleWaiting;
    QTest::newRow("? help") << ch << "?" << false << "" << true << A::showHelp;
    QTest::newRow("a is nothing") << ch << "a" << false << "s" << false << A::none;
    QTest::newRow("1 is nothing") << ch << "1" << false << "s" << false << A::none;
    // The arrow gives the same action as j, and like j it needs no shown message.
    QTest::newRow("down") << int(ShortcutKey::down) << "" << false << "" << true << A::selectNext;
    QTest::newRow("up under a sheet") << int(ShortcutKey::up) << "" << false << "m" << false << A::none;
    QTest::newRow("home") << int(ShortcutKey::home) << "" << false << "s" << true << A::selectFirst;
    QTest::newRow("end in a line edit") << int(ShortcutKey::end) << "" << false << "t" << false << A::none;
    QTest::newRow("delete the shown message")
        << int(ShortcutKey::backspace) << "" << false << "s" << true << A::deleteMessage;
    // A shown message and a selection are both present here, and the selection wins.
    QTest::newRow("delete the selection")
        << int(ShortcutKey::backspace) << "" << false << "sxi" << true << A::deleteSelection;
    // Multi-select mode alone is not enough for deleting a selection: with no ids selected the
    // shown message is the target again.
    QTest::newRow("delete in multi-select, empty set")
        << int(ShortcutKey::backspace) << "" << false << "sx" << true << A::deleteMessage;
    // Handled and none together mean that the key is consumed although there is nothing to do,
    // which differs from passing it on.
    QTest::newRow("delete on an empty set, nothing shown")
        << int(ShortcutKey::backspace) << "" << false << "x" << true << A::none;
    QTest::newRow("delete in a line edit") << int(ShortcutKey::backspace) << "" << false << "ts" << false << A::none;
    QTest::newRow("escape leaves multi-select")
        << int(ShortcutKey::escape) << "" << false << "xi" << true << A::leaveMultiSelect;
    // Escape is the exception to the text entry rule: it still leaves multi-select while a field
    // has the focus.
    QTest::newRow("escape in a text field leaves multi-select")
        << int(ShortcutKey::escape) << "" << false << "tx" << true << A::leaveMultiSelect;
    // An open sheet comes before everything else, so Escape is passed on even in multi-select
    // mode.
    QTest::newRow("escape under a sheet") << int(ShortcutKey::escape) << "" << false << "mx" << false << A::none;
    // Escape closes the reply panel only while the draft is unchanged. In the next row the u is
    // missing, so the panel stays and the key is passed on, which keeps the written text.
    QTest::newRow("escape on an untouched reply")
        << int(ShortcutKey::escape) << "" << false << "tpu" << true << A::closeReplyPanel;
    QTest::newRow("escape on a changed reply") << int(ShortcutKey::escape) << "" << false << "tp" << false << A::none;
    QTest::newRow("escape with nothing open") << int(ShortcutKey::escape) << "" << false << "s" << false << A::none;
    QTest::newRow("other key") << int(ShortcutKey::other) << "" << false << "s" << false << A::none;
}

void TestShortcutAction::decision()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, withControl);
    QFETCH(QString, state);
    QFETCH(bool, handled);
    QFETCH(ShortcutAction, action);
    ShortcutInput input;
    input.key = ShortcutKey(key);
    input.text = text;
    input.withControl = withControl;
    ShortcutState s;
    // Each flag is set by the presence of its letter, so the order of letters in a row does not
    // matter and a missing letter means false.
    s.modalActive = state.contains(u'm');
    s.textEntryFocused = state.contains(u't');
    s.hasSelectedMessage = state.contains(u's');
    s.selectedIsRead = state.contains(u'r');
    s.isMultiSelectMode = state.contains(u'x');
    s.hasSelectedIds = state.contains(u'i');
    s.showReplyPanel = state.contains(u'p');
    s.replyDraftUnchanged = state.contains(u'u');
    const ShortcutDecision d = shortcutAction(input, s);
    // The two parts are compared separately because a decision can be handled without an action,
    // so neither follows from the other.
    QCOMPARE(d.handled, handled);
    QCOMPARE(d.action, action);
    input.autoRepeat = true; // a held key counts like a press
    // The second call differs only in autoRepeat, which the first left at its default, and the
    // whole decision has to be equal.
    QCOMPARE(shortcutAction(input, s), d);
}

ORVELLE_TEST(TestShortcutAction)
#include "test_shortcut_action.moc"
