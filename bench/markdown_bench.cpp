// Markdown benchmark (plain timing program): the block parser over 1 MB, the document parser over
// 1 MB holding 50 tables, and building and laying out 500 element views offscreen. Prints the
// median of several runs of each.
//   QT_QPA_PLATFORM=offscreen bench/markdown_bench [--runs N]
#include "markdown/markdown_block_parser.h"
#include "markdown/markdown_parser.h"
#include "ui/markdown/markdown_element_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {

// About `bytes` of mixed Markdown: headings, paragraphs with inline marks, lists, quotes, code.
QString mixedDocument(qsizetype bytes, int tables)
{
    const QString chunk = QStringLiteral(
        "## Section\n\nA paragraph with **bold**, *italic*, `code` and a [link](https://example.com) that goes "
        "on for a while so the line is long enough to matter.\nA second line of the same paragraph.\n\n"
        "- first item\n- second item\n1. one\n2. two\n\n> a quote line\n\n```js\nconst x = 1;\n```\n\n");
    const QString table = QStringLiteral("| a | b | c |\n|---|:-:|--:|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n\n");
    QString out;
    out.reserve(bytes + tables * table.size());
    int placed = 0;
    // Spreads the tables evenly: 1 048 576 characters and 50 tables give one per 20 971, so the
    // first follows the chunk that reaches 20 971 and the second the one that reaches 41 942.
    // Without tables the other branch avoids a division by zero.
    const qsizetype every = tables > 0 ? bytes / tables : bytes + 1;
    while (out.size() < bytes) {
        out += chunk;
        if (placed < tables && out.size() >= every * (placed + 1)) {
            out += table;
            ++placed;
        }
    }
    return out;
}

// Needs at least one run. With an even number it takes the upper of the two middle values, so four
// runs give the third smallest time. What fn destroys before it returns is part of the time.
template<typename Fn> double medianMs(int runs, Fn fn)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        times.append(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication is constructed, since that is when Qt picks its platform. A
    // value set by the user is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    int runs = 7;
    const QStringList args = app.arguments();
    // A --runs without a value after it is ignored; a value that is not a number becomes 0 and is
    // raised to 1.
    if (const qsizetype i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size())
        runs = std::max(1, args[i + 1].toInt());

    const QString oneMegabyte = mixedDocument(1 << 20, 0);
    const double blocks = medianMs(runs, [&] { (void)markdown::parseMarkdownElements(oneMegabyte); });
    std::printf("parseMarkdownElements, 1 MB: %.1f ms (target < 30 ms)\n", blocks);

    const QString withTables = mixedDocument(1 << 20, 50);
    const double document = medianMs(runs, [&] { (void)markdown::MarkdownParser().parse(withTables); });
    std::printf("MarkdownParser.parse, 1 MB, 50 tables: %.1f ms (target < 200 ms)\n", document);

    QStringList paragraphs;
    // Out of five blocks one is a heading, one a list, one a quote and two are paragraphs. The
    // blank lines used to join them keep neighbouring blocks from merging.
    for (int i = 0; i < 500; ++i)
        paragraphs.append(i % 5 == 0       ? QStringLiteral("## Heading %1").arg(i)
                              : i % 5 == 1 ? QStringLiteral("- item %1\n- next").arg(i)
                              : i % 5 == 2 ? QStringLiteral("> quote %1").arg(i)
                                           : QStringLiteral("Paragraph %1 with **bold** and `code`.").arg(i));
    const auto elements = markdown::parseMarkdownElements(paragraphs.join(QStringLiteral("\n\n")));
    // Tearing the page down is not part of the figure.
    QList<QWidget *> pages;
    const double views = medianMs(runs, [&] {
        auto *page = new QWidget;
        page->resize(720, 800);
        auto *layout = new QVBoxLayout(page);
        for (const auto &element : elements)
            layout->addWidget(new ui::markdown::MarkdownElementView(element, false));
        // The page is never shown, so the layout has to be forced here for its cost to be in the
        // figure.
        layout->activate();
        (void)page->sizeHint();
        pages.append(page);
    });
    // Deleting a page also deletes the views its layout gave it as children. It has to happen
    // before main returns, while the QApplication still exists.
    qDeleteAll(pages);
    std::printf("500 element views built and laid out: %.1f ms (target < 300 ms), %lld elements\n", views,
                qlonglong(elements.size()));
    return 0;
}
