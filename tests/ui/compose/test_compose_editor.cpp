// The body editor, the recipient token field, the template menu and the contact suggestion field,
// offscreen over a fixture database with contacts and templates.
#include "database/contact_store.h"
#include "database/email_database.h"
#include "database/template_store.h"
#include "test_registry.h"
#include "ui/common/flow_layout.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "ui/compose/compose_layout_metrics.h"
#include "ui/compose/contact_suggestion_field.h"
#include "ui/compose/contact_suggestion_list.h"
#include "ui/compose/recipient_token_field.h"
#include "ui/compose/selectable_text_editor.h"
#include "ui/compose/template_picker_menu.h"
#include "ui_test_fixture.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

// The anchor goes to `from` and the caret to `to`, so the selection runs forward and the caret
// sits at its end. Both are character positions in the document, not line and column.
void selectRange(QTextEdit &editor, int from, int to)
{
    QTextCursor c(editor.document());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    // A QTextCursor is a separate object; moving `c` changes nothing in the editor until it is
    // handed back here.
    editor.setTextCursor(c);
}

// Sends one formatting request the way a toolbar click would. The fresh id makes every call a new
// request, since the editor ignores an id it has already handled. The editor carries a request out
// on a later turn of the event loop, so without processEvents() a caller would still see the old
// formatting.
void request(SelectableTextEditor &editor, ComposeTextFormattingStyle style)
{
    editor.setFormattingRequest(ComposeTextFormattingRequest{QUuid::createUuid(), style});
    QCoreApplication::processEvents();
}

// Rows in the database; a store created afterwards loads them.
void seedContacts(EmailDatabase &database)
{
    ContactStore store(database);
    // All three rows start with "al" in the name or the address, so typing "al" offers several of
    // them. Of these rows "ali" fits only Alice and "alan" only Alan, and the key tests rely on
    // that when they pick without looking at the list order.
    const QList<std::tuple<QString, QString, int>> rows{
        {QStringLiteral("Alice Wong"), QStringLiteral("alice@example.org"), 5},
        {QStringLiteral("Alan Park"), QStringLiteral("alan@example.org"), 1},
        {QString(), QStringLiteral("al@example.net"), 2}};
    for (const auto &[name, email, frequency] : rows) {
        StoredContact c;
        c.id = QUuid::createUuid();
        // The name is optional: a contact without one keeps it unset instead of holding an empty
        // string.
        if (!name.isEmpty())
            c.name = name;
        c.email = email;
        c.frequency = frequency;
        store.saveContact(c);
    }
}

// A top-level window with a second widget that can take focus, for tests that check where the
// focus is or goes. `widget` must stay the first member, because the initialisers of the other two
// use its address. Layout and line edit belong to `widget` and go with it. Tests declare their
// ContactStore before the Window, so the fields inside are destroyed before the store they point
// to.
struct Window {
    QWidget widget;
    QVBoxLayout *layout = new QVBoxLayout(&widget);
    QLineEdit *other = new QLineEdit(&widget);
    Window() { layout->addWidget(other); }
    void show()
    {
        widget.resize(600, 400);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        // hasFocus() is true only inside the active window, so the focus checks would fail without
        // this.
        QApplication::setActiveWindow(&widget);
    }
};

} // namespace

// QtTest finds the tests through the private slots and runs them in the order of declaration. A
// slot named like a test plus `_data` is not a test itself; it fills the table whose rows the test
// reads with QFETCH. No members are shared, so each test builds its own fixture and widgets and
// does not depend on the one before.
class TestComposeEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyEditorIsAtItsMinimum();
    void growsToTheMaximumAndBack();
    void boldTogglesKeepSelectionFocusAndUndo();
    void typingAttributesOnlyForNewText();
    void requestsAreHandledOnce();
    void replacementKeepsCaretAndFocus();
    void pasteKeepsOnlyTextAndTraits();
    void droppedFilesGoToTheImport();
    void commit_data();
    void commit();
    void commaCommitsAndIsNotInserted();
    void keyTable();
    void backspace_data();
    void backspace();
    void backspaceDuringCompositionEditsThePreedit();
    void suggestionClickAddsAndKeepsFocus();
    void recipientLabelIsCentredOnItsBox_data();
    void recipientLabelIsCentredOnItsBox();
    void flowLayout_data();
    void flowLayout();
    void templateMenu();
    void emptyTemplateMenu();
    void pickRewrite_data();
    void pickRewrite();
    void suggestionFieldKeys();
    void accessibility();
    void chipRemoveControlIsAPlainCross();
};

