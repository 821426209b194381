/*
 * Serves one segment's messages to a list view and draws each as an icon, three text lines and a
 * menu button. setRows replaces the messages together with their segment and waiting days, and
 * data() derives each role from those on request, asking the gate and the clock anew. The delegate
 * reads its strings back through the roles, so the subject and sender it draws follow the lock
 * state at paint time. sizeHint and paint use the same fonts and gaps and have to change together.
 */
#include "ui/followup/follow_up_inbox_model.h"

#include "platform/clock.h"
#include "receive/private_account_gate.h"
#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/followup/inbox_panel_parts.h"

#include <QAbstractItemView>
#include <QPainter>

namespace orvelle::ui {

namespace {
// The base delegate places the menu button and the colour wash with these same values, so the icon
// and text here line up with both.
constexpr int kInsetV = InboxRowDelegate::insetV;
constexpr int kInsetH = InboxRowDelegate::insetH;
constexpr int kIcon = InboxRowDelegate::iconSize;
constexpr int kSpacing = InboxRowDelegate::spacing;

QString displayString(const EmailContact &contact)
{
    // A contact named Billing reads as Billing followed by the address in angle brackets; an
    // absent or empty name leaves the bare address, without brackets.
    if (contact.name && !contact.name->isEmpty())
        return *contact.name + QStringLiteral(" <") + contact.email + QLatin1Char('>');
    return contact.email;
}
} // namespace

QColor followUpSegmentColor(FollowUpInboxSegment segment)
{
    // Without a default case, a compiler that checks enum switches can point out a segment that
    // has no colour yet.
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        return QColor(0, 122, 255);
    case FollowUpInboxSegment::waitingOn:
        return QColor(255, 149, 0);
    case FollowUpInboxSegment::snoozed:
        return QColor(175, 82, 222);
    }
    // A value outside the enumerators ends here with an invalid QColor.
    return {};
}

FollowUpInboxModel::FollowUpInboxModel(EmailStore &store, PrivateAccountGate &gate, QObject *parent)
    : QAbstractListModel(parent), m_store(store), m_gate(gate)
{
    // The lambda counts the rows when the lock state changes, not now, so it covers whatever
    // setRows stored last.
    repaintRowsOnLockChange(this, m_gate, [this] { return int(m_rows.size()); });
}

void FollowUpInboxModel::setRows(QList<EmailMessage> messages, FollowUpInboxSegment segment, qint64 waitingDays)
{
    // Segment and waiting days change inside the reset as well, so a view that reads again
    // afterwards cannot combine new rows with the old segment's status text.
    beginResetModel();
    m_rows = std::move(messages);
    m_segment = segment;
    m_waitingDays = waitingDays;
    endResetModel();
}

std::optional<EmailMessage> FollowUpInboxModel::messageAt(int row) const
{
    return rowAt(m_rows, row);
}

int FollowUpInboxModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

bool FollowUpInboxModel::isLocked(const EmailMessage &message) const
{
    return isRowAccountLocked(m_store, m_gate, message.accountId);
}

QVariant FollowUpInboxModel::data(const QModelIndex &index, int role) const
{
    const auto message = messageAt(index.row());
    if (!message)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The accessible text shares this branch, so a screen reader gets the placeholder too and
        // not the subject.
        if (isLocked(*message))
            return lockedRowText();
        return message->subject.isEmpty() ? text(QStringLiteral("email.no.subject")) : message->subject;
    case senderRole:
        return isLocked(*message) ? QString() : displayString(message->from);
    case statusRole:
        // The time is taken on each call, so the status can move on between two paints without a
        // new setRows.
        return followUpStatusText(*message, m_segment, m_waitingDays, clock::now());
    case overdueRole:
        return isFollowUpRowOverdue(*message, m_segment, m_waitingDays, clock::now());
    case lockedRole:
        return isLocked(*message);
    case messageRole:
        return QVariant::fromValue(message->id);
    default:
        return {};
    }
}

QSize FollowUpInboxDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    QFont subjectFont = textStyleFont(TextStyle::subheadline);
    subjectFont.setWeight(QFont::Medium);
    // Mirrors the walk in paint: 2 above the first line, 4 after each line, 2 spare. With line
    // heights of 18, 15 and 14 this gives 47 + 16 = 63, plus the inset twice.
    const int height = kInsetV * 2 + 4 + inboxLineHeight(subjectFont) + 4 +
        inboxLineHeight(textStyleFont(TextStyle::caption)) + 4 + inboxLineHeight(textStyleFont(TextStyle::caption2)) +
        4;
    // No width of its own: the list gives each row the viewport's width. The option's rect is the
    // whole list, scroll bar included, and asking for it made the rows wider than the viewport.
    return QSize(0, height);
}

void FollowUpInboxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const FollowUpInboxModel *>(index.model());
    // The cast gives null when the index belongs to another model, such as a proxy; the row then
    // gets the reply-later symbol and colour.
    const FollowUpInboxSegment segment = model ? model->segment() : FollowUpInboxSegment::replyLater;
    const QPalette &palette = option.palette;
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    // The wash and the text lines change pen, brush, font and antialiasing; the restore at the end
    // keeps that from leaking into the next row.
    painter->save();
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, palette.color(QPalette::AlternateBase));

    const int top = option.rect.top() + kInsetV + 2;
    const QFont titleFont = textStyleFont(TextStyle::title3);
    const QIcon icon = symbolIcon(followUpSegmentSymbol(segment));
    icon.paint(painter, QRect(option.rect.left() + kInsetH, top, kIcon, kIcon));
    // A wash of the segment's colour under the symbol, so the three segments read apart.
    paintSymbolWash(painter, option.rect, top, followUpSegmentColor(segment));
    Q_UNUSED(titleFont);

    const int x = option.rect.left() + kInsetH + kIcon + kSpacing;
    // Text stops one spacing short of the button, so a long subject is elided before it can run
    // under it.
    const int right = menuRect(option.rect).left() - kSpacing;
    InboxRowLines lines(painter, x, right, top);
    QFont subjectFont = textStyleFont(TextStyle::subheadline);
    subjectFont.setWeight(QFont::Medium);
    lines.add(index.data(Qt::DisplayRole).toString(), subjectFont, palette.color(QPalette::Text));
    // An empty sender, as a locked row has, still takes up its line, so the status line stays at
    // the same height in every row.
    lines.add(index.data(FollowUpInboxModel::senderRole).toString(), textStyleFont(TextStyle::caption), secondary);
    const bool overdue = index.data(FollowUpInboxModel::overdueRole).toBool();
    lines.add(index.data(FollowUpInboxModel::statusRole).toString(), textStyleFont(TextStyle::caption2),
              overdue ? QColor(220, 53, 69) : secondary);

    symbolIcon(QStringLiteral("ellipsis.circle")).paint(painter, menuRect(option.rect));
    painter->restore();
}

} // namespace orvelle::ui
