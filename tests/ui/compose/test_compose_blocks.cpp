// The compose window's building blocks, offscreen: formatting steps and their HTML, signatures in
// both bodies and the menu, attachment types, copies, rows and the sweep, and the header rows.
#include "platform/uuid.h"
#include "signatures/email_signature_service.h"
#include "test_registry.h"
#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/compose/compose_attachment_rows.h"
#include "ui/compose/compose_attachments.h"
#include "ui/compose/compose_header_row.h"
#include "ui/compose/compose_layout_metrics.h"
#include "ui/compose/compose_outgoing_bodies.h"
#include "ui/compose/compose_rich_text.h"
#include "ui/compose/compose_signatures.h"
#include "ui_test_fixture.h"

#include <QActionGroup>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

// The anchor goes to from and the moving end to to, so to is exclusive: 4 and 7 in "one two three"
// cover "two". A line break counts as one position.
QTextCursor select(QTextDocument &doc, int from, int to)
{
    QTextCursor c(&doc);
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    return c;
}

// Merging sets only the weight and leaves other properties of the characters alone, so bold and
// italic ranges may overlap and be applied in either order. The change goes through the document,
// so it lands on the undo stack of an editor that shows it.
void makeBold(QTextDocument &doc, int from, int to)
{
    QTextCharFormat f;
    f.setFontWeight(QFont::Bold);
    select(doc, from, to).mergeCharFormat(f);
}

void makeItalic(QTextDocument &doc, int from, int to)
{
    QTextCharFormat f;
    f.setFontItalic(true);
    select(doc, from, to).mergeCharFormat(f);
}

EmailAccount account()
{
    EmailAccount a;
    a.id = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    a.displayName = QStringLiteral("Ann Lee");
    a.emailAddress = QStringLiteral("ann@example.org");
    return a;
}

// Each call makes a new id, so two signatures with the same text still count as different ones.
// The HTML name and content hold an ampersand to exercise escaping in the menu and in the bodies.
EmailSignature signature(bool html)
{
    EmailSignature s;
    s.id = QUuid::createUuid();
    s.name = html ? QStringLiteral("Card & Co") : QStringLiteral("Plain");
    s.isHtml = html;
    s.content = html ? QStringLiteral("<p><b>Ann</b> &amp; team</p>") : QStringLiteral("-- \nAnn");
    return s;
}

// Counts opening markers. No HTML and HTML without a block both give 0, so a test that must tell
// them apart checks the optional as well.
int blockCount(const std::optional<QString> &html)
{
    return html ? int(html->count(QStringLiteral("<!-- orvelle-signature:"))) : 0;
}

// The file is closed when f goes out of scope, so the bytes are written out before the caller uses
// the returned path. A missing folder is created, and an older file of the same name is emptied
// first.
QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return f.fileName();
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

qint64 residentKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in quarantine (resident, up to 256 MiB): give it back first,
    // so only what is still held counts.
    __sanitizer_purge_allocator();
#endif
    // The second number in statm is the count of resident pages. With 4096-byte pages, 1000 pages
    // give 1000 * 4 = 4000 KiB. If the file can't be opened the result is 0.
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts.at(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

} // namespace

// Lets a test data column hold the enum, as signatures_data() needs. The macro must stand outside
// every namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(ComposeSlot::Kind)

class TestComposeBlocks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs each private slot as a test. A slot ending in _data isn't a test itself: it
    // fills the rows for the slot of the same name, which then runs once per row.
    void toggleBold_data();
    void toggleBold();
    void emptySelectionChangesOnlyTheNextTyping();
    void oneUndoStepPerToggle();
    void documentHTML_data();
    void documentHTML();
    void signatures_data();
    void signatures();
    void noSignatureRemovesTheBlock();
    void signatureMenu_data();
    void signatureMenu();
    void mimeTypes_data();
    void mimeTypes();
    void copiesKeepTheirOwnBytes();
    void symlinkAndBadNamesAreRefused();
    void largeFileStreams();
    void importsFinishingInAnyOrderGiveRows();
    void sweepKeepsADraftsFolder();
    void attachmentRowsAreNamed();
    void headerBorderFollowsFocusAndSkin();
};