// The editor stands alone, with no layout around it, so the height checked is the one it gives
// itself. The default constructor is expected to use the same limits, 124 and 320, that other
// tests pass explicitly.
void TestComposeEditor::emptyEditorIsAtItsMinimum()
{
    SelectableTextEditor editor;
    // Unset until the callback runs. The "?" fallback below then makes the comparison fail if no
    // selection change was ever reported, which an empty string alone could not show.
    std::optional<QString> selected;
    bool noRange = false;
    editor.onSelectionChange = [&](const QString &s, std::optional<SelectableTextEditor::Range> r) {
        selected = s;
        noRange = !r;
    };
    editor.resize(500, 124);
    editor.show();
    QCoreApplication::processEvents();
    QCOMPARE(editor.height(), 124);
    QCOMPARE(editor.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Typing and deleting a character leaves the editor empty again but forces selection reports;
    // the last one must carry an empty text and no range.
    QTest::keyClicks(&editor, QStringLiteral("x"));
    QTest::keyClick(&editor, Qt::Key_Backspace);
    QCOMPARE(selected.value_or(QStringLiteral("?")), QString());
    QVERIFY(noRange);
}

// Checks both ends of the height range and a value between them. The scroll bar may appear only at
// the maximum, because below it the editor grows to show all of its text.
void TestComposeEditor::growsToTheMaximumAndBack()
{
    SelectableTextEditor editor;
    QList<qreal> heights;
    editor.onHeightChange = [&](qreal h) { heights << h; };
    editor.resize(400, 124);
    editor.show();
    QCoreApplication::processEvents();
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines << QStringLiteral("line %1").arg(i);
    editor.setPlainText(lines.join(QLatin1Char('\n')));
    // Polled, since the new height need not be in place when setPlainText() returns.
    QTRY_COMPARE(editor.height(), 320);
    QCOMPARE(editor.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    editor.setPlainText(QStringLiteral("short"));
    QTRY_COMPARE(editor.height(), 124);
    QCOMPARE(editor.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Seven lines are meant to fall strictly between the limits: more than fits in 124 pixels,
    // less than fills 320. The result depends on the line height of the font in use.
    editor.setPlainText(QStringLiteral("a\nb\nc\nd\ne\nf\ng"));
    QTRY_VERIFY(editor.height() > 124 && editor.height() < 320);
    QVERIFY(!heights.isEmpty());
}

// Selection, focus and undo have to survive a formatting request, because the user goes on typing
// or toggles again right after it. The HTML is unset, not an empty string, when the text carries
// no formatting.
void TestComposeEditor::boldTogglesKeepSelectionFocusAndUndo()
{
    Window w;
    auto *editor = new SelectableTextEditor(124, 320, &w.widget);
    w.layout->addWidget(editor);
    std::optional<QString> html;
    int reports = 0;
    editor->onFormattedHTMLChange = [&](std::optional<QString> h) {
        html = h;
        ++reports;
    };
    w.show();
    editor->setPlainText(QStringLiteral("one two three"));
    editor->setFocus();
    QTextCursor c(editor->document());
    // Positions 4 to 7 are "two" in "one two three", which has 13 characters. The merge makes the
    // text partly bold and is an undo step of its own, apart from the two requests that follow.
    c.setPosition(4);
    c.setPosition(7, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.mergeCharFormat(bold);
    selectRange(*editor, 0, 13);

    request(*editor, ComposeTextFormattingStyle::bold); // partly bold → bold
    QCOMPARE(html, std::optional<QString>(QStringLiteral("<strong>one two three</strong>")));
    QCOMPARE(editor->textCursor().selectionStart(), 0);
    QCOMPARE(editor->textCursor().selectionEnd(), 13);
    QTRY_VERIFY(editor->hasFocus());
    request(*editor, ComposeTextFormattingStyle::bold); // bold → plain
    QVERIFY(!html);
    QCOMPARE(editor->textCursor().selectionEnd(), 13);
    QVERIFY(editor->hasFocus());

    // Undo goes back one request at a time: the first step reverts bold to plain and restores the
    // fully bold text, the second reverts the full bold and leaves only "two" bold. This holds
    // only if each request is a single undo step, however many fragments it changes.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->currentHTML(), std::optional<QString>(QStringLiteral("<strong>one two three</strong>")));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->currentHTML(), std::optional<QString>(QStringLiteral("one <strong>two</strong> three")));
    // A lower bound, because undo may report as well; the two requests alone account for two
    // reports.
    QVERIFY(reports >= 2);
}

// Without a selection a request changes only the format of what is typed next. "ab" stays plain,
// so there is still no HTML after the first request; "cd" comes out bold; the second request
// switches bold off before "e".
void TestComposeEditor::typingAttributesOnlyForNewText()
{
    Window w;
    auto *editor = new SelectableTextEditor(124, 320, &w.widget);
    w.layout->addWidget(editor);
    w.show();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("ab"));
    request(*editor, ComposeTextFormattingStyle::bold);
    QVERIFY(!editor->currentHTML());
    QTest::keyClicks(editor, QStringLiteral("cd"));
    QCOMPARE(editor->currentHTML(), std::optional<QString>(QStringLiteral("ab<strong>cd</strong>")));
    request(*editor, ComposeTextFormattingStyle::bold);
    QTest::keyClicks(editor, QStringLiteral("e"));
    QCOMPARE(editor->currentHTML(), std::optional<QString>(QStringLiteral("ab<strong>cd</strong>e")));
}

// A request is recognised by its id, so handing the same one over again must do nothing. Italic is
// a toggle: a second run of `once` would take the italics off and leave no HTML, which the second
// comparison would catch.
void TestComposeEditor::requestsAreHandledOnce()
{
    SelectableTextEditor editor;
    editor.setPlainText(QStringLiteral("word"));
    // Issued before the editor is shown: carried out on the next turn.
    selectRange(editor, 0, 4);
    const ComposeTextFormattingRequest once{QUuid::createUuid(), ComposeTextFormattingStyle::italic};
    editor.setFormattingRequest(once);
    // Still unformatted here, as the work is put off to the event loop and not done inside the
    // setter.
    QVERIFY(!editor.currentHTML());
    QCoreApplication::processEvents();
    QCOMPARE(editor.currentHTML(), std::optional<QString>(QStringLiteral("<em>word</em>")));
    editor.setFormattingRequest(once); // the same request again
    QCoreApplication::processEvents();
    QCOMPARE(editor.currentHTML(), std::optional<QString>(QStringLiteral("<em>word</em>")));
    request(editor, ComposeTextFormattingStyle::italic);
    QVERIFY(!editor.currentHTML());
    // Stays true although the italics have just been removed and there is no HTML. It tells that
    // formatting was applied at some time, not that the text has any now.
    QVERIFY(editor.hasAppliedRichFormatting());
}

// setBodyText() is the way for the program to replace the text, so it must not report an edit
// through onTextChange. Otherwise the owner would take its own update for typing.
void TestComposeEditor::replacementKeepsCaretAndFocus()
{
    Window w;
    auto *editor = new SelectableTextEditor(124, 320, &w.widget);
    w.layout->addWidget(editor);
    int edits = 0;
    editor->onTextChange = [&](const QString &) { ++edits; };
    w.show();
    editor->setBodyText(QStringLiteral("hello world"));
    QCOMPARE(edits, 0);
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    // Selects "world". The offsets 6 and 11 are kept across the replacement, not the word: in
    // "hello there, world" the same range covers "there".
    selectRange(*editor, 6, 11);
    editor->setBodyText(QStringLiteral("hello there, world"));
    QCOMPARE(edits, 0);
    QCOMPARE(editor->textCursor().selectionStart(), 6);
    QCOMPARE(editor->textCursor().selectionEnd(), 11);
    QVERIFY(editor->hasFocus());
    // The new text has two characters, so the old offsets no longer exist and the caret has to be
    // pulled back to 2 or less.
    editor->setBodyText(QStringLiteral("hi"));
    QVERIFY(editor->textCursor().position() <= 2);
}

// Pasted HTML keeps its text and its bold, while the image, the link target and the colour are
// dropped. The link's words stay as ordinary text.
void TestComposeEditor::pasteKeepsOnlyTextAndTraits()
{
    SelectableTextEditor editor;
    QMimeData mime;
    mime.setHtml(
        QStringLiteral("<p>Hi <b>bold</b> <img src=\"file:///etc/passwd\"> <a href=\"https://x.test\">link</a> "
                       "<span style=\"color:red\">red</span></p>"));
    // The plain text differs from the expected result by one blank. With the image gone from the
    // HTML, the blanks on both sides of it remain, so "bold  link" with two blanks shows that the
    // HTML was used and not this text.
    mime.setText(QStringLiteral("Hi bold link red"));
    editor.insertMimeData(&mime);
    QCOMPARE(editor.toPlainText().trimmed(), QStringLiteral("Hi bold  link red"));
    QCOMPARE(editor.currentHTML().value_or(QString()).trimmed(), QStringLiteral("Hi <strong>bold</strong>  link red"));
    // Looks at the formats stored in the document itself. A link or colour that the HTML output
    // does not write would not show in the string compared above.
    for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            QVERIFY(!f.isAnchor());
            QVERIFY(!f.hasProperty(QTextFormat::ForegroundBrush));
            QVERIFY(!f.isImageFormat());
        }
}

void TestComposeEditor::droppedFilesGoToTheImport()
{
    SelectableTextEditor editor;
    QStringList dropped;
    editor.onFilesDropped = [&](const QStringList &paths) { dropped = paths; };
    QMimeData mime;
    // One local file and one web address. Only the local path may reach onFilesDropped, and
    // neither may end up as text in the body.
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/u/a.pdf")), QUrl(QStringLiteral("https://x.test/b"))});
    editor.insertMimeData(&mime);
    QCOMPARE(dropped, QStringList{QStringLiteral("/home/u/a.pdf")});
    QVERIFY(editor.toPlainText().isEmpty());
}

// `chips` is the number of contacts after Return, those already there included, and `chipText` is
// the label of the last one. `inputAfter` is what stays in the input, and `message` tells whether
// a validation message is expected.
void TestComposeEditor::commit_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("chips");
    QTest::addColumn<QString>("chipText");
    QTest::addColumn<QString>("inputAfter");
    QTest::addColumn<bool>("message");
    // A chip shows the name if there is one and the address otherwise, as the next row shows.
    QTest::newRow("name and address") << QStringList{} << "Name <a@b.c>" << 1 << "Name"
                                      << "" << false;
    QTest::newRow("trailing separators") << QStringList{} << "a@b.c ;, " << 1 << "a@b.c"
                                         << "" << false;
    QTest::newRow("two addresses") << QStringList{} << "a@b.c, d@e.f" << 2 << "d@e.f"
                                   << "" << false;
    QTest::newRow("pasted list with a name") << QStringList{} << "Name <a@b.example>, c@d.example" << 2 << "c@d.example"
                                             << "" << false;
    // The comma inside the quotes belongs to the name and must not split the entry; only the
    // semicolon does. The outcome is two chips, not three pieces.
    QTest::newRow("quoted name holding a comma") << QStringList{} << "\"Doe, J\" <j@x.org>; k@y.org" << 2 << "k@y.org"
                                                 << "" << false;
    QTest::newRow("blank-separated addresses") << QStringList{} << "a@b.c d@e.f\ng@h.i" << 3 << "g@h.i"
                                               << "" << false;
    QTest::newRow("bad piece stays, good ones become chips")
        << QStringList{} << "a@b.c, nobody, Ann <ann@x.example>" << 2 << "Ann"
        << "nobody" << true;
    QTest::newRow("duplicate in another case") << QStringList{"a@b.c"} << "A@B.C" << 1 << "a@b.c"
                                               << "" << false;
    // Blank input is not an error: it is cleared, and no chip or message appears. With zero chips
    // the `chipText` column is not looked at.
    QTest::newRow("blank") << QStringList{} << "   " << 0 << ""
                           << "" << false;
    QTest::newRow("not an address") << QStringList{} << "nobody" << 0 << ""
                                    << "nobody" << true;
}

void TestComposeEditor::commit()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, typed);
    QFETCH(int, chips);
    QFETCH(QString, chipText);
    QFETCH(QString, inputAfter);
    QFETCH(bool, message);
    test::UiTestFixture f;
    ContactStore contacts(f.database());
    RecipientTokenField field(QStringLiteral("To"), &contacts);
    QList<EmailContact> list;
    // Only the address is set, so these chips are labelled with it.
    for (const QString &e : existing) {
        EmailContact c;
        c.email = e;
        list << c;
    }
    field.setContacts(list);
    field.input()->setText(typed);
    // The key goes straight to the input; the field need not be shown or have the focus for this.
    QTest::keyClick(field.input(), Qt::Key_Return);
    QCOMPARE(field.contacts().size(), chips);
    // With no chips there is no last one to ask for, so the label is checked only when `chips` is
    // above zero.
    if (chips)
        QCOMPARE(field.chips().last()->findChild<QLabel *>(QStringLiteral("chipText"))->text(), chipText);
    QCOMPARE(field.input()->text(), inputAfter);
    QCOMPARE(bool(field.validationMessage()), message);
    QCOMPARE(field.isInvalid(), message);
}

