#pragma once
// How a mail body's references to remote resources are rewritten before it is shown. With images
// off, every remote image, source, poster, frame, object, link and CSS background moves to a
// "data-original-" attribute (the stylesheet draws a placeholder there) or is neutralised; with
// images on, images go through the image proxy when one is set. The rewriting only draws the
// placeholders: the web view's request filter is what keeps remote content out. Pure text
// transforms over ICU patterns with a step limit; a step that cannot run leaves its text as it
// was. Qt Core and ICU only; any thread.
#include <QString>

namespace orvelle::ui::RemoteContentPolicy {

QString blockRemoteContent(const QString &html);
// An empty proxy base means no proxy: the HTML comes back unchanged.
QString proxyRemoteImages(const QString &html, const QString &proxyBase);
// Proxies only what QUrl (strict) reads as http or https with a host and no user-info; the rest
// follows the base as host[:port], path and query, fully encoded, without the fragment.
QString proxiedImageURL(const QString &url, const QString &proxyBase);
QString proxySrcset(const QString &value, const QString &proxyBase);
QString proxySrcsetCandidate(const QString &candidate, const QString &proxyBase);

// The proxy base of the "imageProxyBaseURL" setting as it may be used: https, or http to a loopback
// host; anything else is refused with a log line and gives the empty text (no proxy).
QString usableProxyBase(const QString &configured);

} // namespace orvelle::ui::RemoteContentPolicy