void TestComposeBlocks::toggleBold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("boldFrom");
    QTest::addColumn<int>("boldTo");
    QTest::addColumn<bool>("expectBold");
    // Positions 4 to 7 are "two". A mixed selection turns wholly bold, and only one that is bold
    // from 0 to 13, the full length, turns plain.
    QTest::newRow("plain with one bold word") << "one two three" << 4 << 7 << true;
    QTest::newRow("all bold") << "one two three" << 0 << 13 << false;
    QTest::newRow("none bold") << "one two three" << 0 << 0 << true;
}

void TestComposeBlocks::toggleBold()
{
    QFETCH(QString, text);
    QFETCH(int, boldFrom);
    QFETCH(int, boldTo);
    QFETCH(bool, expectBold);
    QTextEdit editor;
    editor.setPlainText(text);
    // Equal ends mean the row starts without bold, so no formatting is applied at all.
    if (boldTo > boldFrom)
        makeBold(*editor.document(), boldFrom, boldTo);
    // The toggle works on the editor's own cursor, so the selection has to be set there first. The
    // check afterwards uses a separate cursor over the same range.
    editor.setTextCursor(select(*editor.document(), 0, text.size()));
    toggleFontTrait(editor, ComposeTextFormattingStyle::bold);
    QCOMPARE(selectionHasFontTrait(select(*editor.document(), 0, text.size()), ComposeTextFormattingStyle::bold),
             expectBold);
    // Once bold is gone from the whole text no formatting is left, and the document must then give
    // no HTML rather than unformatted HTML.
    if (!expectBold)
        QVERIFY(!composeDocumentHTML(*editor.document()));
    // The selection must survive the toggle, so that a second toggle acts on the same text.
    QCOMPARE(editor.textCursor().selectionStart(), 0);
    QCOMPARE(editor.textCursor().selectionEnd(), text.size());
}

void TestComposeBlocks::emptySelectionChangesOnlyTheNextTyping()
{
    QTextEdit editor;
    editor.setPlainText(QStringLiteral("keep"));
    QTextCursor end(editor.document());
    end.movePosition(QTextCursor::End);
    // The cursor stands after "keep" with nothing selected, so the toggle has no characters to
    // change and may only set the format for what is typed next.
    editor.setTextCursor(end);
    toggleFontTrait(editor, ComposeTextFormattingStyle::italic);
    QVERIFY(!composeDocumentHTML(*editor.document()));
    editor.insertPlainText(QStringLiteral("new"));
    // Only the inserted word is emphasised. Had the toggle reached back to the word before the
    // cursor, "keep" would be inside the em tag too.
    QCOMPARE(composeDocumentHTML(*editor.document()), std::optional<QString>(QStringLiteral("keep<em>new</em>")));
}

void TestComposeBlocks::oneUndoStepPerToggle()
{
    QTextEdit editor;
    editor.setPlainText(QStringLiteral("a b c d"));
    // Position 2 is "b", so the text has three runs: plain, bold, plain. A toggle that formatted
    // run by run without grouping its edits would need several undo steps.
    makeBold(*editor.document(), 2, 3);
    const QString before = composeDocumentHTML(*editor.document()).value_or(QString());
    editor.setTextCursor(select(*editor.document(), 0, 7));
    toggleFontTrait(editor, ComposeTextFormattingStyle::bold); // mixed → bold
    toggleFontTrait(editor, ComposeTextFormattingStyle::bold); // bold → plain
    QVERIFY(!composeDocumentHTML(*editor.document()));
    // Takes back the second toggle alone, so the whole text is bold again. The next undo takes
    // back the first and must restore the single bold "b", not stop halfway.
    editor.undo();
    QCOMPARE(composeDocumentHTML(*editor.document()),
             std::optional<QString>(QStringLiteral("<strong>a b c d</strong>")));
    editor.undo();
    QCOMPARE(composeDocumentHTML(*editor.document()).value_or(QString()), before);
}

