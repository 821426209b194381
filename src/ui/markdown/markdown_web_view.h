#pragma once
// MarkdownWebView: the web view under the formula, rich-text and diagram views. It loads one page
// of ours (scripts on, the shared off-the-record profile) and reports its outcome:
// - the page posts a dictionary to window.webkit.messageHandlers.<name>.postMessage, which a
//   script injected at document creation forwards over QWebChannel (queued until the channel is
//   up) to one receiving slot;
// - requests: only qrc:, data: and the exact CDN URLs the page lists load;
// - navigation: only its own page loads; a link click (also target="_blank") goes to the link
//   policy of the Markdown views; no window opens;
// - a failed load or a terminated renderer is reported as a failure with the views' texts.
// Main thread only.
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QWebEngineView;

namespace orvelle::ui::markdown {

class MarkdownWebPage;

struct MarkdownRenderResult {
    bool success = false;
    QString message;
    std::optional<double> height;
    std::optional<double> width;
};

class MarkdownWebView : public QWidget
{
    Q_OBJECT
public:
    enum class Scrolling { passesToSurroundings, own };
    // messageName: "renderComplete" or "mermaidDone".
    MarkdownWebView(const QString &messageName, Scrolling scrolling, bool isTransparentBackground,
                    QWidget *parent = nullptr);
    ~MarkdownWebView() override;

    // Loads the page (with the base URL for its relative resources); remoteUrls are the only
    // network addresses it may load.
    void load(const QString &html, const QUrl &baseUrl, const QStringList &remoteUrls);
    // Runs script in the page once it has loaded (at once when it has).
    void runWhenLoaded(const QString &script);
    bool isLoaded() const { return m_loaded; }
    QWebEngineView *view() const { return m_view; }
    MarkdownWebPage *page() const { return m_page; }

    // Decodes a posted message the way the views do; nullopt for one to drop.
    static std::optional<MarkdownRenderResult> decode(const QString &name, const QString &expectedName,
                                                      const QJsonObject &body, const QString &unknownError);

Q_SIGNALS:
    // A decoded message of the page, a load failure or the renderer's end.
    void rendered(const orvelle::ui::markdown::MarkdownRenderResult &result);
    // Every message of the expected name with a dictionary body, before it is decoded.
    void posted(const QJsonObject &body);
    // The load failed or the renderer ended (also reported through rendered).
    void pageFailed(const QString &message);

private:
    void receive(const QString &name, const QString &json);

    QString m_messageName;
    bool m_loaded = false;
    QStringList m_afterLoad;
    QWebEngineView *m_view = nullptr;
    MarkdownWebPage *m_page = nullptr;
};

// Failure texts of the two page kinds.
QString unknownErrorText(const QString &messageName);

} // namespace orvelle::ui::markdown

Q_DECLARE_METATYPE(orvelle::ui::markdown::MarkdownRenderResult)
