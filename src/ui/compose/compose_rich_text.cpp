#include "ui/compose/compose_rich_text.h"

#include <QFont>
#include <QList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <utility>
#include <vector>

namespace orvelle::ui {

namespace {

// Characters changed at once from which the layout catches up on later turns.
constexpr int incrementalLayoutThreshold = 64 * 1024;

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

void appendEscaped(QString &out, QStringView text)
{
    // Plain stretches go in whole: a 1 MB body is walked on every keystroke once formatted.
    const char16_t *chars = text.utf16();
    const qsizetype size = text.size();
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = chars[i];
        if (c > u'>' && c != 0x2028)
            continue; // letters and most text: nothing to escape
        QLatin1StringView replacement;
        switch (c) {
        case u'&':
            replacement = QLatin1StringView("&amp;");
            break;
        case u'<':
            replacement = QLatin1StringView("&lt;");
            break;
        case u'>':
            replacement = QLatin1StringView("&gt;");
            break;
        case u'"':
            replacement = QLatin1StringView("&quot;");
            break;
        case u'\n':
        case 0x2028: // the document's line separator
            replacement = QLatin1StringView("<br>");
            break;
        default:
            continue;
        }
        out.append(QStringView(chars + plainFrom, i - plainFrom));
        out.append(replacement);
        plainFrom = i + 1;
    }
    out.append(QStringView(chars + plainFrom, size - plainFrom));
}

// The two traits of each character format of a document, looked up once per format index.
class TraitCache
{
public:
    explicit TraitCache(const QTextDocument &document) : m_formats(document.allFormats()) {}
    std::pair<bool, bool> traits(int formatIndex)
    {
        if (formatIndex >= 0 && formatIndex < m_formats.size()) {
            if (m_known.size() < m_formats.size())
                m_known.resize(m_formats.size(), -1);
            signed char &known = m_known[formatIndex];
            if (known < 0) {
                const QTextCharFormat f = m_formats.at(formatIndex).toCharFormat();
                known = char((hasFontTrait(f, ComposeTextFormattingStyle::bold) ? 1 : 0) |
                             (hasFontTrait(f, ComposeTextFormattingStyle::italic) ? 2 : 0));
            }
            return {(known & 1) != 0, (known & 2) != 0};
        }
        return {false, false};
    }

private:
    QList<QTextFormat> m_formats;
    std::vector<signed char> m_known;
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
    // A change over a long stretch is laid out again the way a new text is (the visible part at
    // once, the rest on later turns) instead of all of it inside this call: with no page size the
    // layout only forgets the changed lines, and restoring it starts the incremental layout.
    const bool large = runs.selectionEnd() - runs.selectionStart() >= incrementalLayoutThreshold;
    const QSizeF page = document->pageSize();
    if (large)
        document->setPageSize(QSizeF(0, 0));
    runs.beginEditBlock();
    runs.mergeCharFormat(traitFormat(style, remove));
    runs.endEditBlock();
    if (large)
        document->setPageSize(page);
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
    appendEscaped(out, text);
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
    // One pass that writes each maximal run of equal traits once: the output is that of
    // appendHTMLForRun over the merged runs, without building them first (1 MB bodies).
    QString html;
    html.reserve(document.characterCount() + document.characterCount() / 8 + 64);
    bool found = false;
    bool open = false; // a run is being written
    bool bold = false;
    bool italic = false;
    auto switchTo = [&](bool b, bool i) {
        if (open && b == bold && i == italic)
            return;
        if (open) {
            if (italic)
                html += QLatin1String("</em>");
            if (bold)
                html += QLatin1String("</strong>");
        }
        bold = b;
        italic = i;
        open = true;
        if (bold)
            html += QLatin1String("<strong>");
        if (italic)
            html += QLatin1String("<em>");
        found = found || bold || italic;
    };
    TraitCache cache(document);
    // The text in one piece, sliced per fragment (positions run on, one unit per block break).
    const QString raw = document.toRawText();
    qsizetype position = 0;
    bool firstBlock = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!std::exchange(firstBlock, false)) {
            // The break between blocks keeps the traits when the text on both sides has them.
            bool b = false;
            bool i = false;
            auto first = block.begin();
            if (open && !first.atEnd()) {
                const auto [nextBold, nextItalic] = cache.traits(first.fragment().charFormatIndex());
                if (bold == nextBold && italic == nextItalic) {
                    b = nextBold;
                    i = nextItalic;
                }
            }
            switchTo(b, i);
            html += QLatin1String("<br>");
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const auto [b, i] = cache.traits(fragment.charFormatIndex());
            switchTo(b, i);
            const int length = fragment.length();
            appendEscaped(html, QStringView(raw).sliced(position, length));
            position += length;
        }
        ++position; // the block's separator
    }
    if (!found)
        return std::nullopt;
    switchTo(false, false);
    return html;
}

} // namespace orvelle::ui
