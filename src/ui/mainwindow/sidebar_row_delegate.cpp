/*
 * Draws the sidebar's rows and handles the delete button inside them. paint picks a routine by row
 * kind; for both folder kinds folderRowParts first measures and places the parts, and the paint
 * routine then draws them where it says. Measuring and drawing share the same font helpers, and
 * sizeHint allows for the same insets, so a change to one side must be made on the other. The
 * button's rectangle comes from one function, used for painting, clicks and tooltips alike. A
 * click there emits a signal and then hands the folder to the view model.
 */
#include "ui/mainwindow/sidebar_row_delegate.h"

#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/sidebar_tree_model.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace orvelle::ui {

namespace {
using Row = SidebarTreeModel;

// Scales the alpha the colour already has instead of replacing it, so calls stack: secondary text
// at 0.6 passed through with 0.5 ends at 0.3 when the palette colour is opaque.
QColor alpha(QColor color, double a)
{
    color.setAlphaF(float(color.alphaF() * a));
    return color;
}

QColor primary(const QStyleOptionViewItem &o)
{
    return o.palette.color(QPalette::Text);
}
QColor secondary(const QStyleOptionViewItem &o)
{
    return alpha(o.palette.color(QPalette::Text), 0.6);
}
QColor tertiary(const QStyleOptionViewItem &o)
{
    return alpha(o.palette.color(QPalette::Text), 0.35);
}

// Pixel sizes are whole numbers in QFont, so the value is rounded to the nearest one.
QFont sizedFont(double pixels, QFont::Weight weight)
{
    QFont f = textStyleFont(TextStyle::body);
    f.setPixelSize(int(pixels + 0.5));
    f.setWeight(weight);
    return f;
}

// Uses the symbol as a mask: its shape is kept, its own colours are replaced, and the result is
// centred in the frame. A symbol that yields no pixmap draws nothing.
void drawSymbol(QPainter *p, const QString &symbol, const QRectF &frame, double size, const QColor &color)
{
    const int side = int(size + 0.5);
    const qreal ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    QPixmap pixmap = symbolIcon(symbol).pixmap(QSize(side, side), ratio);
    if (pixmap.isNull())
        return;
    {
        // SourceIn keeps the pixmap's alpha and takes the colour from the fill. The inner block
        // ends this painter before the pixmap is drawn, as a pixmap should not be read while a
        // painter is still active on it.
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), color);
    }
    // The pixmap is measured in device pixels but placed in logical ones: 28 pixels at a ratio of
    // 2 take up 14 on screen.
    const QSizeF shown = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    p->drawPixmap(QRectF(frame.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), pixmap,
                  QRectF(pixmap.rect()));
}

