/*
 * Shows mail statistics in a scrolling, window-modal dialog. The constructor builds the frame and
 * a first content; the first show starts an asynchronous load, whose result goes through showStats
 * into a full rebuild. rebuild is the single place that fills the content layout, and it chooses
 * between a busy bar and the cards, sender list and daily bars from m_isLoading and m_stats. Both
 * must therefore be set before it is called. The builder methods only read m_stats and parent
 * their widgets to m_content.
 */
#include "ui/mainwindow/email_stats_dashboard.h"

#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// One line of plain text, cut with an ellipsis to the width it gets.
class ElidedLabel : public QWidget
{
public:
    // The Ignored width policy lets the layout shrink the label below its text, so a long address
    // cannot widen the dialog. The font is set before the height is taken, because fontMetrics()
    // follows the widget's font. The accessible name keeps the full text even when the painted one
    // is cut.
    ElidedLabel(QString text, QFont font, bool secondary, QWidget *parent)
        : QWidget(parent), m_text(std::move(text)), m_secondary(secondary)
    {
        setFont(font);
        setAccessibleName(m_text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumHeight(fontMetrics().height());
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()}; }
    QString fullText() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(m_secondary ? QPalette::PlaceholderText : QPalette::WindowText));
        // The cut is worked out at each paint from the current width, so it follows a resize
        // without any stored state.
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
    bool m_secondary;
};

// One day's bar. Its size is fixed at construction, so a new value needs a new Bar, which rebuild
// provides.
class Bar : public QWidget
{
public:
    Bar(int height, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("volumeBar"));
        setFixedSize(EmailStatsDashboard::barWidth, height);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Highlight);
        // Partly transparent, so the theme's highlight colour is softened by whatever background
        // lies behind it.
        fill.setAlphaF(0.7f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(path, fill);
    }
};

// Builds a plain-text label in a given text style. The secondary colour is the palette's
// placeholder colour, copied into the label's own WindowText role when the label is made.
QLabel *styled(const QString &text, TextStyle style, bool bold, bool secondary, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    QFont font = textStyleFont(style);
    font.setBold(bold);
    label->setFont(font);
    if (secondary) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        label->setPalette(p);
    }
    return label;
}

// Describes one figure. key serves both as the translation key of the caption and as the object
// name of the number label, so changing it affects both. value is a pointer to a member of
// EmailStats, which lets one loop read a different field for each card. fallback is read as UTF-8,
// key and symbol as Latin-1.
struct Card {
    const char *key;
    const char *fallback;
    const char *symbol;
    QColor color;
    qint64 EmailStats::*value;
};

QLabel *noDataLabel(QWidget *parent)
{
    return styled(text(QStringLiteral("stats.no_data"), QStringLiteral("暂无数据")), TextStyle::body, false, true,
                  parent);
}
} // namespace

// The excluded accounts are fixed here; an account locked later does not change them. The service
// is held by reference and must still exist when the dialog is first shown.
EmailStatsDashboard::EmailStatsDashboard(EmailStatsService &service, QList<QUuid> excludedAccountIds, QWidget *parent)
    : QDialog(parent), m_service(service), m_excluded(std::move(excludedAccountIds))
{
    setObjectName(QStringLiteral("statsDashboard"));
    setWindowModality(Qt::WindowModal);
    // Set before rebuild(), which takes its heading from windowTitle().
    setWindowTitle(text(QStringLiteral("stats.title"), QStringLiteral("邮件统计")));
    resize(560, 640);
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    // Lets the content follow the width of the view, so in the normal case only vertical scrolling
    // is needed.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);
    m_content = new QWidget(scroll);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setSpacing(16);
    // Tall bars make the sheet scroll instead of squeezing the boxes.
    m_contentLayout->setSizeConstraint(QLayout::SetMinimumSize);
    scroll->setWidget(m_content);
    rebuild();
}

// Collects the ids of the accounts that are locked at the moment of the call, in store order. The
// list has the form the constructor takes as its exclusions.
QList<QUuid> EmailStatsDashboard::lockedAccountIds(const EmailViewModel &viewModel)
{
    QList<QUuid> locked;
    for (const EmailAccount &account : viewModel.emailStore().accounts())
        if (viewModel.isAccountLocked(account))
            locked.append(account.id);
    return locked;
}

// Height grows in proportion to the count but does not fall below barMinimumHeight, so a day with
// 0 messages still shows a short bar. The comparison is made in 64 bits, before the narrowing to
// int.
int EmailStatsDashboard::barHeight(qint64 received)
{
    return int(std::max<qint64>(barMinimumHeight, received * barPixelsPerMessage));
}

