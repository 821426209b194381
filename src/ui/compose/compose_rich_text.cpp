#include "ui/compose/compose_rich_text.h"

#include <QFont>
#include <QList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>

namespace orvelle::ui {

namespace {

QTextCharFormat traitFormat(ComposeTextFormattingStyle style, bool remove)
{
    QTextCharFormat f;
    if (style == ComposeTextFormattingStyle::bold)
        f.setFontWeight(remove ? QFont::Normal : QFont::Bold);
    else
        f.setFontItalic(!remove);
    return f;
}

// Calls fn with the part of each fragment inside [start, end).
template<typename Fn> void forEachRun(const QTextDocument &document, int start, int end, Fn fn)
{
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), start);
            const int to = std::min(fragment.position() + fragment.length(), end);
            if (from < to && !fn(from, to, fragment.charFormat()))
                return;
        }
    }
}

struct Segment {
    QString text;
    bool bold = false;
    bool italic = false;
};

} // namespace

bool hasFontTrait(const QTextCharFormat &format, ComposeTextFormattingStyle style)
{
    return style == ComposeTextFormattingStyle::bold ? format.fontWeight() >= QFont::Bold : format.fontItalic();
}

bool selectionHasFontTrait(const QTextCursor &selection, ComposeTextFormattingStyle style)
{
    if (!selection.hasSelection() || !selection.document())
        return false;
    bool all = true;
    forEachRun(*selection.document(), selection.selectionStart(), selection.selectionEnd(),
               [&](int, int, const QTextCharFormat &format) {
                   if (!hasFontTrait(format, style))
                       all = false;
                   return all;
               });
    return all;
}

void applyFontTrait(const QTextCursor &selection, ComposeTextFormattingStyle style, bool remove)
{
    QTextDocument *document = selection.document();
    if (!document || !selection.hasSelection())
        return;
    // Merging the one trait over the whole selection converts every run in it the same way as a
    // merge per run would, in one pass; the edit block makes it one undo step.
    QTextCursor runs(document);
    runs.setPosition(selection.selectionStart());
    runs.setPosition(selection.selectionEnd(), QTextCursor::KeepAnchor);
    runs.beginEditBlock();
    runs.mergeCharFormat(traitFormat(style, remove));
    runs.endEditBlock();
}

void toggleFontTrait(QTextEdit &editor, ComposeTextFormattingStyle style)
{
    const QTextCursor cursor = editor.textCursor();
    if (cursor.hasSelection()) {
        applyFontTrait(cursor, style, selectionHasFontTrait(cursor, style));
        return;
    }
    editor.mergeCurrentCharFormat(traitFormat(style, hasFontTrait(editor.currentCharFormat(), style)));
}

QString escapeForComposeHTML(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\n':
        case 0x2028: // the document's line separator
            out += QLatin1String("<br>");
            break;
        default:
            out += c;
        }
    }
    return out;
}

void appendHTMLForRun(QString &html, const QString &text, bool bold, bool italic, bool &formattingFound)
{
    QString piece = escapeForComposeHTML(text);
    if (italic) {
        piece = QLatin1String("<em>") + piece + QLatin1String("</em>");
        formattingFound = true;
    }
    if (bold) {
        piece = QLatin1String("<strong>") + piece + QLatin1String("</strong>");
        formattingFound = true;
    }
    html += piece;
}

std::optional<QString> composeDocumentHTML(const QTextDocument &document)
{
    QList<Segment> segments;
    auto push = [&](const QString &text, bool bold, bool italic) {
        if (!segments.isEmpty() && segments.last().bold == bold && segments.last().italic == italic)
            segments.last().text += text;
        else
            segments.append({text, bold, italic});
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) {
            // The break between blocks keeps the traits when the text on both sides has them.
            bool bold = false;
            bool italic = false;
            auto first = block.begin();
            if (!segments.isEmpty() && !first.atEnd()) {
                const QTextCharFormat next = first.fragment().charFormat();
                const bool nextBold = hasFontTrait(next, ComposeTextFormattingStyle::bold);
                const bool nextItalic = hasFontTrait(next, ComposeTextFormattingStyle::italic);
                if (segments.last().bold == nextBold && segments.last().italic == nextItalic) {
                    bold = nextBold;
                    italic = nextItalic;
                }
            }
            push(QStringLiteral("\n"), bold, italic);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            push(fragment.text(), hasFontTrait(format, ComposeTextFormattingStyle::bold),
                 hasFontTrait(format, ComposeTextFormattingStyle::italic));
        }
    }
    QString html;
    bool found = false;
    for (const Segment &s : std::as_const(segments))
        appendHTMLForRun(html, s.text, s.bold, s.italic, found);
    if (!found)
        return std::nullopt;
    return html;
}

} // namespace orvelle::ui
