#pragma once
// The block parser: a Markdown text to a flat list of MarkdownElement, line by line with a fixed
// order of tests and no nesting. Bounded by 100 000 characters (graphemes) of input, 2 000 lines,
// 500 elements and 50 lines per table. Inline formatting stays in the texts as written.
// Pure functions; any thread. Lines split at every line-break character on its own (a CR LF gives
// an empty line between): a caller with CR LF text normalises it first.
#include "markdown/markdown_element.h"

namespace orvelle::markdown {

inline constexpr qsizetype markdownCharacterLimit = 100000;
inline constexpr qsizetype markdownLineLimit = 2000;
inline constexpr qsizetype markdownElementLimit = 500;
inline constexpr qsizetype markdownTableLineLimit = 50;

QList<MarkdownElement> parseMarkdownElements(const QString &text);
// One trimmed line as a task item ("- [x] text").
std::optional<CheckboxItem> parseCheckboxItem(const QString &line);
// A pipe table starting at startIndex of the whole list of lines.
std::optional<TableData> parseTable(const QStringList &lines, qsizetype startIndex);
QStringList parseTableCells(const QString &line);
// The first image reference anywhere in the line.
std::optional<ImageMatch> parseImage(const QString &line);
// A line that is one link and nothing else.
std::optional<LinkMatch> parseLinkLine(const QString &line);
// The first link anywhere in the line.
std::optional<LinkMatch> parseLink(const QString &line);

} // namespace orvelle::markdown
