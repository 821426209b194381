#pragma once
// LabelChipsView: up to three small coloured chips (a dot and the name) for a list of labels;
// further labels are neither shown nor counted. Paints itself; nothing is clickable. Main thread.
#include "model/email_label.h"

#include <QList>
#include <QWidget>

namespace orvelle::ui {

class LabelChipsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int shownLabels = 3;

    explicit LabelChipsView(QList<EmailLabel> labels, QWidget *parent = nullptr);
    // The labels drawn, in order.
    QList<EmailLabel> shown() const { return m_labels.mid(0, shownLabels); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont chipFont() const;
    int chipWidth(const EmailLabel &label) const;

    QList<EmailLabel> m_labels;
};

} // namespace orvelle::ui
