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
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size() && format.at(i + 1) == QLatin1Char('@')
            && next < args.size()) {
            out += args.at(next++);
            ++i;
        } else {
            out += format.at(i);
        }
    }
    return out;
}

} // namespace orvelle::localized
