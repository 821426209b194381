#pragma once
// A one-line plain-text label that fits its width: a text longer than the room ends in "…", and the
// whole text stays readable as its tool tip and accessible name. Its size hint is the whole text,
// so a layout with room shows it all. Main thread only.
#include <QLabel>

namespace orvelle::ui {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    QString m_full;
};

} // namespace orvelle::ui
