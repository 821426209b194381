#pragma once
// The block model of a Markdown text: one MarkdownElement per heading, paragraph, fenced code,
// display formula, quote line, rule, list, table, image line or link line. Plain values.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle::markdown {

// A case with its payload; two types are equal when the case and the payload are.
struct MarkdownElementType {
    enum class Kind {
        heading,
        codeBlock,
        image,
        table,
        link,
        paragraph,
        bulletList,
        numberedList,
        checkboxList,
        blockquote,
        horizontalRule,
        latexBlock
    };
    Kind kind = Kind::paragraph;
    int level = 0;                   // heading
    std::optional<QString> language; // codeBlock
    QString url;                     // image, link
    QString altText;                 // image
    QStringList headers;             // table
    QList<QStringList> rows;         // table
    QString text;                    // link

    static MarkdownElementType heading(int level);
    static MarkdownElementType codeBlock(std::optional<QString> language);
    static MarkdownElementType image(const QString &url, const QString &altText);
    static MarkdownElementType table(const QStringList &headers, const QList<QStringList> &rows);
    static MarkdownElementType link(const QString &text, const QString &url);
    static MarkdownElementType simple(Kind kind);

    bool operator==(const MarkdownElementType &other) const;
};

struct MarkdownElement {
    MarkdownElementType type;
    QString content;
    std::optional<QList<MarkdownElement>> children;

    bool operator==(const MarkdownElement &other) const = default;
};

struct ImageMatch {
    QString url;
    QString altText;
    bool operator==(const ImageMatch &) const = default;
};

struct LinkMatch {
    QString text;
    QString url;
    bool operator==(const LinkMatch &) const = default;
};

struct TableData {
    QStringList headers;
    QList<QStringList> rows;
    // Index of the first line after the table.
    qsizetype endIndex = 0;
    bool operator==(const TableData &) const = default;
};

struct CheckboxItem {
    bool isChecked = false;
    QString text;
    bool operator==(const CheckboxItem &) const = default;
};

} // namespace orvelle::markdown
