#include "transport/libetpan/tls_peer_verifier.h"

#include <libetpan/libetpan.h>

#include <QFile>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>

#include <mutex>

namespace orvelle::tls_peer_verifier {

namespace {

std::mutex s_mutex;
QString s_extraCaFile;
bool s_extraSet = false;
QSet<QString> s_installed;

void installExtraCas()
{
    std::lock_guard lock(s_mutex);
    const QString path = s_extraSet ? s_extraCaFile : qEnvironmentVariable("ORVELLE_EXTRA_CA_FILE");
    if (path.isEmpty() || s_installed.contains(path))
        return;
    const QList<QSslCertificate> cas = QSslCertificate::fromPath(path, QSsl::Pem);
    if (cas.isEmpty())
        return;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(conf);
    s_installed.insert(path);
}

} // namespace

LibEtPanError::Cause causeOf(const QList<QSslError> &errors)
{
    using Cause = LibEtPanError::Cause;
    bool mismatch = false;
    bool expired = false;
    for (const QSslError &e : errors) {
        switch (e.error()) {
        case QSslError::HostNameMismatch:
            mismatch = true;
            break;
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            expired = true;
            break;
        default:
            // An unknown issuer, a self-signed or revoked certificate: whatever else is wrong
            // with it, a chain we cannot trust is what the user must hear first.
            return Cause::certificateUntrusted;
        }
    }
    if (mismatch)
        return Cause::certificateHostMismatch;
    return expired ? Cause::certificateExpired : Cause::certificateUntrusted;
}

void setExtraCaFile(const QString &path)
{
    std::lock_guard lock(s_mutex);
    s_extraCaFile = path;
    s_extraSet = !path.isEmpty();
}

LibEtPanResult<std::monostate> verify(_mailstream *stream, const QString &host)
{
    installExtraCas();
    carray *raw = stream ? mailstream_get_certificate_chain(stream) : nullptr;
    if (!raw)
        return LibEtPanError::session(QStringLiteral("TLS 证书链不可用"), LibEtPanError::Cause::tlsHandshake);
    QList<QSslCertificate> chain;
    for (unsigned i = 0; i < carray_count(raw); ++i) {
        auto *der = static_cast<MMAPString *>(carray_get(raw, i));
        chain.append(QSslCertificate(QByteArray(der->str, qsizetype(der->len)), QSsl::Der));
    }
    mailstream_certificate_chain_free(raw);
    if (chain.isEmpty() || chain.first().isNull())
        return LibEtPanError::session(QStringLiteral("TLS 证书链为空"), LibEtPanError::Cause::tlsHandshake);
    const QList<QSslError> errors = QSslCertificate::verify(chain, host);
    if (errors.isEmpty())
        return std::monostate{};
    QStringList texts;
    for (const QSslError &e : errors)
        texts.append(e.errorString());
    texts.removeDuplicates();
    return LibEtPanError::session(QStringLiteral("证书验证失败: ") + texts.join(QStringLiteral("; ")), causeOf(errors));
}

} // namespace orvelle::tls_peer_verifier
