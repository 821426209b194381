#pragma once
// TableView: one pipe table as a bordered grid of columns side by side, each a stack of its
// header cell and body cells, scrolling sideways (never vertically) when wider than the space.
// Cells show their text as written, selectable, with a "复制" menu copying the cell; body rows
// of odd position are striped; columns but the last have a line at their trailing edge.
// Main thread only.
#include <QStringList>
#include <QWidget>

class QScrollArea;

namespace orvelle::ui::markdown {

class TableView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minColumnWidth = 80;
    static constexpr int cellPaddingVertical = 10;
    static constexpr int cellPaddingHorizontal = 12;

    TableView(const QStringList &headers, const QList<QStringList> &rows, bool isTransparentBackground,
              QWidget *parent = nullptr);

    QScrollArea *scrollArea() const { return m_scroll; }
    // The cell label at (row, column); row -1 is the header.
    QWidget *cell(int row, int column) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();

    QScrollArea *m_scroll = nullptr;
    QWidget *m_border = nullptr;
    QList<QWidget *> m_columns;
};

} // namespace orvelle::ui::markdown
