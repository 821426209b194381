/*
 * Holds the table of mail provider brands and finds a brand by address or by account type. Fixed
 * rows are turned into brands with localised names and summaries, ranked by their position. Each
 * call to brands() builds the list for the current texts and returns a kept copy with equal
 * content, adding one if none exists. Both lookups walk that list and return copies, so their
 * callers hold no references into it. A mutex guards the kept lists.
 */
#include "model/email_provider_catalog.h"

#include "model/localized_text.h"

#include <QHash>
#include <QMutex>
#include <list>

namespace orvelle {

// Mixes in every field that the defaulted equality compares; a field added to the struct belongs
// here as well. An absent URL hashes like an empty one, which only costs a collision, since
// equality still tells them apart.
size_t qHash(const EmailProviderBrand &b, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, int(b.id));
    seed = combine(seed, b.displayName);
    seed = combine(seed, b.symbol);
    seed = combine(seed, b.tint.toHex(true));
    seed = combine(seed, b.domains);
    seed = combine(seed, b.summary);
    seed = combine(seed, b.appPasswordURL ? b.appPasswordURL->toString() : QString());
    seed = combine(seed, b.priority);
    return seed;
}

namespace EmailProviderCatalog {

namespace {

// Filled by position, and several neighbours are plain C strings, so a swapped pair would compile.
// The strings must not be null, because build() reads the first character of some of them. The
// colour components run from 0 to 1.
struct Row {
    EmailServiceType id;
    const char *name;    // fixed text, or empty when nameKey is used
    const char *nameKey; // looked up
    const char *symbol;
    double red, green, blue;
    QStringList domains;
    const char *summaryKey;
    const char *appPasswordURL; // empty: none
};

// The providers in the order they are offered: the international ones, then the Chinese ones.
QList<Row> internationalRows()
{
    // Position gives the rank, so inserting a row shifts all later ones, the Chinese providers
    // included. The exchange row has no domains: brandForEmail can never return it, and only
    // brandFor finds it.
    return {
        {EmailServiceType::icloud,
         "iCloud",
         "",
         "icloud.fill",
         0.36,
         0.69,
         0.95,
         {QStringLiteral("icloud.com"), QStringLiteral("me.com"), QStringLiteral("mac.com")},
         "provider.icloud.summary",
         "https://account.apple.com/account/manage"},
        {EmailServiceType::exchange,
         "Microsoft Exchange",
         "",
         "building.2.fill",
         0,
         0.47,
         0.84,
         {},
         "provider.exchange.summary",
         "https://account.microsoft.com/security"},
        {EmailServiceType::gmail,
         "Google",
         "",
         "envelope.badge.fill",
         0.92,
         0.26,
         0.21,
         {QStringLiteral("gmail.com"), QStringLiteral("googlemail.com")},
         "provider.gmail.summary",
         "https://myaccount.google.com/apppasswords"},
        {EmailServiceType::yahoo,
         "Yahoo",
         "",
         "y.circle.fill",
         0.45,
         0,
         0.65,
         {QStringLiteral("yahoo.com"), QStringLiteral("yahoo.co.jp"), QStringLiteral("ymail.com"),
          QStringLiteral("rocketmail.com")},
         "provider.yahoo.summary",
         "https://login.yahoo.com/account/security/app-passwords"},
        {EmailServiceType::aol,
         "AOL",
         "",
         "a.circle.fill",
         0,
         0,
         0,
         {QStringLiteral("aol.com")},
         "provider.aol.summary",
         "https://login.aol.com/account/security"},
        {EmailServiceType::outlook,
         "Outlook / Hotmail",
         "",
         "envelope.fill",
         0,
         0.47,
         0.84,
         {QStringLiteral("outlook.com"), QStringLiteral("hotmail.com"), QStringLiteral("live.com"),
          QStringLiteral("msn.com")},
         "provider.outlook.summary",
         "https://account.microsoft.com/security"},
    };
}

// Appended after the international rows, so ranks here start at 6, with mail163, and end at 9,
// with tencent.
QList<Row> chineseRows()
{
    return {
        {EmailServiceType::mail163,
         "",
         "provider.mail163.name",
         "envelope.fill",
         0.91,
         0.18,
         0.18,
         {QStringLiteral("163.com"), QStringLiteral("126.com"), QStringLiteral("yeah.net")},
         "provider.mail163.summary",
         "https://help.mail.163.com/faq.do?m=list&categoryID=90"},
        {EmailServiceType::qq,
         "",
         "provider.qq.name",
         "q.circle.fill",
         0.16,
         0.62,
         0.95,
         {QStringLiteral("qq.com"), QStringLiteral("foxmail.com")},
         "provider.qq.summary",
         "https://service.mail.qq.com/detail/0/75"},
        {EmailServiceType::aliyun,
         "",
         "provider.aliyun.name",
         "a.square.fill",
         0.96,
         0.49,
         0,
         {QStringLiteral("aliyun.com")},
         "provider.aliyun.summary",
         ""},
        {EmailServiceType::tencent,
         "",
         "provider.tencent.name",
         "t.square.fill",
         0,
         0.42,
         0.79,
         {QStringLiteral("exmail.qq.com")},
         "provider.tencent.summary",
         ""},
    };
}

// Looks up the localised texts anew on each call, which is how brands() notices a change of
// language.
QList<EmailProviderBrand> build()
{
    const QList<Row> rows = internationalRows() + chineseRows();
    QList<EmailProviderBrand> list;
    qint64 priority = 0;
    for (const Row &r : rows) {
        EmailProviderBrand b;
        b.id = r.id;
        // Tests the first character: a non-empty name is used as it stands, in every language, and
        // an empty one sends the lookup to nameKey.
        b.displayName = *r.name ? QString::fromUtf8(r.name) : localized::text(QString::fromLatin1(r.nameKey));
        b.symbol = QString::fromLatin1(r.symbol);
        b.tint = RgbaColor{r.red, r.green, r.blue, 1};
        b.domains = r.domains;
        b.summary = localized::text(QString::fromLatin1(r.summaryKey));
        // The optional stays unset for an empty string, so callers can tell "no page" from a URL.
        if (*r.appPasswordURL)
            b.appPasswordURL = QUrl(QString::fromLatin1(r.appPasswordURL));
        // Numbered from 0 across both groups: icloud gets 0, gmail 2, outlook 5.
        b.priority = priority++;
        list.append(b);
    }
    return list;
}

} // namespace

const QList<EmailProviderBrand> &brands()
{
    // The names and summaries are in the language in force, which a live switch changes: one list
    // per set of texts met, each kept for as long as the program runs (references stay valid).
    static QMutex mutex;
    // A std::list, because adding to it never moves the existing elements; references handed out
    // earlier would dangle if a growing vector held the lists.
    static std::list<QList<EmailProviderBrand>> lists;
    // Built before the lock is taken, so the text lookups do not run under the mutex. If two
    // threads build the same list at once, the second finds the first one's copy in the loop below
    // and drops its own.
    QList<EmailProviderBrand> now = build();
    const QMutexLocker lock(&mutex);
    // Compares whole lists, texts included. Switching from one language to another and back
    // returns the first list again instead of adding a third.
    for (const QList<EmailProviderBrand> &list : lists)
        if (list == now)
            return list;
    lists.push_back(std::move(now));
    return lists.back();
}

std::optional<EmailProviderBrand> brandForEmail(const QString &email)
{
    const qsizetype at = email.indexOf(u'@');
    if (at < 0)
        return std::nullopt;
    // The table's domains are lower case, so lowering the host makes the match case-insensitive.
    // Everything after the first "@" counts, so a second "@" stays in the host and spoils an exact
    // match.
    const QString host = email.mid(at + 1).toLower();
    if (host.isEmpty())
        return std::nullopt;
    // May point into the kept list after the loop, because brands() never removes or alters a
    // list.
    const EmailProviderBrand *best = nullptr;
    qsizetype bestLength = -1;
    for (const EmailProviderBrand &brand : brands()) {
        for (const QString &domain : brand.domains) {
            // An exact match returns at once, even if an earlier brand already matched as a parent
            // domain. For "exmail.qq.com" the qq row is noted first through "qq.com", then the
            // tencent row matches exactly and wins.
            if (host == domain)
                return brand;
            // The more specific (longer) domain wins over a shorter one that also matches.
            if (host.endsWith(u'.' + domain) && domain.size() > bestLength) {
                // The dot in the test keeps "notqq.com" from matching "qq.com". For
                // "mail.exmail.qq.com" the 6 characters of "qq.com" lose to the 13 of
                // "exmail.qq.com". On equal lengths the earlier brand stays.
                best = &brand;
                bestLength = domain.size();
            }
        }
    }
    return best ? std::optional<EmailProviderBrand>(*best) : std::nullopt;
}

std::optional<EmailProviderBrand> brandFor(EmailServiceType type)
{
    // Relies on the list being in rank order, so the first hit is also the highest ranked one.
    for (const EmailProviderBrand &brand : brands())
        if (brand.id == type)
            return brand;
    return std::nullopt;
}

} // namespace EmailProviderCatalog

} // namespace orvelle