// Leaves the painter without a pen and with this fill as its brush, so callers set a pen again
// before drawing text.
void drawCapsule(QPainter *p, const QRectF &r, const QColor &fill)
{
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// Draws a capsule badge whose trailing edge is at `right`; answers its width.
double drawBadge(QPainter *p, double right, double centreY, const QString &text, const QFont &font,
                 const QColor &textColor, const QColor &fill, double padX, double padY)
{
    const QFontMetricsF m(font);
    const double w = m.horizontalAdvance(text) + 2 * padX;
    const double h = m.height() + 2 * padY;
    const QRectF r(right - w, centreY - h / 2, w, h);
    drawCapsule(p, r, fill);
    p->setFont(font);
    p->setPen(textColor);
    p->drawText(r, Qt::AlignCenter, text);
    return w;
}

// The pattern itself goes through text(), and %lld matches the 64-bit count.
QString countText(qint64 n)
{
    return format(text(QStringLiteral("%lld"), QStringLiteral("%lld")), n);
}

// Shared by folderRowParts and the paint routines. Were they to differ, a name measured as fitting
// could be cut off when drawn.
QFont folderNameFont(bool selected)
{
    return sizedFont(14, selected ? QFont::DemiBold : QFont::Normal);
}

QFont unreadFont()
{
    QFont f = textStyleFont(TextStyle::caption);
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont virtualBadgeFont()
{
    return sizedFont(9, QFont::DemiBold);
}

QString virtualBadgeText()
{
    return text(QStringLiteral("email.folder.virtual.badge"));
}

// Draws into a rectangle that folderRowParts has already worked out, unlike the overload above,
// which measures the text itself and serves the account header.
void drawBadge(QPainter *p, const QRectF &r, const QString &text, const QFont &font, const QColor &textColor,
               const QColor &fill)
{
    drawCapsule(p, r, fill);
    p->setFont(font);
    p->setPen(textColor);
    p->drawText(r, Qt::AlignCenter, text);
}

// Paints a row's message count right-aligned in its rect.
void paintCount(QPainter *p, const QStyleOptionViewItem &o, const QRectF &r, const QString &t, bool selected)
{
    p->setFont(textStyleFont(TextStyle::caption));
    p->setPen(selected ? secondary(o) : tertiary(o));
    p->drawText(r, Qt::AlignRight | Qt::AlignVCenter, t);
}

void paintRowFrame(QPainter *p, const QRectF &rect, bool selected, bool hovered, const SkinColors &c)
{
    // Insetting by half a pixel puts the centre of the one-pixel border in the middle of a pixel,
    // so the line stays sharp under antialiasing and within the row.
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    p->setPen(selected ? QPen(alpha(c.accent, 0.38), 1.0) : Qt::NoPen);
    // Selection wins over hover, so a selected row looks the same with the pointer on it.
    p->setBrush(selected ? alpha(c.accent, 0.2) : hovered ? c.subtleFill : QColor(Qt::transparent));
    p->drawRoundedRect(r, 7, 7);
    if (selected) {
        const QRectF bar(rect.left() + 3, rect.center().y() - 9, 3, 18);
        drawCapsule(p, bar, c.accent);
    }
}
} // namespace

SidebarRowDelegate::SidebarRowDelegate(EmailViewModel &viewModel, QObject *parent)
    : QStyledItemDelegate(parent), m_viewModel(viewModel)
{}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto kind = Row::RowKind(index.data(Row::RowKindRole).toInt());
    // An option without a laid-out rectangle gets a width of 200 in its place.
    const int width = option.rect.width() > 0 ? option.rect.width() : 200;
    if (kind == Row::RowKind::account) {
        const double lines = QFontMetricsF(sizedFont(13, QFont::DemiBold)).height() + 1 +
            QFontMetricsF(textStyleFont(TextStyle::caption2)).height();
        // The 10 pays for the insets of 5 above and below in paintHeader, and 26 is the height of
        // its icon tile, so a header is at least 36 high.
        return {width, int(std::max(26.0, lines) + 10 + 0.5)};
    }
    // Measured in the selected weight whatever the row's state, so selecting a row does not change
    // its height. The 8 added below matches the insets of 4 in folderRowParts.
    const double line = std::max(20.0, QFontMetricsF(sizedFont(14, QFont::DemiBold)).height());
    return {width, std::max(28, int(line + 8 + 0.5))};
}

QRect SidebarRowDelegate::deleteButtonRect(const QRect &row)
{
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. For a row 200 wide and
    // 28 high at the origin, x is 199 - 8 - 20 + 1 = 172, leaving 8 pixels free at the edge, and y
    // is 13 - 10 + 1 = 4, leaving 4 above and 4 below.
    return QRect(row.right() - 8 - 20 + 1, row.center().y() - 10 + 1, 20, 20);
}

bool SidebarRowDelegate::showsDeleteButton(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    return (option.state & QStyle::State_MouseOver) && index.data(Row::CanDeleteFolderRole).toBool();
}

void SidebarRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Fetched once per row, so its parts share one set of colours and a changed skin takes effect
    // at the next repaint.
    const SkinColors colors = SkinColors::current();
    // The routines below leave their own pen, brush and font behind; save and restore keep these
    // from leaking into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (Row::RowKind(index.data(Row::RowKindRole).toInt())) {
    case Row::RowKind::account:
        paintHeader(painter, option, index, colors);
        break;
    case Row::RowKind::folder:
        paintFolder(painter, option, index, colors);
        break;
    case Row::RowKind::virtualFolder:
        paintVirtualFolder(painter, option, index, colors);
        break;
    }
    painter->restore();
}

