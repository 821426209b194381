/*
 * Converts mailbox names between Unicode and the modified UTF-7 of IMAP. Encoding copies printable
 * ASCII and gathers everything else in a run of UTF-16 bytes, which flushRun() writes as "&",
 * base64, "-"; decoding reverses this one "&...-" group at a time.
 */
#include "transport/libetpan/modified_utf7.h"

namespace orvelle::modified_utf7 {

namespace {

void flushRun(QString &out, QByteArray &run)
{
    if (run.isEmpty())
        return;
    QByteArray b64 = run.toBase64(QByteArray::OmitTrailingEquals);
    // IMAP's variant uses a comma here because "/" is a common folder separator.
    b64.replace('/', ',');
    out += QLatin1Char('&') + QString::fromLatin1(b64) + QLatin1Char('-');
    run.clear();
}

} // namespace

QString encode(const QString &name)
{
    if (name.isEmpty())
        return name;
    QString out;
    QByteArray run; // UTF-16 big-endian bytes of the pending non-printable run
    for (const QChar ch : name) {
        const char16_t u = ch.unicode();
        if (u >= 0x20 && u <= 0x7E) {
            // The pending run must go out before this character to keep the order: "éa" becomes
            // "&AOk-a".
            flushRun(out, run);
            if (u == u'&')
                out += QStringLiteral("&-");
            else
                out += ch;
        } else {
            // Characters beyond U+FFFF arrive as two surrogates, which land side by side in the
            // same run and so survive the round trip.
            run.append(char(u >> 8));
            run.append(char(u & 0xFF));
        }
    }
    flushRun(out, run);
    return out;
}

QString decode(const QString &wire)
{
    if (wire.isEmpty() || !wire.contains(QLatin1Char('&')))
        return wire;
    QString out;
    qsizetype i = 0;
    while (i < wire.size()) {
        const QChar ch = wire.at(i);
        if (ch != QLatin1Char('&')) {
            out += ch;
            ++i;
            continue;
        }
        const qsizetype dash = wire.indexOf(QLatin1Char('-'), i + 1);
        if (dash < 0) {
            out += QLatin1Char('&');
            break;
        }
        // "&-" is the escape for a literal "&".
        if (dash == i + 1) {
            out += QLatin1Char('&');
            i = dash + 1;
            continue;
        }
        QString coded = wire.mid(i + 1, dash - i - 1);
        coded.replace(QLatin1Char(','), QLatin1Char('/'));
        coded.remove(QLatin1Char(' '));
        // Restores the padding the wire form leaves out: "AOk" becomes "AOk=", which decodes to 00
        // E9, "é".
        while (coded.size() % 4 != 0)
            coded += QLatin1Char('=');
        const auto decoded = QByteArray::fromBase64Encoding(coded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // A group that isn't valid base64 or yields half a UTF-16 unit adds nothing, and decoding
        // resumes after its dash.
        if (decoded && decoded.decoded.size() % 2 == 0) {
            const QByteArray &b = decoded.decoded;
            for (qsizetype k = 0; k + 1 < b.size(); k += 2)
                out += QChar(char16_t((uchar(b[k]) << 8) | uchar(b[k + 1])));
        }
        i = dash + 1;
    }
    return out;
}

QByteArray wireName(const QString &name)
{
    return encode(name).toUtf8();
}

} // namespace orvelle::modified_utf7