void TestComposeEditor::commaCommitsAndIsNotInserted()
{
    test::UiTestFixture f;
    ContactStore contacts(f.database());
    RecipientTokenField field(QStringLiteral("To"), &contacts);
    QSignalSpy changed(&field, &RecipientTokenField::contactsChanged);
    // Sent one key at a time, so the final comma arrives as a key press with the complete entry
    // before it. The single contactsChanged counted below also shows that typing alone does not
    // emit it.
    QTest::keyClicks(field.input(), QStringLiteral("Name <a@b.c>,"));
    QCOMPARE(field.contacts().size(), 1);
    QCOMPARE(field.contacts().at(0).name, std::optional<QString>(QStringLiteral("Name")));
    QCOMPARE(field.contacts().at(0).email, QStringLiteral("a@b.c"));
    QVERIFY(field.input()->text().isEmpty());
    QCOMPARE(changed.count(), 1);
    // Auto-repeat of ";" commits too.
    field.input()->setText(QStringLiteral("x@y.z"));
    // Built by hand because the last argument, the auto-repeat flag, is what matters here.
    // sendEvent() delivers it at once and does not take ownership, so an event on the stack is
    // fine.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Semicolon, Qt::NoModifier, QStringLiteral(";"), true);
    QCoreApplication::sendEvent(field.input(), &repeat);
    QCOMPARE(field.contacts().size(), 2);
    QVERIFY(field.input()->text().isEmpty());
}