void TestComposeBlocks::documentHTML_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("bold");   // from, to pairs
    QTest::addColumn<QList<int>>("italic"); // from, to pairs
    QTest::addColumn<QString>("expected");  // empty: no HTML
    // Only the first character is bold, so the tag has to close between two escaped characters.
    // Double quotes are escaped and single quotes stay as they are.
    QTest::newRow("escapes") << "<a> & \"b\" 'c'" << QList<int>{0, 1} << QList<int>{}
                             << "<strong>&lt;</strong>a&gt; &amp; &quot;b&quot; 'c'";
    QTest::newRow("strong outside em") << "x" << QList<int>{0, 1} << QList<int>{0, 1} << "<strong><em>x</em></strong>";
    // The text is 7 positions long: 3 letters, the line break, 3 letters. Bold covers all of it,
    // so one strong tag spans the br instead of closing and opening again at each line.
    QTest::newRow("bold over two lines") << "one\ntwo" << QList<int>{0, 7} << QList<int>{}
                                         << "<strong>one<br>two</strong>";
    QTest::newRow("nothing formatted") << "plain\ntext" << QList<int>{} << QList<int>{} << "";
    // The italic range ends before the line break, so the em tag closes ahead of the br.
    QTest::newRow("italic then plain line") << "a\nb" << QList<int>{} << QList<int>{0, 1} << "<em>a</em><br>b";
}

void TestComposeBlocks::documentHTML()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, bold);
    QFETCH(QList<int>, italic);
    QFETCH(QString, expected);
    QTextDocument doc;
    doc.setPlainText(text);
    // Steps through the list two at a time. {0, 7} gives one range, and an empty list gives none.
    for (int i = 0; i + 1 < bold.size(); i += 2)
        makeBold(doc, bold.at(i), bold.at(i + 1));
    for (int i = 0; i + 1 < italic.size(); i += 2)
        makeItalic(doc, italic.at(i), italic.at(i + 1));
    const std::optional<QString> html = composeDocumentHTML(doc);
    // An empty expected text stands for no value at all. An HTML body that is present but empty
    // would fail here.
    if (expected.isEmpty())
        QVERIFY(!html);
    else
        QCOMPARE(html, std::optional<QString>(expected));
}

void TestComposeBlocks::signatures_data()
{
    QTest::addColumn<ComposeSlot::Kind>("kind");
    QTest::addColumn<int>("signatureKind"); // 0 HTML, 1 plain, 2 none
    QTest::addColumn<bool>("editedAfter");
    const QList<std::pair<const char *, ComposeSlot::Kind>> kinds{{"new", ComposeSlot::Kind::newMessage},
                                                                  {"draft", ComposeSlot::Kind::draft},
                                                                  {"reply", ComposeSlot::Kind::reply}};
    // Three kinds, three signature choices and two edit states give 18 rows, with names such as
    // "reply plain edited".
    for (const auto &[name, kind] : kinds)
        for (int s = 0; s < 3; ++s)
            for (bool edited : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3")
                                             .arg(QLatin1String(name),
                                                  s == 0       ? QStringLiteral("html")
                                                      : s == 1 ? QStringLiteral("plain")
                                                               : QStringLiteral("none"),
                                                  edited ? QStringLiteral("edited") : QStringLiteral("kept"))))
                    << kind << s << edited;
}

// Typed text, a signature inserted, maybe edited afterwards, then the hand-over: the HTML holds
// the typed words and at most one block, the plain text holds the signature once.
void TestComposeBlocks::signatures()
{
    QFETCH(ComposeSlot::Kind, kind);
    QFETCH(int, signatureKind);
    QFETCH(bool, editedAfter);
    const EmailAccount a = account();
    ComposeSignatureState state;
    state.kind = kind;
    // The reply carries quoted text with an ampersand, so the hand-over is also tried on a body
    // longer than the typed words.
    state.bodyText = kind == ComposeSlot::Kind::reply ? QStringLiteral("Hi\n\n> quoted & old") : QStringLiteral("Hi");
    std::optional<EmailSignature> sig;
    // Kinds 0 and 1 insert a signature. Kind 2 leaves the state untouched and sig empty, which is
    // why the test returns before sig is read further down.
    if (signatureKind < 2) {
        sig = signature(signatureKind == 0);
        state.signatures = {*sig};
        selectSignature(state, *sig, a);
    }
    ComposeOutgoingBodies bodies;
    // The body text is noted before the edit below. In the edited rows the handed-over text
    // therefore differs from the noted one, and the HTML must still hold the later words.
    if (state.htmlBodyText)
        bodies.noteHTMLProduced(state.bodyText);
    if (editedAfter)
        state.bodyText.prepend(QStringLiteral("Typed <later> "));
    // The document gets the final body text without any formatting, so HTML in the result can't
    // come from bold or italic.
    QTextDocument document;
    document.setPlainText(state.bodyText);

    const auto [plain, html] = bodies.finalizeBodiesForSending(state, &document, a, true);
    // The typed words are looked for in escaped form: "<later>" must reach the HTML as text, not
    // as a tag.
    const QString typed = editedAfter ? QStringLiteral("Typed &lt;later&gt; Hi") : QStringLiteral("Hi");
    // With neither signature nor formatting there is no reason for an HTML body, and the plain
    // text must pass through unchanged.
    if (signatureKind == 2) {
        QVERIFY(!html);
        QCOMPARE(plain, state.bodyText);
        return;
    }
    if (signatureKind == 0) {
        QVERIFY(html);
        QVERIFY2(html->contains(typed), qPrintable(*html));
        QCOMPARE(blockCount(html), 1);
        QVERIFY(html->contains(QStringLiteral("<b>Ann</b>")));
    } else if (html) {
        QVERIFY2(html->contains(typed), qPrintable(*html));
        QCOMPARE(blockCount(html), 0);
    }
    // The HTML signature is checked here in its plain rendering too. A count of 1 rules out both
    // losing the signature and adding it twice, once on insertion and again at the hand-over.
    const QString plainSignature = EmailSignatureService::renderedPlainText(*sig, a).trimmed();
    QCOMPARE(int(plain.count(plainSignature)), 1);
}

