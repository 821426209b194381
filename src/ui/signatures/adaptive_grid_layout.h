#pragma once
// AdaptiveGridLayout: as many columns as fit at the minimum width, each as wide as the space
// allows up to the maximum; items in reading order, rows as tall as their tallest item. The
// columns sit at the leading edge or centred. Main thread only.
#include <QLayout>
#include <QList>

namespace orvelle::ui {

class AdaptiveGridLayout : public QLayout
{
public:
    AdaptiveGridLayout(int minimumColumn, int maximumColumn, int columnSpacing, int rowSpacing, bool centred,
                       QWidget *parent = nullptr);
    ~AdaptiveGridLayout() override;

    // Columns and column width for a width.
    std::pair<int, int> columnsFor(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int minimumColumn() const;
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_minimumColumn;
    int m_maximumColumn;
    int m_columnSpacing;
    int m_rowSpacing;
    bool m_centred;
};

} // namespace orvelle::ui
