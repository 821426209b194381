// A sample Markdown document through the element views, in the normal mode and in the transparent
// mode over a dark surface.
#include "markdown/markdown_block_parser.h"
#include "screenshot_registry.h"
#include "ui/markdown/markdown_element_view.h"

#include <QScrollArea>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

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

QWidget *document(bool transparent)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *page = new QWidget;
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
    layout->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

} // namespace

ORVELLE_SCREENSHOT(
    markdownDocument,
    {QStringLiteral("markdown-document"), QSize(720, 1100), [](ScreenshotContext &) { return document(false); }, {}})
ORVELLE_SCREENSHOT(markdownDocumentTransparent,
                   {QStringLiteral("markdown-document-transparent"),
                    QSize(720, 1100),
                    [](ScreenshotContext &) { return document(true); },
                    {}})
