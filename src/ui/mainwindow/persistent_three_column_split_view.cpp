/*
 * Places three columns and two divider handles by hand, from two optional ratios held in memory. A
 * handle turns mouse movement into beginDrag, dragTo and endDrag; dragTo derives new ratios from
 * the widths at the start of the drag, marks them dirty and lays out again. The settings are
 * written only by flush, which the throttle, endDrag and the destructor call. A resize recomputes
 * the widths from the same ratios, so it never leads to a write.
 */
#include "ui/mainwindow/persistent_three_column_split_view.h"

#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "ui/mainwindow/row_painting.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <cmath>

namespace orvelle::ui {

namespace {
constexpr int dividerWidth = int(ThreeColumnLimits::dividerHitWidth);
const QString sidebarSuffix = QStringLiteral(".sidebarRatio");
const QString listSuffix = QStringLiteral(".messageListRatio");
} // namespace

PersistentThreeColumnSplitView::PersistentThreeColumnSplitView(UserDefaults &defaults, const QString &storageKey,
                                                               QWidget *sidebar, QWidget *messageList, QWidget *detail,
                                                               QWidget *parent)
    : QWidget(parent), m_defaults(defaults), m_storageKey(storageKey), m_sidebar(sidebar), m_messageList(messageList),
      m_detail(detail), m_throttle(new timing::ThrottleLatest(timing::Milliseconds(300), this))
{
    // setParent hides a widget as part of the move, so each column has to be shown again
    // afterwards.
    for (QWidget *column : {m_sidebar, m_messageList, m_detail}) {
        column->setParent(this);
        column->show();
    }
    m_first = new ThreeColumnDividerHandle(ThreeColumnDivider::sidebarMessageList, this);
    m_second = new ThreeColumnDividerHandle(ThreeColumnDivider::messageListDetail, this);
    // Without a stored number the ratio stays empty and is handed to threeColumnWidths that way.
    m_sidebarRatio = stored(sidebarSuffix);
    m_messageListRatio = stored(listSuffix);
    setMinimumWidth(1);
    relayout();
}

PersistentThreeColumnSplitView::~PersistentThreeColumnSplitView()
{
    // Writes what the throttle still holds back when the view goes in the middle of a drag.
    flush();
}

QWidget *PersistentThreeColumnSplitView::divider(ThreeColumnDivider which) const
{
    return which == ThreeColumnDivider::sidebarMessageList ? static_cast<QWidget *>(m_first) : m_second;
}

std::optional<double> PersistentThreeColumnSplitView::stored(const QString &suffix) const
{
    const QJsonValue v = m_defaults.objectForKey(m_storageKey + suffix);
    // Any value that is not a JSON number counts as no ratio, which keeps it distinct from a
    // stored 0.
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

void PersistentThreeColumnSplitView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void PersistentThreeColumnSplitView::relayout()
{
    m_widths = threeColumnWidths(width(), m_sidebarRatio, m_messageListRatio);
    // With rounded widths 200, 300 and 484 and 8 px dividers, the list starts at 208, the second
    // divider at 508 and the detail at 516, ending at 1000.
    const QList<int> w = roundedColumnWidths(m_widths);
    const int h = height();
    int x = 0;
    m_sidebar->setGeometry(x, 0, w[0], h);
    x += w[0];
    m_first->setGeometry(x, 0, dividerWidth, h);
    x += dividerWidth;
    m_messageList->setGeometry(x, 0, w[1], h);
    x += w[1];
    m_second->setGeometry(x, 0, dividerWidth, h);
    x += dividerWidth;
    m_detail->setGeometry(x, 0, w[2], h);
    m_first->raise();
    m_second->raise();
}

void PersistentThreeColumnSplitView::beginDrag(ThreeColumnDivider)
{
    // The translation always applies to the widths at the start of the drag, those of the
    // current size (a hidden widget gets its resize event only when shown).
    relayout();
    m_dragStartWidths = m_widths;
}

void PersistentThreeColumnSplitView::dragTo(ThreeColumnDivider which, double translation)
{
    // The translation is the whole distance from the press, not a step: moves reported as 5 and
    // then 12 end 12 px from the start, not 17. A call without beginDrag takes the current widths
    // as its start.
    if (!m_dragStartWidths)
        m_dragStartWidths = m_widths;
    const auto ratios = dragWidths(*m_dragStartWidths, which, translation);
    // No result leaves the ratios, the layout and the dirty flag as they were.
    if (!ratios)
        return;
    m_sidebarRatio = ratios->sidebarRatio;
    m_messageListRatio = ratios->messageListRatio;
    // Set before the submit, because flush returns early when nothing is dirty.
    m_dirty = true;
    relayout();
    // The pointer turns null with the view, so a task that runs later does nothing.
    QPointer<PersistentThreeColumnSplitView> self(this);
    m_throttle->submit([self] {
        if (self)
            self->flush();
    });
}

void PersistentThreeColumnSplitView::endDrag()
{
    m_dragStartWidths.reset();
    // The flush below does the pending task's work at once, so the last position does not wait for
    // the throttle.
    m_throttle->cancel();
    flush();
}

void PersistentThreeColumnSplitView::flush()
{
    if (!m_dirty || !m_sidebarRatio || !m_messageListRatio)
        return;
    // Cleared before the write, so a slot of ratiosWritten that calls flush again returns at once.
    m_dirty = false;
    write(*m_sidebarRatio, *m_messageListRatio);
}

void PersistentThreeColumnSplitView::write(double sidebar, double list)
{
    // Both keys are set before the signal, so a listener reads a matching pair.
    m_defaults.setDouble(m_storageKey + sidebarSuffix, sidebar);
    m_defaults.setDouble(m_storageKey + listSuffix, list);
    Q_EMIT ratiosWritten();
}

ThreeColumnDividerHandle::ThreeColumnDividerHandle(ThreeColumnDivider which, PersistentThreeColumnSplitView *split)
    : QWidget(split), m_which(which), m_split(split)
{
    setCursor(Qt::SplitHCursor);
    setObjectName(which == ThreeColumnDivider::sidebarMessageList ? QStringLiteral("sidebarMessageListDivider")
                                                                  : QStringLiteral("messageListDetailDivider"));
}

void ThreeColumnDividerHandle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor line = textColor(palette(), TextStrength::secondary);
    // textColor gives the secondary strength an alpha of 0.62, so the scaling leaves 0.14.
    line.setAlphaF(float(line.alphaF() * 0.14 / 0.62));
    p.fillRect(QRect(width() / 2, 0, 1, height()), line);
}

void ThreeColumnDividerHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Global, because the handle itself moves with each relayout and a local x would shift under
    // the pointer.
    m_pressX = event->globalPosition().x();
    m_dragging = false;
    event->accept();
}

void ThreeColumnDividerHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    const double t = event->globalPosition().x() - m_pressX;
    // A drag starts after one pixel of movement.
    if (!m_dragging && std::abs(t) < 1)
        return;
    // The one-pixel threshold holds back only the start. Once dragging, a move back to the press
    // point still passes a translation near 0, which returns the divider to where it began.
    if (!m_dragging) {
        m_dragging = true;
        m_split->beginDrag(m_which);
    }
    m_split->dragTo(m_which, t);
}

void ThreeColumnDividerHandle::mouseReleaseEvent(QMouseEvent *event)
{
    // A click that never became a drag skips endDrag.
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        m_split->endDrag();
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace orvelle::ui
