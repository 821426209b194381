#pragma once
// MarkdownParser: splits a Markdown document into a cleaned text and the rich parts lifted out of
// it (pipe tables with alignments, fenced code blocks, images, videos). Each lifted item carries a
// fresh random id. While working, tables and code blocks stand in the text as placeholders
// U+FFFC "TABLE_k" U+FFFC and U+FFFC "CODE_BLOCK_k" U+FFFC: without backticks, so the fence
// pattern never runs from one placeholder into the next, and a text that itself holds the
// backtick form keeps it. Pure; any thread.
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::markdown {

struct MarkdownCodeBlock {
    QUuid id;
    QString code;
    std::optional<QString> language;
};

struct MarkdownTable {
    enum class TableAlignment { left, center, right, none };
    QUuid id;
    QStringList headers;
    QList<QStringList> rows;
    QList<TableAlignment> alignments;
};

struct MarkdownMedia {
    enum class MediaType { image, video };
    QUuid id;
    QString url;
    std::optional<QString> alt;
    MediaType type = MediaType::image;
};

struct MarkdownContent {
    QString text;
    QList<MarkdownMedia> images;
    QList<MarkdownMedia> videos;
    QList<MarkdownCodeBlock> codeBlocks;
    QList<MarkdownTable> tables;
};

class MarkdownParser
{
public:
    MarkdownContent parse(const QString &markdown) const;
    // The non-empty cells of a line framed by "|"; empty for any other line.
    static QStringList parseTableRow(const QString &line);
    static QList<MarkdownTable::TableAlignment> parseAlignments(const QString &separator, qsizetype columnCount);
    static bool isImageURL(const QString &url);
    static bool isVideoURL(const QString &url);
    static QString normalizeText(const QString &text);
};

} // namespace orvelle::markdown
