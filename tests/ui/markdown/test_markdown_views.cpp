// The Markdown element views, offscreen: fonts, dispatch, markers, copying, task items, copy
// feedback on virtual time, the link policy and the audits of names and plain text.
#include "markdown/inline_format_parser.h"
#include "markdown/markdown_block_parser.h"
#include "platform/virtual_scheduler.h"
#include "test_registry.h"
#include "ui/markdown/checkbox_item_view.h"
#include "ui/markdown/markdown_code_block_view.h"
#include "ui/markdown/markdown_element_view.h"
#include "ui/markdown/markdown_style.h"
#include "ui/markdown/rich_text_native_view.h"
#include "ui/markdown/rich_text_view.h"
#include "ui/markdown/table_view.h"
#include "ui_test_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

using namespace orvelle;
using namespace orvelle::markdown;
using namespace orvelle::ui;
using namespace orvelle::ui::markdown;

namespace {

// The tests parse a short Markdown source, build the view for it, then find labels, buttons and
// actions inside by object name or title and act on them. Results are read from the widgets, the
// clipboard, or callbacks installed with setMarkdownWebBlockFactories and setMarkdownLinkOpener.
// Those hooks, the clipboard and the application style sheet belong to the whole process, so a
// test that replaces a hook or the sheet resets it after use. only() supplies single elements: the
// first one parsed, or a default-built one when the source yields none.
MarkdownElement only(const QString &source)
{
    const auto elements = parseMarkdownElements(source);
    return elements.value(0);
}

// Looks at the actions added to w itself, not to its children, and compares the whole text. The
// first match wins; null means that no action has this title.
QAction *actionTitled(QWidget *w, const QString &title)
{
    for (QAction *a : w->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

// The search goes down through all levels of children, so the button is found however deeply the
// paragraph nests it. Null when the view has no link.
QPushButton *linkButtonOf(MarkdownElementView &view)
{
    return view.findChild<QPushButton *>(QStringLiteral("markdownLink"));
}

// Answers the link confirmation with Open once it shows (once: QTRY_VERIFY asks again after).
bool confirmLink(bool &answered)
{
    if (answered)
        return true;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // The object name separates the confirmation from other message boxes that may be open.
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->objectName() == QLatin1String("linkConfirmation")) {
            // The button is chosen by its role, so the helper does not depend on the wording or
            // the order of the buttons.
            for (QAbstractButton *b : box->buttons())
                if (box->buttonRole(b) == QMessageBox::AcceptRole)
                    b->click();
            answered = true;
            return true;
        }
    }
    return false;
}

} // namespace

class TestMarkdownViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Levels 1 to 6 each name their style; a level outside that range, such as 7, 0 or -1, falls
    // back to the style of level 6.
    void headingFonts_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("style");
        QTest::newRow("1") << 1 << int(TextStyle::largeTitle);
        QTest::newRow("2") << 2 << int(TextStyle::title);
        QTest::newRow("3") << 3 << int(TextStyle::title2);
        QTest::newRow("4") << 4 << int(TextStyle::title3);
        QTest::newRow("5") << 5 << int(TextStyle::headline);
        QTest::newRow("6") << 6 << int(TextStyle::subheadline);
        QTest::newRow("7") << 7 << int(TextStyle::subheadline);
        QTest::newRow("0") << 0 << int(TextStyle::subheadline);
        QTest::newRow("negative") << -1 << int(TextStyle::subheadline);
    }
    // The title holds tags on purpose: the label must show them as typed, which it does only in
    // the plain text format. The size comes from the style of the level, while the weight is bold
    // for all of them.
    void headingFonts()
    {
        QFETCH(int, level);
        QFETCH(int, style);
        QCOMPARE(int(headingTextStyle(level)), style);
        MarkdownElement e{MarkdownElementType::heading(level), QStringLiteral("<b>Title</b>"), std::nullopt};
        MarkdownElementView view(e, false);
        auto *label = view.findChild<QLabel *>(QStringLiteral("markdownHeading"));
        QVERIFY(label);
        QCOMPARE(label->font().weight(), QFont::Bold);
        QCOMPARE(label->font().pixelSize(), textStyleFont(TextStyle(style)).pixelSize());
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("<b>Title</b>"));
    }

    // The language must match as a whole, with case ignored: "MERMAID" is a diagram, "mermaid-js"
    // stays a code block.
    void mermaidDispatch_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("mermaid");
        QTest::newRow("mermaid") << "mermaid" << true;
        QTest::newRow("Mermaid") << "Mermaid" << true;
        QTest::newRow("MERMAID") << "MERMAID" << true;
        QTest::newRow("mermaid-js") << "mermaid-js" << false;
        QTest::newRow("no language") << "" << false;
    }
    void mermaidDispatch()
    {
        QFETCH(QString, language);
        QFETCH(bool, mermaid);
        QStringList made;
        // The second factory is the one for diagrams. The fake records the source and returns a
        // plain widget, so the test needs no web engine; its object name later proves which branch
        // was taken.
        setMarkdownWebBlockFactories({{}, [&made](const QString &source, bool, QWidget *parent) {
                                          made.append(source);
                                          auto *w = new QWidget(parent);
                                          w->setObjectName(QStringLiteral("mermaidFake"));
                                          return w;
                                      }});
        MarkdownElementView view(only(QStringLiteral("```") + language + QStringLiteral("\ngraph TD\n```")), false);
        // Cleared before the first check. The lambda refers to the local list, and a failing check
        // returns from the test at once, which would leave the factory pointing at a list that is
        // gone.
        setMarkdownWebBlockFactories({});
        QCOMPARE(made.size(), mermaid ? 1 : 0);
        QCOMPARE(view.content()->objectName(),
                 mermaid ? QStringLiteral("mermaidFake") : QStringLiteral("markdownCodeBlock"));
    }

    // The numbers written in the source are ignored: 3, 7 and 9 are shown as 1, 2 and 3.
    void numberedMarkersFollowPosition()
    {
        MarkdownElementView view(only(QStringLiteral("3. a\n7. b\n9. c")), false);
        QStringList markers;
        for (QLabel *l : view.findChildren<QLabel *>(QStringLiteral("listMarker")))
            markers.append(l->text());
        QCOMPARE(markers, QStringList({QStringLiteral("1."), QStringLiteral("2."), QStringLiteral("3.")}));
        // The second argument turns on the transparent mode, in which markers are a translucent
        // white instead of a palette colour.
        MarkdownElementView bullets(only(QStringLiteral("- a\n- b")), true);
        for (QLabel *l : bullets.findChildren<QLabel *>(QStringLiteral("listMarker"))) {
            QCOMPARE(l->text(), QStringLiteral("•"));
            QCOMPARE(l->palette().color(QPalette::WindowText), white(0.7));
        }
    }

    // The address is copied exactly as written. "docs.html" is relative, so the link policy would
    // not open it, yet it can still be copied.
    void copyLinkUrl()
    {
        MarkdownElementView view(only(QStringLiteral("[Docs](docs.html)")), false);
        QPushButton *button = linkButtonOf(view);
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QStringLiteral("Docs"));
        QAction *copy = actionTitled(button, QStringLiteral("复制链接"));
        QVERIFY(copy);
        QCOMPARE(copy->shortcut(), QKeySequence(QKeySequence::Copy));
        QVERIFY(actionTitled(button, QStringLiteral("打开链接")));
        QCOMPARE(actionTitled(button, QStringLiteral("打开链接"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("docs.html"));
    }

    void copyTableCell()
    {
        // Two headers make two columns. The first row has one value, so its second cell is an
        // empty label, and asking that row for a third column gives null even though the next row
        // brings three values.
        TableView table({QStringLiteral("a"), QStringLiteral("b")},
                        {{QStringLiteral("1")}, {QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}},
                        false);
        QCOMPARE(static_cast<QLabel *>(table.cell(0, 1))->text(), QString());
        QVERIFY(!table.cell(0, 2));
        auto *cell = table.cell(1, 1);
        QVERIFY(cell);
        actionTitled(cell, QStringLiteral("复制"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("4"));
        // Row -1 addresses the header, whose cells can be copied like the others.
        actionTitled(table.cell(-1, 0), QStringLiteral("复制"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a"));
        QCOMPARE(table.scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(cell->minimumWidth() >= TableView::minColumnWidth);
    }

    // The copied text is the code without the fences and without the newline before the closing
    // fence, and "<hi>" stays literal.
    void copyCode()
    {
        MarkdownElementView view(only(QStringLiteral("```shell\necho <hi>\n```")), false);
        auto *block = qobject_cast<MarkdownCodeBlockView *>(view.content());
        QVERIFY(block);
        QCOMPARE(block->headerTitle(), QStringLiteral("Shell"));
        auto *code = block->findChild<QLabel *>(QStringLiteral("codeText"));
        actionTitled(code, QStringLiteral("复制"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("echo <hi>"));
        // Copying through the menu action gives no feedback on the button; the feedback belongs to
        // a click on the button itself.
        QVERIFY(!block->showCopySuccess());
        // In the transparent mode the block has no copy button, even with a language.
        MarkdownElementView transparent(only(QStringLiteral("```shell\nx\n```")), true);
        QVERIFY(!transparent.findChild<QToolButton *>(QStringLiteral("copyCodeButton")));
        // Without a language there is nothing to title, so the header is left out.
        MarkdownElementView unnamed(only(QStringLiteral("```\nx\n```")), false);
        QVERIFY(!unnamed.findChild<QWidget *>(QStringLiteral("codeHeader")));
    }

    void codeReadableOnDarkBackground()
    {
        // The fixed near-black code colour is kept on light backgrounds only.
        QWidget dark;
        // The palette is set on the parent before the view is made, so the view inherits the dark
        // colours while it picks the code colour. A base of 0x1E has a lightness of 30/255, about
        // 0.12.
        QPalette p = dark.palette();
        p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
        p.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
        dark.setPalette(p);
        auto *view = new MarkdownElementView(only(QStringLiteral("```\nx\n```")), false, &dark);
        auto *code = view->findChild<QLabel *>(QStringLiteral("codeText"));
        QCOMPARE(code->palette().color(QPalette::WindowText), QColor(0xEE, 0xEE, 0xEE));
        MarkdownElementView light(only(QStringLiteral("```\nx\n```")), false);
        QPalette lp = light.palette();
        // The second half means something only if the default palette is a light one, so that is
        // checked first.
        QVERIFY(lp.color(QPalette::Base).lightnessF() >= 0.5f);
        QCOMPARE(light.findChild<QLabel *>(QStringLiteral("codeText"))->palette().color(QPalette::WindowText),
                 QColor::fromRgbF(0.15f, 0.15f, 0.15f));
    }

    // The first letter of each word becomes upper case and the rest lower case, so "JSON" turns
    // into "Json"; signs as in "c++" are kept.
    void languageCapitalised_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shell") << "shell"
                               << "Shell";
        QTest::newRow("JSON") << "JSON"
                              << "Json";
        QTest::newRow("two words") << "objective c"
                                   << "Objective C";
        QTest::newRow("c++") << "c++"
                             << "C++";
    }
    void languageCapitalised()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownCodeBlockView::capitalized(language), expected);
    }

    // Time moves only through advance(). The clicks fall at 0 and 1000 ms, the checks at 1499,
    // 1500 and 2500 ms.
    void copyFeedbackOnVirtualTime()
    {
        // Created before the block, so that it is in place when the block starts its timing.
        timing::VirtualScheduler scheduler;
        MarkdownCodeBlockView block(QStringLiteral("ls"), QStringLiteral("shell"), false, Qt::white, Qt::gray,
                                    Qt::black);
        auto *button = block.findChild<QToolButton *>(QStringLiteral("copyCodeButton"));
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QStringLiteral("复制代码"));
        button->click();
        QVERIFY(block.showCopySuccess());
        QCOMPARE(button->accessibleName(), QStringLiteral("已复制"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ls"));
        scheduler.advance(std::chrono::milliseconds(1000));
        button->click();
        scheduler.advance(std::chrono::milliseconds(499));
        QVERIFY(block.showCopySuccess());
        scheduler.advance(std::chrono::milliseconds(1));
        // 1.5 s after the first click, although the second click also copied.
        QVERIFY(!block.showCopySuccess());
        // Reaches 2500 ms, when a period started by the second click would have ended: the
        // feedback has not come back in between.
        scheduler.advance(std::chrono::milliseconds(1000));
        QVERIFY(!block.showCopySuccess());
    }

    // The text loses its marker only when a space follows, and just that one space goes: "[ ]
    // Two" keeps the second. "[x]Done" is still seeded as checked although its text stays whole.
    void checkboxSeeds_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("text");
        QTest::newRow("x") << "[x] Buy milk" << true << "Buy milk";
        QTest::newRow("X") << "[X] Buy milk" << true << "Buy milk";
        QTest::newRow("open") << "[ ] Call back" << false << "Call back";
        QTest::newRow("no space") << "[x]Done" << true << "[x]Done";
        QTest::newRow("two spaces") << "[ ]  Two" << false << " Two";
        QTest::newRow("plain") << "Plain" << false << "Plain";
    }
    void checkboxSeeds()
    {
        QFETCH(QString, content);
        QFETCH(bool, checked);
        QFETCH(QString, text);
        CheckboxItemView item(content, false);
        QCOMPARE(item.isChecked(), checked);
        QCOMPARE(item.checkboxText(), text);
        QCOMPARE(item.box()->accessibleName(), text);
        // The marker is only the starting state. Two clicks must switch the box there and back,
        // whichever state it began in.
        item.box()->click();
        QCOMPARE(item.isChecked(), !checked);
        item.box()->click();
        QCOMPARE(item.isChecked(), checked);
    }

    // The expected text shows each rule: bold marks vanish, code gets corner marks, a link leaves
    // its label and tags stay literal. The refused address ends at its first closing bracket,
    // after "alert(1", so the other bracket remains as text behind "bad".
    void nativeRichText()
    {
        RichTextView view(QStringLiteral("a **b** `c` [l](https://x.example) [bad](javascript:alert(1)) <i>x</i>"),
                          false);
        auto *native = qobject_cast<RichTextNativeView *>(view.renderer());
        QVERIFY(native);
        QCOMPARE(native->toPlainText(), QStringLiteral("a b ⌜c⌝ l bad) <i>x</i>"));
        QStringList anchors;
        bool boldSeen = false;
        // A text document splits a block into fragments of one format each, so the bold "b" forms
        // a fragment of its own and can be compared as a whole.
        for (QTextBlock b = native->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.charFormat().isAnchor())
                    anchors.append(f.charFormat().anchorHref());
                if (f.text() == u"b")
                    boldSeen = f.charFormat().fontWeight() == QFont::Bold;
            }
        QVERIFY(boldSeen);
        // Only the web link carries an anchor.
        QCOMPARE(anchors, QStringList{QStringLiteral("https://x.example")});
        actionTitled(native, QStringLiteral("复制"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), view.text());
    }

    // The same long text is measured at a width that forces many lines and at one that needs few;
    // the empty text must have a consistent height too.
    void nativeTextHeights_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        const QString longText = QStringLiteral(
            "A paragraph with **bold**, *italic*, `code` and a [link](https://example.com) that goes on for "
            "a while so that it wraps at the narrower widths, and a few more words.");
        QTest::newRow("long, narrow") << longText << 120;
        QTest::newRow("long, wide") << longText << 700;
        QTest::newRow("short") << QStringLiteral("Paragraph 7 with **bold** and `code`.") << 300;
        QTest::newRow("empty") << QString() << 200;
    }
    void nativeTextHeights()
    {
        // The height a layout is told for a width is the one the view takes when shown at it, and
        // asking for other widths first leaves the shown text laid out at its own width.
        QFETCH(QString, text);
        QFETCH(int, width);
        QWidget window;
        RichTextNativeView view(text, parseInlineFormats(text), false, &window);
        // Asked before the window is shown, as a layout does when it plans the space.
        const int asked = view.heightForWidth(width);
        // For a width of 120 this asks for 60, 240, 100 and 120. An answer kept for one width must
        // not be given for another, nor change the layout on display.
        for (const int other : {width / 2, width * 2, 100, width})
            (void)view.heightForWidth(other);
        (void)view.sizeHint();
        (void)view.minimumSizeHint();
        // The height of 40 is arbitrary: text is laid out by width, so the document's height must
        // not follow it.
        view.setGeometry(0, 0, width, 40);
        window.resize(width, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The document uses the full width of the view. A margin or a scroll bar would make it
        // narrower, and the height told to the layout would then be wrong.
        QCOMPARE(view.document()->textWidth(), qreal(width));
        // A document's height can be fractional; it is rounded up so that the last line is not
        // cut.
        QCOMPARE(int(std::ceil(view.document()->size().height())), asked);
        QCOMPARE(view.heightForWidth(width), asked);
        // New text is measured afresh.
        QTextCursor(view.document()).insertText(text + QStringLiteral(" and then some more words after it"));
        // Text inserted straight into the document bypasses the view's own interface, so a
        // remembered height has to be dropped when the contents change.
        const qreal grown = view.document()->size().height();
        QCOMPARE(view.heightForWidth(width), int(std::ceil(grown)));
    }

    void nativeTextGround_data()
    {
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<bool>("appStyleSheet");
        QTest::newRow("normal") << false << false;
        QTest::newRow("transparent") << true << false;
        QTest::newRow("normal, application style sheet") << false << true;
        QTest::newRow("transparent, application style sheet") << true << true;
    }
    void nativeTextGround()
    {
        // The view lets its surface show through and draws its text, selected or not, exactly as a
        // view cleared by a style sheet of its own does.
        QFETCH(bool, transparent);
        QFETCH(bool, appStyleSheet);
        const QString previousSheet = qApp->styleSheet();
        // The rules do not match the plain surface. They are here because widgets are drawn
        // through Qt's style sheet style once the application has a sheet, which can change how a
        // background is painted.
        if (appStyleSheet)
            qApp->setStyleSheet(QStringLiteral("*[orvelleRole=\"card\"] { background: #eeeeee; }\n"
                                               "QAbstractItemView { selection-background-color: #aabbcc; }"));
        const QString text = QStringLiteral("Revenue grew **18%** while costs stayed *flat*. See `report.pdf` or "
                                            "the [dashboard](https://example.com/q3) before the meeting.");
        // Builds the same window twice over, the two differing only in the view's own style sheet,
        // and returns a null image when the window is not exposed in time.
        auto render = [&](bool styleSheet, bool selected) {
            QWidget surface;
            // The surface paints a strong blue, so a view that fills its own background shows up
            // in the comparison.
            surface.setAutoFillBackground(true);
            QPalette p = surface.palette();
            p.setColor(QPalette::Window, QColor(0x2B, 0x3A, 0x55));
            surface.setPalette(p);
            auto *layout = new QVBoxLayout(&surface);
            auto *view = new RichTextNativeView(text, parseInlineFormats(text), transparent);
            if (styleSheet)
                view->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
            layout->addWidget(view);
            // The window gets the height its layout wants at 260 pixels, so the wrapped text is
            // fully in the picture.
            surface.resize(260, surface.heightForWidth(260));
            surface.show();
            if (!QTest::qWaitForWindowExposed(&surface))
                return QImage();
            if (selected)
                view->selectAll();
            return surface.grab().toImage();
        };
        for (const bool selected : {false, true}) {
            const QImage shown = render(false, selected);
            QVERIFY(!shown.isNull());
            // The pictures must be equal pixel by pixel. Selected text is compared as well, since
            // the selection colours could differ while the plain text agrees.
            QCOMPARE(shown, render(true, selected));
        }
        qApp->setStyleSheet(previousSheet);
    }

    // The scheme decides: web and mail addresses may open, while local files, scripts, the
    // program's own scheme and addresses without a scheme may not.
    void linkPolicy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << "http://example.com/a" << true;
        QTest::newRow("mailto") << "mailto:a@example.com" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert%281%29" << false;
        QTest::newRow("orvelle") << "orvelle://reply?id=1" << false;
        QTest::newRow("relative") << "docs.html" << false;
        QTest::newRow("empty") << "" << false;
    }
    void linkPolicy()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QList<QUrl> opened;
        // The recorder takes the place of the real opener, so nothing is opened on the desktop and
        // the test can count what would have been.
        setMarkdownLinkOpener([&opened](const QUrl &u) { opened.append(u); });
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new MarkdownElementView(only(QStringLiteral("[go](") + url + u')'), false);
        layout->addWidget(view);
        window.show();
        QVERIFY(linkButtonOf(*view));
        linkButtonOf(*view)->click();
        bool answered = false;
        if (opens) {
            // The question shows up some time after the click, so it is polled for. The address
            // must reach the opener only after the answer.
            QTRY_VERIFY(confirmLink(answered));
            QTRY_COMPARE(opened.size(), 1);
            QCOMPARE(opened[0], QUrl(url));
        } else {
            // One round of the event loop gives a question that should not exist the chance to
            // appear before its absence is checked.
            QTest::qWait(0);
            QVERIFY(!confirmLink(answered));
            QVERIFY(opened.isEmpty());
        }
        // The menu's "打开链接" follows the same policy.
        opened.clear();
        actionTitled(linkButtonOf(*view), QStringLiteral("打开链接"))->trigger();
        // Reset so that confirmLink() looks for the second question; otherwise it would return
        // true at once and leave the box unanswered.
        answered = false;
        if (opens)
            QTRY_VERIFY(confirmLink(answered));
        QCOMPARE(opened.size(), opens ? 1 : 0);
        setMarkdownLinkOpener({});
    }

    // One document with the common kinds of element is built into a single tree and searched as a
    // whole. Comparing with an empty list makes a failure print the offending widgets.
    void audits()
    {
        const QString doc = QStringLiteral(
            "# Title\n\nText with **bold**.\n\n- one\n- two\n\n1. first\n\n- [x] done\n\n> quote\n\n---\n\n"
            "[link](https://example.com)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```js\nx\n```");
        QWidget root;
        auto *layout = new QVBoxLayout(&root);
        for (const MarkdownElement &e : parseMarkdownElements(doc))
            layout->addWidget(new MarkdownElementView(e, false));
        QCOMPARE(test::UiTestFixture::buttonsWithoutAccessibleName(&root), QStringList());
        QCOMPARE(test::UiTestFixture::labelsNotPlainText(&root), QStringList());
    }
};

ORVELLE_TEST(TestMarkdownViews)
#include "test_markdown_views.moc"