void SidebarRowDelegate::paintHeader(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &index,
                                     const SkinColors &c) const
{
    const bool selected = index.data(Row::IsSelectedRole).toBool();
    const bool locked = index.data(Row::IsLockedRole).toBool();
    const bool isDefault = index.data(Row::IsDefaultRole).toBool();
    const QRectF row = QRectF(o.rect).adjusted(4, 5, -4, -5);
    const QRectF tile(row.left(), row.center().y() - 13, 26, 26);
    p->setPen(Qt::NoPen);
    // The secondary colour already carries 0.6, so 0.1 / 0.6 brings the tile to 0.1 of the text
    // colour.
    p->setBrush(selected ? alpha(c.accent, 0.18) : alpha(secondary(o), 0.1 / 0.6));
    p->drawRoundedRect(tile, 6, 6);
    drawSymbol(p, index.data(Row::SymbolRole).toString(), tile, 13, selected ? c.accent : secondary(o));

    const double x = tile.right() + 10;
    const QFont nameFont = sizedFont(13, selected ? QFont::DemiBold : QFont::Medium);
    const QFont subtitleFont = textStyleFont(TextStyle::caption2);
    const QFontMetricsF nm(nameFont);
    const QFontMetricsF sm(subtitleFont);
    // Name and subtitle form one block with a gap of 1, centred on the row as a whole.
    const double total = nm.height() + 1 + sm.height();
    const double top = row.center().y() - total / 2;
    double available = row.right() - x;

    double badgeWidth = 0;
    const QString badge = text(QStringLiteral("email.account.default.badge"));
    const QFont badgeFont = sizedFont(9, QFont::DemiBold);
    // A locked account shows no default badge, even when it is the default.
    bool showsBadge = isDefault && !locked;
    const QString fullName = index.data(Qt::DisplayRole).toString();
    // Covers the text, the padding of 4 on both sides and the gap of 5 before the capsule.
    if (showsBadge)
        badgeWidth = QFontMetricsF(badgeFont).horizontalAdvance(badge) + 8 + 5;
    // The badge gives way to a name that would not fit beside it.
    if (showsBadge && nm.horizontalAdvance(fullName) > available - badgeWidth) {
        showsBadge = false;
        badgeWidth = 0;
    }
    const QString name = nm.elidedText(fullName, Qt::ElideRight, std::max(0.0, available - badgeWidth));
    p->setFont(nameFont);
    p->setPen(primary(o));
    const QRectF nameRect(x, top, nm.horizontalAdvance(name) + 1, nm.height());
    p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    if (showsBadge) {
        // badgeWidth includes the gap, so it is added once and taken off once. With a text 30 wide
        // badgeWidth is 43; a name ending at 100 puts the right edge at 143, and the capsule, 38
        // wide, starts at 105.
        const double right = nameRect.right() + 5 + badgeWidth - 5;
        drawBadge(p, right, nameRect.center().y(), badge, badgeFont, c.accent, alpha(c.accent, 0.12), 4, 1);
    }
    // The subtitle has its line to itself, so the badge takes nothing from its width.
    const QString subtitle =
        sm.elidedText(index.data(Row::SubtitleRole).toString(), Qt::ElideRight, std::max(0.0, available));
    p->setFont(subtitleFont);
    p->setPen(secondary(o));
    p->drawText(QRectF(x, top + nm.height() + 1, available, sm.height()),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, subtitle);
}

