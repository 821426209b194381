/*
 * Draws, measures and hit-tests the message rows of a list view, and turns clicks on a row's parts
 * into signals. An index is resolved through the proxies to its message; rowState() decides what
 * the row shows and layoutRow() where it goes, and painting, hit testing and the slower height
 * path share these two, so that what is drawn and what is clicked agree. Wrapping, heights, fonts
 * and shaped text are kept in mutable caches with their own validity checks, so paint() has to
 * prepare the shaping fonts before it asks for the row's text. Hovering and the tag menu arrive
 * through an event filter on the viewport, clicks through editorEvent().
 */
#include "ui/mainwindow/message_row_delegate.h"

#include "model/email_priority.h"
#include "preferences/user_preferences.h"
#include "ui/common/skin_applier.h"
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
// These sizes feed both textWidth() and layoutRow(), and the vertical ones also rowHeight(). A gap
// written as a plain number in one of these methods has to be changed in the others too.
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

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with a factor
// of 0.12 ends at 0.06.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// The pixel size replaces the size that came with the text style, so chip text stays 10 px high
// whatever the style's own size is.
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

int chipSymbolSize(MessageRowDelegate::ChipKind kind)
{
    return kind == MessageRowDelegate::ChipKind::tag ? 8 : 9;
}

// Padding, symbol and gap before the text; padding after it.
int chipTextInset(MessageRowDelegate::ChipKind kind)
{
    // A tag chip's text starts at 6 + 8 + 3 = 17 px, that of the other kinds at 6 + 9 + 3 = 18 px.
    return 6 + chipSymbolSize(kind) + 3;
}
constexpr int chipTrailingInset = 6;

