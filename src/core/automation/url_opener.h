#pragma once
// How a tool asks the desktop to open a link. The running application installs its own handler
// (it shows the link itself); without one, the default hands the URL to `xdg-open`, started
// detached by argv (no shell) with standard input and output on /dev/null, so it can never read
// or write the MCP protocol streams. The outcome is not reported. openUrl() may be called on any
// thread; the opener runs on the main thread.
#include <QString>
#include <functional>

namespace orvelle {

using UrlOpener = std::function<void(const QString &url)>;

void installUrlOpener(UrlOpener opener);
void openUrl(const QString &url);

// The default opener: `xdg-open <url>` (the program is looked up on PATH).
void openWithDesktop(const QString &url);

} // namespace orvelle
