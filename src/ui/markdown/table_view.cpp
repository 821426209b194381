/*
 * Builds a table as one widget per column in a horizontal layout, with a border widget laid over
 * the scroll area that holds them. The constructor makes the labels; a column then paints its
 * tint, stripes and line from the geometry the layout gave them, so a label must be both in the
 * column's layout and in its cells list, header first. A resize fits the height to the content,
 * stretches the border over the view and cuts the corners with a mask.
 */
#include "ui/markdown/table_view.h"

#include "ui/markdown/markdown_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace orvelle::ui::markdown {

namespace {
constexpr int radius = 8;

// One column: paints the header tint, the stripes and the trailing line behind its cells.
class TableColumn : public QWidget
{
public:
    TableColumn(bool transparent, bool hasTrailingLine, QWidget *parent)
        : QWidget(parent), m_transparent(transparent), m_line(hasTrailingLine)
    {}
    // Index 0 is the header and body row n sits at n + 1; painting and TableView::cell both count
    // on this order. The labels are children of the column, so the list owns nothing.
    QList<QLabel *> cells;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor secondary = markdownColors(this).secondary;
        auto tinted = [&](double normalOpacity, double transparentOpacity) {
            if (m_transparent)
                return white(transparentOpacity);
            QColor c = secondary;
            c.setAlphaF(float(normalOpacity));
            return c;
        };
        // Cell 1 is the first body row: (1 - 1) % 2 is 0, so it stays plain, while cell 2 gives 1
        // and is filled. The header rectangle runs past the column's right edge, where painting is
        // clipped to the widget.
        for (int i = 0; i < cells.size(); ++i) {
            if (i == 0)
                p.fillRect(cells[i]->geometry().adjusted(0, 0, width(), 0), tinted(0.1, 0.1));
            else if ((i - 1) % 2 == 1)
                p.fillRect(QRect(0, cells[i]->y(), width(), cells[i]->height()), tinted(0.04, 0.03));
        }
        if (m_line)
            p.fillRect(QRect(width() - 1, 0, 1, height()), tinted(0.2, 0.2));
    }

private:
    bool m_transparent;
    bool m_line;
};

// The rounded border drawn over the scroll area; lets the mouse through.
class TableBorder : public QWidget
{
public:
    TableBorder(bool transparent, QWidget *parent) : QWidget(parent), m_transparent(transparent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = m_transparent ? white(0.3) : markdownColors(this).secondary;
        if (!m_transparent)
            c.setAlphaF(0.25f);
        p.setPen(QPen(c, 1));
        // The half pixel inset keeps the whole 1 px line inside the widget; on the bare edge half
        // of it would be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

private:
    bool m_transparent;
};

QLabel *cellLabel(const QString &text, bool header, bool transparent, QWidget *parent)
{
    QLabel *label = selectableLabel(text, text, parent);
    QFont f = label->font();
    f.setPixelSize(13);
    f.setWeight(header ? QFont::DemiBold : QFont::Normal);
    label->setFont(f);
    // The padding lies inside the label, so the cell geometry the column paints from covers it
    // too.
    label->setContentsMargins(TableView::cellPaddingHorizontal, TableView::cellPaddingVertical,
                              TableView::cellPaddingHorizontal, TableView::cellPaddingVertical);
    // An explicit minimum takes the place of the label's own hint in the layouts, so three columns
    // can shrink to 240 before the view scrolls.
    label->setMinimumWidth(TableView::minColumnWidth);
    label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    const QColor primary = markdownColors(label).primary;
    setTextColor(label, transparent ? (header ? Qt::white : white(0.9)) : primary);
    label->setAccessibleName(text);
    return label;
}
} // namespace

TableView::TableView(const QStringList &headers, const QList<QStringList> &rows, bool isTransparentBackground,
                     QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("markdownTable"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content grows to fill a wider view but is not squeezed below its minimum; past that
    // point the sideways bar appears.
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *columns = new QHBoxLayout(content);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    for (int c = 0; c < headers.size(); ++c) {
        auto *column = new TableColumn(isTransparentBackground, c < headers.size() - 1, content);
        auto *stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        QLabel *header = cellLabel(headers[c], true, isTransparentBackground, column);
        header->setObjectName(QStringLiteral("tableHeaderCell"));
        stack->addWidget(header);
        column->cells.append(header);
        for (const QStringList &row : rows) {
            // Cells beyond the header count are never shown; missing ones are empty.
            QLabel *cell = cellLabel(c < row.size() ? row[c] : QString(), false, isTransparentBackground, column);
            cell->setObjectName(QStringLiteral("tableCell"));
            stack->addWidget(cell);
            column->cells.append(cell);
        }
        stack->addStretch(1);
        columns->addWidget(column, 1);
        m_columns.append(column);
    }
    m_scroll->setWidget(content);
    // The scroll area fills its widget by default; the table draws on its surroundings.
    content->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    fitHeight();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_border = new TableBorder(isTransparentBackground, this);
    m_border->raise();
}

QWidget *TableView::cell(int row, int column) const
{
    if (column < 0 || column >= m_columns.size())
        return nullptr;
    // The cast relies on the constructor appending TableColumn objects only.
    const auto &cells = static_cast<TableColumn *>(m_columns[column])->cells;
    // Row -1 becomes index 0, the header; a row outside the list gives null.
    return row + 1 >= 0 && row + 1 < cells.size() ? cells[row + 1] : nullptr;
}

void TableView::fitHeight()
{
    // Room for the scroll bar only while the columns are wider than the view.
    QWidget *content = m_scroll->widget();
    // With columns that need 240, a width of 200 adds the bar's height and a width of 240 does
    // not.
    const bool scrolls = content->minimumSizeHint().width() > width();
    m_scroll->setFixedHeight(content->sizeHint().height() +
                             (scrolls ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0));
}

void TableView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitHeight();
    m_border->setGeometry(rect());
    m_border->raise();
    // The mask clips the children too, so the header tint and the stripes do not stick out of the
    // border's round corners. It is cut from the current size and has to be rebuilt after a
    // resize.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace orvelle::ui::markdown
