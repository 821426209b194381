/*
 * Derives the rows of one inbox segment and paints them. The model refills its list inside a full
 * reset when the store's items, the lock state or the segment change, while the lock and the
 * subject are looked up on each read of data(). The delegate gets its content through the model's
 * roles, and its painting, measuring and hit-testing share the same insets, so a change to the
 * layout has to be made in all of them together.
 */
#include "ui/followup/action_inbox_model.h"

#include "followup/action_item_dates.h"
#include "followup/email_action_store.h"
#include "platform/clock.h"
#include "receive/private_account_gate.h"
#include "store/email_store.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/followup/inbox_panel_parts.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace orvelle::ui {

namespace {
constexpr int kInsetV = 4;
constexpr int kInsetH = 8;
constexpr int kCircle = 20;
constexpr int kSpacing = 10;
} // namespace

ActionInboxModel::ActionInboxModel(EmailActionStore &store, EmailStore &mail, PrivateAccountGate &gate, QObject *parent)
    : QAbstractListModel(parent), m_store(store), m_mail(mail), m_gate(gate)
{
    connect(&m_store, &EmailActionStore::itemsChanged, this, &ActionInboxModel::reload);
    // A lock change leaves the store's list alone but swaps titles for placeholders and removes
    // subject lines, so the views have to read text and row heights again.
    connect(&m_gate, &PrivateAccountGate::lockStateChanged, this, &ActionInboxModel::reload);
    reload();
}

void ActionInboxModel::setSegment(ActionInboxSegment segment)
{
    m_segment = segment;
    reload();
}

void ActionInboxModel::reload()
{
    // The list is replaced as a whole, so indexes taken earlier are invalid afterwards. The reset
    // signal also tells the views to measure and draw the rows anew.
    beginResetModel();
    m_rows = actionInboxItems(m_store, m_segment, clock::now());
    endResetModel();
}

int ActionInboxModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

std::optional<EmailActionItem> ActionInboxModel::itemAt(int row) const
{
    // An invalid index has row -1 and ends up here too, which is how data() comes to answer it
    // with an empty value.
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return m_rows[row];
}

QVariant ActionInboxModel::data(const QModelIndex &index, int role) const
{
    const auto item = itemAt(index.row());
    if (!item)
        return {};
    // Looked up only by the roles that need it. itemRole hands out the full item even for a locked
    // row, so text meant for display has to come from DisplayRole.
    const auto locked = [&] { return isRowAccountLocked(m_mail, m_gate, item->accountId); };
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return locked() ? lockedRowText() : item->title;
    case itemRole:
        return QVariant::fromValue(*item);
    case subjectRole: {
        // An invalid value means there is no subject line, and both sizeHint() and paint() test
        // for that. A message that isn't found gives the same result, while an empty subject is
        // still valid and keeps its line.
        if (locked())
            return {};
        const auto message = m_mail.message(item->messageId);
        return message ? QVariant(message->subject) : QVariant();
    }
    case lockedRole:
        return locked();
    default:
        return {};
    }
}

// Used by paint() to draw the circle and by editorEvent() to hit-test it, so the two can't drift
// apart. For a row at 0,0 it covers x 8 to 27 and y 4 to 23.
QRect ActionInboxDelegate::circleRect(const QRect &row)
{
    return QRect(row.left() + kInsetH, row.top() + kInsetV, kCircle, kCircle);
}

QSize ActionInboxDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int title = inboxLineHeight(textStyleFont(TextStyle::subheadline));
    const int caption = inboxLineHeight(textStyleFont(TextStyle::caption));
    const int caption2 = inboxLineHeight(textStyleFont(TextStyle::caption2));
    // Has to add up to the steps paint() takes downwards. With line heights of 18 for the title
    // and 13 for the badges this is 8 + 18 + 4 + 13 + 4 = 47, and a subject line of 14 makes it
    // 65. The badge line is reserved even when the item has no badge.
    int height = kInsetV * 2 + title + 4 + caption2 + 4;
    if (index.data(ActionInboxModel::subjectRole).isValid())
        height += caption + 4;
    // No width of its own: the list gives each row the viewport's width (the option's rect is the
    // whole list, scroll bar included).
    return QSize(0, std::max(height, kCircle + 2 * kInsetV));
}

void ActionInboxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const EmailActionItem item = index.data(ActionInboxModel::itemRole).value<EmailActionItem>();
    const bool locked = index.data(ActionInboxModel::lockedRole).toBool();
    const QPalette &palette = option.palette;
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    const QColor green(52, 168, 83), red(220, 53, 69), blue(0, 122, 255);
    const QDateTime now = clock::now();
    const bool done = item.state == EmailActionItemState::done;

    painter->save();
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, palette.color(QPalette::AlternateBase));

    const QString symbol = done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
    const QIcon icon = symbolIcon(symbol);
    icon.paint(painter, circleRect(option.rect));

    int x = option.rect.left() + kInsetH + kCircle + kSpacing;
    // Keeps text clear of the chevron. In a row 300 wide starting at 0, text runs from x 38 to 265
    // and the chevron starts at 279.
    const int right = option.rect.right() - kInsetH - 16 - kSpacing;
    int y = option.rect.top() + kInsetV;

    QFont titleFont = textStyleFont(TextStyle::subheadline);
    // The locked placeholder isn't the item's title, so it is not struck through.
    titleFont.setStrikeOut(done && !locked);
    painter->setFont(titleFont);
    painter->setPen(done ? secondary : palette.color(QPalette::Text));
    const QFontMetrics tm(titleFont);
    const QString title = index.data(Qt::DisplayRole).toString();
    // Lines as tall as their text (Chinese text included), so no character loses its feet.
    const int titleHeight = inboxLineHeight(titleFont);
    painter->drawText(QRect(x, y, right - x, titleHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      tm.elidedText(title, Qt::ElideRight, right - x));
    y += titleHeight + 4;

    const QVariant subject = index.data(ActionInboxModel::subjectRole);
    if (subject.isValid()) {
        const QFont font = textStyleFont(TextStyle::caption);
        const QFontMetrics fm(font);
        const int height = inboxLineHeight(font);
        painter->setFont(font);
        painter->setPen(secondary);
        painter->drawText(QRect(x, y, right - x, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          fm.elidedText(subject.toString(), Qt::ElideRight, right - x));
        y += height + 4;
    }

    const QFont badgeFont = textStyleFont(TextStyle::caption2);
    const QFontMetrics bm(badgeFont);
    const int badgeHeight = inboxLineHeight(badgeFont);
    painter->setFont(badgeFont);
    // Moves x along as it draws, so badges follow each other in call order and an absent one
    // leaves no gap. With a font height of 12 and a text 40 wide, the next badge starts 12 + 3 +
    // 40 + 8 = 63 further right.
    const auto badge = [&](const QString &symbolName, const QString &text, const QColor &color) {
        symbolIcon(symbolName).paint(painter, QRect(x, y + (badgeHeight - bm.height()) / 2, bm.height(), bm.height()));
        x += bm.height() + 3;
        painter->setPen(color);
        const int w = textAdvance(badgeFont, text);
        painter->drawText(QRect(x, y, w, badgeHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += w + 8;
    };
    if (item.dueAt)
        badge(QStringLiteral("calendar"), inboxShortDateText(*item.dueAt, now), isOverdue(item, now) ? red : secondary);
    if (item.state == EmailActionItemState::snoozed && item.snoozedUntil)
        badge(QStringLiteral("moon.zzz"), inboxShortDateText(*item.snoozedUntil, now), secondary);
    if (item.source == EmailActionItemSource::ai) {
        const QString ai = text(QStringLiteral("action.source.ai"), QStringLiteral("AI"));
        // Five pixels of padding on each side, and a radius of half the height for round ends.
        // This badge doesn't advance x, so one drawn after it would overlap.
        const QRect capsule(x, y - 1, bm.horizontalAdvance(ai) + 10, bm.height() + 2);
        QColor wash = blue;
        wash.setAlphaF(0.1);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(wash);
        painter->drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
        painter->setPen(chipText(blue, wash, palette));
        painter->drawText(capsule, Qt::AlignCenter, ai);
    }
    Q_UNUSED(green);

    symbolIcon(QStringLiteral("chevron.right"))
        .paint(painter, QRect(option.rect.right() - kInsetH - 12, option.rect.center().y() - 6, 12, 12));
    painter->restore();
}

bool ActionInboxDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint())) {
            // The item is copied out before a signal goes out, because a slot that changes the
            // store can reset the model and invalidate the index.
            const EmailActionItem item = index.data(ActionInboxModel::itemRole).value<EmailActionItem>();
            if (circleRect(option.rect).contains(mouse->position().toPoint()))
                Q_EMIT doneToggled(item);
            else
                Q_EMIT rowActivated(item);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace orvelle::ui
