#pragma once
// The window the application shows until the main window exists: the INBOX of the preferred
// account (private accounts are never shown) read from the central store, and the body of the
// message the user selects. Re-labels itself on a language switch.
#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QUuid>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTreeView;

namespace orvelle {
class EmailStore;
}

namespace orvelle::ui {

class InboxListModel;
class WebViewHost;

class StandInWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit StandInWindow(EmailStore &store, QWidget *parent = nullptr);

    // Loads accounts, folders and the first page of the INBOX; finished() after.
    QCoro::Task<> load();
    void openMessage(const QUuid &messageId);

    QTreeView *messageList() const { return m_list; }
    InboxListModel *model() const { return m_model; }
    WebViewHost *body() const { return m_body; }

Q_SIGNALS:
    void loaded();
    void messageOpened(const QUuid &messageId);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void updateCount();

    EmailStore &m_store;
    InboxListModel *m_model;
    QTreeView *m_list;
    QLabel *m_title;
    QLabel *m_count;
    QPushButton *m_refresh;
    QMenu *m_fileMenu;
    QAction *m_refreshAction;
    QAction *m_quitAction;
    WebViewHost *m_body;
};

} // namespace orvelle::ui
