/*
 * Shows tags as rounded chips, with size and weight following each tag's count, and turns a chosen
 * chip into a mail search. The view pulls the statistics from its source, narrows them by the
 * search field and hands them to the canvas, which measures each chip and flows the chips into
 * rows. Painting, hit testing, keyboard focus and the accessible children all read that one
 * arrangement by index, so the chip list and the arrangement must change together. The canvas only
 * reports activations and menu requests; the view acts on them. A changed search text or skin
 * rebuilds all chips.
 */
#include "ui/followup/tag_cloud_view.h"

#include "preferences/user_preferences.h"
#include "ui/common/search_field.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace orvelle::ui {

namespace {

// Used both when setChips() measures a chip and when paintEvent() places its text; the two must
// agree or text runs out of its chip.
constexpr double kChipPadH = 10;
constexpr double kChipPadV = 5;
constexpr double kChipGap = 4;

// Qt takes whole pixel sizes above zero only, so 12.6 becomes 13 and anything below 1 becomes 1.
// Measuring and painting both come through here with the chip's stored values, which keeps the
// measured width true to the drawn text.
QFont tagFont(double size, bool semibold)
{
    QFont font;
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    return font;
}

QFont countFont()
{
    QFont font;
    font.setPixelSize(9);
    font.setWeight(QFont::Medium);
    return font;
}

// A multiplication sign and the count grouped by the locale: 1234 gives ×1,234 in an English
// locale.
QString countText(qint64 count)
{
    return QString(QChar(0x00D7)) + QLocale().toString(count);
}

QString emailsText()
{
    return text(QStringLiteral("tag.cloud.emails"), QStringLiteral("封邮件"));
}

// One chip as an accessible child of the canvas.
class TagChipAccessible : public QAccessibleInterface
{
public:
    // Keeps an index, not a copy of the chip: after setChips() the same object describes whatever
    // chip now has that index, and it becomes invalid when the list is too short for it.
    TagChipAccessible(TagCloudCanvas *canvas, int index) : m_canvas(canvas), m_index(index) {}
    bool isValid() const override { return m_canvas && m_index < m_canvas->chips().size(); }
    // Chips are painted, not widgets, so there is no object to return; clients reach the chip
    // through its parent and window.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_canvas ? m_canvas->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_canvas); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const TagCloudCanvas::Chip &chip = m_canvas->chips().at(m_index);
        if (t == QAccessible::Name)
            return chip.tag;
        if (t == QAccessible::Description)
            return QLocale().toString(chip.count) + QLatin1Char(' ') + emailsText();
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // chipRect() is in canvas coordinates; it is widened to whole pixels, then moved to screen
        // coordinates as accessibility clients expect.
        const QRect local = m_canvas->chipRect(m_index).toAlignedRect();
        return QRect(m_canvas->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.focused = m_canvas && m_canvas->hasFocus() && m_canvas->focusedChip() == m_index;
        return s;
    }

private:
    // Clears itself when the canvas is destroyed, which is what the null tests above rely on.
    QPointer<TagCloudCanvas> m_canvas;
    int m_index;
};

class TagCloudCanvasAccessible : public QAccessibleWidget
{
public:
    explicit TagCloudCanvasAccessible(TagCloudCanvas *canvas) : QAccessibleWidget(canvas, QAccessible::List) {}
    ~TagCloudCanvasAccessible() override
    {
        // The chips' interfaces are registered without a QObject whose destruction would remove
        // them, so they are released here by id.
        for (QAccessible::Id id : std::as_const(m_children))
            QAccessible::deleteAccessibleInterface(id);
    }
    // Follows the current chips, not m_children: after the list shrinks, m_children may still hold
    // higher indexes, which then report themselves invalid.
    int childCount() const override { return int(canvas()->chips().size()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Interfaces are made on first request and found again by id, so repeated calls give the
        // same pointer. indexOfChild() depends on that when it compares pointers.
        if (!m_children.contains(index)) {
            auto *chip = new TagChipAccessible(canvas(), index);
            m_children.insert(index, QAccessible::registerAccessibleInterface(chip));
        }
        return QAccessible::accessibleInterface(m_children.value(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_children.cbegin(); it != m_children.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        return -1;
    }
    QAccessibleInterface *focusChild() const override
    {
        return canvas()->focusedChip() >= 0 ? child(canvas()->focusedChip()) : nullptr;
    }

private:
    TagCloudCanvas *canvas() const { return static_cast<TagCloudCanvas *>(widget()); }
    // Chip index to accessible id; mutable because the const child() fills it on demand.
    mutable QHash<int, QAccessible::Id> m_children;
};

// Qt asks each factory by class name, and null leaves the object to the others. The string must
// match the full meta-object name, so renaming the class or its namespace without changing it
// would silently drop the chips from accessibility.
QAccessibleInterface *canvasAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("orvelle::ui::TagCloudCanvas") && object && object->isWidgetType())
        return new TagCloudCanvasAccessible(static_cast<TagCloudCanvas *>(object));
    return nullptr;
}

} // namespace

TagCloudSource tagCloudSource(EmailViewModel &viewModel)
{
    // Both functions may outlive the view model. Once it is gone, the statistics come back empty
    // and a search request does nothing.
    QPointer<EmailViewModel> vm(&viewModel);
    return {[vm] {
                QList<TagStatistic> out;
                if (vm)
                    for (const auto &entry : vm->cachedTagStats())
                        out.append({entry.first, entry.second});
                return out;
            },
            [vm](const QString &searchText) {
                if (vm)
                    vm->setSearchText(searchText);
            }};
}

TagCloudCanvas::TagCloudCanvas(QWidget *parent) : QWidget(parent)
{
    // The static initialiser runs once per process, with the first canvas, so the factory is in
    // place before anyone asks for a canvas's interface.
    static const bool installed = [] {
        QAccessible::installFactory(canvasAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes the scroll area ask heightForWidth(), so the canvas grows taller as a narrower width
    // forces more rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// colorOf is called only during this call and is not kept, so it may capture the caller's locals
// by reference.
void TagCloudCanvas::setChips(const QList<TagStatistic> &filtered,
                              const std::function<QColor(const QString &)> &colorOf)
{
    // One pass: the reference count, then each chip's font, colour and size.
    const qint64 reference = tagChipReferenceCount(filtered);
    const QFontMetricsF countMetrics(countFont());
    m_chips.clear();
    m_chips.reserve(filtered.size());
    for (const TagStatistic &entry : filtered) {
        Chip chip;
        chip.tag = entry.first;
        chip.count = entry.second;
        const double ratio = tagChipRatio(entry.second, reference);
        chip.fontSize = tagChipFontSize(ratio);
        chip.semibold = tagChipIsSemibold(ratio);
        chip.color = colorOf(chip.tag);
        const QFontMetricsF metrics(tagFont(chip.fontSize, chip.semibold));
        // Padding, tag, gap, count, padding: a 40 px tag with a 15 px count gives 10 + 40 + 4 + 15
        // + 10 = 79. paintEvent() lays the text out in the same order.
        const double width = metrics.horizontalAdvance(chip.tag) + kChipGap +
            countMetrics.horizontalAdvance(countText(chip.count)) + 2 * kChipPadH;
        const double height = std::max(metrics.height(), countMetrics.height()) + 2 * kChipPadV;
        // Rounded up so that a fraction of a pixel never cuts the text.
        chip.size = QSizeF(std::ceil(width), std::ceil(height));
        m_chips.append(chip);
    }
    // The focus stays on its index, which may now be another tag. If the index is gone, it goes to
    // the first chip, or to -1 when there are none: focus 7 in a list cut to 3 becomes 0.
    if (m_focused >= m_chips.size())
        m_focused = m_chips.isEmpty() ? -1 : 0;
    // arrange() skips a width it has already done, and real inner widths are never negative, so -1
    // forces a new pass. Without it the old offsets would stay paired with the new chips.
    m_arrangedWidth = -1;
    // With no width yet, the chips are arranged for an inner width of 300.
    arrange(width() > 0 ? width() : 300 + 2 * padding);
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

void TagCloudCanvas::arrange(double w)
{
    const double inner = std::max(0.0, w - 2 * padding);
    // An exact comparison is enough here, since this function and heightForWidth() derive the
    // inner width from the widget's whole-pixel width in the same way.
    if (inner == m_arrangedWidth)
        return;
    QList<QSizeF> sizes;
    sizes.reserve(m_chips.size());
    for (const Chip &chip : std::as_const(m_chips))
        sizes.append(chip.size);
    m_arrangement = arrangeFlow(sizes, inner, spacing);
    m_arrangedWidth = inner;
}

QRectF TagCloudCanvas::chipRect(int index) const
{
    // An index outside the arrangement, including -1 for no focus, gives an empty rectangle;
    // setFocusedChip() and the keyboard menu rely on this. Offsets exclude the canvas padding, so
    // it is added below.
    if (index < 0 || index >= m_arrangement.offsets.size())
        return {};
    return QRectF(m_arrangement.offsets.at(index) + QPointF(padding, padding), m_chips.at(index).size);
}

int TagCloudCanvas::chipAt(const QPointF &point) const
{
    for (int i = 0; i < m_arrangement.offsets.size(); ++i)
        if (chipRect(i).contains(point))
            return i;
    // The point lies in a gap or in the padding.
    return -1;
}

void TagCloudCanvas::setFocusedChip(int index)
{
    if (index == m_focused)
        return;
    const int old = m_focused;
    m_focused = index;
    // Only the old and new chips are repainted. The margin of 3 covers the focus ring, whose 2 px
    // pen is centred 1.5 px outside the chip and so reaches 2.5 px out.
    update(chipRect(old).toAlignedRect().adjusted(-3, -3, 3, 3));
    update(chipRect(index).toAlignedRect().adjusted(-3, -3, 3, 3));
    // Announced only while the canvas has the keyboard focus; otherwise a change of index is not a
    // change of focus for the user.
    if (QAccessible::isActive() && index >= 0 && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(index);
        QAccessible::updateAccessibility(&event);
    }
}

int TagCloudCanvas::heightForWidth(int w) const
{
    const double inner = std::max(0.0, double(w) - 2 * padding);
    if (inner == m_arrangedWidth)
        return int(std::ceil(m_arrangement.size.height())) + 2 * padding;
    // A layout may try several widths, so this flow is computed aside and not stored; the
    // arrangement on screen stays as it is.
    QList<QSizeF> sizes;
    sizes.reserve(m_chips.size());
    for (const Chip &chip : m_chips)
        sizes.append(chip.size);
    return int(std::ceil(arrangeFlow(sizes, inner, spacing).size.height())) + 2 * padding;
}

QSize TagCloudCanvas::sizeHint() const
{
    const int w = int(flowArrangementWidth(std::nullopt)) + 2 * padding;
    return QSize(w, heightForWidth(w));
}

void TagCloudCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Taken before arrange() replaces the arrangement. The layout is asked again only if the rows
    // now need another height, not at every step of a resize.
    const int oldHeight = int(std::ceil(m_arrangement.size.height()));
    arrange(width());
    if (int(std::ceil(m_arrangement.size.height())) != oldHeight)
        updateGeometry();
}

void TagCloudCanvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dirty = event->rect();
    const QFont count = countFont();
    for (int i = 0; i < m_arrangement.offsets.size(); ++i) {
        const QRectF r = chipRect(i);
        if (!r.intersects(dirty))
            continue;
        const Chip &chip = m_chips.at(i);
        QColor fill = chip.color;
        // The whole chip is tinted from one colour: 10% for the fill, 15% for the outline, 60% for
        // the count and full strength for the tag.
        fill.setAlphaF(0.1);
        QColor stroke = chip.color;
        stroke.setAlphaF(0.15);
        const double radius = r.height() / 2;
        painter.setPen(QPen(stroke, 0.5));
        painter.setBrush(fill);
        // Inset by half the 0.5 px pen, so the outline stays inside the chip's rectangle.
        painter.drawRoundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
        if (hasFocus() && i == m_focused) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            // The radius grows by the same 1.5 px as the rectangle, which keeps the ring parallel
            // to the chip's outline.
            painter.drawRoundedRect(r.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
        }
        const QFont font = tagFont(chip.fontSize, chip.semibold);
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(chip.color);
        const double tagWidth = metrics.horizontalAdvance(chip.tag);
        // One spare pixel keeps rounding from clipping the tag; the count's position takes it off
        // again. With the chip at 0 and a 40 px tag, this ends at 51 and the count starts at 51 -
        // 1 + 4 = 54, which is 10 + 40 + 4.
        QRectF textRect(r.left() + kChipPadH, r.top(), tagWidth + 1, r.height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip.tag);
        QColor countColor = chip.color;
        countColor.setAlphaF(0.6);
        painter.setFont(count);
        painter.setPen(countColor);
        painter.drawText(QRectF(textRect.right() - 1 + kChipGap, r.top(), r.right() - textRect.right(), r.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, countText(chip.count));
    }
}

void TagCloudCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The chip under the release point is the one activated. It takes the focus first, so the
    // arrow keys continue from it.
    const int index = chipAt(event->position());
    if (index >= 0) {
        setFocusedChip(index);
        Q_EMIT chipActivated(m_chips.at(index).tag);
    }
}

void TagCloudCanvas::contextMenuEvent(QContextMenuEvent *event)
{
    int index = -1;
    QPoint global = event->globalPos();
    // A menu opened from the keyboard has no useful pointer position, so it belongs to the focused
    // chip and opens at its bottom left corner. With no focused chip the index is -1 and nothing
    // is emitted.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        index = m_focused;
        global = mapToGlobal(chipRect(index).bottomLeft().toPoint());
    } else {
        index = chipAt(event->pos());
    }
    if (index >= 0)
        Q_EMIT chipMenuRequested(index, global);
}

void TagCloudCanvas::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        m_focused >= 0) {
        Q_EMIT chipActivated(m_chips.at(m_focused).tag);
        return;
    }
    // Up and Down step through the list order just like Left and Right, not from row to row. At
    // either end the key is not used and goes to the base class, which passes it on to the parent.
    if ((event->key() == Qt::Key_Right || event->key() == Qt::Key_Down) && m_focused + 1 < m_chips.size()) {
        setFocusedChip(m_focused + 1);
        return;
    }
    if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Up) && m_focused > 0) {
        setFocusedChip(m_focused - 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TagCloudCanvas::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (m_chips.isEmpty())
        return;
    // Backtab enters at the last chip and Tab at the first, matching the walk in
    // focusNextPrevChild(). Other reasons, such as a click or the window becoming active again,
    // keep the chip that had the focus.
    if (event->reason() == Qt::BacktabFocusReason)
        setFocusedChip(int(m_chips.size()) - 1);
    else if (event->reason() == Qt::TabFocusReason || m_focused < 0)
        setFocusedChip(0);
    // setFocusedChip() does nothing when the index is unchanged, but the ring still has to appear
    // now that the canvas has focus.
    update();
}

bool TagCloudCanvas::focusNextPrevChild(bool next)
{
    // Tab moves over the chips first, then leaves the cloud.
    if (hasFocus()) {
        // With three chips and the focus on index 2, Tab gives 3, which is out of range, so the
        // focus leaves the canvas; Shift+Tab gives 1 and stays inside.
        const int target = m_focused + (next ? 1 : -1);
        if (target >= 0 && target < m_chips.size()) {
            setFocusedChip(target);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

// The preferences are held by reference and must outlive the view.
TagCloudView::TagCloudView(TagCloudSource source, UserPreferences &preferences, QWidget *parent)
    : QWidget(parent), m_source(std::move(source)), m_preferences(preferences)
{
    setMinimumSize(minimumPanelSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 16, 10);
    header->setSpacing(10);
    auto *icon = plainLabel(QString(), this);
    setSymbolPixmap(icon, QStringLiteral("tag.circle.fill"), 24);
    header->addWidget(icon);
    QLabel *title = plainLabel(text(QStringLiteral("tag.cloud.title"), QStringLiteral("标签云图")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    m_search = new QLineEdit(this);
    m_search->setMaximumWidth(200);
    m_search->setPlaceholderText(text(QStringLiteral("tag.cloud.search"), QStringLiteral("搜索标签…")));
    m_search->setAccessibleName(m_search->placeholderText());
    padTextField(m_search);
    header->addWidget(m_search);
    layout->addLayout(header);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    layout->addWidget(line);

    m_stack = new QStackedWidget(this);
    auto *empty = new QWidget(m_stack);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(40, 40, 40, 40);
    emptyLayout->setSpacing(12);
    emptyLayout->addStretch(1);
    auto *emptyIcon = plainLabel(QString(), empty);
    emptyIcon->setAlignment(Qt::AlignCenter);
    setSymbolPixmap(emptyIcon, QStringLiteral("tag.slash"), 36);
    emptyLayout->addWidget(emptyIcon);
    QLabel *emptyTitle = plainLabel(text(QStringLiteral("tag.cloud.empty"), QStringLiteral("暂无标签")), empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyTitle->setFont(textStyleFont(TextStyle::subheadline));
    emptyTitle->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyTitle);
    QLabel *emptyHint = plainLabel(
        text(QStringLiteral("tag.cloud.empty.hint"), QStringLiteral("AI 会自动为邮件生成标签，打开邮件后即可看到")),
        empty);
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setWordWrap(true);
    emptyHint->setFont(textStyleFont(TextStyle::caption));
    emptyHint->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyHint);
    emptyLayout->addStretch(1);
    // Added first, so it is page 0; refresh() and showsEmptyState() select and test the pages by
    // number.
    m_stack->addWidget(empty);

    m_scroll = new QScrollArea(m_stack);
    // The canvas follows the viewport's width, and each change of width reaches its resizeEvent(),
    // which flows the chips again.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_canvas = new TagCloudCanvas;
    // The scroll area takes ownership of the canvas, which is why it was created without a parent.
    m_scroll->setWidget(m_canvas);
    m_stack->addWidget(m_scroll);
    layout->addWidget(m_stack, 1);

    connect(m_canvas, &TagCloudCanvas::chipActivated, this, &TagCloudView::filterByTag);
    connect(m_canvas, &TagCloudCanvas::chipMenuRequested, this, &TagCloudView::showChipMenu);
    connect(m_search, &QLineEdit::textChanged, this, &TagCloudView::refresh);
    // Chip colours are worked out in refresh() and stored in the chips, so a new skin shows only
    // after a rebuild; other settings don't affect them.
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting s) {
        if (s == Setting::appVisualSkin)
            refresh();
    });
    refresh();
}

void TagCloudView::refresh()
{
    // Read again at each refresh, so there is no copy here to go stale. A source without this
    // function counts as having no tags, since calling an empty std::function would throw.
    const QList<TagStatistic> all = m_source.statistics ? m_source.statistics() : QList<TagStatistic>();
    const QList<TagStatistic> filtered = filteredTagStatistics(all, m_search->text());
    const AppVisualSkin skin = m_preferences.visualSkin();
    const QPalette pal = palette();
    m_canvas->setChips(filtered,
                       [skin, &pal](const QString &tag) { return resolveSkinColor(avatarColor(skin, tag), pal); });
    // The empty page also appears when there are tags but none matches the search field.
    m_stack->setCurrentIndex(filtered.isEmpty() ? 0 : 1);
}

bool TagCloudView::showsEmptyState() const
{
    return m_stack->currentIndex() == 0;
}

// Sends the tag to the source's search as a query; the search field of this view, which only
// narrows the cloud, is left alone.
void TagCloudView::filterByTag(const QString &tag)
{
    if (m_source.setSearchText)
        m_source.setSearchText(tagFilterQuery(tag));
}

void TagCloudView::showChipMenu(int index, QPoint globalPosition)
{
    if (index < 0 || index >= m_canvas->chips().size())
        return;
    // A copy, because popup() returns at once and the chips may be rebuilt while the menu is open.
    // The action keeps its own copy of the tag for the same reason.
    const TagCloudCanvas::Chip chip = m_canvas->chips().at(index);
    auto *menu = new QMenu(this);
    // The menu outlives this function, so it deletes itself when it closes; otherwise one would
    // pile up under the view for each request.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *filter =
        menu->addAction(symbolIcon(QStringLiteral("line.3.horizontal.decrease.circle")),
                        menuText(text(QStringLiteral("tag.action.filter"), QStringLiteral("按此标签过滤"))));
    connect(filter, &QAction::triggered, this, [this, tag = chip.tag] { filterByTag(tag); });
    QAction *count = menu->addAction(menuText(QLocale().toString(chip.count) + QLatin1Char(' ') + emailsText()));
    // Disabled because it only shows the count and has nothing to trigger.
    count->setEnabled(false);
    menu->popup(globalPosition);
}

void TagCloudView::keyPressEvent(QKeyEvent *event)
{
    // Keys the canvas doesn't use travel up to here. The view doesn't close itself on a plain
    // Escape; it asks its host to.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Q_EMIT dismissRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
