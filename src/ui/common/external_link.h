#pragma once
// Opens a web or mail address the user clicked in the desktop's handler. Only http, https and
// mailto are handed on; anything else is refused (and logged). Main thread only.
#include <QUrl>

namespace orvelle::ui {

// True when the address was handed to the desktop.
bool openExternalLink(const QUrl &url);
bool isOpenableExternalLink(const QUrl &url);

} // namespace orvelle::ui
