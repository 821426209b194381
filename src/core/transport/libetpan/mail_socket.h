#pragma once
// TCP connection for the mail sessions: direct, or through the configured SOCKS5 (RFC 1928, no
// authentication) or HTTP CONNECT proxy, done on our own socket that is then handed to libetpan.
// The process environment is never read or changed. Blocking; call from a worker thread.
// Every step is bounded by the timeout; the returned descriptor is blocking and owned by the caller.
#include "transport/libetpan/lib_etpan_error.h"

#include <QString>

namespace orvelle {

struct MailProxySettings {
    bool enabled = false;                      // "emailProxyEnabled"; absent means no proxy
    QString host = QStringLiteral("localhost"); // "emailProxyHost"
    int port = 7856;                           // "emailProxyPort" (0 also means 7856)
    QString type = QStringLiteral("socks5");   // "emailProxyType": "socks5" or "http"
};

namespace mail_socket {

// Ignores SIGPIPE for the process (once) so that a write to a closed connection reports an error.
void ignoreSigpipe();

// Descriptor of a connected socket, or the error (code 6: the connection failed to open).
LibEtPanResult<int> connect(const QString &host, quint16 port, int timeoutSeconds, const MailProxySettings &proxy,
                            int failureCode);

} // namespace mail_socket
} // namespace orvelle
