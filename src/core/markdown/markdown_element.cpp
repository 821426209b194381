/*
 * Builds block types that fill just the fields their kind carries and leave the rest at their
 * defaults, then compares types by kind first and by that same payload second. A kind that gains a
 * payload needs its own case in operator== as well as a factory, because the default case there
 * reports two types of one kind as equal.
 */
#include "markdown/markdown_element.h"

namespace orvelle::markdown {

using Kind = MarkdownElementType::Kind;

MarkdownElementType MarkdownElementType::heading(int level)
{
    MarkdownElementType t;
    t.kind = Kind::heading;
    t.level = level;
    return t;
}

MarkdownElementType MarkdownElementType::codeBlock(std::optional<QString> language)
{
    MarkdownElementType t;
    t.kind = Kind::codeBlock;
    t.language = std::move(language);
    return t;
}

MarkdownElementType MarkdownElementType::image(const QString &url, const QString &altText)
{
    MarkdownElementType t;
    t.kind = Kind::image;
    t.url = url;
    t.altText = altText;
    return t;
}

MarkdownElementType MarkdownElementType::table(const QStringList &headers, const QList<QStringList> &rows)
{
    MarkdownElementType t;
    t.kind = Kind::table;
    t.headers = headers;
    t.rows = rows;
    return t;
}

MarkdownElementType MarkdownElementType::link(const QString &text, const QString &url)
{
    MarkdownElementType t;
    t.kind = Kind::link;
    t.text = text;
    t.url = url;
    return t;
}

// Takes the kind as given, so it suits kinds without a payload: a heading made here would keep
// level 0.
MarkdownElementType MarkdownElementType::simple(Kind kind)
{
    MarkdownElementType t;
    t.kind = kind;
    return t;
}

bool MarkdownElementType::operator==(const MarkdownElementType &o) const
{
    if (kind != o.kind)
        return false;
    // Fields of other kinds are ignored: two headings of level 2 are equal even if their urls
    // differ.
    switch (kind) {
    case Kind::heading:
        return level == o.level;
    case Kind::codeBlock:
        return language == o.language;
    case Kind::image:
        return url == o.url && altText == o.altText;
    case Kind::table:
        return headers == o.headers && rows == o.rows;
    case Kind::link:
        return text == o.text && url == o.url;
    default:
        return true;
    }
}

} // namespace orvelle::markdown