void TestComposeBlocks::noSignatureRemovesTheBlock()
{
    const EmailAccount a = account();
    ComposeSignatureState state;
    state.bodyText = QStringLiteral("Hello");
    const EmailSignature html = signature(true);
    state.signatures = {html};
    selectSignature(state, html, a);
    // Choosing the same signature again must replace the block already there, so the count stays 1
    // instead of growing to 2.
    selectSignature(state, html, a);
    QCOMPARE(blockCount(state.htmlBodyText), 1);
    selectNoSignature(state);
    QVERIFY(!state.selectedSignatureId);
    QVERIFY(state.htmlBodyText); // "Hello" is left
    QCOMPARE(blockCount(state.htmlBodyText), 0);

    // With an empty body the signature is the whole HTML. Removing it must leave no value, not an
    // empty HTML text.
    ComposeSignatureState only;
    only.bodyText.clear();
    only.signatures = {html};
    selectSignature(only, html, a);
    QVERIFY(only.htmlBodyText);
    selectNoSignature(only);
    QVERIFY(!only.htmlBodyText);

    // Two plain signatures one after the other: both stay in the plain body.
    ComposeSignatureState twice;
    twice.bodyText = QStringLiteral("Body");
    EmailSignature first = signature(false);
    EmailSignature second = signature(false);
    second.content = QStringLiteral("Bob");
    selectSignature(twice, first, a);
    selectSignature(twice, second, a);
    QVERIFY(twice.bodyText.contains(QStringLiteral("Ann")));
    QVERIFY(twice.bodyText.contains(QStringLiteral("Bob")));

    // The default rule.
    ComposeSignatureState blank;
    // Spaces and line breaks count as an empty body, so the default signature still goes in. A
    // single letter is enough to stop it.
    blank.bodyText = QStringLiteral("  \n ");
    QVERIFY(shouldInsertDefaultSignature(blank));
    blank.bodyText = QStringLiteral("x");
    QVERIFY(!shouldInsertDefaultSignature(blank));
    // A draft gets no default signature even when its body is empty. A forward with the same empty
    // body does, so the kind decides here and not the text.
    blank.kind = ComposeSlot::Kind::draft;
    blank.bodyText.clear();
    QVERIFY(!shouldInsertDefaultSignature(blank));
    blank.kind = ComposeSlot::Kind::forward;
    QVERIFY(shouldInsertDefaultSignature(blank));
}

void TestComposeBlocks::signatureMenu_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << 0;
    QTest::newRow("two") << 2;
}

