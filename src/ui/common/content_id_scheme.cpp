#include "ui/common/content_id_scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace orvelle::ui {

void registerContentIdScheme()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    QWebEngineUrlScheme scheme("cid");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Parts of the message itself; a mail page (a data: document) must be able to load them.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    // Mail documents come from memory under this scheme (a data: URL caps a page at 2 MB). Not a
    // secure or local scheme, so an allowed http image is neither upgraded nor refused.
    QWebEngineUrlScheme body(bodyDocumentScheme);
    body.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(body);
}

void ContentIdSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    QString id = QUrl::fromPercentEncoding(job->requestUrl().path().toUtf8());
    if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        id = id.mid(1, id.size() - 2);
    const std::optional<ContentIdPart> part = m_originResolver ? m_originResolver(job->initiator(), id)
        : m_resolver                                           ? m_resolver(id)
                                                               : std::nullopt;
    if (!part) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *buffer = new QBuffer(job);
    buffer->setData(part->data);
    buffer->open(QIODevice::ReadOnly);
    job->reply(part->mimeType, buffer);
}

} // namespace orvelle::ui