// Replaces the figures and ends the loading state. It does not depend on showEvent, so figures can
// also be handed in directly.
void EmailStatsDashboard::showStats(const EmailStats &stats)
{
    m_stats = stats;
    m_isLoading = false;
    rebuild();
}

void EmailStatsDashboard::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the flag, set before the load starts, keeps it to one
    // load per object.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    QPointer<EmailStatsDashboard> self(this);
    // The lambda captures nothing on purpose. It is a coroutine that can outlive this function,
    // and the captures of a lambda die with the lambda object, while parameters are copied into
    // the coroutine's own frame. The QPointer turns null if the dialog is destroyed during the
    // wait.
    auto load = [](QPointer<EmailStatsDashboard> dialog, EmailStatsService *service,
                   QList<QUuid> excluded) -> QCoro::Task<> {
        auto loading = service->loadStats(std::move(excluded));
        EmailStats stats = co_await std::move(loading);
        // A sheet closed meanwhile drops the result.
        if (!dialog || !dialog->isVisible())
            co_return;
        dialog->showStats(stats);
        // Emitted after the rebuild, so a receiver finds the finished content.
        Q_EMIT dialog->loaded();
    };
    load(self, &m_service, m_excluded);
}

// Empties the content layout and fills it again from the current state. On the constructor's call
// the layout is still empty and the loop does nothing.
void EmailStatsDashboard::rebuild()
{
    // takeAt hands over the layout item but not its widget, so the two are released separately; a
    // stretch has no widget. deleteLater postpones the widget's end to the event loop, so until
    // then old widgets are still children of m_content and a search by object name can find them.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    QLabel *title = styled(windowTitle(), TextStyle::title2, true, false, m_content);
    m_contentLayout->addWidget(title);
    if (m_isLoading) {
        auto *progress = new QProgressBar(m_content);
        // A range of 0 to 0 makes the bar a busy indicator without a percentage.
        progress->setRange(0, 0);
        progress->setMinimumHeight(200);
        progress->setAccessibleName(text(QStringLiteral("stats.loading"), QStringLiteral("正在加载")));
        m_contentLayout->addWidget(progress);
        m_contentLayout->addStretch(1);
        // Leaves before the builders run, so unloaded figures are not shown as zeros.
        return;
    }

    addCardRows();
    m_contentLayout->addWidget(buildTopSenders());
    m_contentLayout->addWidget(buildDailyVolume());
    m_contentLayout->addStretch(1);
}

// Builds two rows from the table, four totals and then three periods. Adding a figure takes one
// more entry in the table, naming its EmailStats member.
void EmailStatsDashboard::addCardRows()
{
    const QList<QList<Card>> rows = {
        {{"stats.total", "总邮件", "envelope.fill", QColor(0x00, 0x7A, 0xFF), &EmailStats::totalEmails},
         {"stats.unread", "未读", "envelope.badge", QColor(0xFF, 0x95, 0x00), &EmailStats::unreadCount},
         {"stats.starred", "星标", "star.fill", QColor(0xFF, 0xCC, 0x00), &EmailStats::starredCount},
         {"stats.replied", "已回复", "arrowshape.turn.up.left.fill", QColor(0x34, 0xC7, 0x59),
          &EmailStats::repliedCount}},
        {{"stats.today", "今天", "calendar", QColor(0xAF, 0x52, 0xDE), &EmailStats::receivedToday},
         {"stats.this_week", "本周", "calendar.badge.clock", QColor(0x30, 0xB0, 0xC7), &EmailStats::receivedThisWeek},
         {"stats.this_month", "本月", "calendar.badge.plus", QColor(0x58, 0x56, 0xD6),
          &EmailStats::receivedThisMonth}}};
    for (const QList<Card> &cards : rows) {
        auto *row = new QWidget(m_content);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        for (const Card &c : cards) {
            auto *card = new QFrame(row);
            card->setObjectName(QStringLiteral("statsCard"));
            QColor wash = c.color;
            // A faint wash of the card's colour. HexArgb is needed to keep the transparency in the
            // style sheet: 0.08 of 255 is about 20, hex 14, so 007AFF becomes #14007aff. The
            // #statsCard selector limits the rule to the frame; without it the labels inside would
            // take the background as well.
            wash.setAlphaF(0.08f);
            card->setStyleSheet(
                QStringLiteral("#statsCard { background: %1; border-radius: 10px; }").arg(wash.name(QColor::HexArgb)));
            auto *v = new QVBoxLayout(card);
            v->setContentsMargins(4, 12, 4, 12);
            v->setSpacing(6);
            auto *icon = new QLabel(card);
            icon->setTextFormat(Qt::PlainText);
            setSymbolPixmap(icon, QString::fromLatin1(c.symbol), 22);
            icon->setAlignment(Qt::AlignCenter);
            const QString value = QString::number(m_stats.*(c.value));
            QLabel *number = styled(value, TextStyle::title2, true, false, card);
            number->setObjectName(QString::fromLatin1(c.key));
            number->setAlignment(Qt::AlignCenter);
            QLabel *name = styled(text(QString::fromLatin1(c.key), QString::fromUtf8(c.fallback)), TextStyle::caption,
                                  false, true, card);
            name->setAlignment(Qt::AlignCenter);
            v->addWidget(icon);
            v->addWidget(number);
            v->addWidget(name);
            // Equal stretch shares the row evenly. With a row 516 wide and gaps of 12, four cards
            // get (516 - 36) / 4 = 120 each and three get (516 - 24) / 3 = 164, so the cards of
            // the two rows do not line up.
            layout->addWidget(card, 1);
        }
        m_contentLayout->addWidget(row);
    }
}