void TestComposeBlocks::signatureMenu()
{
    QFETCH(int, count);
    ComposeSignatureState state;
    // The first signature is HTML, "Card & Co", and the second is "Plain". The index checks below
    // rely on this order.
    for (int i = 0; i < count; ++i)
        state.signatures.append(signature(i == 0));
    if (count)
        state.selectedSignatureId = state.signatures.at(0).id;
    int managed = 0;
    // Has no value until a menu entry is triggered. A null id stands for the entry without a
    // signature, so that choice differs from no choice.
    std::optional<QUuid> picked;
    QMenu menu;
    fillSignatureMenu(menu, state,
                      {[&] { picked = QUuid(); }, [&](const EmailSignature &s) { picked = s.id; }, [&] { ++managed; }});
    const QList<QAction *> actions = menu.actions();
    if (count == 0) {
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("没有签名"));
        QVERIFY(!actions.at(0)->isEnabled());
        QVERIFY(actions.at(1)->isSeparator());
        QCOMPARE(actions.at(2)->text(), QStringLiteral("管理签名"));
    } else {
        // Two signatures give 5 actions: the entry for none at 0, the signatures at 1 and 2, and
        // the manage entry last.
        QCOMPARE(actions.size(), count + 3);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("无签名"));
        QVERIFY(!actions.at(0)->isChecked());
        // A single ampersand in an action's text marks a keyboard shortcut and isn't drawn, so the
        // name has to be doubled to show one.
        QCOMPARE(actions.at(1)->text(), QStringLiteral("Card && Co")); // shown as "Card & Co"
        QVERIFY(actions.at(1)->isChecked());
        // One of them: a single exclusive group, which the menu marks with radio marks.
        QActionGroup *group = actions.at(0)->actionGroup();
        QVERIFY(group);
        QCOMPARE(group->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
        // Runs up to and including count, so the entry for none belongs to the group as well.
        // Without it, picking none would leave a signature ticked.
        for (int i = 0; i <= count; ++i)
            QCOMPARE(actions.at(i)->actionGroup(), group);
        QVERIFY(!actions.last()->actionGroup());
        actions.at(2)->trigger();
        QCOMPARE(picked, std::optional<QUuid>(state.signatures.at(1).id));
    }
    // The manage callback is deferred: still 0 right after the trigger, then 1 once QTRY_COMPARE
    // lets the event loop run.
    actions.last()->trigger();
    QCOMPARE(managed, 0); // after the action returns
    QTRY_COMPARE(managed, 1);
}

void TestComposeBlocks::mimeTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("lookup");
    QTest::addColumn<QString>("expected");
    QTest::newRow("PDF, lookup off") << "REPORT.PDF" << false << "application/pdf";
    QTest::newRow("docx keeps the table's type") << "a.docx" << false << "application/msword";
    QTest::newRow("no extension") << "README" << false << "application/octet-stream";
    QTest::newRow("unknown extension") << "a.zzq" << false << "application/octet-stream";
    QTest::newRow("system type first") << "page.html" << true << "text/html";
    QTest::newRow("octet-stream answer uses the table") << "x.png" << true << "image/png";
}

void TestComposeBlocks::mimeTypes()
{
    QFETCH(QString, name);
    QFETCH(bool, lookup);
    QFETCH(QString, expected);
    // Stands for a system that knows no type, so the answer must come from the name's extension or
    // fall back to octet-stream.
    const MimeLookup off = [](const QString &) { return std::optional<QString>(); };
    const MimeLookup system = [](const QString &path) -> std::optional<QString> {
        if (path.endsWith(QLatin1String(".html")))
            return QStringLiteral("text/html");
        // A generic answer counts as no answer. For "x.png" the result must still be image/png,
        // taken from the table.
        return QStringLiteral("application/octet-stream");
    };
    // The folder doesn't exist, so these types have to be found without reading the file.
    QCOMPARE(composeMimeType(QStringLiteral("/nowhere/") + name, lookup ? system : off), expected);
    // The system's own lookup goes by the name: bytes that sniff as text keep a binary name's type.
    QTemporaryDir dir;
    QFile sniffed(dir.filePath(QStringLiteral("first.bin")));
    QVERIFY(sniffed.open(QIODevice::WriteOnly));
    sniffed.write("% a line that looks like a script\n\x01\x02\xff");
    sniffed.close();
    QCOMPARE(composeMimeType(sniffed.fileName()), QStringLiteral("application/octet-stream"));
    QCOMPARE(attachmentSymbol(QStringLiteral("text/html")), QStringLiteral("doc.text.fill"));
    QCOMPARE(attachmentSymbol(QStringLiteral("application/zip")), QStringLiteral("doc"));
}

