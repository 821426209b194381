#pragma once
// LabelPickerMenu: a compact tool button whose menu lists every label of the label store, checks
// the ones applied to one message and applies or removes a label with one click; a submenu picks
// the colour for a label to be created. The store must outlive the picker. Main thread only.
#include "model/email_label.h"

#include <QList>
#include <QToolButton>
#include <QUuid>

class QMenu;

namespace orvelle {
class LabelStore;
}

namespace orvelle::ui {

class LabelPickerMenu : public QToolButton
{
    Q_OBJECT
public:
    LabelPickerMenu(QUuid messageId, LabelStore &labelStore, QWidget *parent = nullptr);

    const QList<EmailLabel> &messageLabels() const { return m_messageLabels; }
    QString selectedColor() const { return m_selectedColor; }
    QString newLabelName() const { return m_newLabelName; }
    QMenu *labelMenu() const { return m_menu; }
    // Rebuilds the menu from the store's labels and the applied ones (also done when it opens).
    void rebuildMenu();
    // Reads the applied labels from the store again.
    void reloadMessageLabels();

Q_SIGNALS:
    // After each reload of the applied labels.
    void messageLabelsLoaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void toggle(const EmailLabel &label, bool applied);

    QUuid m_messageId;
    LabelStore &m_store;
    QList<EmailLabel> m_messageLabels;
    QString m_newLabelName;
    QString m_selectedColor = QString(EmailLabel::defaultColorHex);
    QMenu *m_menu = nullptr;
    bool m_loadedOnce = false;
};

} // namespace orvelle::ui
