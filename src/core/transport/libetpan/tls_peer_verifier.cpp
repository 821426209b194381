#include "transport/libetpan/tls_peer_verifier.h"

#include <libetpan/libetpan.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>

#include <algorithm>
#include <mutex>

namespace orvelle::tls_peer_verifier {

namespace {

std::mutex s_mutex;
QString s_extraCaFile;
bool s_extraSet = false;
QSet<QString> s_installed;

// Qt reads every file of the system's certificate folders for each verification, which costs
// more than the handshake itself; a first sync opens a session per batch to the same server. A
// chain verified for a host is trusted again for a while without that reading. Only accepted
// chains are kept, and each use still checks every certificate's dates.
constexpr qint64 kAcceptedForMs = 5 * 60 * 1000;
constexpr qsizetype kAcceptedMax = 64;
std::mutex s_acceptedMutex;
QHash<QByteArray, QElapsedTimer> s_accepted; // host and chain (DER) -> when verified

QByteArray acceptedKey(const QList<QSslCertificate> &chain, const QString &host)
{
    QByteArray key = host.toUtf8();
    for (const QSslCertificate &c : chain) {
        const QByteArray der = c.toDer();
        key += '\0' + QByteArray::number(der.size()) + ':' + der;
    }
    return key;
}

bool withinDates(const QList<QSslCertificate> &chain)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return std::all_of(chain.cbegin(), chain.cend(),
                       [&now](const QSslCertificate &c) { return c.effectiveDate() <= now && now <= c.expiryDate(); });
}

bool acceptedBefore(const QByteArray &key)
{
    std::lock_guard lock(s_acceptedMutex);
    const auto it = s_accepted.constFind(key);
    if (it == s_accepted.constEnd())
        return false;
    if (it->hasExpired(kAcceptedForMs)) {
        s_accepted.remove(key);
        return false;
    }
    return true;
}

void noteAccepted(const QByteArray &key)
{
    std::lock_guard lock(s_acceptedMutex);
    if (s_accepted.size() >= kAcceptedMax && !s_accepted.contains(key))
        s_accepted.clear();
    QElapsedTimer since;
    since.start();
    s_accepted.insert(key, since);
}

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
    {
        std::lock_guard lock(s_mutex);
        s_extraCaFile = path;
        s_extraSet = !path.isEmpty();
    }
    // Another set of trusted roots: what was verified against the old one is verified again.
    std::lock_guard lock(s_acceptedMutex);
    s_accepted.clear();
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
    const QByteArray key = acceptedKey(chain, host);
    if (withinDates(chain) && acceptedBefore(key))
        return std::monostate{};
    const QList<QSslError> errors = QSslCertificate::verify(chain, host);
    if (errors.isEmpty()) {
        noteAccepted(key);
        return std::monostate{};
    }
    QStringList texts;
    for (const QSslError &e : errors)
        texts.append(e.errorString());
    texts.removeDuplicates();
    return LibEtPanError::session(QStringLiteral("证书验证失败: ") + texts.join(QStringLiteral("; ")), causeOf(errors));
}

} // namespace orvelle::tls_peer_verifier