// The list model under any proxies (the list pane's footer proxy).
const EmailMessageListModel *sourceModel(const QModelIndex &index, QModelIndex &sourceIndex)
{
    // Each turn of the loop peels off one proxy and maps the index with it. The result is null
    // when the innermost model is of another type, and sourceIndex can be invalid for a row that
    // exists only in a proxy, such as the footer, so callers check both.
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

// Returns a copy, which stays usable when the model changes. An index from another kind of model,
// or one that maps to no source row, is asked for its message role instead; without a message
// there the result is empty.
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

// Rectangles are in the coordinates of the row rectangle given to layoutRow(). The chips are a
// leading part of the state's chips, so index i means the same chip in both lists; summaryTop and
// chipsTop have a meaning only when there are summary lines or chips.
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
    // These settings can change row heights. Cached line counts are not keyed by font, so they
    // have to be dropped here for a new text size to wrap afresh, and the new layout pass makes
    // the view ask for its size hints again.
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

// The buttons lie over the row and take no part in its height, so a repaint is enough and no new
// layout is needed.
void MessageRowDelegate::setHoverActions(HoverActions actions)
{
    m_actions = actions;
    if (m_view)
        m_view->viewport()->update();
}

// Moves the event filter from the old viewport to the new one; a null view just detaches. Mouse
// tracking is needed because hovering depends on move events that come with no button pressed.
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

// Repaints just the row that lost the hover and the one that gained it. The early return keeps
// pointer moves within one row from causing repaints, and an invalid index clears the hover.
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

// Watches the viewport for hovering and for context menus on tag chips. Apart from a right-click
// on a tag chip, events go on to the base class, so the view's own handling continues.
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
        // A menu opened by keyboard does not point at a chip, so it is left to the view.
        if (menuEvent->reason() != QContextMenuEvent::Mouse)
            break;
        const QModelIndex index = m_view->indexAt(menuEvent->pos());
        if (!index.isValid())
            break;
        // hitTest() reads nothing but the rectangle from the option, so the rest can stay at its
        // defaults.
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

// For callers that have just an index. A row without a message, such as the footer, gives a
// default state.
MessageRowDelegate::RowState MessageRowDelegate::rowState(const QModelIndex &index) const
{
    const auto found = messageOf(index);
    if (!found)
        return {};
    return rowState(*found, index, SkinColors::current());
}

// Gathers what the row shows from the message, the selection, the hover and the preferences.
// sizeHint() repeats the rules for bar width and chips in short form, so a change to either here
// has to be made there too, or rows get the wrong height.
MessageRowDelegate::RowState MessageRowDelegate::rowState(const EmailMessage &m, const QModelIndex &index,
                                                          const SkinColors &colors) const
{
    RowState s;
    s.isMultiSelectMode = m_viewModel.isMultiSelectMode();
    s.isSelected = m_viewModel.selectedMessageIds().contains(m.id);
    s.isHovered = index.isValid() && QModelIndex(m_hovered) == index;
    s.isEmphasised = !m.isRead && !m.isDraft;
    // Selection wins over unread: a selected unread row has the 3 px bar, not the 2 px one. The
    // bar's width shifts everything to its right and narrows the text, so it can change how the
    // row wraps.
    if (s.isSelected) {
        s.barWidth = 3;
        s.barColor = colors.accent;
        s.background = colors.accentWash;
    } else if (s.isEmphasised) {
        s.barWidth = 2;
        s.barColor = withAlpha(colors.accent, 0.7);
    }
    // Hovering wins over the unread tint. A read row that is neither selected nor hovered gets no
    // background here, which paintMarks() checks for before filling.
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
    // An AI summary that is present but empty counts as none, and the preview takes its place.
    // lineCounts() makes the same choice and has to keep doing so.
    if (m.aiSummary && !m.aiSummary->isEmpty()) {
        s.summary = *m.aiSummary;
        s.summaryIsAI = true;
    } else {
        s.summary = m.preview;
    }
    // The order attachment, priority, tags decides which chips survive in a narrow row, since
    // layoutRow() drops from the end. At most 1 + 1 + 3 = 5 chips are made.
    if (m_viewModel.showAttachments() && m.hasAttachments)
        s.chips << Chip{ChipKind::attachment, QStringLiteral("paperclip"), QString::number(m.attachments.size()), blue};
    if (m.aiPriority == EmailPriority::urgent)
        s.chips << Chip{ChipKind::priority, QStringLiteral("exclamationmark.circle.fill"),
                        displayName(EmailPriority::urgent), red};
    else if (m.aiPriority == EmailPriority::high)
        s.chips << Chip{ChipKind::priority, QStringLiteral("exclamationmark.circle"), displayName(EmailPriority::high),
                        orange};
    if (m_tagsEnabled) {
        // With five tags the first three get a chip; the others are not shown in the row.
        for (qsizetype i = 0; i < m.aiTags.size() && i < maxTagChips; ++i)
            s.chips << Chip{ChipKind::tag, QStringLiteral("tag.fill"), m.aiTags.at(i),
                            SkinColors::avatar(m.aiTags.at(i))};
    }
    return s;
}

// Rebuilds the fonts and their metrics when the application font or the interface scale has
// changed since the last call. The generation starts at 0 for "not built" and goes up with each
// rebuild, which is how rowHeight() notices that its table is out of date.
const MessageRowDelegate::Fonts &MessageRowDelegate::fonts() const
{
    const QFont app = QApplication::font();
    const SkinApplier *applier = SkinApplier::installed();
    const AppInterfaceFontScale scale = applier ? applier->appliedFontScale() : AppInterfaceFontScale::standard;
    if (m_fonts.generation != 0 && m_fonts.scale == scale && m_fonts.appFont == app)
        return m_fonts;
    Fonts f;
    f.appFont = app;
    f.scale = scale;
    f.generation = m_fonts.generation + 1;
    f.sender[0] = styled(TextStyle::subheadline, QFont::Normal);
    f.sender[1] = styled(TextStyle::headline, QFont::DemiBold);
    f.subject[0] = styled(TextStyle::subheadline, QFont::Normal);
    f.subject[1] = styled(TextStyle::subheadline, QFont::Medium);
    f.caption = textStyleFont(TextStyle::caption);
    f.chip = chipFont();
    // The taller of the two weights counts, so the sender line takes the same height whether the
    // message is read or not.
    f.senderHeight = qMax(QFontMetrics(f.sender[1]).height(), QFontMetrics(f.sender[0]).height());
    for (int i = 0; i < 2; ++i) {
        const QFontMetrics sender(f.sender[i]);
        // Centres the font's ascent and descent within the shared line height. With a height of
        // 20, an ascent of 12 and a descent of 3 the baseline is (20 + 12 - 3) / 2 = 14, leaving 2
        // px above the text and 3 below.
        f.senderBaseline[i] = (f.senderHeight + sender.ascent() - sender.descent()) / 2;
        f.subjectAscent[i] = QFontMetrics(f.subject[i]).ascent();
    }
    // Taken from the unread weight for both cases, as lineCounts() also wraps with that weight.
    f.subjectLineHeight = QFontMetrics(f.subject[1]).height();
    f.captionHeight = QFontMetrics(f.caption).height();
    // At least as high as the 9 px symbol, plus 4 px of room: a 12 px font gives a 16 px chip.
    f.chipHeight = qMax(QFontMetrics(f.chip).height(), 9) + 4;
    m_fonts = f;
    return m_fonts;
}

// Resolves the fonts as this painter's device would, by setting each on the painter and reading it
// back. The result is kept until the fonts are rebuilt or a device with another default font comes
// along.
const MessageRowDelegate::Fonts &MessageRowDelegate::shapingFonts(QPainter &painter) const
{
    // Called for its effect: it brings m_fonts up to date before the resolved fonts are stored in
    // it.
    fonts();
    // A font set on a painter takes what it leaves open from the device's font: the device's font
    // is what an open font resolves to.
    const QFont before = painter.font();
    painter.setFont(QFont());
    const QFont device = painter.font();
    if (m_fonts.shaping == 0 || !(device == m_fonts.deviceFont)) {
        const auto resolved = [&painter](const QFont &font) {
            painter.setFont(font);
            return painter.font();
        };
        for (int i = 0; i < 2; ++i) {
            m_fonts.shapingSender[i] = resolved(m_fonts.sender[i]);
            m_fonts.shapingSubject[i] = resolved(m_fonts.subject[i]);
        }
        m_fonts.shapingCaption = resolved(m_fonts.caption);
        m_fonts.deviceFont = device;
        // The counter lives outside m_fonts, so it goes on counting when m_fonts is replaced, and
        // text shaped with earlier fonts is not taken for current in rowText().
        m_fonts.shaping = ++m_shapings;
    }
    // The painter goes back to the font it came with, since the steps above used it as a tool.
    painter.setFont(before);
    return m_fonts;
}

// The width left for text, without building a whole layout. A 360 px row with no bar and no circle
// gives 360 - 8 - (8 + 36 + 12) = 296; with the 3 px bar and the circle it is 360 - 8 - 95 = 257.
// It has to match the text rectangle in layoutRow().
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
    // One entry per message, good for one width and one updatedAt. A changed bar width or a
    // resized list gives another width, so the entry is worked out again and replaced.
    if (cached != m_lineCounts.constEnd() && cached->updatedAt == message.updatedAt && cached->width == width)
        return *cached;
    LineCounts counts;
    counts.updatedAt = message.updatedAt;
    counts.width = width;
    const QString subject =
        message.subject.isEmpty() ? text(QStringLiteral("(无主题)"), QStringLiteral("(无主题)")) : message.subject;
    const bool summaryIsAI = message.aiSummary && !message.aiSummary->isEmpty();
    const QString &summary = summaryIsAI ? *message.aiSummary : message.preview;
    // Room for the replied mark: 12 px of symbol and a 6 px gap. rowText() and
    // paintSubjectAndSummary() use the same 18 px; if they differed, text would wrap otherwise
    // than it was counted.
    const int repliedWidth = message.hasBeenReplied ? 12 + 6 : 0;
    const Fonts &f = fonts();
    // Counted with the unread weight even for a read row, so the weight alone does not change a
    // row's height when the message is read. Two lines are the limit for subject and summary
    // alike.
    counts.subject = wrappedLineCount(subject, f.subject[1], width - repliedWidth, 2);
    counts.summary = summary.isEmpty() ? 0 : wrappedLineCount(summary, f.caption, width - (summaryIsAI ? 14 : 0), 2);
    // Bounds the memory: past 20000 entries the cache starts over, and rows are counted again as
    // they are asked for.
    if (m_lineCounts.size() > 20000)
        m_lineCounts.clear();
    m_lineCounts.insert(message.id, counts);
    return counts;
}

