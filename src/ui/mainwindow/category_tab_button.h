#pragma once
// CategoryTabButton: one tab of the category strip, a capsule with a symbol and a title in the
// caption font. Selected: text and symbol in the desktop's accent (the palette's Highlight) on the
// accent at 0.15; otherwise secondary text on nothing. Every click emits clicked(), also on the
// selected tab. Main thread only.
#include <QAbstractButton>

namespace orvelle::ui {

class CategoryTabButton : public QAbstractButton
{
    Q_OBJECT
public:
    CategoryTabButton(const QString &title, const QString &systemImage, bool isSelected, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString systemImage() const { return m_systemImage; }
    bool isSelected() const { return m_isSelected; }
    void setTitle(const QString &title);
    void setSelected(bool selected);
    // The colours the tab paints with now.
    QColor foregroundColor() const;
    QColor backgroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_systemImage;
    bool m_isSelected = false;
};

} // namespace orvelle::ui