SidebarRowDelegate::FolderRowParts SidebarRowDelegate::folderRowParts(const QStyleOptionViewItem &o,
                                                                     const QModelIndex &index)
{
    FolderRowParts parts;
    const bool selected = index.data(Row::IsSelectedRole).toBool();
    const bool isVirtual = Row::RowKind(index.data(Row::RowKindRole).toInt()) == Row::RowKind::virtualFolder;
    const QRectF line = QRectF(o.rect).adjusted(8, 4, -8, -4);
    parts.icon = QRectF(line.left(), line.center().y() - 10, 20, 20);
    const double x = parts.icon.right() + 12;

    // Trailing group, laid out from the trailing edge: delete button, unread badge, total count.
    double right = line.right();
    // The button pushes the unread badge and the count to the left, so a row can lose its count or
    // elide its name while the pointer is over it.
    if (!isVirtual && showsDeleteButton(o, index))
        right = deleteButtonRect(o.rect).left() - 6;
    // Virtual folders never show an unread badge.
    const qint64 unread = isVirtual ? 0 : index.data(Row::UnreadCountRole).toLongLong();
    if (unread >= 1) {
        const QFontMetricsF m(unreadFont());
        parts.showsUnread = true;
        parts.unreadText = countText(unread);
        const double w = m.horizontalAdvance(parts.unreadText) + 2 * 6;
        const double h = m.height() + 2 * 2;
        parts.unread = QRectF(right - w, line.center().y() - h / 2, w, h);
        // From here on, right is the edge that the count must end at, 6 clear of the badge.
        right -= w + 6;
    }
    const qint64 total = index.data(Row::TotalCountRole).toLongLong();
    double countWidth = 0;
    if (total >= 1) {
        parts.countText = countText(total);
        countWidth = QFontMetricsF(textStyleFont(TextStyle::caption)).horizontalAdvance(parts.countText);
    }
    // Folder rows keep 12 points between the name and what follows; virtual rows 12 between each.
    const double countRoom = total >= 1 ? countWidth + (isVirtual ? 12 : 6) : 0;
    // In a folder row with a count, this 6 and the 6 inside countRoom make up the 12. Without a
    // count only this one stays, added to the 6 already left beside an unread badge or delete
    // button.
    const double nameGap = isVirtual ? 0 : 6;

    const QFontMetricsF nm(folderNameFont(selected));
    const QString name = index.data(Qt::DisplayRole).toString();
    const double nameWidth = nm.horizontalAdvance(name);
    double badgeWidth = 0;
    if (isVirtual)
        badgeWidth = QFontMetricsF(virtualBadgeFont()).horizontalAdvance(virtualBadgeText()) + 10;
    const double badgeRoom = isVirtual ? badgeWidth + 12 : 0;

    const auto fits = [&](double room) { return nameWidth <= room; };
    parts.showsCount = total >= 1;
    parts.showsBadge = isVirtual;
    // Take a virtual row 200 wide at the origin: the name starts at 40 and right is 192. With a
    // count 20 wide and a badge 30 wide the room is 192 - 32 - 40 - 42 = 78. A name of 100 drops
    // the badge and fits in 120; one of 130 drops the count too and fits in 152; one of 200 loses
    // both and is elided to 152.
    double room = right - countRoom - nameGap - x - badgeRoom;
    if (!fits(room) && parts.showsBadge) {
        parts.showsBadge = false;
        room += badgeRoom;
    }
    if (!fits(room) && parts.showsCount) {
        parts.showsCount = false;
        room += countRoom;
    }
    // A very narrow row can leave less than nothing, which must not reach elidedText or the
    // rectangle.
    room = std::max(0.0, room);
    parts.shownName = nm.elidedText(name, Qt::ElideRight, room);
    const double shownWidth = nm.horizontalAdvance(parts.shownName);
    // One pixel of slack against rounding, but never past the room.
    parts.name = QRectF(x, line.top(), std::min(room, shownWidth + 1), line.height());
    if (parts.showsCount)
        parts.count = QRectF(right - countWidth - 1, line.top(), countWidth + 1, line.height());
    if (parts.showsBadge) {
        const QFontMetricsF bm(virtualBadgeFont());
        const double h = bm.height() + 2 * 2;
        // The badge follows the name instead of sitting at the trailing edge. It is still shown
        // only when the full name fits, so shownWidth is then the whole name's width.
        parts.badge = QRectF(x + shownWidth + 12, line.center().y() - h / 2, badgeWidth, h);
    }
    return parts;
}

void SidebarRowDelegate::paintFolder(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &index,
                                     const SkinColors &c) const
{
    const bool selected = index.data(Row::IsSelectedRole).toBool();
    const bool hovered = o.state & QStyle::State_MouseOver;
    const bool empty = index.data(Row::IsEmptyRole).toBool();
    paintRowFrame(p, o.rect, selected, hovered, c);
    // Uses the same option as the painting, so the hover state that makes room for the button is
    // the one that draws it.
    const FolderRowParts parts = folderRowParts(o, index);

    // Emptiness comes before selection: an empty folder keeps a faint icon even when selected.
    const QColor iconColor = empty ? alpha(secondary(o), 0.5) : selected ? c.accent : secondary(o);
    drawSymbol(p, index.data(Row::SymbolRole).toString(), parts.icon, 14, iconColor);

    if (showsDeleteButton(o, index)) {
        const QRect button = deleteButtonRect(o.rect);
        drawSymbol(p, QStringLiteral("trash"), QRectF(button), textStyleFont(TextStyle::caption).pixelSize(),
                   QColor(255, 59, 48));
    }
    if (parts.showsUnread)
        drawBadge(p, parts.unread, parts.unreadText, unreadFont(), Qt::white, c.accent);
    if (parts.showsCount)
        paintCount(p, o, parts.count, parts.countText, selected);

    p->setFont(folderNameFont(selected));
    p->setPen(empty ? tertiary(o) : primary(o));
    p->drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.shownName);
}

