// The compose body's formatting steps on a 200 KB reply: a bold toggle over the whole text and the
// conversion of the document into the HTML body that is sent. Run with QT_QPA_PLATFORM=offscreen.
#include "ui/compose/compose_rich_text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>

using namespace orvelle::ui;

int main(int argc, char **argv)
{
    // QApplication picks its platform plugin while it is being constructed, so the variable has to
    // be set before that. The value set here replaces one given by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString reply =
        QStringLiteral("Thanks, see my notes below.\n\n在 2026年3月5日 14:30，Sam <s@example.org> 写道：\n\n");
    // The bound counts UTF-16 units, not bytes: the loop ends at the first line that brings the
    // text to 204800 units or more.
    while (reply.size() < 200 * 1024)
        reply += QStringLiteral("> A quoted line of the earlier message, with <tags> & \"quotes\".\n");
    QTextEdit editor;
    editor.setPlainText(reply);
    QTextCursor all(editor.document());
    all.select(QTextCursor::Document);
    double worstToggle = 0;
    double worstHTML = 0;
    // The text is not reset between passes, so each toggle starts from the formatting the one
    // before it left, and the conversion reads the document in that state.
    for (int i = 0; i < 10; ++i) {
        // The whole-document selection is set again before the timer starts, so only the toggle
        // itself is measured.
        editor.setTextCursor(all);
        QElapsedTimer t;
        t.start();
        toggleFontTrait(editor, ComposeTextFormattingStyle::bold);
        worstToggle = std::max(worstToggle, double(t.nsecsElapsed()) / 1e6);
        t.restart();
        const std::optional<QString> html = composeDocumentHTML(*editor.document());
        worstHTML = std::max(worstHTML, double(t.nsecsElapsed()) / 1e6);
        (void)html;
    }
    // A partly formatted body: every tenth line bold.
    editor.setPlainText(reply);
    for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next())
        if (b.blockNumber() % 10 == 0) {
            QTextCursor c(b);
            c.select(QTextCursor::BlockUnderCursor);
            QTextCharFormat f;
            f.setFontWeight(QFont::Bold);
            c.mergeCharFormat(f);
        }
    QElapsedTimer t;
    t.start();
    // This is a single conversion, not the worst of ten as above.
    const std::optional<QString> mixed = composeDocumentHTML(*editor.document());
    const double mixedMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("200 KB reply (%lld UTF-16 units)\n", static_cast<long long>(reply.size()));
    std::printf("  bold toggle over all: worst of 10 %.2f ms (target < 16)\n", worstToggle);
    std::printf("  document to HTML: worst of 10 %.2f ms (target < 16)\n", worstHTML);
    std::printf("  every tenth line bold, to HTML: %.2f ms, %lld characters\n", mixedMs,
                static_cast<long long>(mixed ? mixed->size() : 0));
    return 0;
}
