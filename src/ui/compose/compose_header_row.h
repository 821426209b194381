#pragma once
// A header row of the compose window (sender, recipients, subject): a card painted in the skin's
// card colour, and for the subject row a border in the skin's accent that follows the field's
// focus (1.0 px at 0.24 without focus, 1.5 px at 0.72 with it). A skin switch repaints it.
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace orvelle::ui {

class ComposeHeaderRow : public QWidget
{
    Q_OBJECT
public:
    // An empty caption gives a row without the 64 px caption column.
    explicit ComposeHeaderRow(const QString &caption = QString(), QWidget *parent = nullptr);

    QHBoxLayout *contentLayout() const { return m_layout; }
    QLabel *captionLabel() const { return m_caption; }
    void addField(QWidget *field, int stretch = 1);
    // The border follows this field's focus.
    void setFocusBorderField(QWidget *field);
    bool showsFocus() const { return m_focused; }
    qreal borderOpacity() const;
    qreal borderWidth() const;
    bool hasFocusBorder() const { return m_borderField != nullptr; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QHBoxLayout *m_layout = nullptr;
    QLabel *m_caption = nullptr;
    QWidget *m_borderField = nullptr;
    bool m_focused = false;
};

} // namespace orvelle::ui