// Goes through the keys in one session, so the order of the steps matters: each one starts from
// the text, list and chips the previous one left behind.
void TestComposeEditor::keyTable()
{
    test::UiTestFixture f;
    seedContacts(f.database());
    ContactStore contacts(f.database());
    Window w;
    auto *field = new RecipientTokenField(QStringLiteral("To"), &contacts, &w.widget);
    w.layout->addWidget(field);
    w.show();
    field->input()->setFocus();
    QTest::keyClicks(field->input(), QStringLiteral("al"));
    QVERIFY(field->showsSuggestions());
    const int n = int(field->suggestionList()->suggestions().size());
    QVERIFY(n >= 2 && n <= 5);
    // The list is placed in the coordinates of the window, not of the field, hence the mapping.
    // That lets it lie over the widgets below the field.
    QCOMPARE(
        field->suggestionList()->pos(),
        field->mapTo(&w.widget, QPoint(ComposeLayoutMetrics::fieldLeadingInset, RecipientTokenField::suggestionTop)));
    // The highlight does not wrap. Up on the first entry stays at 0, and more Downs than there are
    // entries stop at the last one: with three suggestions, five presses end at index 2.
    QTest::keyClick(field->input(), Qt::Key_Up);
    QCOMPARE(field->selectedSuggestionIndex(), 0);
    for (int i = 0; i < n + 2; ++i)
        QTest::keyClick(field->input(), Qt::Key_Down);
    QCOMPARE(field->selectedSuggestionIndex(), n - 1);
    QTest::keyClick(field->input(), Qt::Key_Escape);
    QVERIFY(!field->showsSuggestions());
    // Escape without a list is not taken.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // False means the key was not used, so Escape is left to whatever handles it outside the
    // field.
    QVERIFY(!field->handleKey(&escape));
    // Escape closes the list only until the next edit. The input now holds "ali", the list opens
    // again, and Alice must be the highlighted entry although the highlight was at the end before.
    QTest::keyClicks(field->input(), QStringLiteral("i"));
    QVERIFY(field->showsSuggestions());
    QTest::keyClick(field->input(), Qt::Key_Return); // picks the highlighted one, not the typed text
    QCOMPARE(field->contacts().size(), 1);
    QCOMPARE(field->contacts().at(0).email, QStringLiteral("alice@example.org"));
    // Tab with invalid text: the message shows and the focus moves on.
    QTest::keyClicks(field->input(), QStringLiteral("bad"));
    QTest::keyClick(field->input(), Qt::Key_Tab);
    QVERIFY(field->validationMessage());
    QTRY_VERIFY(!field->input()->hasFocus());
}

