/*
 * Judges a bare address in one pass over its characters, then by where its "@" stands and how the
 * dots of its domain lie; nothing is trimmed or repaired.
 */
#include "transport/libetpan/smtp_address.h"

namespace orvelle::smtp_address {

bool isValid(const QString &address)
{
    if (address.isEmpty() || address.size() > 320)
        return false;
    for (const QChar ch : address) {
        const char16_t u = ch.unicode();
        if (u <= 0x20 || u == 0x7F || u == u'<' || u == u'>' || u == u'(' || u == u')' || u == u',' || u == u';'
            || u == u'\\' || u == u'"' || u == u'[' || u == u']')
            return false;
    }
    // Splitting at the last "@" leaves "a@b" as the local part of "a@b@c", which the final check
    // refuses.
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1)
        return false;
    const QString domain = address.mid(at + 1);
    if (domain.contains(QLatin1Char('@')) || domain.startsWith(QLatin1Char('.')) || domain.endsWith(QLatin1Char('.'))
        || domain.contains(QStringLiteral("..")))
        return false;
    return !address.left(at).contains(QLatin1Char('@'));
}

} // namespace orvelle::smtp_address
