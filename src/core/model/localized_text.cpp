/*
 * Resolves display texts by key through one shared lookup function and fills placeholders in them.
 * Both text() overloads and counted() go through find(), which runs the lookup under a read lock,
 * while setLookup() replaces it under the write lock. format() touches no shared state and works
 * only on its arguments. The lookup runs with the lock held, so it must not call setLookup(),
 * which would wait for that lock forever.
 */
#include "model/localized_text.h"

#include <QReadWriteLock>

namespace orvelle::localized {

namespace {
QReadWriteLock lock;
Lookup &installed()
{
    // Starts as an empty function, the state find() reads as "no entry for this key".
    static Lookup lookup;
    return lookup;
}
std::optional<QString> find(const QString &key)
{
    QReadLocker locker(&lock);
    const Lookup &lookup = installed();
    // Calling an empty std::function throws, so it is tested first.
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

QString counted(const QString &key, qint64 count, const QString &fallback)
{
    // For key "mails" and a count of 1 this asks for "mails#one"; without that entry the plain key
    // is used, as for other counts.
    if (count == 1)
        if (const std::optional<QString> one = find(key + QStringLiteral("#one")))
            return *one;
    return text(key, fallback);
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
        if (format.at(i) == QLatin1Char('%')) {
            // Positional form "%2$@" (also "%2$d", "%2$lld"): translations may reorder arguments.
            qsizetype j = i + 1;
            int position = 0;
            // The bound is tested before each digit is added, so a number stops at three digits
            // and cannot overflow.
            while (j < format.size() && format.at(j).isDigit() && position < 100)
                position = position * 10 + format.at(j++).digitValue();
            if (position > 0 && position <= args.size() && j < format.size() && format.at(j) == QLatin1Char('$')) {
                const QStringView rest = QStringView(format).sliced(j + 1);
                qsizetype length = 0;
                for (const QLatin1StringView p : placeholders)
                    if (rest.startsWith(p.sliced(1))) {
                        length = p.size() - 1;
                        break;
                    }
                if (length > 0) {
                    out += args.at(position - 1);
                    // Stops on the placeholder's last character, as the loop's ++i steps past it:
                    // for "%2$lld" at 0, j is 2 and length 3, so i becomes 5. next stays
                    // unchanged, so positional arguments do not use up sequential ones.
                    i = j + length;
                    continue;
                }
            }
        }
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
        // A percent sign that starts no fillable placeholder is copied like any other character,
        // so "100%" and "%%" come out unchanged.
        out += format.at(i);
    }
    return out;
}

} // namespace orvelle::localized
