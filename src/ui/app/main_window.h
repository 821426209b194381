#pragma once
// MainWindow: the application's main window (800×600 by default) holding a ContentView and its
// toolbar, with its menus: File > New Message (Ctrl+N: posts openComposeWindow), Quit (Ctrl+Q); Help > About (the
// one About window). There is no New Window item: other main windows come only from the tray item
// or a relaunch, which reuse this one. Both shortcuts work in every window of the application.
// Main thread only.
#include "ui/mainwindow/email_view.h"

#include <QMainWindow>

class QAction;
class QMenu;

namespace orvelle {
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class AppNotifications;
class ContentView;
class StatusBarManager;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The first size: room for the three columns (and a settings sheet over them), within the
    // screen the window opens on.
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    static QSize firstSize(const QRect &availableGeometry);

    // The mail view's services (see ContentView).
    MainWindow(EmailView::Dependencies mail, UserPreferences &preferences, AppNotifications &notifications,
               StatusBarManager &statusBar, QWidget *parent = nullptr);

    ContentView *contentView() const { return m_content; }
    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *helpMenu() const { return m_helpMenu; }
    QAction *newMessageAction() const { return m_newMessage; }
    QAction *quitAction() const { return m_quit; }
    QAction *aboutAction() const { return m_about; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    ContentView *m_content;
    QMenu *m_fileMenu;
    QMenu *m_helpMenu;
    QAction *m_newMessage;
    QAction *m_quit;
    QAction *m_about;
};

} // namespace orvelle::ui
