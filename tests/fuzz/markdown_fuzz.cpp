// libFuzzer target of the Markdown parsers (clang, -DORVELLE_BUILD_FUZZ=ON, with ASan and UBSan).
// Checks the block parser's limits and the shape of its elements, the inline parser's ordering,
// and that the document parser leaves none of its placeholders behind.
#include "markdown/inline_format_parser.h"
#include "markdown/markdown_block_parser.h"
#include "markdown/markdown_parser.h"

#include <cstdlib>

using namespace orvelle::markdown;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const auto elements = parseMarkdownElements(input);
    if (elements.size() > markdownElementLimit)
        std::abort();
    for (const MarkdownElement &e : elements) {
        if (e.children) {
            if (e.children->isEmpty())
                std::abort();
            for (const MarkdownElement &c : *e.children)
                if (c.type.kind != MarkdownElementType::Kind::paragraph || c.children)
                    std::abort();
        }
        if (e.type.kind == MarkdownElementType::Kind::table)
            for (const QStringList &row : e.type.rows)
                if (row.size() != e.type.headers.size())
                    std::abort();
    }

    qsizetype lastEnd = 0;
    for (const InlineFormatSegment &s : parseInlineFormats(input)) {
        if (s.start < lastEnd || s.end <= s.start || s.end > input.size())
            std::abort();
        lastEnd = s.end;
    }

    const MarkdownContent content = MarkdownParser().parse(input);
    if (!input.contains(QChar(0xFFFC)) && content.text.contains(QChar(0xFFFC)))
        std::abort();
    for (const MarkdownTable &t : content.tables)
        if (t.alignments.size() != t.headers.size() || t.rows.isEmpty())
            std::abort();
    return 0;
}
