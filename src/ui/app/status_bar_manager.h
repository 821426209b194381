#pragma once
// StatusBarManager keeps the application reachable while its windows are closed: a tray item
// (StatusNotifierItem through QSystemTrayIcon, where the desktop has a tray) with a drawn envelope
// icon, the application's name as tooltip and a two-entry menu ("显示 Orvelle", "退出"), and the
// main window, known by its object name "orvelle.mainWindow", found again or made anew (1000×700,
// centred) and brought to the front. The icon is drawn in the palette's text colour and redrawn
// when the palette changes. Main thread only.
#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <functional>

class QAction;
class QSystemTrayIcon;
class QWidget;

namespace orvelle::ui {

class StatusBarManager : public QObject
{
    Q_OBJECT
public:
    static constexpr QLatin1String mainWindowIdentifier{"orvelle.mainWindow"};
    static constexpr int newWindowWidth = 1000;
    static constexpr int newWindowHeight = 700;

    // The process-wide manager; its main windows are made by the installed maker.
    static StatusBarManager &shared();
    static void installMainWindowMaker(std::function<QWidget *()> maker);

    // Creates the tray item at once (hidden until showStatusItem()).
    explicit StatusBarManager(std::function<QWidget *()> makeMainWindow, QObject *parent = nullptr);
    ~StatusBarManager() override;

    // Names the window the main window, clears its title, keeps it when closed, remembers it.
    void registerMainWindow(QWidget *window);
    // Deferred to the event loop: finds or makes the main window and brings it to the front.
    void showMainWindow(const QString &activationToken = QString());
    void showStatusItem();
    void hideStatusItem();
    // Removes the tray item for good.
    void removeStatusItem();
    // The remembered window if it still exists; else the first top-level widget named
    // mainWindowIdentifier; else the first titled QMainWindow that is no dialog, tool or popup.
    QWidget *findMainWindow();
    void bringWindowToFront(QWidget *window, const QString &activationToken = QString());

    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    QMenu *menu() const { return m_menu; }
    QWidget *mainWindow() const { return m_mainWindow; }

    // The icon: coordinates of an 18-point square with the origin at the lower left.
    static QPixmap drawIcon(int pixelSize, const QColor &color);

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // After showMainWindow() brought a window to the front.
    void mainWindowShown(QWidget *window);

private:
    void setupStatusItem();
    void buildMenu();
    void retranslate();
    void redrawIcon();
    void showNow(const QString &activationToken);

    std::function<QWidget *()> m_makeMainWindow;
    QSystemTrayIcon *m_statusItem = nullptr;
    QPointer<QMenu> m_menu;
    QAction *m_showAction = nullptr;
    QAction *m_quitAction = nullptr;
    QPointer<QWidget> m_mainWindow;
};

} // namespace orvelle::ui