// The height follows from the line counts and the presence of chips alone, so a few table entries
// serve a long list. The sum has to take the same vertical steps as layoutRow(), or the last line
// is cut off or leaves a gap.
int MessageRowDelegate::rowHeight(int subjectLines, int summaryLines, bool chipLine) const
{
    // The table holds for one text size.
    const Fonts &f = fonts();
    if (f.generation != m_heightsFonts) {
        m_heights.clear();
        m_heightsFonts = f.generation;
    }
    // Packs the three inputs into decimal digits, which holds while the line counts stay below 10:
    // two subject lines, one summary line and chips give 211.
    const int key = subjectLines * 100 + summaryLines * 10 + (chipLine ? 1 : 0);
    const auto found = m_heights.constFind(key);
    if (found != m_heights.constEnd())
        return *found;
    int content = f.senderHeight + lineSpacing + subjectLines * f.subjectLineHeight;
    if (summaryLines > 0)
        content += lineSpacing + summaryLines * f.captionHeight;
    if (chipLine)
        content += lineSpacing + 2 + f.chipHeight;
    // The avatar sets the minimum of 36 + 16 = 52 px. With a sender height of 18 and a subject
    // line of 18, one subject line alone needs 18 + 4 + 18 = 40, so the row is 56 px high.
    const int height = qMax(content, avatarSize) + 2 * padding;
    m_heights.insert(key, height);
    return height;
}

