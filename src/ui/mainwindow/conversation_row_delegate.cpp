/*
 * Draws a conversation row as three lines of text and answers its height. Painting starts from the
 * model index: groupOf() finds the conversation behind it, rowState() turns that into ready
 * strings and flags, and paint() lays these out. Nothing is cached here between calls, so a
 * repaint picks up the current group and selection. sizeHint() and paint() work out the line
 * heights separately from the same fonts and constants and must stay in step, or the lines no
 * longer fit the row.
 */
#include "ui/mainwindow/conversation_row_delegate.h"

#include "ui/common/skin_colors.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/row_painting.h"
#include "viewmodel/email_message_list_model.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/message_date_label.h"

#include <QAbstractProxyModel>
#include <QPainter>
#include <QPainterPath>

namespace orvelle::ui {

namespace {
constexpr int vertical = 6;
constexpr int horizontal = 12;
constexpr int spacing = 10;
constexpr int lineSpacing = 4;
constexpr int dotSize = 8;

QFont styled(TextStyle style, QFont::Weight weight)
{
    QFont f = textStyleFont(style);
    f.setWeight(weight);
    return f;
}

QFont badgeFont()
{
    return styled(TextStyle::caption2, QFont::Medium);
}
} // namespace

ConversationRowDelegate::ConversationRowDelegate(EmailViewModel &viewModel, QObject *parent)
    : QStyledItemDelegate(parent), m_viewModel(viewModel)
{}

// Unwraps the index through stacked proxies until a model that is no proxy remains, so that the
// row number belongs to the source list. An invalid index, a row that a proxy cannot map or
// another kind of model gives nullopt, which callers must check.
std::optional<ConversationGroup> ConversationRowDelegate::groupOf(const QModelIndex &index)
{
    QModelIndex source = index;
    const QAbstractItemModel *model = index.model();
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(model)) {
        source = proxy->mapToSource(source);
        model = proxy->sourceModel();
    }
    if (const auto *list = qobject_cast<const ConversationListModel *>(model); list && source.isValid())
        return list->groupAt(source.row());
    return std::nullopt;
}

// Without a group the default state comes back, with empty strings and the flags off.
ConversationRowDelegate::RowState ConversationRowDelegate::rowState(const QModelIndex &index) const
{
    RowState s;
    const auto group = groupOf(index);
    if (!group)
        return s;
    // One matching message anywhere in the thread marks the whole row. The highlight thus follows
    // the view model's message, and paint() does not look at the view's own selection state.
    if (const auto selected = m_viewModel.selectedMessageId()) {
        for (const EmailMessage &m : group->messages)
            if (m.id == *selected) {
                s.isSelected = true;
                break;
            }
    }
    s.hasUnread = group->unreadCount >= 1;
    s.participants = conversationParticipantsText(group->participants);
    s.date = conversationDateText(group->latestDate());
    s.subject = group->subject.isEmpty() ? text(QStringLiteral("email.no.subject")) : group->subject;
    if (group->messageCount() >= 2)
        s.countBadge = format(text(QStringLiteral("%lld")), qint64(group->messageCount()));
    s.preview = group->preview();
    s.showsAttachment = group->hasAttachments;
    s.showsStar = group->hasStarred;
    return s;
}

// Measures with the heaviest weights and reserves the badge's height even for rows without one, so
// the height depends on neither argument and does not jump when a message is read or a badge
// appears. Paddings and gaps add 2 * 6 + 2 * 4 = 20 to the three line heights.
QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    const int line1 = QFontMetrics(styled(TextStyle::subheadline, QFont::Bold)).height();
    const int line2 = qMax(QFontMetrics(styled(TextStyle::subheadline, QFont::DemiBold)).height(),
                           QFontMetrics(badgeFont()).height() + 4);
    const int line3 = QFontMetrics(textStyleFont(TextStyle::caption)).height();
    return QSize(1, vertical * 2 + line1 + line2 + line3 + 2 * lineSpacing);
}

void ConversationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    // The fallback returns before save(), so the one restore() at the end stays balanced.
    if (!groupOf(index))
        return QStyledItemDelegate::paint(painter, option, index);
    const RowState s = rowState(index);
    const SkinColors colors = SkinColors::current();
    const QPalette &palette = option.palette;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRect r = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipRect(r);
    if (s.isSelected)
        painter->fillRect(r, colors.accentWash);
    if (s.hasUnread) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colors.accent);
        painter->drawEllipse(QRect(r.left() + horizontal, r.top() + vertical + 6, dotSize, dotSize));
    }
    // The dot's space is kept on read rows too, so the text of all rows lines up. QRect::right()
    // is one less than the true edge, hence the + 1: a row 300 wide starting at 0 gives left 30,
    // right 288 and width 258.
    const int left = r.left() + horizontal + dotSize + spacing;
    const int right = r.right() + 1 - horizontal;
    const int width = qMax(1, right - left);

    // Names and date.
    const QFont namesFont = styled(TextStyle::subheadline, s.hasUnread ? QFont::Bold : QFont::Normal);
    const QFont dateFont = textStyleFont(TextStyle::caption);
    const int line1 = QFontMetrics(styled(TextStyle::subheadline, QFont::Bold)).height();
    int y = r.top() + vertical;
    // The date keeps its full measured width and the names are elided into the rest: beside a date
    // 40 wide they get 258 - 40 - 6 = 212.
    const int dateWidth = QFontMetrics(dateFont).horizontalAdvance(s.date);
    painter->setPen(textColor(palette, TextStrength::primary));
    drawElidedText(*painter, QRect(left, y, qMax(0, width - dateWidth - 6), line1), s.participants, namesFont, 1);
    painter->setPen(textColor(palette, TextStrength::secondary));
    painter->setFont(dateFont);
    painter->drawText(QRect(right - dateWidth, y, dateWidth, line1), Qt::AlignVCenter | Qt::AlignRight, s.date);
    y += line1 + lineSpacing;

    // Subject and count badge.
    const QFont subjectFont = styled(TextStyle::subheadline, s.hasUnread ? QFont::DemiBold : QFont::Normal);
    const QFont bf = badgeFont();
    const int line2 =
        qMax(QFontMetrics(styled(TextStyle::subheadline, QFont::DemiBold)).height(), QFontMetrics(bf).height() + 4);
    // Stays 0 without a badge, which also drops the gap of 6 from the subject's width. A count 8
    // wide makes a badge of 20 and leaves the subject 258 - 20 - 6 = 232.
    int badgeWidth = 0;
    if (!s.countBadge.isEmpty()) {
        badgeWidth = QFontMetrics(bf).horizontalAdvance(s.countBadge) + 12;
        const int bh = QFontMetrics(bf).height() + 4;
        const QRect badge(right - badgeWidth, y + (line2 - bh) / 2, badgeWidth, bh);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(badge), bh / 2.0, bh / 2.0);
        painter->fillPath(capsule, colors.accentWash);
        painter->setPen(colors.accent);
        painter->setFont(bf);
        painter->drawText(badge, Qt::AlignCenter, s.countBadge);
    }
    painter->setPen(textColor(palette, s.hasUnread ? TextStrength::primary : TextStrength::secondary));
    const int subjectTop = y + (line2 - QFontMetrics(subjectFont).height()) / 2;
    drawElidedText(*painter, QRect(left, subjectTop, qMax(0, width - badgeWidth - (badgeWidth ? 6 : 0)), line2),
                   s.subject, subjectFont, 1);
    y += line2 + lineSpacing;

    // Preview and marks.
    const QFont previewFont = textStyleFont(TextStyle::caption);
    const int line3 = QFontMetrics(previewFont).height();
    // Moves left from the right edge: a drawn mark takes its size plus a gap of 6, and the preview
    // ends where this stops. From 288 with marks of 11, the star sits at 277, the paperclip at
    // 260, and the preview runs from 30 to 254.
    int marks = right;
    const int mark = qMin(line3, 11);
    if (s.showsStar) {
        marks -= mark;
        painter->drawPixmap(QRect(marks, y + (line3 - mark) / 2, mark, mark),
                            tintedSymbol(QStringLiteral("star.fill"), mark, QColor(255, 204, 0), dpr));
        marks -= 6;
    }
    if (s.showsAttachment) {
        marks -= mark;
        painter->drawPixmap(
            QRect(marks, y + (line3 - mark) / 2, mark, mark),
            tintedSymbol(QStringLiteral("paperclip"), mark, textColor(palette, TextStrength::secondary), dpr));
        marks -= 6;
    }
    painter->setPen(textColor(palette, TextStrength::tertiary));
    drawElidedText(*painter, QRect(left, y, qMax(0, marks - left), line3), s.preview, previewFont, 1);
    painter->restore();
}

} // namespace orvelle::ui
