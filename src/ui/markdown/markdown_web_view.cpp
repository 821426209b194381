/*
 * Hosts HTML in a restricted Qt WebEngine page and turns the page's script messages into signals.
 * load() stores the allowed addresses, announces its own load and sets the HTML. An injected
 * script offers one named message handler and sends its JSON text over a web channel to the bridge
 * object, whose callback receive() emits posted and, for a valid status, rendered. Scripts given
 * to runWhenLoaded() wait for a successful load. Load failures and a terminated render process are
 * reported as failed results as well.
 */
#include "ui/markdown/markdown_web_view.h"

#include "ui/app/non_scrolling_web_view.h"
#include "ui/common/mail_web_page.h"
#include "ui/common/web_view_host.h"
#include "ui/markdown/markdown_style.h"

#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <utility>

namespace orvelle::ui::markdown {

// The one object the page's bridge reaches: a single slot, no properties.
class MarkdownScriptBridge : public QObject
{
    Q_OBJECT
public:
    // The callback is called without a check, so it must not be empty.
    explicit MarkdownScriptBridge(std::function<void(const QString &, const QString &)> receive, QObject *parent)
        : QObject(parent), m_receive(std::move(receive))
    {}
public Q_SLOTS:
    // The body travels as JSON text, so one signature serves each kind of value. The name comes
    // from the page and is compared in receive().
    void postMessage(const QString &name, const QString &json) { m_receive(name, json); }

private:
    std::function<void(const QString &, const QString &)> m_receive;
};

// Denies every request but qrc:, data: and the page's listed URLs. Read on the IO thread.
class MarkdownRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    // Replaces the previous list rather than adding to it. The lock lets this happen while a
    // request is being checked.
    void setAllowed(const QStringList &urls)
    {
        QMutexLocker lock(&m_mutex);
        m_allowed = QSet<QString>(urls.begin(), urls.end());
    }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data"))
            return;
        QMutexLocker lock(&m_mutex);
        // The comparison is exact, on the text QUrl::toString() produces: a listed address does
        // not admit the same address with a query added, and entries must use that spelling.
        if (!m_allowed.contains(url.toString()))
            info.block(true);
    }

private:
    QMutex m_mutex;
    QSet<QString> m_allowed;
};

// Accepts only its own loads (MailWebPage); a target="_blank" link arrives as a new window,
// which is a throw-away page that hands its first URL to the link policy.
class MarkdownWebPage : public MailWebPage
{
    Q_OBJECT
public:
    using MailWebPage::MailWebPage;

protected:
    // The new page is a child of this one, so it is cleaned up even if it never gets an address.
    QWebEnginePage *createWindow(WebWindowType) override
    {
        auto *handOver = new QWebEnginePage(profile(), this);
        connect(handOver, &QWebEnginePage::urlChanged, this, [this, handOver](const QUrl &url) {
            // An empty address is not the link yet; the page stays and waits for the next change.
            if (url.isEmpty())
                return;
            if (MailWebPage::isOpenableLink(url))
                Q_EMIT linkActivated(url);
            // This runs inside a signal of that same page, so deletion has to wait for the event
            // loop.
            handOver->deleteLater();
        });
        return handOver;
    }
};

namespace {

// Builds the script that gives the page window.webkit.messageHandlers with a single handler. The
// name is pasted unescaped between single quotes, so it must contain no quote, backslash or line
// break.
QString bridgeScript(const QString &name)
{
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channel.open(QIODevice::ReadOnly);
    // The library text comes first because the code after it constructs a QWebChannel. That
    // connection completes later, so earlier messages are queued and then sent in order.
    // JSON.stringify(undefined) gives no string, hence the null: a call without a body arrives as
    // "null", which receive() drops because it is not an object.
    return QString::fromUtf8(channel.readAll()) +
        QStringLiteral("\n(function() {\n"
                       "  var queue = []; var bridge = null;\n"
                       "  function send(name, body) {\n"
                       "    var json = JSON.stringify(body === undefined ? null : body);\n"
                       "    if (bridge) bridge.postMessage(name, json); else queue.push([name, json]);\n"
                       "  }\n"
                       "  var handler = { postMessage: function(body) { send('") +
        name +
        QStringLiteral("', body); } };\n"
                       "  var handlers = {}; handlers['") +
        name +
        QStringLiteral("'] = handler;\n"
                       "  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: "
                       "Object.freeze(handlers) }) });\n"
                       "  new QWebChannel(qt.webChannelTransport, function(channel) {\n"
                       "    bridge = channel.objects.bridge;\n"
                       "    queue.forEach(function(m) { bridge.postMessage(m[0], m[1]); }); queue = [];\n"
                       "  });\n"
                       "})();\n");
}

} // namespace

// Mermaid pages report in Chinese and pages with another message name in English; the load-failure
// prefix makes the same distinction.
QString unknownErrorText(const QString &messageName)
{
    return messageName == u"mermaidDone" ? QStringLiteral("未知错误") : QStringLiteral("Unknown JavaScript error");
}