// Places the parts of the row from left to right and then top to bottom. It does not depend on
// hovering: the button rectangles are worked out for each row, which lets hitTest() answer before
// a hover has been recorded.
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
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. The width is kept at 1
    // or more for very narrow rows.
    l.text = QRect(x, top, qMax(1, rect.right() - padding - x + 1), rect.height() - 2 * padding);

    // The quick path of sizeHint() wraps at textWidth(). If the two differed, a row's height would
    // belong to another wrapping than the one painted.
    Q_ASSERT(l.text.width() == textWidth(rect.width(), state.barWidth, state.showsSelectionCircle));
    const LineCounts counts = lineCounts(message, l.text.width());
    l.subjectLines = counts.subject;
    l.summaryLines = counts.summary;

    const Fonts &f = fonts();
    const int sender = f.senderHeight;
    const int subject = f.subjectLineHeight;
    const int caption = f.captionHeight;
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
            // The first chip is kept even when it is too wide; after that, the first one that does
            // not fit ends the line, so indexes still match the state's chips. In 296 px, chips of
            // 120, 120 and 60 px end at 120, 245 and 310, and the third is dropped.
            if (cx + w > l.text.right() + 1 && !l.chips.isEmpty())
                break;
            l.chips << QRect(cx, y, w, f.chipHeight);
            cx += w + chipSpacing;
        }
    }
    // Hover buttons from the trailing edge: archive rightmost.
    int bx = rect.right() - 12 + 1;
    const int by = rect.top() + padding;
    // A missing action takes no space; the next button moves to its place. In a row of 360 px at x
    // = 0 with all three actions, archive starts at 324, forward at 296 and reply at 268.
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