void SidebarRowDelegate::paintVirtualFolder(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &index,
                                            const SkinColors &c) const
{
    const bool selected = index.data(Row::IsSelectedRole).toBool();
    const bool hovered = o.state & QStyle::State_MouseOver;
    paintRowFrame(p, o.rect, selected, hovered, c);
    const FolderRowParts parts = folderRowParts(o, index);
    const auto kind = EmailVirtualFolderKind(index.data(Row::VirtualFolderKindRole).toInt());
    paintVirtualFolderIcon(p, parts.icon, kind, selected, c);

    if (parts.showsCount)
        paintCount(p, o, parts.count, parts.countText, selected);
    p->setFont(folderNameFont(selected));
    p->setPen(primary(o));
    p->drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.shownName);
    if (parts.showsBadge) {
        const QColor badgeColor = selected ? c.accent : c.secondaryAccent;
        drawBadge(p, parts.badge, virtualBadgeText(), virtualBadgeFont(), badgeColor, alpha(badgeColor, 0.12));
    }
}

void SidebarRowDelegate::paintVirtualFolderIcon(QPainter *p, const QRectF &frame, EmailVirtualFolderKind kind,
                                                bool isSelected, const SkinColors &colors)
{
    const QColor c = isSelected ? colors.accent : colors.secondaryAccent;
    // This function is public and may be called with any painter, so it restores the state itself.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(alpha(c, isSelected ? 0.46 : 0.24), 1.0));
    p->setBrush(alpha(c, isSelected ? 0.2 : 0.12));
    p->drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    drawSymbol(p, iconName(kind), frame, 11, c);
    // The dot overhangs the frame by 2 at the top right: for a frame of 20 × 20 at the origin it
    // spans 14 to 22 across and -2 to 6 down. Its panel-coloured disc separates the small centre
    // point from the icon behind.
    const QRectF dot(frame.right() - 8 + 2, frame.top() - 2, 8, 8);
    p->setPen(QPen(alpha(c, 0.4), 1.0));
    p->setBrush(colors.panelFill);
    p->drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    p->setPen(Qt::NoPen);
    p->setBrush(c);
    p->drawEllipse(dot.center(), 1.5, 1.5);
    p->restore();
}

bool SidebarRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    // The type check comes first because the cast below is valid only for mouse events.
    if ((press || release) && showsDeleteButton(option, index)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && deleteButtonRect(option.rect).contains(mouse->position().toPoint())) {
            // Presses and double-clicks on the button are consumed without effect; the deletion
            // waits for the release.
            if (release) {
                // folderAt belongs to the concrete model. With any other model, such as a proxy,
                // the cast gives null and nothing is deleted, though the event is still consumed.
                const auto *tree = qobject_cast<const SidebarTreeModel *>(model);
                if (const auto folder = tree ? tree->folderAt(index) : std::nullopt) {
                    // Directly connected slots run before the deletion begins. The optional holds
                    // its own folder value, which therefore outlasts changes to the model's rows.
                    Q_EMIT deleteFolderRequested(folder->id);
                    m_viewModel.deleteFolder(*folder);
                }
            }
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool SidebarRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    // Looks at the role and the position, not at the hover state, so it does not go through
    // showsDeleteButton.
    if (event->type() == QEvent::ToolTip && index.data(Row::CanDeleteFolderRole).toBool() &&
        deleteButtonRect(option.rect).contains(event->pos())) {
        // The same string is both the lookup key and the fallback.
        const QString tip = QStringLiteral("删除空文件夹");
        QToolTip::showText(event->globalPos(), text(tip, tip), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace orvelle::ui