// Backspace in an empty input removes the last chip, with or without Shift. With Control, Alt or
// Meta it must leave the chips alone. The modifiers travel through the table as int and are turned
// back into flags by the test.
void TestComposeEditor::backspace_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("removes");
    QTest::newRow("plain") << int(Qt::NoModifier) << true;
    QTest::newRow("shift") << int(Qt::ShiftModifier) << true;
    QTest::newRow("control") << int(Qt::ControlModifier) << false;
    QTest::newRow("alt") << int(Qt::AltModifier) << false;
    QTest::newRow("meta") << int(Qt::MetaModifier) << false;
}

void TestComposeEditor::backspace()
{
    QFETCH(int, modifiers);
    QFETCH(bool, removes);
    test::UiTestFixture f;
    ContactStore contacts(f.database());
    RecipientTokenField field(QStringLiteral("To"), &contacts);
    EmailContact a, b;
    a.email = QStringLiteral("a@b.c");
    b.email = QStringLiteral("d@e.f");
    field.setContacts({a, b});
    QTest::keyClick(field.input(), Qt::Key_Backspace, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(field.contacts().size(), removes ? 1 : 2);
    // With text in the input it edits the text.
    field.input()->setText(QStringLiteral("xy"));
    // Puts the caret behind "xy" with nothing selected, so Backspace takes exactly the "y". The
    // chip count must then be the same as before.
    field.input()->end(false);
    QTest::keyClick(field.input(), Qt::Key_Backspace);
    QCOMPARE(field.input()->text(), QStringLiteral("x"));
    QCOMPARE(field.contacts().size(), removes ? 1 : 2);
}

// Text being composed with an input method is not yet part of the input's text(), so the input
// looks empty. If the field went by the text alone, Backspace would remove a chip while the user
// is correcting the composition.
void TestComposeEditor::backspaceDuringCompositionEditsThePreedit()
{
    test::UiTestFixture f;
    ContactStore contacts(f.database());
    RecipientTokenField field(QStringLiteral("To"), &contacts);
    EmailContact a;
    a.email = QStringLiteral("a@b.c");
    field.setContacts({a});
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(field.input(), &preedit);
    QVERIFY(field.input()->isComposing());
    QTest::keyClick(field.input(), Qt::Key_Backspace);
    QCOMPARE(field.contacts().size(), 1);
    // An event with neither preedit nor commit text ends the composition without inserting
    // anything. The input is now really empty, so the next Backspace removes the chip.
    QInputMethodEvent done;
    done.setCommitString(QString());
    QCoreApplication::sendEvent(field.input(), &done);
    QVERIFY(!field.input()->isComposing());
    QTest::keyClick(field.input(), Qt::Key_Backspace);
    QCOMPARE(field.contacts().size(), 0);
}

void TestComposeEditor::suggestionClickAddsAndKeepsFocus()
{
    test::UiTestFixture f;
    seedContacts(f.database());
    ContactStore contacts(f.database());
    Window w;
    auto *field = new RecipientTokenField(QStringLiteral("To"), &contacts, &w.widget);
    w.layout->addWidget(field);
    w.show();
    field->input()->setFocus();
    QTRY_VERIFY(field->input()->hasFocus());
    QTest::keyClicks(field->input(), QStringLiteral("alan"));
    QVERIFY(field->showsSuggestions());
    QWidget *row = field->suggestionList()->rowAt(0);
    QVERIFY(row);
    // A row that accepted focus on a click would take it from the input, and the user could not go
    // on typing the next recipient.
    QCOMPARE(row->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(row, Qt::LeftButton);
    QCOMPARE(field->contacts().size(), 1);
    QCOMPARE(field->contacts().at(0).email, QStringLiteral("alan@example.org"));
    QVERIFY(field->input()->hasFocus());
    QVERIFY(!field->showsSuggestions());
}

// The items are 60, 70 and 80 wide with gaps of 4. At 150 the first two need 60 + 4 + 70 = 134 and
// fit, while the third would bring the row to 218 and wraps. An item wider than the row still gets
// a row to itself, even at width zero.
void TestComposeEditor::flowLayout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("rows"); // the row index (by y) of each item
    QTest::newRow("all fit") << 400 << QList<int>{0, 0, 0};
    QTest::newRow("wraps") << 150 << QList<int>{0, 0, 1};
    QTest::newRow("wider than the row") << 50 << QList<int>{0, 1, 2};
    QTest::newRow("zero width") << 0 << QList<int>{0, 1, 2};
    QTest::newRow("unbounded") << INT_MAX << QList<int>{0, 0, 0};
}

void TestComposeEditor::recipientLabelIsCentredOnItsBox_data()
{
    QTest::addColumn<int>("recipients");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("wrapping onto rows") << 8;
}

// Run with no chips, one chip and enough chips to wrap, because the box grows with its rows and
// the caption has to follow its centre.
void TestComposeEditor::recipientLabelIsCentredOnItsBox()
{
    // The To/Cc/Bcc caption sits beside its box, centred on it, as the captions of the other
    // header rows are centred in theirs.
    QFETCH(int, recipients);
    test::UiTestFixture f;
    ContactStore contacts(f.database());
    Window w;
    auto *field = new RecipientTokenField(QStringLiteral("To"), &contacts, &w.widget);
    QList<EmailContact> list;
    for (int i = 0; i < recipients; ++i)
        list << EmailContact(QStringLiteral("Recipient %1").arg(i), QStringLiteral("r%1@example.org").arg(i));
    field->setContacts(list);
    w.layout->addWidget(field);
    // Takes up the spare height of the window, so that the field is not stretched and the box
    // keeps the height its chips call for.
    w.layout->addStretch(1);
    w.show();
    QCoreApplication::processEvents();
    auto *box = field->findChild<QWidget *>(QStringLiteral("recipientBox"));
    QVERIFY(box);
    QLabel *caption = nullptr;
    // Only direct children are searched: the labels inside the chips are QLabels too and lie
    // deeper in the tree.
    for (QLabel *l : field->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        if (l->text() == u"To")
            caption = l;
    QVERIFY(caption);
    if (recipients > 4)
        QVERIFY(box->height() > 60); // the chips took more than one row
    // One pixel is allowed because centres are whole numbers, and heights of different parity
    // cannot share one exactly.
    QVERIFY2(std::abs(caption->geometry().center().y() - box->geometry().center().y()) <= 1,
             qPrintable(QStringLiteral("caption %1, box %2")
                            .arg(caption->geometry().center().y())
                            .arg(box->geometry().center().y())));
    QVERIFY(caption->geometry().right() < box->geometry().left());
}

void TestComposeEditor::flowLayout()
{
    QFETCH(int, width);
    QFETCH(QList<int>, rows);
    QWidget host;
    auto *flow = new FlowLayout(4, 4, &host);
    QList<QWidget *> children;
    // Fixed sizes make the rows predictable. The host is never shown, so the test gives the layout
    // its geometry itself.
    for (int w : {60, 70, 80}) {
        auto *child = new QWidget(&host);
        child->setFixedSize(w, 20);
        flow->addWidget(child);
        children << child;
    }
    // The unbounded row uses 100000, far beyond the 218 the three items need together.
    flow->setGeometry(QRect(0, 0, width == INT_MAX ? 100000 : width, 200));
    QList<QRect> rects;
    QList<int> got;
    for (QWidget *child : children) {
        rects << child->geometry();
        // A row is 20 high plus a gap of 4, so dividing y by 24 gives its index: y = 0, 24 and 48
        // are rows 0, 1 and 2.
        got << child->geometry().y() / 24;
    }
    QCOMPARE(got, rows);
    // An item that is alone in its row has to start at the left edge. At width 150 the third item
    // sits alone in row 1, so its x must be 0; items that share a row may start further right.
    for (const QRect &r : rects)
        if (r.y() / 24 != 0 || r == rects.first())
            QVERIFY(r.x() == 0 || got.count(r.y() / 24) > 1);
    if (width == INT_MAX)
        QCOMPARE(flow->sizeHint().width(), 60 + 4 + 70 + 4 + 80);
}

// Choosing a template calls back with it, raises its usage count and queues a rebuild of the menu.
// The test chooses the same one twice, to show that the rebuilt menu still works and that each
// choice counts once.
void TestComposeEditor::templateMenu()
{
    test::UiTestFixture f;
    TemplateStore store(f.database());
    QVERIFY(!store.templates().isEmpty());
    QList<EmailTemplate> chosen;
    int managed = 0;
    TemplatePickerMenu menu([&](const EmailTemplate &t) { chosen << t; }, [&] { ++managed; }, &store);
    QCOMPARE(menu.focusPolicy(), Qt::NoFocus);
    QAction *first = nullptr;
    QStringList sections;
    for (QAction *a : menu.templateMenu()->actions()) {
        // A section heading is a separator that has text; a separator without text is just a line.
        // The first action that is neither is the first template.
        if (a->isSeparator() && !a->text().isEmpty())
            sections << a->text();
        else if (!a->isSeparator() && !first)
            first = a;
    }
    QVERIFY(!sections.isEmpty());
    QVERIFY(first);
    const QString name = first->text();
    // A copy taken before any choice is made, so that its usageCount remains the starting value.
    // Action labels are the template names passed through menuText(), so the names are converted
    // the same way before they are compared.
    EmailTemplate before;
    for (const EmailTemplate &t : store.templates())
        if (menuText(t.name) == name)
            before = t;
    first->trigger();
    QCoreApplication::processEvents(); // the queued rebuild
    // Looked up again by its text, because the rebuild may have replaced the actions and `first`
    // must not be used after it.
    QAction *again = nullptr;
    for (QAction *a : menu.templateMenu()->actions())
        if (a->text() == name)
            again = a;
    QVERIFY(again);
    again->trigger();
    QCOMPARE(chosen.size(), 2);
    for (const EmailTemplate &t : store.templates())
        if (t.id == before.id)
            QCOMPARE(t.usageCount, before.usageCount + 2);
    // The last action opens the template management. Its callback is deferred: it has not run when
    // trigger() returns and comes with a later turn of the event loop.
    menu.templateMenu()->actions().last()->trigger();
    QCOMPARE(managed, 0);
    QTRY_COMPARE(managed, 1);
}

void TestComposeEditor::emptyTemplateMenu()
{
    test::UiTestFixture f;
    TemplateStore store(f.database());
    // Iterates over a copy, because deleteTemplate() changes the store's own list during the loop.
    for (const EmailTemplate &t : QList<EmailTemplate>(store.templates()))
        store.deleteTemplate(t.id);
    TemplatePickerMenu menu([](const EmailTemplate &) {}, [] {}, &store);
    menu.rebuild();
    const QList<QAction *> actions = menu.templateMenu()->actions();
    // Without templates only the separator and the management entry remain, so the user can still
    // get to the place where templates are created.
    QCOMPARE(actions.size(), 2);
    QVERIFY(actions.at(0)->isSeparator());
    QCOMPARE(actions.at(1)->text(), ui::text(QStringLiteral("template.manage"), QStringLiteral("管理模板")));
}

void TestComposeEditor::pickRewrite_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two and a partial") << "a@x.org,b@y.org ,  al"
                                       << "a@x.org, b@y.org, Alice <alice@example.org>, ";
    QTest::newRow("no comma") << "ali"
                              << "Alice <alice@example.org>, ";
    QTest::newRow("tabs trimmed") << "\ta@x.org\t,al"
                                  << "a@x.org, Alice <alice@example.org>, ";
}

void TestComposeEditor::pickRewrite()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ContactSuggestionField::rewrittenForPick(text, QStringLiteral("Alice <alice@example.org>")), expected);
    // Only blanks follow the last comma, so there is no entry to look up yet.
    QCOMPARE(ContactSuggestionField::currentEntry(QStringLiteral("a@x.org,   ")), QString());
}

