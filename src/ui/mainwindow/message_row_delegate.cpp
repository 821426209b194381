#include "ui/mainwindow/message_row_delegate.h"

#include "model/email_priority.h"
#include "preferences/user_preferences.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/row_painting.h"
#include "viewmodel/email_message_list_model.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/message_date_label.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace orvelle::ui {

namespace {
constexpr int padding = 8;
constexpr int contentSpacing = 12;
constexpr int lineSpacing = 4;
constexpr int avatarSize = 36;
constexpr int circleWidth = 24;
constexpr int circleSymbol = 18;
constexpr int hoverButton = 24;
constexpr int hoverSpacing = 4;
constexpr int chipSpacing = 5;
constexpr int maxTagChips = 3;

const QColor blue(0, 122, 255);
const QColor red(255, 59, 48);
const QColor orange(255, 149, 0);
const QColor green(52, 199, 89);
const QColor yellow(255, 204, 0);

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

QFont chipFont()
{
    QFont f = textStyleFont(TextStyle::caption2);
    f.setPixelSize(10);
    f.setWeight(QFont::Medium);
    return f;
}

QFont styled(TextStyle style, QFont::Weight weight)
{
    QFont f = textStyleFont(style);
    f.setWeight(weight);
    return f;
}

int chipHeight()
{
    return qMax(QFontMetrics(chipFont()).height(), 9) + 4;
}

int chipSymbolSize(MessageRowDelegate::ChipKind kind)
{
    return kind == MessageRowDelegate::ChipKind::tag ? 8 : 9;
}

// Padding, symbol and gap before the text; padding after it.
int chipTextInset(MessageRowDelegate::ChipKind kind)
{
    return 6 + chipSymbolSize(kind) + 3;
}
constexpr int chipTrailingInset = 6;

// The list model under any proxies (the list pane's footer proxy).
const EmailMessageListModel *sourceModel(const QModelIndex &index, QModelIndex &sourceIndex)
{
    sourceIndex = index;
    const QAbstractItemModel *model = index.model();
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(model)) {
        sourceIndex = proxy->mapToSource(sourceIndex);
        model = proxy->sourceModel();
    }
    return qobject_cast<const EmailMessageListModel *>(model);
}

// The row's message where the list model holds it (no copy), else none.
const EmailMessage *messageIn(const QModelIndex &index)
{
    QModelIndex source;
    if (const auto *model = sourceModel(index, source); model && source.isValid())
        return model->messagePointer(source.row());
    return nullptr;
}

std::optional<EmailMessage> messageOf(const QModelIndex &index)
{
    QModelIndex source;
    if (const auto *model = sourceModel(index, source); model && source.isValid())
        return model->messageAt(source.row());
    const QVariant v = index.data(EmailMessageListModel::MessageRole);
    if (v.canConvert<EmailMessage>())
        return v.value<EmailMessage>();
    return std::nullopt;
}
} // namespace

struct MessageRowDelegate::Layout {
    QRect bar;
    QRect background;
    QRect circle;
    QRect avatar;
    QRect text;
    int senderTop = 0;
    int subjectTop = 0;
    int subjectLines = 1;
    int summaryTop = 0;
    int summaryLines = 0;
    int chipsTop = 0;
    QList<QRect> chips;
    QRect reply;
    QRect forward;
    QRect archive;
};

MessageRowDelegate::MessageRowDelegate(EmailViewModel &viewModel, UserPreferences &preferences, QObject *parent)
    : QStyledItemDelegate(parent), m_viewModel(viewModel), m_preferences(preferences)
{
    readPreferences();
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting setting) {
        if (setting != Setting::featureTagSystemEnabled && setting != Setting::appVisualSkin &&
            setting != Setting::appInterfaceFontScale)
            return;
        readPreferences();
        m_lineCounts.clear();
        m_heights.clear();
        if (m_view) {
            m_view->doItemsLayout();
            m_view->viewport()->update();
        }
    });
}

void MessageRowDelegate::readPreferences()
{
    m_tagsEnabled = m_preferences.get<Setting::featureTagSystemEnabled>();
}

