/*
 * Paints a list of removable rows with one model and one delegate, and turns clicks and keys into
 * removal requests. setRows() replaces the model's whole list, and the delegate reads the rows
 * back through the view when it paints. The delete mark is no widget: markRect() alone fixes its
 * place for painting, click test, tooltip and deleteRect(), which keeps them in step. Nothing is
 * removed here; removeRequested carries a row number that holds only until the next setRows(), and
 * the owner is expected to supply the new rows.
 */
#include "ui/settings/email/removable_row_list.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"

#include <QAbstractListModel>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace orvelle::ui {

namespace {
constexpr int kMark = 16;
constexpr int kPad = 6;

// QRect::right() is the last pixel inside the rectangle. For a row at 0,0 of 200 by 30 the mark
// starts at x = 199 - 6 - 16 = 177 and y = (30 - 16) / 2 = 7.
QRect markRect(const QRect &row)
{
    return QRect(row.right() - kPad - kMark, row.top() + (row.height() - kMark) / 2, kMark, kMark);
}
} // namespace

class RemovableRowList::Model : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    QList<Row> rows;

    // A valid parent means a question about a row's children, and a flat list has none.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size())
            return {};
        const Row &r = rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // Text "Work" with detail "12" gives "Work (12)". The delegate paints from the Row
            // itself, so this joined form serves other readers of the model, such as
            // accessibility.
            return r.detail.isEmpty() ? r.text : r.text + QStringLiteral(" (") + r.detail + u')';
        case Qt::UserRole:
            return r.key;
        default:
            return {};
        }
    }
    // A full reset also clears the view's selection and current row, so an owner who wants either
    // kept must restore it after setRows().
    void reset(QList<Row> next)
    {
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
};

class RemovableRowList::Delegate : public QStyledItemDelegate
{
public:
    explicit Delegate(RemovableRowList *list) : QStyledItemDelegate(list), m_list(list) {}

    // The fixed height has to match what RemovableRowList::sizeHint() multiplies by and what
    // setUniformItemSizes() promises.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), RemovableRowList::rowHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The index is used directly on the list's own rows, which holds only while no proxy model
        // sits between model and view.
        const Row &r = m_list->rows().at(index.row());
        p->save();
        const QPalette &pal = option.palette;
        // lighter(100) leaves the colour unchanged and lighter(130) brightens it, so the selection
        // looks paler when the list lacks focus.
        if (option.state & QStyle::State_Selected)
            p->fillRect(option.rect,
                        pal.color(QPalette::Highlight).lighter(option.state & QStyle::State_HasFocus ? 100 : 130));
        QRect area = option.rect.adjusted(kPad, 0, -kPad, 0);
        p->setRenderHint(QPainter::Antialiasing);
        if (!r.symbol.isEmpty()) {
            symbolIcon(r.symbol).paint(p, QRect(area.left(), area.top() + (area.height() - 14) / 2, 14, 14));
            area.setLeft(area.left() + 14 + kPad);
        } else if (r.dot.isValid()) {
            p->setPen(QPen(QColor(0, 0, 0, 50), 1));
            p->setBrush(r.dot);
            // The half-pixel shift centres the one-pixel outline on whole pixels: 11 of ellipse
            // plus 1 of pen fills a 12-pixel box.
            p->drawEllipse(QRectF(area.left() + 0.5, area.top() + (area.height() - 12) / 2.0 + 0.5, 11, 11));
            area.setLeft(area.left() + 12 + kPad);
        }
        const QRect mark = markRect(option.rect);
        // The text gets what the other parts leave. In a row 300 wide with a dot, area starts at 6
        // + 12 + 6 = 24 and the mark at 277, so area ends at 271; a detail 20 wide then moves that
        // end to 271 - 20 - 6 = 245.
        area.setRight(mark.left() - kPad);
        const bool selected = option.state & QStyle::State_Selected;
        if (!r.detail.isEmpty()) {
            const QFont caption = textStyleFont(TextStyle::caption);
            const QFontMetrics fm(caption);
            const int w = fm.horizontalAdvance(r.detail) + 2;
            p->setFont(caption);
            p->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
            p->drawText(QRect(area.right() - w, area.top(), w, area.height()), Qt::AlignRight | Qt::AlignVCenter,
                        r.detail);
            area.setRight(area.right() - w - kPad);
        }
        p->setFont(option.font);
        p->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
        p->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                    option.fontMetrics.elidedText(r.text, Qt::ElideMiddle, area.width()));
        symbolIcon(QStringLiteral("trash")).paint(p, mark);
        p->restore();
    }

    // The view offers mouse events to the delegate even with edit triggers off, which is why the
    // mark still responds under NoEditTriggers.
    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && markRect(option.rect).contains(mouse->position().toPoint())) {
                // A connected slot may call setRows() during this emit and make the index stale,
                // so nothing reads it afterwards.
                Q_EMIT m_list->removeRequested(index.row());
                return true;
            }
        }
        return false;
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() == QEvent::ToolTip && markRect(option.rect).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), m_list->deleteText(), view);
            return true;
        }
        // Away from the mark the base class asks the model for a tooltip, and the model answers
        // that role with nothing.
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    RemovableRowList *m_list;
};

RemovableRowList::RemovableRowList(QWidget *parent) : QListView(parent), m_model(new Model(this))
{
    setModel(m_model);
    setItemDelegate(new Delegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // With a fixed vertical policy the layout gives the view exactly the height from sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
}

void RemovableRowList::setRows(QList<Row> rows)
{
    m_model->reset(std::move(rows));
    // Tells the parent layout that the size hint has changed; without it the view would keep the
    // height of the previous rows.
    updateGeometry();
}

const QList<RemovableRowList::Row> &RemovableRowList::rows() const
{
    return m_model->rows;
}

QStringList RemovableRowList::rowTexts() const
{
    QStringList out;
    out.reserve(m_model->rows.size());
    for (const Row &r : m_model->rows)
        out << r.text;
    return out;
}

// The row must exist, since an invalid index has no visual rectangle to place a mark in.
QRect RemovableRowList::deleteRect(int row) const
{
    return markRect(visualRect(m_model->index(row)));
}

void RemovableRowList::setDeleteText(const QString &text)
{
    m_deleteText = text;
}

// Five rows ask for 150 pixels and ten for 300; eleven would need 330 and are held at 320, after
// which the list scrolls. The frame adds nothing while the shape is NoFrame.
QSize RemovableRowList::sizeHint() const
{
    const int rows = int(m_model->rows.size());
    return {200, std::min(maximumListHeight, rows * rowHeight + 2 * frameWidth())};
}

// The two delete keys are consumed only when there is a current row; otherwise they go to the list
// view like any other key.
void RemovableRowList::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && currentIndex().isValid()) {
        Q_EMIT removeRequested(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace orvelle::ui
