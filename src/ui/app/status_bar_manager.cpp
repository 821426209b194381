/*
 * Keeps a tray icon with a show and a quit entry, and finds, creates or raises the main window on
 * request. Show requests, from the icon, the menu or a caller, go through showMainWindow, which
 * queues showNow; that looks for a known window, then for a suitable existing one, and builds one
 * only as a last resort. registerMainWindow marks the chosen window so later requests reuse it. An
 * event filter on the application redraws the icon and renews the texts when palette or language
 * changes.
 */
#include "ui/app/status_bar_manager.h"

#include "ui/app/application.h"
#include "ui/app/window_activation.h"
#include "ui/common/ui_text.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>

namespace orvelle::ui {

namespace {

// A function-local static, so the maker can be installed during start-up regardless of the
// initialization order of other files.
std::function<QWidget *()> &installedMaker()
{
    static std::function<QWidget *()> maker;
    return maker;
}

bool isPlainTitledWindow(QWidget *widget)
{
    // Compares the whole window type, so dialogs, tools and popups fail although their type bits
    // include Qt::Window.
    const Qt::WindowType type = widget->windowType();
    if (type != Qt::Window || widget->windowFlags().testFlag(Qt::FramelessWindowHint))
        return false;
    auto *window = qobject_cast<QMainWindow *>(widget);
    return window && window->centralWidget();
}

} // namespace

StatusBarManager &StatusBarManager::shared()
{
    // The lambda looks the maker up at each call, so one installed after the manager was created
    // still takes effect. Without one it yields null and showNow shows nothing.
    static auto *manager =
        new StatusBarManager([]() -> QWidget * { return installedMaker() ? installedMaker()() : nullptr; });
    return *manager;
}

void StatusBarManager::installMainWindowMaker(std::function<QWidget *()> maker)
{
    installedMaker() = std::move(maker);
}

StatusBarManager::StatusBarManager(std::function<QWidget *()> makeMainWindow, QObject *parent)
    : QObject(parent), m_makeMainWindow(std::move(makeMainWindow))
{
    setupStatusItem();
    qApp->installEventFilter(this);
}

StatusBarManager::~StatusBarManager()
{
    removeStatusItem();
}

void StatusBarManager::setupStatusItem()
{
    m_statusItem = new QSystemTrayIcon(this);
    redrawIcon();
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showMainWindow();
    });
    buildMenu();
    // Has to follow buildMenu, since it writes to the actions created there, which start with
    // empty texts.
    retranslate();
}

void StatusBarManager::buildMenu()
{
    if (!m_statusItem)
        return;
    // Has no parent, and setContextMenu does not take ownership, so removeStatusItem deletes it.
    m_menu = new QMenu;
    m_showAction = m_menu->addAction(QString());
    m_showAction->setObjectName(QStringLiteral("showApp"));
    connect(m_showAction, &QAction::triggered, this, [this] { showMainWindow(); });
    m_menu->addSeparator();
    m_quitAction = m_menu->addAction(QString());
    m_quitAction->setObjectName(QStringLiteral("quitApp"));
    m_quitAction->setShortcut(QKeySequence(Qt::Key_Q));
    // Queued, so the menu finishes handling the click before quitting begins.
    connect(m_quitAction, &QAction::triggered, qApp, &quitApplication, Qt::QueuedConnection);
    m_statusItem->setContextMenu(m_menu);
}

void StatusBarManager::retranslate()
{
    if (!m_statusItem)
        return;
    const QString appName = text(QStringLiteral("app.name"));
    m_statusItem->setToolTip(appName);
    m_showAction->setText(menuText(format(text(QStringLiteral("show.app"), QStringLiteral("显示 %@")), appName)));
    m_quitAction->setText(menuText(text(QStringLiteral("quit.app"), QStringLiteral("退出"))));
}