void MessageRowDelegate::setHoverActions(HoverActions actions)
{
    m_actions = actions;
    if (m_view)
        m_view->viewport()->update();
}

void MessageRowDelegate::attach(QAbstractItemView *view)
{
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    m_view = view;
    m_viewport = view ? view->viewport() : nullptr;
    if (!view)
        return;
    view->setMouseTracking(true);
    m_viewport->setMouseTracking(true);
    m_viewport->installEventFilter(this);
}

void MessageRowDelegate::setHovered(const QModelIndex &index)
{
    if (QModelIndex(m_hovered) == index)
        return;
    const QModelIndex old = m_hovered;
    m_hovered = index;
    if (m_view) {
        if (old.isValid())
            m_view->update(old);
        if (index.isValid())
            m_view->update(index);
    }
}

bool MessageRowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_viewport || watched != m_viewport.data() || event->type() == QEvent::Destroy || !m_view)
        return QStyledItemDelegate::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        setHovered(m_view->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint()));
        break;
    case QEvent::Leave:
        setHovered(QModelIndex());
        break;
    case QEvent::ContextMenu: {
        // A chip has its own menu; anywhere else the row's menu (the view's) applies.
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        if (menuEvent->reason() != QContextMenuEvent::Mouse)
            break;
        const QModelIndex index = m_view->indexAt(menuEvent->pos());
        if (!index.isValid())
            break;
        QStyleOptionViewItem option;
        option.rect = m_view->visualRect(index);
        const Hit hit = hitTest(option, index, menuEvent->pos());
        if (hit.kind == HitKind::tagChip) {
            if (const auto message = messageOf(index))
                showChipMenu(hit.tag, *message, menuEvent->globalPos());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

MessageRowDelegate::RowState MessageRowDelegate::rowState(const QModelIndex &index) const
{
    RowState s;
    const auto found = messageOf(index);
    if (!found)
        return s;
    const EmailMessage &m = *found;
    const SkinColors colors = SkinColors::current();
    s.isMultiSelectMode = m_viewModel.isMultiSelectMode();
    s.isSelected = m_viewModel.selectedMessageIds().contains(m.id);
    s.isHovered = index.isValid() && QModelIndex(m_hovered) == index;
    s.isEmphasised = !m.isRead && !m.isDraft;
    if (s.isSelected) {
        s.barWidth = 3;
        s.barColor = colors.accent;
        s.background = colors.accentWash;
    } else if (s.isEmphasised) {
        s.barWidth = 2;
        s.barColor = withAlpha(colors.accent, 0.7);
    }
    if (!s.isSelected) {
        if (s.isHovered)
            s.background = colors.subtleFill;
        else if (s.isEmphasised)
            s.background = withAlpha(colors.accent, 0.05);
    }
    s.showsUnreadDot = s.isEmphasised;
    s.showsStar = m.isStarred;
    s.showsRepliedMark = m.hasBeenReplied;
    s.showsSelectionCircle = s.isMultiSelectMode;
    s.showsHoverButtons =
        s.isHovered && !s.isMultiSelectMode && (m_actions.reply || m_actions.forward || m_actions.archive);
    s.senderStyle = s.isEmphasised ? TextStyle::headline : TextStyle::subheadline;
    s.senderWeight = s.isEmphasised ? QFont::DemiBold : QFont::Normal;
    s.subjectWeight = s.isEmphasised ? QFont::Medium : QFont::Normal;
    s.sender = m.from.name ? *m.from.name : m.from.email;
    s.subject = m.subject.isEmpty() ? text(QStringLiteral("(无主题)"), QStringLiteral("(无主题)")) : m.subject;
    s.date = formatRelativeMessageDate(m.date);
    if (m.aiSummary && !m.aiSummary->isEmpty()) {
        s.summary = *m.aiSummary;
        s.summaryIsAI = true;
    } else {
        s.summary = m.preview;
    }
    if (m_viewModel.showAttachments() && m.hasAttachments)
        s.chips << Chip{ChipKind::attachment, QStringLiteral("paperclip"), QString::number(m.attachments.size()), blue};
    if (m.aiPriority == EmailPriority::urgent)
        s.chips << Chip{ChipKind::priority, QStringLiteral("exclamationmark.circle.fill"),
                        displayName(EmailPriority::urgent), red};
    else if (m.aiPriority == EmailPriority::high)
        s.chips << Chip{ChipKind::priority, QStringLiteral("exclamationmark.circle"), displayName(EmailPriority::high),
                        orange};
    if (m_tagsEnabled) {
        for (qsizetype i = 0; i < m.aiTags.size() && i < maxTagChips; ++i)
            s.chips << Chip{ChipKind::tag, QStringLiteral("tag.fill"), m.aiTags.at(i),
                            SkinColors::avatar(m.aiTags.at(i))};
    }
    return s;
}

int MessageRowDelegate::textWidth(int rowWidth, int barWidth, bool selectionCircle)
{
    int x = barWidth + padding;
    if (selectionCircle)
        x += circleWidth + contentSpacing;
    x += avatarSize + contentSpacing;
    return qMax(1, rowWidth - padding - x);
}

MessageRowDelegate::LineCounts MessageRowDelegate::lineCounts(const EmailMessage &message, int width) const
{
    // Per message and width: wrapping costs more than painting.
    const auto cached = m_lineCounts.constFind(message.id);
    if (cached != m_lineCounts.constEnd() && cached->updatedAt == message.updatedAt && cached->width == width)
        return *cached;
    LineCounts counts;
    counts.updatedAt = message.updatedAt;
    counts.width = width;
    const QString subject =
        message.subject.isEmpty() ? text(QStringLiteral("(无主题)"), QStringLiteral("(无主题)")) : message.subject;
    const bool summaryIsAI = message.aiSummary && !message.aiSummary->isEmpty();
    const QString &summary = summaryIsAI ? *message.aiSummary : message.preview;
    const int repliedWidth = message.hasBeenReplied ? 12 + 6 : 0;
    counts.subject = wrappedLineCount(subject, styled(TextStyle::subheadline, QFont::Medium), width - repliedWidth, 2);
    counts.summary = summary.isEmpty()
        ? 0
        : wrappedLineCount(summary, textStyleFont(TextStyle::caption), width - (summaryIsAI ? 14 : 0), 2);
    if (m_lineCounts.size() > 20000)
        m_lineCounts.clear();
    m_lineCounts.insert(message.id, counts);
    return counts;
}

int MessageRowDelegate::rowHeight(int subjectLines, int summaryLines, bool chipLine) const
{
    // The table holds for one text size.
    const QString fontKey = textStyleFont(TextStyle::body).key();
    if (fontKey != m_heightsFont) {
        m_heights.clear();
        m_heightsFont = fontKey;
    }
    const int key = subjectLines * 100 + summaryLines * 10 + (chipLine ? 1 : 0);
    const auto found = m_heights.constFind(key);
    if (found != m_heights.constEnd())
        return *found;
    const int sender = qMax(QFontMetrics(styled(TextStyle::headline, QFont::DemiBold)).height(),
                            QFontMetrics(styled(TextStyle::subheadline, QFont::Normal)).height());
    const int subject = QFontMetrics(styled(TextStyle::subheadline, QFont::Medium)).height();
    const int caption = QFontMetrics(textStyleFont(TextStyle::caption)).height();
    int content = sender + lineSpacing + subjectLines * subject;
    if (summaryLines > 0)
        content += lineSpacing + summaryLines * caption;
    if (chipLine)
        content += lineSpacing + 2 + chipHeight();
    const int height = qMax(content, avatarSize) + 2 * padding;
    m_heights.insert(key, height);
    return height;
}

MessageRowDelegate::Layout MessageRowDelegate::layoutRow(const QRect &rect, const RowState &state,
                                                         const EmailMessage &message) const
{
    Layout l;
    l.bar = QRect(rect.left(), rect.top(), state.barWidth, rect.height());
    l.background = rect.adjusted(2, 0, -2, 0);
    int x = rect.left() + state.barWidth + padding;
    const int top = rect.top() + padding;
    if (state.showsSelectionCircle) {
        l.circle = QRect(x, top, circleWidth, avatarSize);
        x += circleWidth + contentSpacing;
    }
    l.avatar = QRect(x, top, avatarSize, avatarSize);
    x += avatarSize + contentSpacing;
    l.text = QRect(x, top, qMax(1, rect.right() - padding - x + 1), rect.height() - 2 * padding);

    Q_ASSERT(l.text.width() == textWidth(rect.width(), state.barWidth, state.showsSelectionCircle));
    const LineCounts counts = lineCounts(message, l.text.width());
    l.subjectLines = counts.subject;
    l.summaryLines = counts.summary;

    const int sender = qMax(QFontMetrics(styled(TextStyle::headline, QFont::DemiBold)).height(),
                            QFontMetrics(styled(TextStyle::subheadline, QFont::Normal)).height());
    const int subject = QFontMetrics(styled(TextStyle::subheadline, QFont::Medium)).height();
    const int caption = QFontMetrics(textStyleFont(TextStyle::caption)).height();
    int y = top;
    l.senderTop = y;
    y += sender + lineSpacing;
    l.subjectTop = y;
    y += l.subjectLines * subject;
    if (l.summaryLines > 0) {
        y += lineSpacing;
        l.summaryTop = y;
        y += l.summaryLines * caption;
    }
    if (!state.chips.isEmpty()) {
        y += lineSpacing + 2;
        l.chipsTop = y;
        int cx = l.text.left();
        for (const Chip &chip : state.chips) {
            const int w = chipWidth(chip);
            if (cx + w > l.text.right() + 1 && !l.chips.isEmpty())
                break;
            l.chips << QRect(cx, y, w, chipHeight());
            cx += w + chipSpacing;
        }
    }
    // Hover buttons from the trailing edge: archive rightmost.
    int bx = rect.right() - 12 + 1;
    const int by = rect.top() + padding;
    auto place = [&](bool present, QRect &target) {
        if (!present)
            return;
        bx -= hoverButton;
        target = QRect(bx, by, hoverButton, hoverButton);
        bx -= hoverSpacing;
    };
    place(m_actions.archive, l.archive);
    place(m_actions.forward, l.forward);
    place(m_actions.reply, l.reply);
    return l;
}

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto message = messageOf(index);
    if (!message)
        return QStyledItemDelegate::sizeHint(option, index);
    int width = option.rect.width();
    if (m_view)
        width = m_view->viewport()->width();
    if (width <= 0)
        width = 360;
    // The list stretches rows to the viewport: a narrow hint never makes it scroll sideways.
    if (const EmailMessage *m = messageIn(index)) {
        // The height from what decides it only (a layout pass asks for thousands of rows).
        const bool multiSelect = m_viewModel.isMultiSelectMode();
        const bool selected = m_viewModel.selectedMessageIds().contains(m->id);
        const int barWidth = selected ? 3 : (!m->isRead && !m->isDraft ? 2 : 0);
        const bool chipLine = (m_viewModel.showAttachments() && m->hasAttachments) ||
            m->aiPriority == EmailPriority::urgent || m->aiPriority == EmailPriority::high ||
            (m_tagsEnabled && !m->aiTags.isEmpty());
        const LineCounts counts = lineCounts(*m, textWidth(width, barWidth, multiSelect));
        return QSize(1, rowHeight(counts.subject, counts.summary, chipLine));
    }
    const RowState state = rowState(index);
    const Layout l = layoutRow(QRect(0, 0, width, 1), state, *message);
    return QSize(1, rowHeight(l.subjectLines, l.summaryLines, !state.chips.isEmpty()));
}

void MessageRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto found = messageOf(index);
    if (!found)
        return QStyledItemDelegate::paint(painter, option, index);
    const EmailMessage &m = *found;
    const RowState s = rowState(index);
    const Layout l = layoutRow(option.rect, s, m);
    const QPalette &palette = option.palette;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipRect(option.rect);
    paintMarks(*painter, l, s, m, palette, dpr);
    paintSenderAndDate(*painter, l, s, palette);
    paintSubjectAndSummary(*painter, l, s, palette, dpr);
    paintChips(*painter, l, s, dpr);
    if (s.showsHoverButtons)
        paintHoverButtons(*painter, l, palette, dpr);
    painter->restore();
}

