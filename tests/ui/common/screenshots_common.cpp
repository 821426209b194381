// Screenshots of the foundations: the stand-in window, the icon table, a message body page.
#include "database/email_database.h"
#include "database/email_message_row.h"
#include "platform/uuid.h"
#include "screenshot_registry.h"
#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "ui/common/web_view_host.h"
#include "ui_test_fixture.h"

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
        const QString symbol = QString::fromUtf8(entry.symbol.data(), qsizetype(entry.symbol.size()));
        auto *icon = new QLabel(sheet);
        icon->setPixmap(ui::symbolIcon(symbol).pixmap(22, 22));
        QLabel *name = ui::plainLabel(symbol, sheet);
        grid->addWidget(icon, i / columns, 2 * (i % columns));
        grid->addWidget(name, i / columns, 2 * (i % columns) + 1);
        ++i;
    }
    return sheet;
}

QWidget *webHostPage(ScreenshotContext &context)
{
    auto *host = new ui::WebViewHost;
    std::optional<EmailMessage> message;
    const QString id = uuid::toText(MailSeed::stableId(QStringLiteral("inbox:0")));
    context.fixture.database().read([&](SqliteConnection &c) {
        const auto rows = c.query(QStringLiteral("SELECT ") + EmailMessageRow::columns() +
                                      QStringLiteral(" FROM email_messages WHERE id = ?"),
                                  {id});
        if (!rows.isEmpty())
            message = EmailMessageRow::decode(rows.first(), c);
    });
    host->setProperty("orvelleLoaded", false);
    QObject::connect(host, &ui::WebViewHost::loadFinished, host, [host] { host->setProperty("orvelleLoaded", true); });
    // The remote image stays blocked: the page shows what a message looks like before the choice.
    host->setHtml(QStringLiteral("<!doctype html><meta charset=\"utf-8\"><h3>") +
                  message.value().subject.toHtmlEscaped() + QStringLiteral("</h3>") +
                  message.value().htmlBody.value_or(QString()));
    return host;
}

} // namespace

ORVELLE_SCREENSHOT(iconSheet, {QStringLiteral("icon-sheet"), QSize(1500, 1000), iconSheet, {}})

ORVELLE_SCREENSHOT(webHostPage, {QStringLiteral("web-host-page"), QSize(800, 600), webHostPage, [](QWidget *w) {
                                     return w->property("orvelleLoaded").toBool();
                                 }})
