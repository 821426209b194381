#include "ui/common/web_view_host.h"

#include "ui/common/mail_web_page.h"
#include "ui/common/ui_text.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPushButton>
#include <QQuickWindow>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace orvelle::ui {

namespace {
QWebEngineProfile *sharedProfile = nullptr;

QList<WebViewHost *> &hosts()
{
    static QList<WebViewHost *> all;
    return all;
}

quint64 nextHostId = 1;

// The web engine's frames reach the window through Qt Quick. On an OpenGL rasterizer without a
// GPU (virtual machines, remote and headless sessions) its OpenGL path composes every frame on the
// processor at a high cost, and surfaces beyond the rasterizer's size fail; the software scene
// graph is then much faster. A backend the user chose stays.
void chooseSceneGraphBackend()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND") ||
        QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return;
    bool software = true;
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (context.create() && surface.isValid() && context.makeCurrent(&surface)) {
        const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
        const QByteArray renderer = QByteArray(name ? name : "").toLower();
        software = renderer.isEmpty() || renderer.contains("llvmpipe") || renderer.contains("softpipe") ||
            renderer.contains("swrast") || renderer.contains("swiftshader");
        context.doneCurrent();
    }
    if (software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

WebViewHost *hostForOrigin(const QUrl &origin)
{
    if (origin.scheme() != QLatin1String(bodyDocumentScheme))
        return nullptr;
    for (WebViewHost *host : hosts())
        if (origin.host() == QStringLiteral("h%1").arg(host->property("orvelleHostId").toULongLong()))
            return host;
    return nullptr;
}
} // namespace

// Serves each host's current document; any other address of the scheme fails.
class BodyDocumentSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        WebViewHost *host = hostForOrigin(job->requestUrl());
        if (!host || job->requestUrl().path() != QStringLiteral("/%1").arg(host->m_documentSerial)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(host->m_document);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }
};

QWebEngineProfile *WebViewHost::profile()
{
    if (!sharedProfile) {
        // Before the first web view makes its Qt Quick window.
        chooseSceneGraphBackend();
        // No storage name: off the record, nothing of a message is written to disk.
        sharedProfile = new QWebEngineProfile;
        sharedProfile->setHttpCacheType(QWebEngineProfile::NoCache);
        sharedProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        sharedProfile->setSpellCheckEnabled(false);
    }
    return sharedProfile;
}

bool WebViewHost::engineStarted()
{
    return sharedProfile != nullptr;
}

WebViewHost::WebViewHost(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    m_hostId = nextHostId++;
    setProperty("orvelleHostId", m_hostId);
    hosts().append(this);
}

WebViewHost::~WebViewHost()
{
    hosts().removeAll(this);
    // The page must go before the view that shows it. It answers its pending scripts as it goes,
    // to a host that no longer has it.
    MailWebPage *page = m_page;
    m_page = nullptr;
    delete page;
}

