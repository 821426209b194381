/*
 * Two separate checks confine a mail to its view, one on resource requests and one on navigation.
 * The request check shares only an atomic flag with the thread that sets it. The navigation check
 * lets one load through for an expectOwnLoad call, which therefore has to come before the load
 * starts.
 */
#include "ui/common/mail_web_page.h"
#include "ui/common/content_id_scheme.h"

#include "platform/log.h"

#include <QWebEngineUrlRequestInfo>

namespace orvelle::ui {

bool MailRequestInterceptor::allows(const QUrl &url, bool remoteAllowed)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("cid") || scheme == QLatin1String("data") || scheme == QLatin1String("qrc") ||
        scheme == QLatin1String(bodyDocumentScheme))
        return true;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return remoteAllowed;
    return false;
}

void MailRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!allows(info.requestUrl(), remoteAllowed()))
        info.block(true);
}

MailWebPage::MailWebPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}

bool MailWebPage::isOpenableLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

bool MailWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Clicks are settled before the own-load test, so a click on a data: link cannot use up the
    // pending load.
    if (type == NavigationTypeLinkClicked) {
        if (isOpenableLink(url))
            Q_EMIT linkActivated(url);
        else
            log::info("🚫", "WebViewHost", QStringLiteral("link not opened: scheme ") + url.scheme());
        Q_EMIT navigationRefused(url, type);
        return false;
    }
    // setHtml loads its text as a data: URL; setDocument serves it from memory.
    if (isMainFrame && m_ownLoadPending &&
        (url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String(bodyDocumentScheme))) {
        // Good for one load: a second data: navigation is refused until expectOwnLoad is called
        // again.
        m_ownLoadPending = false;
        return true;
    }
    // Forms, reloads, redirects, meta refreshes, history and frames never navigate a mail view.
    Q_EMIT navigationRefused(url, type);
    return false;
}

QWebEnginePage *MailWebPage::createWindow(WebWindowType)
{
    // With a null page the engine drops the request for a new window.
    return nullptr;
}

} // namespace orvelle::ui
