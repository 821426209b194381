// Screenshots of the foundations: the icon table.
#include "screenshot_registry.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>

using namespace orvelle;
using namespace orvelle::test;

namespace {

QWidget *iconSheet(ScreenshotContext &)
{
    auto *sheet = new QWidget;
    sheet->setAutoFillBackground(true);
    auto *grid = new QGridLayout(sheet);
    grid->setSpacing(6);
    int i = 0;
    const int columns = 6;
    for (const ui::SymbolEntry &entry : ui::symbolTable()) {
        // Built from pointer and length, so the symbol needs no terminating zero.
        const QString symbol = QString::fromUtf8(entry.symbol.data(), qsizetype(entry.symbol.size()));
        auto *icon = new QLabel(sheet);
        icon->setPixmap(ui::symbolIcon(symbol).pixmap(22, 22));
        QLabel *name = ui::plainLabel(symbol, sheet);
        // Each symbol takes two grid columns, icon then name. For i = 8 the row is 8 / 6 = 1 and
        // the pair goes to columns 4 and 5.
        grid->addWidget(icon, i / columns, 2 * (i % columns));
        grid->addWidget(name, i / columns, 2 * (i % columns) + 1);
        ++i;
    }
    return sheet;
}

} // namespace

// The empty last field means there is no ready check: the picture waits for the window to be
// exposed, not for content.
ORVELLE_SCREENSHOT(iconSheet, {QStringLiteral("icon-sheet"), QSize(1500, 1000), iconSheet, {}})
