#pragma once
// The sidebar column: header (application icon, "app.name", "email.sidebar.subtitle"), the entry
// tree (or, with no account, the invitation to add one) and the version line. Every click that
// changes the selection goes through MainViewNavigation; expansion is bound both ways to the
// window's expandedAccountIds, the empty-folders groups to showEmptyFolders. Enter and Space
// click, Left and Right fold. Main thread only.
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace orvelle::timing {
class Timer;
}

namespace orvelle::ui {

class EmailView;
class MainViewSidebarModel;

class MainViewSidebar : public QWidget
{
    Q_OBJECT
public:
    explicit MainViewSidebar(EmailView &view, QWidget *parent = nullptr);

    QTreeView *tree() const { return m_tree; }
    MainViewSidebarModel *model() const { return m_model; }
    QPushButton *addAccountButton() const { return m_addAccount; }
    bool showsNoAccount() const;
    // What a click on the row does.
    void activate(const QModelIndex &index);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retranslate();
    void syncExpansion();
    void showMenu(const QModelIndex &index, const QPoint &globalPos);
    QWidget *buildHeader();
    QWidget *buildNoAccountPage();
    QLabel *buildVersionLabel();
    void connectExpansion();
    // The database's fault in place of the empty-account text, and the checks until it clears.
    void showStorageFault();
    // The line over the folders while writes are refused by a full disk.
    void showWriteFault();

    EmailView &m_view;
    MainViewSidebarModel *m_model;
    QTreeView *m_tree;
    QStackedWidget *m_body;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_noAccount;
    QPushButton *m_addAccount;
    QLabel *m_version;
    bool m_syncing = false;
    timing::Timer *m_storageCheck = nullptr;
    QLabel *m_writeFault = nullptr;
};

} // namespace orvelle::ui
