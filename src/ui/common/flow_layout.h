#pragma once
// FlowLayout: children left to right, a new line whenever the next child would pass the width
// (strictly greater), like words in a paragraph. Every child takes its size hint; lines are
// filled from the left and top-aligned; the first child of a line never moves to another line.
// The height for a width is the sum of the line heights plus lineSpacing between lines. Main
// thread only.
#include <QLayout>
#include <QList>

namespace orvelle::ui {

class FlowLayout : public QLayout
{
public:
    FlowLayout(int spacing, int lineSpacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    int spacingValue() const { return m_spacing; }
    int lineSpacing() const { return m_lineSpacing; }

    // The measured size for a width limit (-1: unspecified, one line).
    QSize measure(int widthLimit) const;

    void addItem(QLayoutItem *item) override;
    // Puts a widget at a place in the order (clamped to the ends).
    void insertWidget(int index, QWidget *widget);
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    void invalidate() override;

private:
    QList<QLayoutItem *> m_items;
    // Layouts ask for the height at one width many times per pass; a long chip list is measured once.
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
    int m_spacing;
    int m_lineSpacing;
};

} // namespace orvelle::ui
