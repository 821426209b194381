/*
 * Builds a scrolling page once, then refills its changing parts whenever the model announces new
 * lists. The tiles, the sections' container and the empty state live as long as the view; the
 * section frames and their cards are thrown away and made anew in each rebuild. Data goes one way,
 * from the model's lists into widgets, and a click goes back to the model through a callback held
 * by the card. Pointers to sections or cards must therefore not be kept across a rebuild.
 */
#include "ui/onboarding/email_dashboard_view.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/onboarding/card_painting.h"
#include "ui/onboarding/dashboard_cards.h"
#include "viewmodel/home_dashboard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvelle::ui {

using namespace dashboard;

namespace {

QLabel *symbolLabel(const QString &symbol, int size, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    setSymbolPixmap(l, symbol, size);
    return l;
}

// Empties a layout whose items are widgets; the contents of a nested layout would not be removed.
// takeAt hands the item over to the caller, but the item does not own its widget, so both are
// released. Unparenting takes the widget out of the tree at once, while deleteLater keeps it alive
// until control returns to the event loop, in case a card's own click led here.
void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

EmailDashboardView::EmailDashboardView(HomeDashboardModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("emailDashboardView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Window);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(16);
    // The order here is the order of m_stats, and rebuild fills the tiles by index 0 to 3, so a
    // tile moved here must be moved there too.
    const struct {
        const char *title;
        const char *icon;
        QColor color;
    } specs[] = {{"有摘要的邮件", "sparkles", systemBlue()},
                 {"今日摘要", "calendar", systemGreen()},
                 {"本周摘要", "chart.line.uptrend.xyaxis", systemPurple()},
                 {"重要邮件", "star.fill", systemOrange()}};
    for (const auto &spec : specs) {
        // The built-in title is its own key, so each language shows its own word for it.
        auto *card = new StatCard(text(QString::fromUtf8(spec.title)), QStringLiteral("0"),
                                  QString::fromLatin1(spec.icon), spec.color, content);
        m_stats.append(card);
        tiles->addWidget(card, 1);
    }
    column->addLayout(tiles);
    auto *sections = new QWidget(content);
    m_sections = new QVBoxLayout(sections);
    m_sections->setContentsMargins(0, 0, 0, 0);
    m_sections->setSpacing(24);
    column->addWidget(sections);

    m_empty = new QWidget(content);
    m_empty->setObjectName(QStringLiteral("dashboardEmpty"));
    auto *empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(40, 40, 40, 40);
    empty->setSpacing(16);
    QLabel *icon = symbolLabel(QStringLiteral("sparkles"), 64, m_empty);
    icon->setAlignment(Qt::AlignCenter);
    empty->addWidget(icon);
    QLabel *title = plainLabel(text(QStringLiteral("还没有AI摘要")), m_empty);
    title->setFont(textStyleFont(TextStyle::headline));
    title->setForegroundRole(QPalette::PlaceholderText);
    title->setAlignment(Qt::AlignCenter);
    empty->addWidget(title);
    QLabel *hint = plainLabel(text(QStringLiteral("打开邮件后，系统会自动生成AI摘要")), m_empty);
    hint->setFont(textStyleFont(TextStyle::subheadline));
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    empty->addWidget(hint);
    column->addWidget(m_empty);
    column->addStretch();
    scroll->setWidget(content);

    // rebuild uses the tiles, m_sections and m_empty, so it is connected and first called after
    // they exist.
    connect(&m_model, &HomeDashboardModel::dashboardChanged, this, &EmailDashboardView::rebuild);
    rebuild();
}

// Searches the frames of the latest rebuild by object name; a section whose list was empty has no
// frame and gives nullptr.
QWidget *EmailDashboardView::section(const QString &objectName) const
{
    for (int i = 0; i < m_sections->count(); ++i)
        if (QWidget *w = m_sections->itemAt(i)->widget(); w && w->objectName() == objectName)
            return w;
    return nullptr;
}

// rows become cards, while total is only printed in the header, so the count can be higher than
// the number of cards. The frame is made without a parent and gets one when rebuild adds it to
// m_sections.
QWidget *EmailDashboardView::makeSection(const QString &objectName, const QString &symbol, const QString &titleKey,
                                         const QList<EmailMessage> &rows, qsizetype total, bool fullSummary)
{
    auto *frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setAutoFillBackground(true);
    QPalette pal = frame->palette();
    // The automatic background fill uses the Window role, so the translucent colour has to be set
    // under that role.
    pal.setColor(QPalette::Window, withAlpha(pal.color(QPalette::Base), 0.5));
    frame->setPalette(pal);
    auto *v = new QVBoxLayout(frame);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(16);
    auto *header = new QHBoxLayout;
    header->addWidget(symbolLabel(symbol, 18, frame));
    QLabel *title = plainLabel(text(titleKey), frame);
    title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(title);
    header->addStretch();
    QLabel *count = plainLabel(format(text(QStringLiteral("%lld 封")), qlonglong(total)), frame);
    count->setObjectName(QStringLiteral("sectionCount"));
    count->setFont(textStyleFont(TextStyle::subheadline));
    count->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(count);
    v->addLayout(header);
    for (const EmailMessage &m : rows) {
        // The callback holds the model's address and its own copy of the message. It refers
        // neither to this view nor to the model's list, whose entries may have been replaced by
        // the time of the click.
        HomeDashboardModel *model = &m_model;
        auto *card = new SummaryCard(
            m, [model, m] { model->select(m); }, fullSummary, frame);
        card->setDateText(m_model.dashboardDateText(m.date));
        v->addWidget(card);
    }
    return frame;
}

void EmailDashboardView::rebuild()
{
    const home::DashboardLists &lists = m_model.dashboard();
    m_stats[0]->setValue(QString::number(lists.summarizedCount));
    m_stats[1]->setValue(QString::number(lists.todayCount));
    m_stats[2]->setValue(QString::number(lists.weekCount));
    m_stats[3]->setValue(QString::number(lists.important.size()));
    clear(m_sections);
    if (!lists.today.isEmpty())
        m_sections->addWidget(makeSection(QStringLiteral("dashboardToday"), QStringLiteral("sun.max.fill"),
                                          QStringLiteral("今日摘要"), lists.today, lists.todayCount, true));
    // Only the first importantRows messages get cards, but the full size is passed as total. With
    // a limit of 5, twelve important messages would show five cards and a count of 12.
    if (!lists.important.isEmpty())
        m_sections->addWidget(makeSection(QStringLiteral("dashboardImportant"), QStringLiteral("star.fill"),
                                          QStringLiteral("重要邮件摘要"), lists.important.mid(0, home::importantRows),
                                          lists.important.size(), true));
    if (!lists.week.isEmpty())
        m_sections->addWidget(makeSection(QStringLiteral("dashboardWeek"), QStringLiteral("chart.line.uptrend.xyaxis"),
                                          QStringLiteral("本周摘要"), lists.week, lists.weekCount, false));
    // This follows the overall count, not the sections: with seven summaries and three empty lists
    // the page shows just the tiles, without the empty state.
    m_empty->setVisible(lists.summarizedCount == 0);
}

} // namespace orvelle::ui