void WebViewHost::ensureView()
{
    if (m_view)
        return;
    QWebEngineProfile *p = profile();
    m_page = new MailWebPage(p, this);
    m_interceptor = new MailRequestInterceptor(m_page);
    m_interceptor->setRemoteAllowed(m_remoteAllowed);
    m_page->setUrlRequestInterceptor(m_interceptor);
    // Each page brings its own resolver; the profile's handler asks the page's host.
    if (!p->urlSchemeHandler("cid")) {
        auto *handler = new ContentIdSchemeHandler(p);
        // A served document asks only its own host; a setHtml page any host (the older form).
        handler->setOriginResolver([](const QUrl &origin, const QString &id) -> std::optional<ContentIdPart> {
            if (WebViewHost *host = hostForOrigin(origin))
                return host->m_resolver ? host->m_resolver(id) : std::nullopt;
            if (origin.scheme() == QLatin1String(bodyDocumentScheme))
                return std::nullopt;
            for (WebViewHost *host : hosts())
                if (host->m_resolver)
                    if (auto part = host->m_resolver(id))
                        return part;
            return std::nullopt;
        });
        p->installUrlSchemeHandler("cid", handler);
    }
    if (!p->urlSchemeHandler(bodyDocumentScheme))
        p->installUrlSchemeHandler(bodyDocumentScheme, new BodyDocumentSchemeHandler(p));
    m_view = m_viewFactory ? m_viewFactory(this) : new QWebEngineView(this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    layout()->addWidget(m_view);
    connect(m_page, &MailWebPage::linkActivated, this, &WebViewHost::confirmAndOpen);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (m_pendingSerial == m_documentSerial && m_pendingSerial != 0) {
            m_pendingSerial = 0;
            m_documentLoaded = ok;
            // Served once; a long body's document is not kept beside the page that shows it.
            if (m_document.size() > longDocumentBytes)
                m_document = QByteArray();
        }
        Q_EMIT loadFinished(ok);
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] { m_documentLoaded = false; });
    applySettings();
}

void WebViewHost::applySettings()
{
    if (!m_page)
        return;
    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, m_scriptsEnabled);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
}

void WebViewHost::setHtml(const QString &html)
{
    ensureView();
    m_html = html;
    ++m_replacementSerial;
    m_pendingSerial = 0;
    m_documentLoaded = false;
    m_page->expectOwnLoad();
    m_page->setHtml(html);
}

void WebViewHost::setDocument(const QString &html)
{
    setDocumentUtf8(html.toUtf8());
}

void WebViewHost::setDocumentUtf8(QByteArray utf8)
{
    ensureView();
    m_html.clear();
    m_document = std::move(utf8);
    ++m_replacementSerial;
    ++m_documentSerial;
    m_pendingSerial = m_documentSerial;
    m_documentLoaded = false;
    m_page->expectOwnLoad();
    m_page->load(
        QUrl(QStringLiteral("%1://h%2/%3").arg(QLatin1String(bodyDocumentScheme)).arg(m_hostId).arg(m_documentSerial)));
}

bool WebViewHost::canReplaceDocument() const
{
    return m_page && m_documentLoaded && m_pendingSerial == 0 && !m_scriptsEnabled &&
        !m_page->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled);
}

bool WebViewHost::replaceDocument(const QString &html, const QString &followUp,
                                  std::function<void(const QVariant &)> done)
{
    if (!canReplaceDocument())
        return false;
    return replaceDocumentWith(documentReplacement(html), followUp, std::move(done));
}