// Works out the height for the width the row will really have. Rows without a message, such as the
// footer, get the base class's hint.
QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto message = messageOf(index);
    if (!message)
        return QStyledItemDelegate::sizeHint(option, index);
    int width = option.rect.width();
    // The viewport's width comes first, as the option's rectangle need not hold the row's final
    // width during a layout pass; 360 stands in while neither has a width yet.
    if (m_view)
        width = m_view->viewport()->width();
    if (width <= 0)
        width = 360;
    // The list stretches rows to the viewport: a narrow hint never makes it scroll sideways.
    if (const EmailMessage *m = messageIn(index)) {
        // The height from what decides it only (a layout pass asks for thousands of rows).
        const bool multiSelect = m_viewModel.isMultiSelectMode();
        const bool selected = m_viewModel.selectedMessageIds().contains(m->id);
        // The same bar widths as in rowState(), and the chip test below mirrors the chips made
        // there. They are repeated to spare the strings, dates and colours of a full state for
        // each measured row.
        const int barWidth = selected ? 3 : (!m->isRead && !m->isDraft ? 2 : 0);
        const bool chipLine = (m_viewModel.showAttachments() && m->hasAttachments) ||
            m->aiPriority == EmailPriority::urgent || m->aiPriority == EmailPriority::high ||
            (m_tagsEnabled && !m->aiTags.isEmpty());
        const LineCounts counts = lineCounts(*m, textWidth(width, barWidth, multiSelect));
        return QSize(1, rowHeight(counts.subject, counts.summary, chipLine));
    }
    // For messages that come through the message role of another model. The rectangle's height of
    // 1 does no harm, as just the line counts and the chips are used from here on.
    const RowState state = rowState(index);
    const Layout l = layoutRow(QRect(0, 0, width, 1), state, *message);
    return QSize(1, rowHeight(l.subjectLines, l.summaryLines, !state.chips.isEmpty()));
}

void MessageRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The list model's own record where there is one: a row is painted without copying its message.
    std::optional<EmailMessage> copy;
    // Either the model's own record or the local copy above; the copy is declared outside the
    // branch so that the pointer stays good to the end of the method.
    const EmailMessage *found = messageIn(index);
    if (!found) {
        copy = messageOf(index);
        if (!copy)
            return QStyledItemDelegate::paint(painter, option, index);
        found = &*copy;
    }
    const EmailMessage &m = *found;
    const SkinColors colors = SkinColors::current();
    const RowState s = rowState(m, index, colors);
    const Layout l = layoutRow(option.rect, s, m);
    const QPalette &palette = option.palette;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipRect(option.rect);
    // Has to come before rowText(), which reads the resolved fonts and their number straight from
    // m_fonts.
    const Fonts &f = shapingFonts(*painter);
    const RowText &t = rowText(*painter, l, s, m);
    // Background and marks go first and the hover buttons last, since later steps paint over
    // earlier ones.
    paintMarks(*painter, l, s, m, palette, dpr, colors);
    paintSenderAndDate(*painter, l, s, t, f, palette);
    paintSubjectAndSummary(*painter, l, s, t, f, palette, dpr);
    paintChips(*painter, l, s, t, f, dpr);
    if (s.showsHoverButtons)
        paintHoverButtons(*painter, l, palette, dpr);
    painter->restore();
}

