#pragma once
// WebViewHost: the one web view of the application (message bodies, Markdown, formulas and
// diagrams). It shows HTML given to it and nothing else:
// - one off-the-record profile for the process, without disk cache or persistent cookies, created
//   with the first view that shows content (no web engine runs before the first body);
// - every request passes MailRequestInterceptor: "cid:", "data:" and "qrc:" load, remote content
//   only while setRemoteContentAllowed(true);
// - no script for mail (scripts run only for content the application ships, setScriptsEnabled);
// - no navigation but its own loads, no new windows;
// - a click on an http, https or mailto link asks first, window-modal, showing the URL as plain
//   text, and then opens it with the desktop's handler.
// Main thread only.
#include "ui/common/content_id_scheme.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <functional>

class QWebEngineProfile;
class QWebEngineView;

namespace orvelle::ui {

class MailRequestInterceptor;
class MailWebPage;

class WebViewHost : public QWidget
{
    Q_OBJECT
public:
    explicit WebViewHost(QWidget *parent = nullptr);
    ~WebViewHost() override;

    // The shared profile, created on first use.
    static QWebEngineProfile *profile();
    // True once any host created the profile (a web engine runs).
    static bool engineStarted();

    void setHtml(const QString &html);
    // Shows a whole document served from memory under bodyDocumentScheme (no size cap); cid:
    // requests of that page are answered only by this host's resolver.
    void setDocument(const QString &html);
    // The same document already in UTF-8 (made off the main thread for a long one).
    void setDocumentUtf8(QByteArray utf8);
    // True while the page shows a document of setDocument that has finished loading, scripts are
    // off and the renderer lives: replaceDocument can then take the next one.
    bool canReplaceDocument() const;
    // Puts a whole document in place of the shown one without a navigation: the page's own parser
    // reads it in the page that is already up (its scripts stay off, every request still passes
    // the filter), then `followUp` runs in the application's world and `done` gets its answer, an
    // invalid value when the page did not take the document. Returns false (and does nothing)
    // when canReplaceDocument() is false. Emits documentReplaced after `done`.
    bool replaceDocument(const QString &html, const QString &followUp, std::function<void(const QVariant &)> done);
    // The scripts that put `html` in place of the shown document, made ahead (any thread): for a
    // document of megabytes the escaping costs the main thread more than a frame, and one script
    // of it as much again to hand over. Its first `firstLength` characters go in the first script
    // and the rest in scripts of `pieceLength` characters; the page parses each as it comes and
    // draws what it has between them, as it does with a document arriving from the network.
    static QStringList documentReplacement(const QString &html, qsizetype firstLength = -1, qsizetype pieceLength = -1);
    // replaceDocument with the scripts of documentReplacement, one after the other, each after
    // the page answered the one before. `firstShown`, when set, runs in the application's world
    // after the first script of several and gets its answer. A later replacement or load stops
    // the ones left.
    bool replaceDocumentWith(const QStringList &replacement, const QString &followUp,
                             std::function<void(const QVariant &)> done, const QString &firstShown = QString(),
                             std::function<void(const QVariant &)> shown = nullptr);
    // The view the page goes into, made at the first load (a plain QWebEngineView by default).
    void setViewFactory(std::function<QWebEngineView *(QWidget *parent)> factory)
    {
        m_viewFactory = std::move(factory);
    }
    void setRemoteContentAllowed(bool allowed);
    bool remoteContentAllowed() const { return m_remoteAllowed; }
    // For the application's own pages (Markdown, formulas); off for mail.
    void setScriptsEnabled(bool enabled);
    void setContentIdResolver(ContentIdResolver resolver);

    // Shows the confirmation for a link; on yes, opens it. Returns at once.
    void confirmAndOpen(const QUrl &url);
    // How a confirmed link is opened (the desktop's handler by default; tests replace it).
    void setUrlOpener(std::function<void(const QUrl &)> opener) { m_opener = std::move(opener); }

    // nullptr until the first setHtml.
    QWebEngineView *view() const { return m_view; }
    MailWebPage *page() const { return m_page; }

Q_SIGNALS:
    void loadFinished(bool ok);
    void documentReplaced(bool ok);

private:
    void ensureView();
    void applySettings();

    QWebEngineView *m_view = nullptr;
    MailWebPage *m_page = nullptr;
    MailRequestInterceptor *m_interceptor = nullptr;
    ContentIdResolver m_resolver;
    bool m_remoteAllowed = false;
    bool m_scriptsEnabled = false;
    QString m_html;
    QPointer<QWidget> m_confirmation;
    std::function<QWebEngineView *(QWidget *)> m_viewFactory;
    QByteArray m_document;
    static constexpr qsizetype longDocumentBytes = 1024 * 1024;
    quint64 m_documentSerial = 0;
    // The serial of the setDocument load under way (0: none), and whether one has loaded whole.
    quint64 m_pendingSerial = 0;
    bool m_documentLoaded = false;
    // Counts replacements and loads: the pieces of a replacement that was overtaken stop.
    quint64 m_replacementSerial = 0;
    void writePiece(quint64 serial, QStringList pieces, qsizetype index, QString followUp,
                    std::function<void(const QVariant &)> done, QString firstShown,
                    std::function<void(const QVariant &)> shown);
    quint64 m_hostId = 0;
    friend class BodyDocumentSchemeHandler;
    std::function<void(const QUrl &)> m_opener;
};

// What the view shows now, drawn without its window's background (a clear page stays clear), at
// the view's device pixel ratio.
QImage viewPicture(QWebEngineView *view);

} // namespace orvelle::ui
