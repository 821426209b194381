#pragma once
// Checks the peer of a TLS mailstream right after the handshake (and after STARTTLS): the chain
// must lead to a trusted root and the leaf must match the host name. Trusted roots are the system
// store plus the PEM file named by ORVELLE_EXTRA_CA_FILE or setExtraCaFile() (test CAs); those are
// added to Qt's default TLS configuration once. Thread-safe.
#include "transport/libetpan/lib_etpan_error.h"

#include <QList>
#include <QSslError>
#include <QString>

struct _mailstream;

namespace orvelle::tls_peer_verifier {

// Empty path: back to the environment variable.
void setExtraCaFile(const QString &path);

// What a user is told of these verification errors: an untrusted chain first, then a certificate
// for another host, then one out of its validity period.
LibEtPanError::Cause causeOf(const QList<QSslError> &errors);

// Success, or the reasons in one text (for the session's error). No chain means no TLS: a failure.
LibEtPanResult<std::monostate> verify(_mailstream *stream, const QString &host);

} // namespace orvelle::tls_peer_verifier