void MessageRowDelegate::paintMarks(QPainter &painter, const Layout &l, const RowState &s, const EmailMessage &m,
                                    const QPalette &palette, qreal dpr)
{
    const SkinColors colors = SkinColors::current();
    if (s.background.isValid() && s.background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(l.background), 8, 8);
        painter.fillPath(path, s.background);
    }
    if (s.barWidth > 0)
        painter.fillRect(l.bar, s.barColor);

    if (s.showsSelectionCircle) {
        const QString symbol = s.isSelected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
        const QColor c = s.isSelected ? colors.accent : textColor(palette, TextStrength::secondary);
        const QRect icon(l.circle.left() + (circleWidth - circleSymbol) / 2,
                         l.circle.top() + (avatarSize - circleSymbol) / 2, circleSymbol, circleSymbol);
        painter.drawPixmap(icon, tintedSymbol(symbol, circleSymbol, c, dpr));
    }

    // Avatar, unread dot, star badge.
    const QString name = m.from.name.value_or(QString());
    paintInitialsAvatar(painter, l.avatar, avatarInitials(name, m.from.email), SkinColors::avatar(m.from.email));
    const QColor windowColor = palette.color(QPalette::Window);
    if (s.showsUnreadDot) {
        const QRectF dot(l.avatar.left() - 3, l.avatar.top() - 3, 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(windowColor);
        painter.drawEllipse(dot);
        painter.setBrush(colors.accent);
        painter.drawEllipse(dot.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    if (s.showsStar) {
        const QRectF badge(l.avatar.left() + 26, l.avatar.top() + 22, 13, 13);
        painter.setPen(Qt::NoPen);
        painter.setBrush(windowColor);
        painter.drawEllipse(badge);
        painter.drawPixmap(badge.adjusted(2, 2, -2, -2).toRect(),
                           tintedSymbol(QStringLiteral("star.fill"), 9, yellow, dpr));
    }
}

void MessageRowDelegate::paintSenderAndDate(QPainter &painter, const Layout &l, const RowState &s,
                                            const QPalette &palette)
{
    const QFont senderFont = styled(s.senderStyle, s.senderWeight);
    const QFont dateFont = textStyleFont(TextStyle::caption);
    QFontMetrics dateMetrics(dateFont);
    const int dateWidth = dateMetrics.horizontalAdvance(s.date);
    const int senderHeight = qMax(QFontMetrics(styled(TextStyle::headline, QFont::DemiBold)).height(),
                                  QFontMetrics(styled(TextStyle::subheadline, QFont::Normal)).height());
    const int baseline =
        l.senderTop + (senderHeight + QFontMetrics(senderFont).ascent() - QFontMetrics(senderFont).descent()) / 2;
    painter.setPen(textColor(palette, s.isEmphasised ? TextStrength::primary : TextStrength::secondary));
    const int senderRoom = qMax(0, l.text.width() - dateWidth - 8);
    painter.setFont(senderFont);
    painter.drawText(l.text.left(), baseline,
                     QFontMetrics(senderFont).elidedText(s.sender, Qt::ElideRight, senderRoom));
    painter.setPen(textColor(palette, TextStrength::tertiary));
    painter.setFont(dateFont);
    // The hover buttons cover the row's top-trailing corner: the date would show through them.
    if (!s.showsHoverButtons)
        painter.drawText(l.text.right() + 1 - dateWidth, baseline, s.date);
}

void MessageRowDelegate::paintSubjectAndSummary(QPainter &painter, const Layout &l, const RowState &s,
                                                const QPalette &palette, qreal dpr)
{
    int sx = l.text.left();
    const QFont subjectFont = styled(TextStyle::subheadline, s.subjectWeight);
    if (s.showsRepliedMark) {
        const int h = QFontMetrics(subjectFont).ascent();
        painter.drawPixmap(QRect(sx, l.subjectTop + (h - 10) / 2 + 1, 12, 12),
                           tintedSymbol(QStringLiteral("arrowshape.turn.up.left.fill"), 12, green, dpr));
        sx += 12 + 6;
    }
    painter.setPen(textColor(palette, s.isEmphasised ? TextStrength::primary : TextStrength::secondary));
    const int subjectLineHeight = QFontMetrics(styled(TextStyle::subheadline, QFont::Medium)).height();
    drawElidedText(painter, QRect(sx, l.subjectTop, l.text.right() + 1 - sx, l.subjectLines * subjectLineHeight),
                   s.subject, subjectFont, l.subjectLines);

    // Summary or preview.
    if (l.summaryLines > 0) {
        const QFont captionFont = textStyleFont(TextStyle::caption);
        int px = l.text.left();
        if (s.summaryIsAI) {
            painter.drawPixmap(QRect(px, l.summaryTop + 1, 10, 10),
                               tintedSymbol(QStringLiteral("sparkles"), 10, blue, dpr));
            px += 10 + 4;
        }
        painter.setPen(textColor(palette, s.summaryIsAI ? TextStrength::secondary : TextStrength::tertiary));
        const int h = QFontMetrics(captionFont).height();
        drawElidedText(painter, QRect(px, l.summaryTop, l.text.right() + 1 - px, l.summaryLines * h), s.summary,
                       captionFont, l.summaryLines);
    }
}

int MessageRowDelegate::chipWidth(const Chip &chip)
{
    return chipTextInset(chip.kind) + textAdvance(chipFont(), chip.text) + chipTrailingInset;
}

QString MessageRowDelegate::chipLabel(const Chip &chip, int width)
{
    return QFontMetrics(chipFont())
        .elidedText(chip.text, Qt::ElideRight, width - chipTextInset(chip.kind) - chipTrailingInset);
}

void MessageRowDelegate::paintChips(QPainter &painter, const Layout &l, const RowState &s, qreal dpr)
{
    const QFont cf = chipFont();
    for (qsizetype i = 0; i < l.chips.size(); ++i) {
        const Chip &chip = s.chips.at(i);
        const QRect r = l.chips.at(i);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
        const QColor pill = withAlpha(chip.color, 0.12);
        painter.fillPath(capsule, pill);
        const QColor ink = chipText(chip.color, pill, QApplication::palette());
        const int symbol = chipSymbolSize(chip.kind);
        painter.drawPixmap(QRect(r.left() + 6, r.top() + (r.height() - symbol) / 2, symbol, symbol),
                           tintedSymbol(chip.symbol, symbol, ink, dpr));
        painter.setPen(ink);
        painter.setFont(cf);
        const int inset = chipTextInset(chip.kind);
        const QRect textRect(r.left() + inset, r.top(), r.width() - inset - chipTrailingInset, r.height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, chipLabel(chip, r.width()));
    }
}

void MessageRowDelegate::paintHoverButtons(QPainter &painter, const Layout &l, const QPalette &palette,
                                           qreal dpr) const
{
    const struct {
        bool present;
        QRect rect;
        const char *symbol;
    } buttons[] = {{m_actions.reply, l.reply, "arrowshape.turn.up.left"},
                   {m_actions.forward, l.forward, "arrowshape.turn.up.right"},
                   {m_actions.archive, l.archive, "archivebox"}};
    for (const auto &b : buttons) {
        if (!b.present)
            continue;
        QColor material = palette.color(QPalette::Base);
        material.setAlphaF(0.85f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(material);
        painter.drawEllipse(b.rect);
        const QRect icon(b.rect.center().x() - 5, b.rect.center().y() - 5, 11, 11);
        painter.drawPixmap(
            icon, tintedSymbol(QString::fromLatin1(b.symbol), 11, textColor(palette, TextStrength::secondary), dpr));
    }
}

QRect MessageRowDelegate::hoverButtonRect(const QStyleOptionViewItem &option, const QModelIndex &index,
                                          HitKind button) const
{
    const auto message = messageOf(index);
    if (!message)
        return {};
    const Layout l = layoutRow(option.rect, rowState(index), *message);
    switch (button) {
    case HitKind::reply:
        return l.reply;
    case HitKind::forward:
        return l.forward;
    case HitKind::archive:
        return l.archive;
    case HitKind::selectionCircle:
        return l.circle;
    default:
        return {};
    }
}

QRect MessageRowDelegate::chipRect(const QStyleOptionViewItem &option, const QModelIndex &index, int chip) const
{
    const auto message = messageOf(index);
    if (!message)
        return {};
    const Layout l = layoutRow(option.rect, rowState(index), *message);
    return l.chips.value(chip);
}

MessageRowDelegate::Hit MessageRowDelegate::hitTest(const QStyleOptionViewItem &option, const QModelIndex &index,
                                                    const QPoint &pos) const
{
    const auto message = messageOf(index);
    if (!message || !option.rect.contains(pos))
        return {};
    RowState s = rowState(index);
    const Layout l = layoutRow(option.rect, s, *message);
    if (s.showsSelectionCircle && l.circle.contains(pos))
        return {HitKind::selectionCircle, {}};
    // The buttons answer wherever the pointer is: a click is where the pointer rests.
    if (!s.isMultiSelectMode) {
        if (m_actions.reply && l.reply.contains(pos))
            return {HitKind::reply, {}};
        if (m_actions.forward && l.forward.contains(pos))
            return {HitKind::forward, {}};
        if (m_actions.archive && l.archive.contains(pos))
            return {HitKind::archive, {}};
    }
    for (qsizetype i = 0; i < l.chips.size(); ++i) {
        if (s.chips.at(i).kind == ChipKind::tag && l.chips.at(i).contains(pos))
            return {HitKind::tagChip, s.chips.at(i).text};
    }
    return {HitKind::row, {}};
}

bool MessageRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const Hit hit = hitTest(option, index, mouse->position().toPoint());
    const bool multi = m_viewModel.isMultiSelectMode();
    const bool shift = mouse->modifiers().testFlag(Qt::ShiftModifier);
    const bool control = hit.kind != HitKind::none && hit.kind != HitKind::row;
    // A shift-click extends the selection; that is the list's click, not the row's.
    const bool rowToggle = hit.kind == HitKind::row && multi && !shift;
    if (!control && !rowToggle)
        return false;
    if (type != QEvent::MouseButtonRelease)
        return true; // the press and a double-click belong to the control
    const auto message = messageOf(index);
    if (!message)
        return true;
    switch (hit.kind) {
    case HitKind::selectionCircle:
    case HitKind::row:
        Q_EMIT toggleSelectionRequested(*message);
        break;
    case HitKind::reply:
        Q_EMIT replyRequested(*message);
        break;
    case HitKind::forward:
        Q_EMIT forwardRequested(*message);
        break;
    case HitKind::archive:
        Q_EMIT archiveRequested(*message);
        break;
    case HitKind::tagChip:
        Q_EMIT tagTapped(hit.tag);
        break;
    case HitKind::none:
        break;
    }
    return true;
}

void MessageRowDelegate::showChipMenu(const QString &tag, const EmailMessage &message, const QPoint &globalPos)
{
    auto *menu = new QMenu(m_view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("tagChipMenu"));
    // The message is named by id: the list may change while the menu is open.
    const QUuid id = message.id;
    QPointer<MessageRowDelegate> self(this);
    QAction *filter = menu->addAction(symbolIcon(QStringLiteral("line.3.horizontal.decrease.circle")),
                                      text(QStringLiteral("tag.action.filter"), QStringLiteral("按此标签过滤")));
    connect(filter, &QAction::triggered, this, [this, tag] { Q_EMIT tagTapped(tag); });
    menu->addSeparator();
    QAction *remove = menu->addAction(symbolIcon(QStringLiteral("trash")),
                                      text(QStringLiteral("tag.action.delete"), QStringLiteral("删除此标签")));
    remove->setObjectName(QStringLiteral("tagDelete"));
    connect(remove, &QAction::triggered, this, [self, id, tag] {
        if (!self)
            return;
        for (const EmailMessage &m : self->m_viewModel.displayedMessages()) {
            if (m.id == id) {
                Q_EMIT self->tagDeleteRequested(tag, m);
                return;
            }
        }
    });
    menu->popup(globalPos);
}

} // namespace orvelle::ui
