#pragma once
// A layout that places its items left to right and wraps onto further rows; one spacing between
// neighbours and between rows. An item wider than the row stands alone at the start of its row;
// unbounded width puts everything on one row. Keeps no cache between passes.
#include <QLayout>
#include <QList>

namespace orvelle::ui {

class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 4);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    void insertWidget(int index, QWidget *widget);

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    int spacing() const override { return m_spacing; }
    void setSpacing(int spacing) override { m_spacing = spacing; }

    // The item rectangles for a width (<= 0: each on a row of its own; INT_MAX: one row).
    QList<QRect> arrange(const QRect &rect) const;

private:
    QList<QLayoutItem *> m_items;
    int m_spacing;
};

} // namespace orvelle::ui
