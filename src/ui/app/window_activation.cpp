#include "ui/app/window_activation.h"

#include <QGuiApplication>
#include <QWidget>

namespace orvelle::ui {

namespace {

void useToken(const QString &token)
{
    // The Wayland shell integration takes a pending token from the environment on the next
    // activation. On X11 the window manager judges the request by the user's last input instead.
    if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

} // namespace

void activateWindow(QWidget *window, const QString &activationToken)
{
    if (!window)
        return;
    useToken(activationToken);
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace orvelle::ui