// Unlike the token field, this one keeps all recipients as text in a single line edit, and
// suggestions follow only the entry after the last comma.
void TestComposeEditor::suggestionFieldKeys()
{
    test::UiTestFixture f;
    seedContacts(f.database());
    ContactStore contacts(f.database());
    Window w;
    auto *field = new ContactSuggestionField(QStringLiteral("To"), &contacts, &w.widget);
    w.layout->addWidget(field);
    w.show();
    field->lineEdit()->setFocus();
    // The text ends with a separator, so the current entry is empty and no list may open, although
    // the line itself is not.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("x@y.org, "));
    QVERIFY(!field->showsSuggestions());
    QTest::keyClicks(field->lineEdit(), QStringLiteral("al"));
    QVERIFY(field->showsSuggestions());
    QTest::keyClick(field->lineEdit(), Qt::Key_Down);
    QCOMPARE(field->selectedSuggestionIndex(), 1);
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    QVERIFY(!field->showsSuggestions());
    QTest::keyClicks(field->lineEdit(), QStringLiteral("i"));
    QVERIFY(field->showsSuggestions());
    QTest::keyClick(field->lineEdit(), Qt::Key_Tab);
    QCOMPARE(field->text(), QStringLiteral("x@y.org, Alice Wong <alice@example.org>, "));
    QVERIFY(!field->showsSuggestions());
}

