#pragma once
// The "cid" URL scheme: inline parts of a message (<img src="cid:...">) are served from memory
// by the page that shows the message. The scheme must be registered before QApplication exists.
#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <optional>

namespace orvelle::ui {

// Also registers the scheme mail documents are served from (bodyDocumentScheme).
void registerContentIdScheme();
inline constexpr const char *bodyDocumentScheme = "orvelle-body";

struct ContentIdPart {
    QByteArray mimeType;
    QByteArray data;
};
// Answers the part with a given Content-ID (without "cid:" and angle brackets), or nullopt.
using ContentIdResolver = std::function<std::optional<ContentIdPart>(const QString &contentId)>;

class ContentIdSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void setResolver(ContentIdResolver resolver) { m_resolver = std::move(resolver); }
    // Also given the page that asked (the request's initiator); wins over the plain resolver.
    void setOriginResolver(std::function<std::optional<ContentIdPart>(const QUrl &origin, const QString &id)> resolver)
    {
        m_originResolver = std::move(resolver);
    }
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    ContentIdResolver m_resolver;
    std::function<std::optional<ContentIdPart>(const QUrl &, const QString &)> m_originResolver;
};

} // namespace orvelle::ui
