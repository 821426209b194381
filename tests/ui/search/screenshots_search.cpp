// The quick-search overlay in both modes: mail results for a query, and the command palette.
#include "preferences/user_preferences.h"
#include "screenshot_registry.h"
#include "ui/search/advanced_search_panel.h"
#include "ui/search/quick_search_overlay.h"
#include "ui_test_fixture.h"

#include <QLineEdit>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui::search;

namespace {

// Builds the widgets for three registered screenshots: the quick-search overlay with mail, the
// same overlay with commands, and the advanced search panel. Each registration pairs a name and a
// size with a function that returns a new page widget, whose layout makes the content its child,
// so deleting the page deletes everything. The data is fixed and reached through callbacks that
// hold their own copy or a shared pointer, because the building function has returned by the time
// the page is drawn.
QList<EmailMessage> sampleMail()
{
    const QList<std::pair<const char *, const char *>> rows{{"Invoice for March", "Billing Team"},
                                                            {"Invoice corrections", "Ann Lee"},
                                                            {"Re: invoice numbers", "Marco Rossi"}};
    QList<EmailMessage> list;
    int i = 0;
    for (const auto &[subject, sender] : rows) {
        EmailMessage m;
        m.id = QUuid::createUuid();
        m.subject = QString::fromUtf8(subject);
        m.from = EmailContact(QString::fromUtf8(sender), QStringLiteral("someone@example.com"));
        // Each message is a day and an hour later than the one before: 2 March 9:15, 3 March
        // 10:15, 4 March 11:15.
        m.date = QDateTime(QDate(2026, 3, 2 + i), QTime(9 + i, 15), Qt::UTC);
        // Only the first message is unread. The increment also moves the date on, so this line has
        // to stay after the one that sets the date.
        m.isRead = i++ != 0;
        list.append(m);
    }
    return list;
}

QWidget *overlay(ScreenshotContext &c, const QString &query)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 40);
    const QList<EmailMessage> mail = sampleMail();
    CommandContext context;
    context.preferences = &c.fixture.preferences();
    // The palette lists its message commands only when a message is selected.
    context.selectedMessage = mail.first();
    auto *o = new QuickSearchOverlay(QuickSearchMail{[mail] { return mail; }, {}, {}}, context);
    o->field()->setText(query);
    layout->addWidget(o, 0, Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch(1);
    return page;
}

// The panel is a popup; the screenshot shows its content inside a page.
QWidget *panel()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 40);
    // Shared by the reading and the writing callback, so the filter lives as long as the panel
    // keeps either of them.
    auto filter = std::make_shared<SearchFilter>();
    filter->from = QStringLiteral("ann@example.com");
    filter->isRead = false;
    auto *p = new AdvancedSearchPanel(
        AdvancedFilterAccess{[filter] { return *filter; }, [filter](const SearchFilter &f) { *filter = f; }}, {}, page);
    // As a popup the panel would remain a window of its own, even with the page as its parent.
    // This has to happen before the layout takes it.
    p->setWindowFlags(Qt::Widget);
    p->applyDefaultDateRange();
    layout->addWidget(p, 0, Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch(1);
    return page;
}

} // namespace

ORVELLE_SCREENSHOT(
    advancedSearchPanel,
    {QStringLiteral("advanced-search-panel"), QSize(620, 340), [](ScreenshotContext &) { return panel(); }, {}})
ORVELLE_SCREENSHOT(quickSearchMail,
                   {QStringLiteral("quick-search-mail"),
                    QSize(640, 420),
                    [](ScreenshotContext &c) { return overlay(c, QStringLiteral("invoice")); },
                    {}})
ORVELLE_SCREENSHOT(quickSearchCommands,
                   {QStringLiteral("quick-search-commands"),
                    QSize(640, 560),
                    [](ScreenshotContext &c) { return overlay(c, QStringLiteral(">")); },
                    {}})