void TestComposeEditor::accessibility()
{
    test::UiTestFixture f;
    ContactStore contacts(f.database());
    TemplateStore templates(f.database());
    QWidget root;
    auto *layout = new QVBoxLayout(&root);
    auto *field = new RecipientTokenField(QStringLiteral("To"), &contacts, &root);
    EmailContact bad;
    // setContacts() accepts an address that is not valid and the field then reports itself
    // invalid. The tags in this address and in the name below must appear literally, so a label
    // that interpreted them as markup would be listed by the check at the end.
    bad.email = QStringLiteral("<b>not valid</b>");
    EmailContact good;
    good.name = QStringLiteral("<i>Ann</i>");
    good.email = QStringLiteral("ann@example.org");
    field->setContacts({good, bad});
    layout->addWidget(field);
    layout->addWidget(new TemplatePickerMenu([](const EmailTemplate &) {}, [] {}, &templates, &root));
    layout->addWidget(new SelectableTextEditor(124, 320, &root));
    layout->addWidget(new ContactSuggestionField(QStringLiteral("Cc"), &contacts, &root));
    QVERIFY(field->isInvalid());
    // Both helpers return the offenders, so a failed comparison against an empty list names the
    // widgets concerned.
    QCOMPARE(test::UiTestFixture::buttonsWithoutAccessibleName(&root), QStringList());
    QCOMPARE(test::UiTestFixture::labelsNotPlainText(&root), QStringList());
}

