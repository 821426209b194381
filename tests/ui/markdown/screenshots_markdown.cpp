// A sample Markdown document through the element views, in the normal mode and in the transparent
// mode over a dark surface.
#include "markdown/markdown_block_parser.h"
#include "screenshot_registry.h"
#include "ui/markdown/latex_block_view.h"
#include "ui/markdown/markdown_element_view.h"
#include "ui/markdown/mermaid_block_view.h"
#include "ui/markdown/rich_text_view.h"
#include "ui/markdown/rich_text_web_view.h"

#include <QScrollArea>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// A raw string, so backticks, quotes and line breaks reach the parser as typed; it ends at the
// first closing parenthesis followed by a double quote, so the sample must not contain that pair.
// The two-space indent is what makes the third bullet a nested item.
const char *sampleDocument = R"(# Quarterly review
## Highlights
Revenue grew **18%** while costs stayed *flat*. See `report.pdf` or the [dashboard](https://example.com/q3).

- Shipped the new onboarding
- Cut the support queue by half
  - nested items join the list

1. Draft the summary
2. Send it to the board

- [x] Book the room
- [ ] Order lunch

> Keep the meeting under an hour.

| Region | Q2 | Q3 |
|---|---|---|
| North | 1.2 | 1.5 |
| South | 0.8 | 1.1 |
| West | 0.6 | 0.9 |

```python
def growth(a, b):
    return (b - a) / a
```

---

![A missing chart](chart.png)
)";

// Parses the sample and stacks one MarkdownElementView per parsed element in a scrollable page.
// The returned widget has no parent, so the caller takes it over.
QWidget *document(bool transparent)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *page = new QWidget;
    // A plain child widget lets its parent's background show through unless autoFillBackground is
    // set, so the dark Window colour needs both the flag and the palette.
    if (transparent) {
        page->setAutoFillBackground(true);
        QPalette p = page->palette();
        p.setColor(QPalette::Window, QColor(0x2B, 0x3A, 0x55));
        page->setPalette(p);
    }
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    for (const auto &element : markdown::parseMarkdownElements(QString::fromUtf8(sampleDocument)))
        layout->addWidget(new ui::markdown::MarkdownElementView(element, transparent));
    // The stretch takes the spare height, so the elements keep their own heights at the top
    // instead of spreading over the page.
    layout->addStretch(1);
    // The page already has its layout here; QScrollArea needs that order for the contents to show.
    // It also takes ownership of the page.
    scroll->setWidget(page);
    return scroll;
}

// Formulas: two display blocks and a paragraph with inline ones, or an error panel.
QWidget *formulas(bool transparent, bool withError)
{
    auto *page = new QWidget;
    if (transparent) {
        page->setAutoFillBackground(true);
        QPalette p = page->palette();
        p.setColor(QPalette::Window, QColor(0x2B, 0x3A, 0x55));
        page->setPalette(p);
    }
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    if (withError) {
        // The second argument of the fraction opens a brace that is never closed, so this is not
        // valid LaTeX and brings up the error state.
        layout->addWidget(new ui::markdown::LatexBlockView(QStringLiteral("\\frac{1}{"), transparent));
    } else {
        layout->addWidget(
            new ui::markdown::LatexBlockView(QStringLiteral("\\int_0^1 x^2\\,dx = \\frac{1}{3}"), transparent));
        layout->addWidget(new ui::markdown::RichTextView(
            QStringLiteral("Euler: $e^{i\\pi} + 1 = 0$, and $\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$."), transparent));
        layout->addWidget(
            new ui::markdown::LatexBlockView(QStringLiteral("\\sqrt{a^2+b^2} \\leq |a| + |b|"), transparent));
    }
    layout->addStretch(1);
    return page;
}

// Ready once no display block is loading and each inline run has its picture. Both searches cover
// the whole subtree, so views nested inside a RichTextView count too. A kind that is absent
// passes: the error page holds one LatexBlockView and no rich text, so only the first loop matters
// there.
bool formulasReady(QWidget *w)
{
    for (auto *block : w->findChildren<ui::markdown::LatexBlockView *>())
        if (block->isLoading())
            return false;
    // Inline runs are judged by their picture rather than by a loading flag; a null picture means
    // there is nothing to show yet.
    for (auto *run : w->findChildren<ui::markdown::RichTextWebView *>())
        if (run->picture().isNull())
            return false;
    return true;
}

QWidget *diagram()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 20);
    // Three nodes, two labelled edges out of the decision node, and one of them runs back to A, so
    // the layout has to deal with a cycle.
    layout->addWidget(new ui::markdown::MermaidBlockView(
        QStringLiteral("graph LR\n  A[Draft] --> B{Review}\n  B -->|approve| C[Send]\n  B -->|revise| A"), false));
    layout->addStretch(1);
    return page;
}

// Unlike formulasReady, a page without the expected view is not ready: the null check comes first
// and also guards the isLoading call.
bool diagramReady(QWidget *w)
{
    auto *block = w->findChild<ui::markdown::MermaidBlockView *>();
    return block && !block->isLoading();
}

} // namespace

// The last entry is the readiness check. The formula and diagram views load asynchronously and
// pass one; the two document shots leave it empty.
ORVELLE_SCREENSHOT(markdownFormulas,
                   {QStringLiteral("markdown-formulas"), QSize(720, 640),
                    [](ScreenshotContext &) { return formulas(false, false); }, formulasReady})
ORVELLE_SCREENSHOT(markdownFormulasTransparent,
                   {QStringLiteral("markdown-formulas-transparent"), QSize(720, 640),
                    [](ScreenshotContext &) { return formulas(true, false); }, formulasReady})
ORVELLE_SCREENSHOT(markdownFormulaError,
                   {QStringLiteral("markdown-formula-error"), QSize(720, 360),
                    [](ScreenshotContext &) { return formulas(false, true); }, formulasReady})
ORVELLE_SCREENSHOT(markdownDiagram,
                   {QStringLiteral("markdown-diagram"), QSize(720, 480), [](ScreenshotContext &) { return diagram(); },
                    diagramReady})

ORVELLE_SCREENSHOT(
    markdownDocument,
    {QStringLiteral("markdown-document"), QSize(720, 1100), [](ScreenshotContext &) { return document(false); }, {}})
ORVELLE_SCREENSHOT(markdownDocumentTransparent,
                   {QStringLiteral("markdown-document-transparent"),
                    QSize(720, 1100),
                    [](ScreenshotContext &) { return document(true); },
                    {}})
