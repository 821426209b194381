#pragma once
// DeleteConfirmationView: asks to confirm deleting one or several messages and how far: only here
// or on the server too. The choice is the presenter's flag, read and written through the given
// accessors; "删除" calls onConfirm once and then asks to be dismissed, "取消" only dismisses.
// No button is the default: Return never deletes; Esc cancels. Main thread only.
#include <QWidget>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;

namespace orvelle::ui {

class DeleteConfirmationView : public QWidget
{
    Q_OBJECT
public:
    DeleteConfirmationView(std::function<bool()> deleteOnServer, std::function<void(bool)> setDeleteOnServer,
                           int messageCount, std::function<void()> onConfirm, QWidget *parent = nullptr);

    QString question() const;
    QAbstractButton *localOption() const;
    QAbstractButton *serverOption() const;
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *deleteButton() const { return m_delete; }

Q_SIGNALS:
    void dismissRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void syncChoice();

    std::function<bool()> m_get;
    std::function<void(bool)> m_set;
    std::function<void()> m_onConfirm;
    QLabel *m_question = nullptr;
    QButtonGroup *m_options = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_delete = nullptr;
    int m_count = 0;
};

} // namespace orvelle::ui