// Keeps the shaped and elided text of a row, so that repainting for a hover or a scroll just draws
// it. The entry is changed in place when an input differs. The reference is for the current paint:
// a later call may clear the cache.
const MessageRowDelegate::RowText &MessageRowDelegate::rowText(QPainter &painter, const Layout &l, const RowState &s,
                                                               const EmailMessage &m) const
{
    const Fonts &f = m_fonts;
    auto found = m_rowTexts.find(m.id);
    if (found == m_rowTexts.end()) {
        // Enough for the rows of several screens; a long scroll starts over.
        if (m_rowTexts.size() >= 2000)
            m_rowTexts.clear();
        found = m_rowTexts.insert(m.id, RowText());
    }
    RowText &t = *found;
    const int e = s.isEmphasised ? 1 : 0;
    const QPaintDevice *device = painter.device();
    // Everything the shaped lines depend on is compared, the numbers before the strings. The date
    // is among them because a relative label can change with time while the message stays the
    // same.
    if (t.fonts != f.shaping || t.emphasised != s.isEmphasised || t.width != l.text.width() ||
        t.subjectLineCount != l.subjectLines || t.summaryLineCount != l.summaryLines ||
        t.replied != s.showsRepliedMark || t.summaryIsAI != s.summaryIsAI || t.date != s.date || t.sender != s.sender ||
        t.subject != s.subject || t.summary != s.summary) {
        t.fonts = f.shaping;
        t.emphasised = s.isEmphasised;
        t.width = l.text.width();
        t.subjectLineCount = l.subjectLines;
        t.summaryLineCount = l.summaryLines;
        t.replied = s.showsRepliedMark;
        t.summaryIsAI = s.summaryIsAI;
        t.sender = s.sender;
        t.subject = s.subject;
        t.summary = s.summary;
        t.date = s.date;
        t.dateWidth = QFontMetrics(f.caption).horizontalAdvance(s.date);
        t.dateLine = ShapedLine(s.date, f.shapingCaption, device);
        // The date is kept whole and the sender gives way, with 8 px between them: in 296 px a 50
        // px date leaves 238 px for the sender. The room stays reserved while hover buttons
        // replace the date, so the sender does not jump.
        const int senderRoom = qMax(0, l.text.width() - t.dateWidth - 8);
        t.senderLine = ShapedLine(QFontMetrics(f.sender[e]).elidedText(s.sender, Qt::ElideRight, senderRoom),
                                  f.shapingSender[e], device);
        const auto shaped = [device](const QList<ElidedLine> &lines, const QFont &font) {
            ShapedLines out;
            for (const ElidedLine &line : lines) {
                out.lines.append(ShapedLine(line.text, font, device));
                out.baselines.append(line.baseline);
            }
            return out;
        };
        const int subjectWidth = l.text.width() - (s.showsRepliedMark ? 12 + 6 : 0);
        // Elided to the number of lines that the height was worked out for, so the text cannot run
        // past its share of the row.
        t.subjectShaped =
            shaped(elidedLines(s.subject, f.subject[e], subjectWidth, l.subjectLines), f.shapingSubject[e]);
        t.summaryShaped = l.summaryLines > 0
            ? shaped(elidedLines(s.summary, f.caption, l.text.width() - (s.summaryIsAI ? 10 + 4 : 0), l.summaryLines),
                     f.shapingCaption)
            : ShapedLines();
    }
    // Chip labels and their readable ink, for the chips that fit.
    const qint64 palette = QApplication::palette().cacheKey();
    // The ink depends on the application palette as well as on the chip's colour, so a new palette
    // drops the stored chips.
    if (t.chipPalette != palette) {
        t.chips.clear();
        t.chipPalette = palette;
    }
    // Resizing keeps the entries that are already there; below, just new chips, known by their
    // null label, and changed ones are worked out again.
    t.chips.resize(l.chips.size());
    for (qsizetype i = 0; i < l.chips.size(); ++i) {
        const Chip &chip = s.chips.at(i);
        ChipText &c = t.chips[i];
        const int width = l.chips.at(i).width();
        if (c.label.isNull() || c.kind != chip.kind || c.width != width || c.color != chip.color.rgba() ||
            c.text != chip.text) {
            c.kind = chip.kind;
            c.text = chip.text;
            c.width = width;
            c.color = chip.color.rgba();
            c.label = chipLabel(chip, width);
            c.ink = chipText(chip.color, withAlpha(chip.color, 0.12), QApplication::palette());
        }
    }
    return t;
}