// Lists the senders in the order the service gave them; the rank is just the position plus one,
// and nothing is sorted here. An empty list shows the no-data label instead.
QGroupBox *EmailStatsDashboard::buildTopSenders()
{
    auto *senders = new QGroupBox(text(QStringLiteral("stats.top_senders"), QStringLiteral("常用发件人")), m_content);
    senders->setObjectName(QStringLiteral("topSenders"));
    auto *senderLayout = new QVBoxLayout(senders);
    senderLayout->setSpacing(6);
    if (m_stats.topSenders.isEmpty())
        senderLayout->addWidget(noDataLabel(senders));
    for (qsizetype i = 0; i < m_stats.topSenders.size(); ++i) {
        const EmailStats::Sender &s = m_stats.topSenders.at(i);
        auto *row = new QWidget(senders);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        QLabel *rank = styled(QString::number(i + 1), TextStyle::caption, true, true, row);
        // A fixed width makes the names start at the same place in each row.
        rank->setFixedWidth(20);
        auto *names = new QWidget(row);
        auto *v = new QVBoxLayout(names);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(1);
        // The first line falls back to the address when there is no name. The second line is then
        // left out, so the address does not appear twice.
        v->addWidget(
            new ElidedLabel(s.name.isEmpty() ? s.email : s.name, textStyleFont(TextStyle::callout), false, names));
        if (!s.name.isEmpty())
            v->addWidget(new ElidedLabel(s.email, textStyleFont(TextStyle::caption), true, names));
        QLabel *count = styled(QString::number(s.count), TextStyle::callout, false, true, row);
        h->addWidget(rank);
        // The names take the spare width and, being elided labels, give way first when space is
        // short; the count keeps its own width.
        h->addWidget(names, 1);
        h->addWidget(count);
        senderLayout->addWidget(row);
    }
    return senders;
}

// Draws one column per day, in the order given, with the count above the bar and the date below
// it.
QGroupBox *EmailStatsDashboard::buildDailyVolume()
{
    auto *volume = new QGroupBox(text(QStringLiteral("stats.daily_volume"), QStringLiteral("每日邮件量")), m_content);
    volume->setObjectName(QStringLiteral("dailyVolume"));
    auto *volumeLayout = new QHBoxLayout(volume);
    volumeLayout->setSpacing(8);
    if (m_stats.dailyVolume.isEmpty())
        volumeLayout->addWidget(noDataLabel(volume));
    for (const EmailStats::Day &day : std::as_const(m_stats.dailyVolume)) {
        auto *column = new QWidget(volume);
        auto *v = new QVBoxLayout(column);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        // The stretch above pushes each column's content down, so bars of different heights stand
        // on a common base line.
        v->addStretch(1);
        QLabel *count = styled(QString::number(day.received), TextStyle::caption2, false, true, column);
        count->setAlignment(Qt::AlignCenter);
        // Keeps the last five characters: a date written as yyyy-MM-dd is shown as MM-dd. A
        // shorter string is shown whole.
        QLabel *date = styled(day.date.right(5), TextStyle::caption2, false, true, column);
        date->setAlignment(Qt::AlignCenter);
        v->addWidget(count, 0, Qt::AlignHCenter);
        v->addWidget(new Bar(barHeight(day.received), column), 0, Qt::AlignHCenter);
        v->addWidget(date, 0, Qt::AlignHCenter);
        volumeLayout->addWidget(column);
    }
    // Takes up the remaining width, so a few days stay together at the leading edge instead of
    // being spread out.
    volumeLayout->addStretch(1);
    // At least 80 high, set on the row: a minimum on the box itself would stand in for the
    // layout's own and let the tall bars be squeezed into it.
    volumeLayout->addStrut(80);
    return volume;
}

} // namespace orvelle::ui
