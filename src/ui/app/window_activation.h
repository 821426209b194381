#pragma once
// Brings a window of ours to the front on behalf of another program (a relaunch, a link, a
// notification), passing on the activation token that program received from the desktop:
// "activation-token" (Wayland, xdg-activation) or "desktop-startup-id" (X11 startup notification).
// Without a token (or on X11) the desktop may only mark the window as wanting attention. Main
// thread only.
#include <QString>

class QWidget;

namespace orvelle::ui {

// Shows the window (restored when minimized), raises it and asks for activation.
void activateWindow(QWidget *window, const QString &activationToken = QString());

} // namespace orvelle::ui
