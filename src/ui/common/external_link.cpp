/*
 * Checks validity and the lower-cased scheme before the desktop sees a URL, so a file: link ends
 * in a false answer. The log line names just the scheme, not the address.
 */
#include "ui/common/external_link.h"

#include "platform/log.h"

#include <QDesktopServices>

namespace orvelle::ui {

bool isOpenableExternalLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

bool openExternalLink(const QUrl &url)
{
    if (!isOpenableExternalLink(url)) {
        log::warning("⚠️", "ExternalLink", QStringLiteral("refused a link of scheme ") + url.scheme());
        return false;
    }
    return QDesktopServices::openUrl(url);
}

} // namespace orvelle::ui
