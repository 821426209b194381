/*
 * Builds the main window around one ContentView, which also supplies the toolbar, and adds the
 * File and Help menus. The constructor creates menus and actions without text, and retranslate
 * fills in the titles. The same method runs again on each language change, so every visible menu
 * string is set in one place.
 */
#include "ui/app/main_window.h"

#include "ui/app/about_window_presenter.h"
#include "ui/app/application.h"
#include "ui/app/content_view.h"
#include "ui/common/app_notifications.h"
#include "ui/common/ui_text.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace orvelle::ui {

MainWindow::MainWindow(EmailView::Dependencies mail, UserPreferences &preferences, AppNotifications &notifications,
                       StatusBarManager &statusBar, QWidget *parent)
    : QMainWindow(parent)
{
    // Created first because the toolbar added below belongs to it.
    m_content = new ContentView(std::move(mail), preferences, notifications, statusBar, this);
    setCentralWidget(m_content);
    addToolBar(Qt::TopToolBarArea, m_content->toolBar());
    resize(defaultWidth, defaultHeight);

    m_fileMenu = menuBar()->addMenu(QString());
    // Object names stay the same in every language, so an item can be found without its translated
    // title.
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    m_newMessage = m_fileMenu->addAction(QString());
    m_newMessage->setObjectName(QStringLiteral("newMessage"));
    m_newMessage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_newMessage->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_newMessage, &QAction::triggered, &notifications, &AppNotifications::postOpenComposeWindow);
    m_fileMenu->addSeparator();
    m_quit = m_fileMenu->addAction(QString());
    m_quit->setObjectName(QStringLiteral("quit"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    m_quit->setMenuRole(QAction::QuitRole);
    // Queued, so quitApplication runs from the event loop once the menu or shortcut handling has
    // returned, not in the middle of it.
    connect(m_quit, &QAction::triggered, qApp, &quitApplication, Qt::QueuedConnection);

    m_helpMenu = menuBar()->addMenu(QString());
    m_helpMenu->setObjectName(QStringLiteral("helpMenu"));
    m_about = m_helpMenu->addAction(QString());
    m_about->setObjectName(QStringLiteral("about"));
    m_about->setMenuRole(QAction::AboutRole);
    connect(m_about, &QAction::triggered, this, [] { AboutWindowPresenter::shared().show(); });

    // Has to come last: it uses all the menus and actions created above.
    retranslate();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    // The base class still gets every event, the language change included.
    QMainWindow::changeEvent(event);
}

void MainWindow::retranslate()
{
    m_fileMenu->setTitle(menuText(text(QStringLiteral("menu.file"))));
    m_newMessage->setText(menuText(text(QStringLiteral("email.new.message"))));
    m_quit->setText(menuText(text(QStringLiteral("quit.app"), QStringLiteral("退出"))));
    m_helpMenu->setTitle(menuText(text(QStringLiteral("menu.help"))));
    m_about->setText(menuText(AboutWindowPresenter::title()));
}

} // namespace orvelle::ui