QStringList WebViewHost::documentReplacement(const QString &html, qsizetype firstLength, qsizetype pieceLength)
{
    // Each piece goes in as a string literal; JSON's escapes are valid there.
    const auto literal = [](QStringView piece) {
        const QByteArray array = QJsonDocument(QJsonArray{piece.toString()}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    QList<QStringView> pieces;
    const QStringView text(html);
    qsizetype at = 0;
    while (at < text.size() || pieces.isEmpty()) {
        qsizetype length = pieces.isEmpty() ? firstLength : pieceLength;
        if (length <= 0 || at + length >= text.size())
            length = text.size() - at;
        // A surrogate pair stays whole.
        else if (text.at(at + length - 1).isHighSurrogate())
            ++length;
        pieces.append(text.mid(at, length));
        at += length;
    }
    // document.open() keeps the window and its origin and navigates nothing; what it parses runs
    // under the page's settings, so the mail's scripts and handlers stay off. The new document
    // starts at its top, as a loaded one does. The parser keeps its place between the writes.
    QStringList scripts;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString script;
        if (i == 0)
            script += QStringLiteral("document.open();\n");
        script += QStringLiteral("document.write(") + literal(pieces.at(i)) + QStringLiteral(");\n");
        if (i == pieces.size() - 1)
            script += QStringLiteral("document.close();\n");
        if (i == 0)
            script += QStringLiteral("window.scrollTo(0, 0);\n");
        scripts.append(script);
    }
    return scripts;
}

bool WebViewHost::replaceDocumentWith(const QStringList &replacement, const QString &followUp,
                                      std::function<void(const QVariant &)> done, const QString &firstShown,
                                      std::function<void(const QVariant &)> shown)
{
    if (!canReplaceDocument() || replacement.isEmpty())
        return false;
    writePiece(++m_replacementSerial, replacement, 0, followUp, std::move(done), firstShown, std::move(shown));
    return true;
}

void WebViewHost::writePiece(quint64 serial, QStringList pieces, qsizetype index, QString followUp,
                             std::function<void(const QVariant &)> done, QString firstShown,
                             std::function<void(const QVariant &)> shown)
{
    const bool last = index == pieces.size() - 1;
    QString script = std::exchange(pieces[index], QString());
    // A piece answers true (no answer at all means the page did not run it).
    if (last)
        script += followUp;
    else if (index == 0 && !firstShown.isEmpty())
        script += firstShown;
    else
        script += QStringLiteral("true;\n");
    QPointer<WebViewHost> self(this);
    m_page->runJavaScript(
        script, QWebEngineScript::ApplicationWorld,
        [self, serial, pieces = std::move(pieces), index, last, followUp = std::move(followUp), done = std::move(done),
         firstShown = std::move(firstShown), shown = std::move(shown)](const QVariant &result) mutable {
            if (last || !result.isValid()) {
                if (done)
                    done(result);
                if (self && self->m_page)
                    Q_EMIT self->documentReplaced(result.isValid());
                return;
            }
            // Overtaken by another replacement or a load, or the page went with its host.
            if (!self || !self->m_page || serial != self->m_replacementSerial || !self->canReplaceDocument())
                return;
            if (index == 0 && shown)
                shown(result);
            self->writePiece(serial, std::move(pieces), index + 1, std::move(followUp), std::move(done),
                             std::move(firstShown), std::move(shown));
        });
}

void WebViewHost::setRemoteContentAllowed(bool allowed)
{
    m_remoteAllowed = allowed;
    if (m_interceptor)
        m_interceptor->setRemoteAllowed(allowed);
}

void WebViewHost::setScriptsEnabled(bool enabled)
{
    m_scriptsEnabled = enabled;
    applySettings();
}

void WebViewHost::setContentIdResolver(ContentIdResolver resolver)
{
    m_resolver = std::move(resolver);
}

void WebViewHost::confirmAndOpen(const QUrl &url)
{
    if (!MailWebPage::isOpenableLink(url) || m_confirmation)
        return;
    auto *box = new QMessageBox(window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(text(QStringLiteral("link.open.title"), QStringLiteral("打开链接")));
    // The full address as plain text, so a link cannot hide where it leads.
    box->setText(format(text(QStringLiteral("link.open.message"), QStringLiteral("要用默认应用打开这个链接吗？\n%@")),
                        url.toString(QUrl::FullyEncoded)));
    QPushButton *open =
        box->addButton(text(QStringLiteral("link.open.confirm"), QStringLiteral("打开")), QMessageBox::AcceptRole);
    box->addButton(text(QStringLiteral("common.cancel"), QStringLiteral("取消")), QMessageBox::RejectRole);
    box->setObjectName(QStringLiteral("linkConfirmation"));
    m_confirmation = box;
    // One answer per question, even if the closing box is told again.
    connect(
        box, &QMessageBox::finished, this,
        [this, box, open, url] {
            m_confirmation = nullptr;
            box->setObjectName(QString());
            if (box->clickedButton() == open && m_opener)
                m_opener(url);
        },
        Qt::SingleShotConnection);
    box->open();
}

QImage viewPicture(QWebEngineView *view)
{
    const qreal ratio = view->devicePixelRatioF();
    QImage picture(view->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    view->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

} // namespace orvelle::ui