QPixmap StatusBarManager::drawIcon(int pixelSize, const QColor &color)
{
    QPixmap pixmap(pixelSize, pixelSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes are laid out on an 18 by 18 grid and scaled to the pixmap: at 36 pixels the
    // factor is 2, and pen widths grow with it.
    const double scale = pixelSize / 18.0;
    painter.scale(scale, scale);
    // Points from the lower-left corner: y' = 18 - y.
    const auto at = [](double x, double y) { return QPointF(x, 18.0 - y); };

    QPen pen(color, 1.55);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath body;
    // QRectF wants the top-left corner, hence bottom edge plus height: 4.1 + 8.5 = 12.6 flips to
    // 5.4, and the box reaches down to 13.9, which is 18 - 4.1.
    body.addRoundedRect(QRectF(at(2.3, 4.1 + 8.5), QSizeF(13.4, 8.5)), 2.2, 2.2);
    painter.drawPath(body);

    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath flap(at(3.2, 11.5));
    flap.cubicTo(at(5.2, 10.2), at(6.9, 8.3), at(9.0, 7.3));
    flap.cubicTo(at(11.1, 8.3), at(12.8, 10.2), at(14.8, 11.5));
    painter.drawPath(flap);

    pen.setWidthF(1.35);
    painter.setPen(pen);
    QPainterPath folds(at(3.3, 5.0));
    folds.lineTo(at(7.3, 8.1));
    folds.moveTo(at(14.7, 5.0));
    folds.lineTo(at(10.7, 8.1));
    painter.drawPath(folds);

    // Four tips 3 units from the centre (9, 14) alternate with inner corners offset 0.9 on both
    // axes, giving a four-pointed star. It is filled without an outline, so the pen does not
    // thicken it.
    const QPointF star[] = {at(9.0, 17.0), at(9.9, 14.9), at(12.0, 14.0), at(9.9, 13.1),
                            at(9.0, 11.0), at(8.1, 13.1), at(6.0, 14.0),  at(8.1, 14.9)};
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(star, int(std::size(star)));
    return pixmap;
}

void StatusBarManager::redrawIcon()
{
    if (!m_statusItem)
        return;
    const QColor color = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    QIcon icon;
    // Two sizes, so that a high-density tray can use the 36 pixel drawing instead of enlarging the
    // small one.
    icon.addPixmap(drawIcon(18, color));
    icon.addPixmap(drawIcon(36, color));
    m_statusItem->setIcon(icon);
}

bool StatusBarManager::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees events for other objects too; only those addressed
    // to the application itself count, so one change does not cause a redraw per widget. Events
    // are passed on, not consumed.
    if (watched == qApp) {
        if (event->type() == QEvent::ApplicationPaletteChange)
            redrawIcon();
        else if (event->type() == QEvent::LanguageChange)
            retranslate();
    }
    return QObject::eventFilter(watched, event);
}

void StatusBarManager::registerMainWindow(QWidget *window)
{
    if (!window)
        return;
    // Accepts any widget inside the window and registers its top-level one.
    window = window->window();
    window->setObjectName(mainWindowIdentifier);
    window->setWindowTitle(QString());
    // Closing must only hide the window, so that m_mainWindow can be shown again later.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_mainWindow = window;
}

void StatusBarManager::showMainWindow(const QString &activationToken)
{
    // Runs from the event loop, after the caller or tray handler has returned; the token is copied
    // into the lambda because the reference may be gone by then.
    QMetaObject::invokeMethod(
        this, [this, activationToken] { showNow(activationToken); }, Qt::QueuedConnection);
}

void StatusBarManager::showNow(const QString &activationToken)
{
    QWidget *window = findMainWindow();
    if (!window && m_makeMainWindow) {
        window = m_makeMainWindow();
        if (!window)
            return;
        // Size comes before position, because centring uses the window's rect. On a 1920x1080 area
        // at the origin, an 800x600 window goes to (959, 539) - (399, 299) = (560, 240). Windows
        // that already existed keep their geometry.
        window->resize(newWindowWidth, newWindowHeight);
        registerMainWindow(window);
        if (QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
    }
    if (!window)
        return;
    bringWindowToFront(window, activationToken);
    Q_EMIT mainWindowShown(window);
}

QWidget *StatusBarManager::findMainWindow()
{
    if (m_mainWindow)
        return m_mainWindow;
    const QWidgetList windows = QApplication::topLevelWidgets();
    QWidget *found = nullptr;
    // A window already carrying the identifier wins over a merely plausible one, so the looser
    // test runs only when this pass finds nothing.
    for (QWidget *w : windows) {
        if (w->objectName() == mainWindowIdentifier && w->windowType() == Qt::Window) {
            found = w;
            break;
        }
    }
    if (!found) {
        for (QWidget *w : windows) {
            if (isPlainTitledWindow(w)) {
                found = w;
                break;
            }
        }
    }
    if (found)
        registerMainWindow(found);
    return found;
}

void StatusBarManager::bringWindowToFront(QWidget *window, const QString &activationToken)
{
    if (!window)
        return;
    // Callers may pass a window not seen before; repeating this for a registered one changes
    // nothing.
    registerMainWindow(window);
    activateWindow(window, activationToken);
}

void StatusBarManager::showStatusItem()
{
    if (m_statusItem)
        m_statusItem->show();
}

void StatusBarManager::hideStatusItem()
{
    if (m_statusItem)
        m_statusItem->hide();
}

void StatusBarManager::removeStatusItem()
{
    if (!m_statusItem)
        return;
    m_statusItem->hide();
    // The icon goes before the menu it refers to. With m_statusItem null, the other methods return
    // early and do not touch the deleted actions, even if a palette or language event still
    // arrives.
    delete m_statusItem;
    m_statusItem = nullptr;
    delete m_menu;
    m_menu = nullptr;
    m_showAction = nullptr;
    m_quitAction = nullptr;
}

} // namespace orvelle::ui