// Paints what lies under or beside the text. The unread dot and the star overlap the avatar, so
// they have to come after it.
void MessageRowDelegate::paintMarks(QPainter &painter, const Layout &l, const RowState &s, const EmailMessage &m,
                                    const QPalette &palette, qreal dpr, const SkinColors &colors)
{
    if (s.background.isValid() && s.background.alpha() > 0)
        fillRoundedRect(painter, l.background, 8, s.background);
    if (s.barWidth > 0)
        fillRect(painter, l.bar, s.barColor);

    if (s.showsSelectionCircle) {
        const QString symbol = s.isSelected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
        const QColor c = s.isSelected ? colors.accent : textColor(palette, TextStrength::secondary);
        // Centres the 18 px symbol in the 24 by 36 px circle area: 3 px from its left edge and 9
        // px from its top, level with the middle of the avatar.
        const QRect icon(l.circle.left() + (circleWidth - circleSymbol) / 2,
                         l.circle.top() + (avatarSize - circleSymbol) / 2, circleSymbol, circleSymbol);
        painter.drawPixmap(icon, tintedSymbol(symbol, circleSymbol, c, dpr));
    }

    // Avatar, unread dot, star badge.
    const QString name = m.from.name.value_or(QString());
    // The colour comes from the address alone, so a sender keeps it when the display name differs
    // between messages.
    paintInitialsAvatar(painter, l.avatar, avatarInitials(name, m.from.email), SkinColors::avatar(m.from.email));
    const QColor windowColor = palette.color(QPalette::Window);
    if (s.showsUnreadDot) {
        // A 9 px disc in the window colour with a 6 px accent disc inside leaves a 1.5 px ring
        // that sets the dot off from the avatar. It reaches 3 px beyond the avatar's top-left
        // corner.
        const QRectF dot(l.avatar.left() - 3, l.avatar.top() - 3, 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(windowColor);
        painter.drawEllipse(dot);
        painter.setBrush(colors.accent);
        painter.drawEllipse(dot.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    if (s.showsStar) {
        // Reaches from 26 to 39 px across the 36 px avatar, so 3 px stick out at the right; the 13
        // px disc leaves a 2 px rim around the 9 px star.
        const QRectF badge(l.avatar.left() + 26, l.avatar.top() + 22, 13, 13);
        painter.setPen(Qt::NoPen);
        painter.setBrush(windowColor);
        painter.drawEllipse(badge);
        painter.drawPixmap(badge.adjusted(2, 2, -2, -2).toRect(),
                           tintedSymbol(QStringLiteral("star.fill"), 9, yellow, dpr));
    }
}

void MessageRowDelegate::paintSenderAndDate(QPainter &painter, const Layout &l, const RowState &s, const RowText &t,
                                            const Fonts &f, const QPalette &palette)
{
    // Sender and date share one baseline, so they line up although their fonts differ in size.
    const int baseline = l.senderTop + f.senderBaseline[s.isEmphasised ? 1 : 0];
    painter.setPen(textColor(palette, s.isEmphasised ? TextStrength::primary : TextStrength::secondary));
    t.senderLine.draw(painter, QPointF(l.text.left(), baseline));
    painter.setPen(textColor(palette, TextStrength::tertiary));
    // The hover buttons cover the row's top-trailing corner: the date would show through them.
    if (!s.showsHoverButtons)
        t.dateLine.draw(painter, QPointF(l.text.right() + 1 - t.dateWidth, baseline));
}

void MessageRowDelegate::paintSubjectAndSummary(QPainter &painter, const Layout &l, const RowState &s, const RowText &t,
                                                const Fonts &f, const QPalette &palette, qreal dpr)
{
    int sx = l.text.left();
    if (s.showsRepliedMark) {
        // Places the mark by the ascent of the first subject line, so it follows the text size: an
        // ascent of 14 puts it (14 - 10) / 2 + 1 = 3 px below the subject's top.
        const int h = f.subjectAscent[s.isEmphasised ? 1 : 0];
        painter.drawPixmap(QRect(sx, l.subjectTop + (h - 10) / 2 + 1, 12, 12),
                           tintedSymbol(QStringLiteral("arrowshape.turn.up.left.fill"), 12, green, dpr));
        sx += 12 + 6;
    }
    painter.setPen(textColor(palette, s.isEmphasised ? TextStrength::primary : TextStrength::secondary));
    // The baselines are measured from the top of the text block, so the block's place in the row
    // is added here and the shaped lines can be reused wherever the row scrolls to.
    for (qsizetype i = 0; i < t.subjectShaped.lines.size(); ++i)
        t.subjectShaped.lines.at(i).draw(painter, QPointF(sx, l.subjectTop + t.subjectShaped.baselines.at(i)));

    // Summary or preview.
    if (l.summaryLines > 0) {
        int px = l.text.left();
        if (s.summaryIsAI) {
            painter.drawPixmap(QRect(px, l.summaryTop + 1, 10, 10),
                               tintedSymbol(QStringLiteral("sparkles"), 10, blue, dpr));
            // The same 14 px that lineCounts() and rowText() take off the summary's width; the
            // second line is indented as well.
            px += 10 + 4;
        }
        painter.setPen(textColor(palette, s.summaryIsAI ? TextStrength::secondary : TextStrength::tertiary));
        for (qsizetype i = 0; i < t.summaryShaped.lines.size(); ++i)
            t.summaryShaped.lines.at(i).draw(painter, QPointF(px, l.summaryTop + t.summaryShaped.baselines.at(i)));
    }
}

// A tag whose text is 30 px wide gives 17 + 30 + 6 = 53 px.
int MessageRowDelegate::chipWidth(const Chip &chip)
{
    return chipTextInset(chip.kind) + textAdvance(chipFont(), chip.text) + chipTrailingInset;
}

// Takes off the same insets that chipWidth() adds, so a chip at its full width has room for its
// whole text.
QString MessageRowDelegate::chipLabel(const Chip &chip, int width)
{
    return QFontMetrics(chipFont())
        .elidedText(chip.text, Qt::ElideRight, width - chipTextInset(chip.kind) - chipTrailingInset);
}

void MessageRowDelegate::paintChips(QPainter &painter, const Layout &l, const RowState &s, const RowText &t,
                                    const Fonts &f, qreal dpr)
{
    // Runs over the chips that were placed, which may be fewer than the state has; rowText() has
    // sized its chip texts to the same count.
    for (qsizetype i = 0; i < l.chips.size(); ++i) {
        const Chip &chip = s.chips.at(i);
        const ChipText &text = t.chips.at(i);
        const QRect r = l.chips.at(i);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
        painter.fillPath(capsule, withAlpha(chip.color, 0.12));
        const int symbol = chipSymbolSize(chip.kind);
        painter.drawPixmap(QRect(r.left() + 6, r.top() + (r.height() - symbol) / 2, symbol, symbol),
                           tintedSymbol(chip.symbol, symbol, text.ink, dpr));
        painter.setPen(text.ink);
        painter.setFont(f.chip);
        const int inset = chipTextInset(chip.kind);
        const QRect textRect(r.left() + inset, r.top(), r.width() - inset - chipTrailingInset, r.height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text.label);
    }
}

// The discs are slightly see-through, so the row's background still shows a little beneath them.
// Actions that are off have an empty rectangle and are skipped.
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

// Where a control lies, whether or not the row is hovered. The result is empty for a row without a
// message, for an action that is off, for the circle outside multi-select, and for kinds that are
// not listed.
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
    // The index counts chips of all kinds in the order they are shown; out of range, or for a chip
    // that was dropped for lack of room, value() gives an empty rectangle.
    return l.chips.value(chip);
}

// Tells which part of the row is at a position, using the same state and layout as painting. The
// buttons are asked before the chips, so they win where they overlap. A position outside the row,
// or a row without a message, gives the default hit.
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
        // Attachment and priority chips are not controls: a click on them counts as a click on the
        // row.
        if (s.chips.at(i).kind == ChipKind::tag && l.chips.at(i).contains(pos))
            return {HitKind::tagChip, s.chips.at(i).text};
    }
    return {HitKind::row, {}};
}

// Returning true keeps the event for the delegate; false leaves it to the view, which then handles
// it as a click on the row. Outside multi-select, a click on the row itself is left to the view in
// this way.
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
    // The action is sent on release, so the press is taken without effect. If it were let through,
    // the view would treat it as a click on the row as well.
    if (type != QEvent::MouseButtonRelease)
        return true; // the press and a double-click belong to the control
    // A copy, so the message given to the signal stays good even when a slot changes the list.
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

// Opens the menu without waiting for it: popup() returns at once, so the menu lives on the heap
// and deletes itself on closing, and its actions carry their own copies of the tag and the id.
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
        // Looks the message up again when the action is chosen. If it is no longer displayed,
        // nothing is sent.
        for (const EmailMessage &m : self->m_viewModel.displayedMessages()) {
            if (m.id == id) {
                Q_EMIT self->tagDeleteRequested(tag, m);
                // Leaving right after the signal matters: a slot may change the list that this
                // loop is running over.
                return;
            }
        }
    });
    menu->popup(globalPos);
}

} // namespace orvelle::ui
