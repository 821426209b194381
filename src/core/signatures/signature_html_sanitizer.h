#pragma once
// SignatureHtmlSanitizer: the allowlist every signature or template HTML passes before it reaches a
// draft or a preview. It works token by token and rewrites only inside tags: kept elements keep
// their allowed attributes byte for byte, dangerous elements go with their content, other tags go
// and leave their content, comments go (so no forged signature marker survives). Text between tags
// and every line break stay exactly as they were, because the signature layout is line based.
// Pure and thread-safe.
#include <QString>

namespace orvelle {

class SignatureHtmlSanitizer
{
public:
    static QString sanitize(const QString &html);

    // Whether a URL may stand in href (http, https, mailto) or src (also cid: and raster data:
    // images). Relative and empty references are allowed: they cannot run anything.
    static bool isAllowedHref(const QString &value);
    static bool isAllowedSrc(const QString &value);
    // The style value with every declaration that could run or load something dropped; the value
    // itself when nothing had to go.
    static QString cleanStyle(const QString &value);
};

} // namespace orvelle