void TestComposeBlocks::copiesKeepTheirOwnBytes()
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/root");
    // Both sources have the same name but different bytes. Copies that shared a folder under root
    // would collide, so the paths must differ and each copy must keep its own content.
    const QString one = writeFile(dir.path() + QStringLiteral("/x"), QStringLiteral("a.pdf"), "first");
    const QString two = writeFile(dir.path() + QStringLiteral("/y"), QStringLiteral("a.pdf"), "second!");
    const auto a = QCoro::waitFor(
        importComposeAttachmentCopy(one, QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), root));
    const auto b = QCoro::waitFor(
        importComposeAttachmentCopy(two, QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), root));
    QVERIFY(a.ok() && b.ok());
    QVERIFY(*a->localPath != *b->localPath);
    QFile fa(*a->localPath), fb(*b->localPath);
    QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
    QCOMPARE(fa.readAll(), QByteArray("first"));
    QCOMPARE(fb.readAll(), QByteArray("second!"));
    QCOMPARE(a->size, 5);
    QCOMPARE(a->filename, QStringLiteral("a.pdf"));
    QVERIFY(!a->isInline);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(*a->localPath).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. Copies are for the owner alone:
    // 0600 for the file and 0700 for the folder around it.
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(*a->localPath).path()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
}

void TestComposeBlocks::symlinkAndBadNamesAreRefused()
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/root");
    QDir().mkpath(root);
    const QString source = writeFile(dir.path(), QStringLiteral("s.txt"), "data");
    // A link planted where the import folder goes.
    const QUuid folder = QUuid::createUuid();
    QDir().mkpath(dir.path() + QStringLiteral("/elsewhere"));
    QVERIFY(QFile::link(dir.path() + QStringLiteral("/elsewhere"), root + QLatin1Char('/') + uuid::toText(folder)));
    QVERIFY(!copyComposeAttachment(source, QStringLiteral("s.txt"), QStringLiteral("text/plain"), root, folder).ok());
    // Failing isn't enough: the folder behind the link must stay empty, which shows nothing was
    // written through it first.
    QVERIFY(QDir(dir.path() + QStringLiteral("/elsewhere")).isEmpty());
    // A link planted as the file.
    const QUuid other = QUuid::createUuid();
    const QString otherDir = root + QLatin1Char('/') + uuid::toText(other);
    QDir().mkpath(otherDir);
    QFile::setPermissions(otherDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The link points to a file that doesn't exist. Opening it for writing in the usual way would
    // create that target, so its absence afterwards shows the link wasn't followed.
    QVERIFY(QFile::link(dir.path() + QStringLiteral("/target"), otherDir + QStringLiteral("/s.txt")));
    QVERIFY(!copyComposeAttachment(source, QStringLiteral("s.txt"), QStringLiteral("text/plain"), root, other).ok());
    QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/target")));
    // Each name gets a fresh folder id, so nothing left from an earlier try can cause the refusal.
    // The names would climb out of the folder, mean its parent, or name nothing.
    for (const QString &bad : {QStringLiteral("../s.txt"), QStringLiteral(".."), QString()})
        QVERIFY(!copyComposeAttachment(source, bad, QStringLiteral("text/plain"), root, QUuid::createUuid()).ok());
}

void TestComposeBlocks::largeFileStreams()
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/big.bin");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 256 << 20 is 256 MiB. Reading the file whole would raise resident memory by about that
        // much, far above the 50 MiB allowed below.
        QVERIFY(f.resize(qint64(256) << 20)); // sparse
    }
    const qint64 before = residentKiB();
    // A turn of the event loop re-posts itself: it keeps turning while the copy runs on a worker.
    int turns = 0;
    bool copying = true;
    // The queued turns belong to this object. One still waiting when the test ends is dropped with
    // it, so it can't run on local variables that are gone.
    QObject turner;
    std::function<void()> turn = [&] {
        ++turns;
        if (copying)
            QMetaObject::invokeMethod(&turner, turn, Qt::QueuedConnection);
    };
    // The first turn is queued before the wait starts and runs inside the wait's event loop. If
    // the copy blocked this thread, the count would stay near 1 instead of passing 10.
    QMetaObject::invokeMethod(&turner, turn, Qt::QueuedConnection);
    const auto copied = QCoro::waitFor(importComposeAttachmentCopy(path, QStringLiteral("big.bin"),
                                                                   QStringLiteral("application/octet-stream"),
                                                                   dir.path() + QStringLiteral("/root")));
    QVERIFY(copied.ok());
    QCOMPARE(copied->size, qint64(256) << 20);
    QVERIFY2(residentKiB() - before < 50 * 1024, qPrintable(QString::number(residentKiB() - before)));
    copying = false;
    QVERIFY2(turns > 10, qPrintable(QString::number(turns)));
    QFile::remove(*copied->localPath);
}

