/*
 * Turns the view model's threads into a painted, selectable list and one thread's stored messages
 * into a column of cards. The list model keeps its own copy of the threads and replaces it when
 * the view model signals a change; the delegate reads each row back through the model's roles, and
 * a new selection sends the thread id to the view model. The detail view works apart from that
 * list: it asks the thread service for messages when shown or reloaded, sorts and deduplicates
 * them, then rebuilds its cards. The free functions hold the text, date and deduplication rules.
 */
#include "ui/reader/email_thread_views.h"

#include "database/email_thread_service.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <unicode/ureldatefmt.h>

namespace orvelle::ui {

QString threadSubject(const EmailThread &thread)
{
    return thread.subject ? *thread.subject : QStringLiteral("无主题");
}

// Picks the largest unit that fits and cuts the amount to a whole number. Ten days ago is 864000
// seconds, past the 7-day limit but not the 30-day one, so 1.43 weeks becomes 1 week ago. Months
// count as 30 days and years as 365, so 364 days still reads as 12 months. If ICU fails, the
// locale's short absolute date is returned instead.
QString relativeShortDate(const QDateTime &date, const QDateTime &now)
{
    // Positive for a date before now, negative for one after it; the unit is chosen from the
    // absolute value, so both directions share the same limits.
    const double seconds = double(date.secsTo(now));
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray locale = QLocale().name().toLatin1();
    URelativeDateTimeFormatter *f =
        ureldatefmt_open(locale.constData(), nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, &status);
    if (U_FAILURE(status))
        return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double amount = seconds;
    const double a = std::abs(seconds);
    if (a >= 365 * 86400.0) {
        unit = UDAT_REL_UNIT_YEAR;
        amount = seconds / (365 * 86400.0);
    } else if (a >= 30 * 86400.0) {
        unit = UDAT_REL_UNIT_MONTH;
        amount = seconds / (30 * 86400.0);
    } else if (a >= 7 * 86400.0) {
        unit = UDAT_REL_UNIT_WEEK;
        amount = seconds / (7 * 86400.0);
    } else if (a >= 86400.0) {
        unit = UDAT_REL_UNIT_DAY;
        amount = seconds / 86400.0;
    } else if (a >= 3600.0) {
        unit = UDAT_REL_UNIT_HOUR;
        amount = seconds / 3600.0;
    } else if (a >= 60.0) {
        unit = UDAT_REL_UNIT_MINUTE;
        amount = seconds / 60.0;
    }
    UChar buffer[128];
    // Past dates count backwards.
    const int32_t n = ureldatefmt_formatNumeric(f, -std::trunc(amount), unit, buffer, 128, &status);
    ureldatefmt_close(f);
    // A text too long for the buffer also counts as a failure here and falls back to the absolute
    // date.
    if (U_FAILURE(status))
        return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
    // The length comes from ICU, so the text needs no terminating zero in the buffer.
    return QString(reinterpret_cast<const QChar *>(buffer), n);
}

// A missing body and an empty one both give an empty string, which reload() takes as a card
// without a preview label.
QString threadCardPreview(const EmailMessage &m)
{
    if (!m.textBody || m.textBody->isEmpty())
        return {};
    return text::graphemePrefix(*m.textBody, 200);
}

// Sorting comes before deduplication, so the oldest copy of a message is the one kept. Ids are
// compared trimmed and in lower case: "A@x" at 10:00 and "a@x " at 10:05 leave only the 10:00
// message. Messages without an id are never merged.
QList<EmailMessage> threadCards(QList<EmailMessage> messages)
{
    // Stable, so messages with equal dates keep the order they were passed in.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const EmailMessage &a, const EmailMessage &b) { return a.date < b.date; });
    QList<EmailMessage> cards;
    QSet<QString> seen;
    for (const EmailMessage &m : messages) {
        if (m.messageId && !m.messageId->isEmpty()) {
            const QString key = m.messageId->trimmed().toLower();
            if (seen.contains(key))
                continue;
            seen.insert(key);
        }
        cards.append(m);
    }
    return cards;
}

EmailThreadListModel::EmailThreadListModel(EmailViewModel &viewModel, QObject *parent)
    : QAbstractListModel(parent), m_viewModel(viewModel)
{
    connect(&viewModel, &EmailViewModel::threadsChanged, this, &EmailThreadListModel::reload);
    m_threads = viewModel.threads();
}

// The copy changes only between the begin and end calls, so views drop their old indexes and never
// read rows of a half-replaced list.
void EmailThreadListModel::reload()
{
    beginResetModel();
    m_threads = m_viewModel.threads();
    endResetModel();
}

int EmailThreadListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent reports none.
    return parent.isValid() ? 0 : int(m_threads.size());
}

QVariant EmailThreadListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_threads.size())
        return {};
    const EmailThread &t = m_threads.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case SubjectRole:
        return threadSubject(t);
    case ParticipantsRole:
        return t.participantEmails.join(QStringLiteral(", "));
    case CountRole:
        return t.messageCount;
    case UnreadRole:
        return t.unreadCount;
    case DateRole:
        return t.lastMessageDate;
    case IdRole:
        return t.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmailThreadListModel::roleNames() const
{
    return {{SubjectRole, "subject"},    {ParticipantsRole, "participants"}, {CountRole, "messageCount"},
            {UnreadRole, "unreadCount"}, {DateRole, "lastMessageDate"},      {IdRole, "id"}};
}

// Must agree with the geometry in paint(): three lines, 8 for the two gaps of 4, 8 for the margins
// of 4 above and below, and 8 spare. A font height of 16 gives 72. It depends on the font alone,
// which is what lets the view use uniform item sizes.
QSize ThreadRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QFontMetrics fm(option.font);
    return {200, 8 + 3 * fm.height() + 8 + 8};
}

void ThreadRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The display role fills in the subject; without clearing it the style would draw it beneath
    // the lines painted below.
    opt.text.clear();
    opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, p, opt.widget);
    p->save();
    const QRect r = option.rect.adjusted(8, 4, -8, -4);
    const QFontMetrics fm(option.font);
    const QColor primary =
        option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = option.palette.color(QPalette::PlaceholderText);
    const QString date = relativeShortDate(index.data(EmailThreadListModel::DateRole).toDateTime(), clock::now());
    const int dateWidth = fm.horizontalAdvance(date) + 8;
    QFont bold = option.font;
    bold.setBold(true);
    p->setFont(bold);
    p->setPen(primary);
    // Each line is set on its own baseline: a line in a fallback face (CJK, symbols) is taller than
    // the row font says and would be clipped by a rectangle of the font's height.
    const auto baseline = [&](int line) { return r.top() + line * (fm.height() + 4) + fm.ascent(); };
    // Leaves 20 pixels besides the date's own width, so an elided subject stops short of the date.
    const int textWidth = r.width() - dateWidth - 12;
    p->drawText(QPoint(r.left(), baseline(0)),
                QFontMetrics(bold).elidedText(index.data(EmailThreadListModel::SubjectRole).toString(), Qt::ElideRight,
                                              textWidth));
    p->setFont(option.font);
    p->setPen(secondary);
    p->drawText(QPoint(r.right() - fm.horizontalAdvance(date), baseline(0)), date);
    p->drawText(
        QPoint(r.left(), baseline(1)),
        fm.elidedText(index.data(EmailThreadListModel::ParticipantsRole).toString(), Qt::ElideRight, textWidth));
    const qint64 count = index.data(EmailThreadListModel::CountRole).toLongLong();
    const qint64 unread = index.data(EmailThreadListModel::UnreadRole).toLongLong();
    const QString countText =
        QStringLiteral("✉ ") + text(QStringLiteral("%lld")).replace(QStringLiteral("%lld"), QString::number(count));
    p->drawText(QPoint(r.left(), baseline(2)), countText);
    // Drawn after the message count, whose width is measured in the row font the painter has set
    // by now; a fully read thread shows no marker.
    if (unread >= 1) {
        p->setPen(QColor(0x0A, 0x84, 0xFF));
        p->drawText(QPoint(r.left() + fm.horizontalAdvance(countText) + 8, baseline(2)),
                    QStringLiteral("● ") +
                        text(QStringLiteral("%lld 未读")).replace(QStringLiteral("%lld"), QString::number(unread)));
    }
    p->restore();
}

EmailThreadView::EmailThreadView(EmailViewModel &viewModel, QWidget *parent) : QListView(parent), m_viewModel(viewModel)
{
    m_model = new EmailThreadListModel(viewModel, this);
    // Must come before the connection below, because setting a model gives the view a new
    // selection model.
    setModel(m_model);
    setItemDelegate(new ThreadRowDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // Follows the selection, not the current row: focus coming into the list makes its first row
    // current without anyone choosing it. Clearing the selection leaves the view model's thread.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection &selected) {
        const QModelIndexList rows = selected.indexes();
        if (!rows.isEmpty())
            m_viewModel.selectThread(rows.first().data(EmailThreadListModel::IdRole).toUuid());
    });
}

EmailThreadDetailView::EmailThreadDetailView(const EmailThread &thread, EmailThreadService *threads, QWidget *parent)
    : QWidget(parent), m_thread(thread), m_service(threads ? threads : &EmailThreadService::shared())
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    m_cards = new QVBoxLayout(content);
    m_cards->setSpacing(16);
    // The stretch stays the last item and keeps the cards at the top; reload() counts on it being
    // there.
    m_cards->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

// The constructor loads nothing, so messages() stays empty until the first show or an explicit
// reload().
void EmailThreadDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reload();
}

void EmailThreadDetailView::reload()
{
    m_messages = threadCards(m_service->threadMessages(m_thread));
    // Stops at one item to spare the trailing stretch. Taking an item from the layout leaves its
    // widget alive, so the widget is deleted first, while the item can still name it.
    while (m_cards->count() > 1) {
        QLayoutItem *item = m_cards->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < m_messages.size(); ++i) {
        const EmailMessage &m = m_messages.at(i);
        auto *card = new QWidget;
        card->setAutoFillBackground(true);
        auto *v = new QVBoxLayout(card);
        v->setSpacing(8);
        auto *head = new QHBoxLayout;
        QLabel *from = plainLabel(m.from.displayString(), card);
        QFont f = from->font();
        f.setBold(true);
        from->setFont(f);
        head->addWidget(from);
        head->addWidget(plainLabel(m.from.email, card));
        head->addStretch(1);
        head->addWidget(plainLabel(QLocale().toString(m.date.toLocalTime(), QLocale::ShortFormat), card));
        v->addLayout(head);
        if (!m.subject.isEmpty())
            v->addWidget(plainLabel(m.subject, card));
        const QString preview = threadCardPreview(m);
        if (!preview.isEmpty()) {
            QLabel *body = plainLabel(preview, card);
            body->setObjectName(QStringLiteral("threadCardPreview"));
            body->setWordWrap(true);
            // Caps the wrapped preview at three lines of the label's own font: a line spacing of
            // 17 gives 51 pixels.
            body->setMaximumHeight(3 * body->fontMetrics().lineSpacing());
            v->addWidget(body);
        }
        // Inserting at the message's index keeps the cards in date order and ahead of the stretch.
        m_cards->insertWidget(i, card);
    }
}

} // namespace orvelle::ui
