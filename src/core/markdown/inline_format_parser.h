#pragma once
// The inline parser: bold, italic, code spans, links and inline formulas ($…$) in one text. It
// returns only the formatted spans, ordered by start and never overlapping (the earliest start
// wins); the text between them is plain. Ranges are UTF-16 indexes of the parsed text.
// Pure functions; any thread.
#include <QList>
#include <QString>

namespace orvelle::markdown {

struct InlineFormatType {
    enum class Kind { link, bold, italic, code, inlineLatex };
    Kind kind = Kind::bold;
    // link only
    QString text;
    QString url;
    bool operator==(const InlineFormatType &) const = default;
};

struct InlineFormatSegment {
    InlineFormatType type;
    // The inner text without markers (the link text for a link, the formula for a formula).
    QString text;
    // Half-open bounds of the whole match, markers included.
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const InlineFormatSegment &) const = default;
};

QList<InlineFormatSegment> parseInlineFormats(const QString &text);
// Whether the content between single dollar signs is a formula (an operator, a command or a
// mathematical symbol), so that currency amounts stay plain.
bool containsMathSyntax(const QString &content);

} // namespace orvelle::markdown