void TestComposeBlocks::importsFinishingInAnyOrderGiveRows()
{
    // The view model gets pointers to the fixture's store and preferences, so the fixture has to
    // be declared first and outlive it.
    test::UiTestFixture f;
    EmailViewModel::Services services;
    services.store = &f.store();
    services.preferences = &f.preferences();
    services.testHost = true;
    EmailViewModel vm(services);
    vm.startNewMessage();
    const QUuid windowDraft = QUuid::createUuid();
    // Gives the new draft this window's id. Imports name the draft they belong to, and the id has
    // to match for a file to be added.
    ComposeSlot::stampDraftId(vm, ComposeSlot::Kind::newMessage, windowDraft);
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/root");
    int done = 0;
    QObject anchor;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        // The sizes are 3000, 2000 and 1000 bytes, so the import started first has the most to
        // copy and may finish after the others.
        const QString path = writeFile(dir.path(), name, QByteArray(1000 * (3 - i), 'x'));
        QCoro::connect(importAttachment(&vm, ComposeSlot::Kind::newMessage, windowDraft, path, name,
                                        QStringLiteral("text/plain"), root),
                       &anchor, [&](std::optional<EmailAttachment>) { ++done; });
    }
    QTRY_COMPARE(done, 3);
    QCOMPARE(ComposeSlot::attachments(vm, ComposeSlot::Kind::newMessage, windowDraft).size(), 3);
    AttachmentsSection section;
    section.setAttachments(vm.composeDraft()->attachments);
    QCOMPARE(section.rows().size(), 3);

    // Another window's draft, or none, takes nothing.
    QVERIFY(!ComposeSlot::addAttachment(vm, ComposeSlot::Kind::newMessage, QUuid::createUuid(), EmailAttachment{}));
    // The draft is gone before this import is delivered. The file itself is fine, but there is
    // nothing to attach it to, so the result has no value.
    vm.setComposeDraft(std::nullopt);
    const QString late = writeFile(dir.path(), QStringLiteral("late.txt"), "late");
    const auto dropped =
        QCoro::waitFor(importAttachment(&vm, ComposeSlot::Kind::newMessage, windowDraft, late,
                                        QStringLiteral("late.txt"), QStringLiteral("text/plain"), root));
    QVERIFY(!dropped);
}

void TestComposeBlocks::sweepKeepsADraftsFolder()
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/root");
    const QString source = writeFile(dir.path(), QStringLiteral("k.txt"), "k");
    const auto kept =
        copyComposeAttachment(source, QStringLiteral("k.txt"), QStringLiteral("text/plain"), root, QUuid::createUuid());
    const auto orphan =
        copyComposeAttachment(source, QStringLiteral("k.txt"), QStringLiteral("text/plain"), root, QUuid::createUuid());
    const auto fresh =
        copyComposeAttachment(source, QStringLiteral("k.txt"), QStringLiteral("text/plain"), root, QUuid::createUuid());
    QVERIFY(kept.ok() && orphan.ok() && fresh.ok());
    // 25 hours, 90000 seconds, before now. Only kept and orphan are set back to it, while fresh
    // keeps the time of its creation.
    const qint64 old = QDateTime::currentSecsSinceEpoch() - 25 * 3600;
    // The time is set on the folder, not on the file inside, and only after the copy, since adding
    // a file to a folder renews the folder's time.
    for (const auto *a : {&kept, &orphan}) {
        const timespec times[2] = {{old, 0}, {old, 0}};
        QCOMPARE(
            ::utimensat(AT_FDCWD, QFile::encodeName(QFileInfo(*a->value().localPath).path()).constData(), times, 0), 0);
    }
    const QSet<QString> inUse = composeAttachmentFolders({kept.value()}, root);
    QCOMPARE(inUse.size(), 1);
    // One folder goes. kept is as old but in use, and fresh isn't in use but is too young, so age
    // and use must both be looked at.
    QCOMPARE(sweepComposeAttachments(root, inUse), 1);
    QVERIFY(QFile::exists(*kept->localPath));
    QVERIFY(!QFile::exists(*orphan->localPath));
    QVERIFY(QFile::exists(*fresh->localPath));
}