void TestComposeEditor::chipRemoveControlIsAPlainCross()
{
    // The chip's remove control is a small one-colour cross in the text's colour, not a coloured
    // dot or ring, on the light and the dark skin.
    test::UiTestFixture f;
    ContactStore contacts(f.database());
    RecipientTokenField field(QStringLiteral("To"), &contacts);
    EmailContact ann;
    ann.name = QStringLiteral("Ann Lee");
    ann.email = QStringLiteral("ann@example.org");
    field.setContacts({ann});
    auto *remove = field.findChild<QToolButton *>(QStringLiteral("removeRecipient"));
    QVERIFY(remove);
    QCOMPARE(remove->iconSize(), QSize(8, 8));
    for (const bool dark : {false, true}) {
        // Set before the icon is drawn, so that the pixmap is made for this skin.
        ui::useFallbackIconTheme(dark);
        // Drawn larger than shown, to see the shape.
        const QImage image = remove->icon().pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
        // Counts a pixel as drawn when its alpha is above 96 of 255, which leaves out the faint
        // edges of antialiased strokes.
        const auto ink = [&image](int x, int y) { return qAlpha(image.pixel(x, y)) > 96; };
        // The highest saturation among the drawn pixels. Greys, black and white have none, so one
        // cross colour works for both skins, while a coloured dot would exceed 0.3.
        double saturation = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (ink(x, y))
                    saturation = std::max(saturation, double(image.pixelColor(x, y).hsvSaturationF()));
        QVERIFY2(saturation < 0.3, qPrintable(QString::number(saturation)));
        // Both strokes meet in the middle and reach the corners; the edges' middles stay clear.
        QVERIFY(ink(16, 16));
        // The samples mirror each other in the 32-pixel image: 8 and 23 add up to 31, as do 2 and
        // 29 below. The diagonal points must be drawn and the points near the middle of each side
        // must be clear, which a ring or disc reaching the border would not satisfy.
        for (const QPoint corner : {QPoint(8, 8), QPoint(23, 8), QPoint(8, 23), QPoint(23, 23)})
            QVERIFY2(ink(corner.x(), corner.y()), qPrintable(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())));
        for (const QPoint edge : {QPoint(16, 2), QPoint(16, 29), QPoint(2, 16), QPoint(29, 16)})
            QVERIFY2(!ink(edge.x(), edge.y()), qPrintable(QStringLiteral("%1,%2").arg(edge.x()).arg(edge.y())));
    }
    // The icon theme is shared by the whole process, so it is put back to light for the tests that
    // run later.
    ui::useFallbackIconTheme(false);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so moc's output has
// to be included here, after the definition.
ORVELLE_TEST(TestComposeEditor)
#include "test_compose_editor.moc"
