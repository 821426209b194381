#pragma once
// The page and request filter behind WebViewHost.
// MailRequestInterceptor denies every request by default: "cid:", "data:" and "qrc:" load, and
// http(s) loads only while the page allows remote content. MailWebPage accepts only the load the
// host started itself: link clicks, form submissions, reloads, redirects and meta refreshes never
// navigate the view, and no new window is ever opened. A click on an http, https or mailto link
// is reported by linkActivated; other schemes (file:, javascript:, orvelle:, ...) do nothing.
#include <QAtomicInteger>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

namespace orvelle::ui {

class MailRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    // Read on the engine's IO thread.
    void setRemoteAllowed(bool allowed) { m_remoteAllowed.storeRelease(allowed ? 1 : 0); }
    bool remoteAllowed() const { return m_remoteAllowed.loadAcquire() != 0; }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
    // The decision for one URL, as interceptRequest takes it.
    static bool allows(const QUrl &url, bool remoteAllowed);

private:
    QAtomicInteger<int> m_remoteAllowed{0};
};

class MailWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    MailWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // Lets the next main-frame load through (the host's own setHtml).
    void expectOwnLoad() { m_ownLoadPending = true; }
    // True when the URL is one the user may open from a link.
    static bool isOpenableLink(const QUrl &url);

    // Public for the tests of the navigation rules.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

Q_SIGNALS:
    void linkActivated(const QUrl &url);
    // A navigation the page did not follow (links included).
    void navigationRefused(const QUrl &url, QWebEnginePage::NavigationType type);

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    bool m_ownLoadPending = false;
};

} // namespace orvelle::ui