void TestComposeBlocks::attachmentRowsAreNamed()
{
    EmailAttachment a;
    // A label that guessed its format would take this name for rich text and hide the tags. The
    // plain text check below catches that.
    a.filename = QStringLiteral("<b>report</b>.pdf");
    a.mimeType = QStringLiteral("application/pdf");
    a.size = 2048;
    AttachmentsSection section;
    section.setAttachments({a});
    QVERIFY(section.isVisibleTo(nullptr) || !section.isHidden());
    QCOMPARE(test::UiTestFixture::buttonsWithoutAccessibleName(&section), QStringList());
    QCOMPARE(test::UiTestFixture::labelsNotPlainText(&section), QStringList());
    auto *remove = section.findChild<QToolButton *>(QStringLiteral("removeAttachment"));
    QVERIFY(remove);
    // The button's spoken name includes the file name, so several remove buttons can be told
    // apart.
    QVERIFY(remove->accessibleName().contains(a.filename));
    QCOMPARE(remove->focusPolicy(), Qt::NoFocus);
    QSignalSpy removed(&section, &AttachmentsSection::removeRequested);
    remove->click();
    QCOMPARE(removed.count(), 1);
    // The signal carries the attachment's id, not its row, so the receiver doesn't depend on the
    // order of the rows.
    QCOMPARE(removed.at(0).at(0).toUuid(), a.id);
}

void TestComposeBlocks::headerBorderFollowsFocusAndSkin()
{
    test::UiTestFixture f;
    f.seed(5);
    // Set before the applier is built, so the window is first drawn in this skin. The applier has
    // to stay alive for the later change to take effect.
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
    SkinApplier applier(*qApp, f.preferences());
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new QLineEdit(&window);
    auto *row = new ComposeHeaderRow(QStringLiteral("主题"), &window);
    auto *subject = new QLineEdit(row);
    row->addField(subject);
    row->setFocusBorderField(subject);
    layout->addWidget(other);
    layout->addWidget(row);
    window.resize(500, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Puts focus in the other field first, so the row is seen unfocused before the click. Focus
    // changes arrive through events, hence the waiting checks.
    other->setFocus();
    QTRY_VERIFY(!row->showsFocus());
    QCOMPARE(row->borderWidth(), ComposeLayoutMetrics::focusBorderWidth);
    QCOMPARE(row->borderOpacity(), ComposeLayoutMetrics::focusBorderOpacity);
    QTest::mouseClick(subject, Qt::LeftButton);
    QTRY_VERIFY(row->showsFocus());
    QCOMPARE(row->borderWidth(), ComposeLayoutMetrics::focusBorderFocusedWidth);
    QCOMPARE(row->borderOpacity(), ComposeLayoutMetrics::focusBorderFocusedOpacity);
    QVERIFY(row->height() >= ComposeLayoutMetrics::fieldMinHeight);
    QCOMPARE(row->captionLabel()->width(), ComposeLayoutMetrics::labelWidth);

    // Samples the middle of the row, two pixels below its top. The subject field has focus in both
    // pictures, so a difference comes from the skin and not from the focus.
    const QColor mist = row->grab().toImage().pixelColor(row->width() / 2, 2);
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("midnight"));
    // Read straight after the preference is set, with no turn of the event loop between, so the
    // skin has to change at once.
    QCOMPARE(SkinColors::current().skin, AppVisualSkin::midnight);
    const QColor midnight = row->grab().toImage().pixelColor(row->width() / 2, 2);
    QVERIFY2(mist != midnight, qPrintable(mist.name() + QLatin1Char(' ') + midnight.name()));
    QCOMPARE(test::UiTestFixture::labelsNotPlainText(&window), QStringList());
    test::UiTestFixture::grabToArtifact(&window, QStringLiteral("compose-header-row"));
}

// The moc file is included at the end because the Q_OBJECT class is defined in this source file,
// and moc's output needs to see that definition.
ORVELLE_TEST(TestComposeBlocks)
#include "test_compose_blocks.moc"