MarkdownWebView::MarkdownWebView(const QString &messageName, Scrolling scrolling, bool transparent, QWidget *parent)
    : QWidget(parent), m_messageName(messageName)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWebEngineProfile *profile = WebViewHost::profile();
    m_page = new MarkdownWebPage(profile, this);
    // Parented to the page, which is a child of this view, so that the recursive findChild() in
    // load() can find it.
    auto *interceptor = new MarkdownRequestInterceptor(m_page);
    m_page->setUrlRequestInterceptor(interceptor);
    QWebEngineSettings *s = m_page->settings();
    // JavaScript stays on because the bridge and runWhenLoaded() depend on it; the settings below
    // switch off abilities the page does not get.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // Without this the page paints its own opaque background over whatever lies behind the view.
    if (transparent)
        m_page->setBackgroundColor(Qt::transparent);

    auto *channel = new QWebChannel(m_page);
    // The registered name must match channel.objects.bridge in the injected script.
    channel->registerObject(
        QStringLiteral("bridge"),
        new MarkdownScriptBridge([this](const QString &n, const QString &j) { receive(n, j); }, channel));
    m_page->setWebChannel(channel, QWebEngineScript::MainWorld);
    // Document creation comes before the page's own scripts, so the handler exists when they first
    // run. The main world is the one those scripts share, and the web channel is set to the same
    // world.
    QWebEngineScript script;
    script.setName(QStringLiteral("markdownBridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridgeScript(messageName));
    m_page->scripts().insert(script);

    m_view = scrolling == Scrolling::passesToSurroundings ? new NonScrollingWebView(this) : new QWebEngineView(this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(m_view);

    connect(m_page, &MailWebPage::linkActivated, this,
            [this](const QUrl &url) { openMarkdownLink(this, url.toString()); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
            return;
        const QString prefix = m_messageName == u"mermaidDone" ? QStringLiteral("WebView 加载失败: ")
                                                               : QStringLiteral("WebView failed to load: ");
        // Both signals carry the same text, so a listener waiting only for rendered also learns of
        // the failure.
        Q_EMIT pageFailed(prefix + info.errorString());
        Q_EMIT rendered({false, prefix + info.errorString(), std::nullopt, std::nullopt});
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Only the first successful finish after load() runs the queue. After a failed one the
        // scripts stay queued until the next load() drops them.
        if (!ok || m_loaded)
            return;
        m_loaded = true;
        // exchange() empties the member before the loop, so the queue is not run twice.
        for (const QString &script : std::exchange(m_afterLoad, {}))
            m_page->runJavaScript(script);
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                Q_EMIT pageFailed(QStringLiteral("Web content process terminated"));
                Q_EMIT rendered({false, QStringLiteral("Web content process terminated"), std::nullopt, std::nullopt});
            });
}

// Deleting the page also deletes its channel and bridge, whose callback holds a plain pointer to
// this view.
MarkdownWebView::~MarkdownWebView()
{
    // The page must go before the view that shows it (deleting it also stops its load).
    delete m_page;
    m_page = nullptr;
}

// Call it after load(), which discards whatever was queued before. Queued scripts are started in
// the order they were given.
void MarkdownWebView::runWhenLoaded(const QString &script)
{
    if (m_loaded)
        m_page->runJavaScript(script);
    else
        m_afterLoad.append(script);
}

void MarkdownWebView::load(const QString &html, const QUrl &baseUrl, const QStringList &remoteUrls)
{
    m_loaded = false;
    m_afterLoad.clear();
    // The list has to be in place before setHtml(), or the document's first requests would be
    // judged by the old one.
    static_cast<MarkdownRequestInterceptor *>(findChild<QWebEngineUrlRequestInterceptor *>())->setAllowed(remoteUrls);
    // The page accepts only loads announced this way, so this must come directly before setHtml().
    m_page->expectOwnLoad();
    m_page->setHtml(html, baseUrl);
}

// No value means the message is not a result: a different name, an empty body or a status that is
// not a string. A status other than "success" gives a failure with the page's message or the
// fallback text. For example, {"status":"success","height":120} gives success with height 120 and
// no width.
std::optional<MarkdownRenderResult> MarkdownWebView::decode(const QString &name, const QString &expectedName,
                                                            const QJsonObject &body, const QString &unknownError)
{
    if (name != expectedName || body.isEmpty() || !body.value(QStringLiteral("status")).isString())
        return std::nullopt;
    MarkdownRenderResult r;
    if (body.value(QStringLiteral("status")).toString() != u"success") {
        const QJsonValue message = body.value(QStringLiteral("message"));
        r.message = message.isString() ? message.toString() : unknownError;
        return r;
    }
    r.success = true;
    // isDouble() is true for JSON numbers only; a height sent as the string "120" is left unset.
    if (const QJsonValue h = body.value(QStringLiteral("height")); h.isDouble())
        r.height = h.toDouble();
    if (const QJsonValue w = body.value(QStringLiteral("width")); w.isDouble())
        r.width = w.toDouble();
    return r;
}

void MarkdownWebView::receive(const QString &name, const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    // Invalid JSON, arrays and bare values such as null are dropped without a signal.
    if (!doc.isObject())
        return;
    // posted comes first and carries each object sent under the expected name, even one without a
    // status; rendered follows only if decode() accepts it.
    if (name == m_messageName)
        Q_EMIT posted(doc.object());
    if (auto result = decode(name, m_messageName, doc.object(), unknownErrorText(m_messageName)))
        Q_EMIT rendered(*result);
}

} // namespace orvelle::ui::markdown

#include "markdown_web_view.moc"
