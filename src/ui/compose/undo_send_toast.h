#pragma once
// The bar that floats over the bottom of the main window while a sent message is held back for the
// undo delay: the countdown, the subject and the undo button. Undo is disabled once the send is
// under way (it could no longer take the message back). Shown and hidden with a slide and a fade.
#include <QWidget>

class QLabel;
class QPushButton;
class QPropertyAnimation;

namespace orvelle {
class UndoSendManager;
}

namespace orvelle::ui {

class UndoSendToast : public QWidget
{
    Q_OBJECT
public:
    // manager: null means UndoSendManager::shared(). The toast places itself along the bottom of
    // its parent (the host overlay).
    explicit UndoSendToast(UndoSendManager *manager = nullptr, QWidget *parent = nullptr);
    QLabel *countdownLabel() const { return m_countdown; }
    QLabel *subjectLabel() const { return m_subject; }
    QPushButton *undoButton() const { return m_undo; }
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void applySkin();
    UndoSendManager &manager() const;

    UndoSendManager *m_manager;
    QLabel *m_countdown = nullptr;
    QLabel *m_subject = nullptr;
    QPushButton *m_undo = nullptr;
    bool m_shown = false;
};

} // namespace orvelle::ui
