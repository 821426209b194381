#include "model/localized_text.h"

#include <QReadWriteLock>

namespace orvelle::localized {

namespace {
QReadWriteLock lock;
Lookup &installed()
{
    static Lookup lookup;
    return lookup;
}
std::optional<QString> find(const QString &key)
{
    QReadLocker locker(&lock);
    const Lookup &lookup = installed();
    return lookup ? lookup(key) : std::nullopt;
}
} // namespace

void setLookup(Lookup lookup)
{
    QWriteLocker locker(&lock);
    installed() = std::move(lookup);
}

QString text(const QString &key)
{
    return find(key).value_or(key);
}

QString text(const QString &key, const QString &fallback)
{
    return find(key).value_or(fallback);
}

QString format(const QString &format, const QStringList &args)
{
    // "%@", "%d" and "%lld" each take the next argument; the caller gives numbers as text.
    static const QLatin1StringView placeholders[] = {QLatin1StringView("%@"), QLatin1StringView("%lld"),
                                                     QLatin1StringView("%d")};
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%') && next < args.size()) {
            qsizetype length = 0;
            for (const QLatin1StringView p : placeholders)
                if (QStringView(format).sliced(i).startsWith(p)) {
                    length = p.size();
                    break;
                }
            if (length > 0) {
                out += args.at(next++);
                i += length - 1;
                continue;
            }
        }
        out += format.at(i);
    }
    return out;
}

} // namespace orvelle::localized
