/*
 * Gives the findings of a message's privacy analysis their raw strings, localised sentences,
 * equality and hashes. Two constant tables, indexed by enum value, supply both the raw strings and
 * the built-in texts, and the parsers search the same tables backwards. A sender status is built
 * by one factory per case, and its carriedTexts feeds both equality and hashing, so texts foreign
 * to the case never count. Hashes normalise text first, to agree with comparisons that treat
 * canonically equivalent strings as equal. The report combines its parts' results.
 */
#include "model/email_privacy_report.h"

#include "model/coding.h"
#include "model/localized_text.h"
#include "platform/uuid.h"

#include <QHashFunctions>

namespace orvelle {

namespace {
// One reason with its raw string and the text used when the string table has none.
struct ReasonRow {
    SuspiciousLink::Reason reason;
    const char *raw;
    const char *fallback; // UTF-8
};
// The rows must stay in the enum's order, because rawValue and reasonText index the table with
// int(reason). For example, punycode has the value 3 and must be the fourth row.
constexpr ReasonRow reasons[] = {
    {SuspiciousLink::Reason::displayMismatch, "displayMismatch", "显示文字与实际网址不一致"},
    {SuspiciousLink::Reason::ipAddress, "ipAddress", "链接指向裸 IP 地址"},
    {SuspiciousLink::Reason::urlShortener, "urlShortener", "短链,真实目的地未知"},
    {SuspiciousLink::Reason::punycode, "punycode", "Punycode 域名,可能伪装"},
    {SuspiciousLink::Reason::insecureScheme, "insecureScheme", "未加密 http 链接"},
};

struct KindRow {
    PromptInjectionHit::Kind kind;
    const char *raw;
    const char *fallback; // UTF-8
};
// Indexed by int(kind) in rawValue and kindText, so the row order has to follow the enum here too.
constexpr KindRow kinds[] = {
    {PromptInjectionHit::Kind::directInstruction, "directInstruction", "可疑指令文字"},
    {PromptInjectionHit::Kind::hiddenText, "hiddenText", "隐藏不可见文字"},
    {PromptInjectionHit::Kind::systemFence, "systemFence", "AI 系统提示围栏字符"},
    {PromptInjectionHit::Kind::zeroWidthChars, "zeroWidthChars", "大段零宽字符"},
};

// Normalises to NFC before hashing, so "é" as one code point and as "e" plus a combining accent
// give the same hash. Without this, texts equal by canonical equivalence could land in different
// buckets.
size_t hashText(const QString &s, size_t seed)
{
    return ::qHash(text::nfc(s), seed);
}
} // namespace

QString rawValue(SuspiciousLink::Reason reason)
{
    return QLatin1String(reasons[int(reason)].raw);
}

// Exact, case-sensitive search; an unknown string gives no value rather than a default reason.
std::optional<SuspiciousLink::Reason> suspiciousLinkReasonFromRawValue(const QString &raw)
{
    for (const auto &row : reasons)
        if (raw == QLatin1String(row.raw))
            return row.reason;
    return std::nullopt;
}

// The parameters share the members' names; inside the initialisers the names mean the parameters,
// so these are what is moved from.
SuspiciousLink::SuspiciousLink(QUrl url, std::optional<QString> displayText, Reason reason)
    : id(uuid::create()), url(std::move(url)), displayText(std::move(displayText)), reason(reason)
{
}

QString SuspiciousLink::reasonText() const
{
    // The fallback holds Chinese text in UTF-8, so it needs fromUtf8; the raw strings are plain
    // ASCII and can go through Latin-1.
    return localized::text(QStringLiteral("privacy.link.reason.") + rawValue(reason),
                           QString::fromUtf8(reasons[int(reason)].fallback));
}

bool SuspiciousLink::operator==(const SuspiciousLink &o) const
{
    return id == o.id && url == o.url && coding::textEqual(displayText, o.displayText) && reason == o.reason;
}

QString rawValue(PromptInjectionHit::Kind kind)
{
    return QLatin1String(kinds[int(kind)].raw);
}

std::optional<PromptInjectionHit::Kind> promptInjectionKindFromRawValue(const QString &raw)
{
    for (const auto &row : kinds)
        if (raw == QLatin1String(row.raw))
            return row.kind;
    return std::nullopt;
}

PromptInjectionHit::PromptInjectionHit(Kind kind, QString snippet)
    : id(uuid::create()), kind(kind), snippet(std::move(snippet))
{
}

QString PromptInjectionHit::kindText() const
{
    return localized::text(QStringLiteral("privacy.injection.kind.") + rawValue(kind),
                           QString::fromUtf8(kinds[int(kind)].fallback));
}

bool PromptInjectionHit::operator==(const PromptInjectionHit &o) const
{
    return id == o.id && kind == o.kind && coding::textEqual(snippet, o.snippet);
}

using Status = SenderTrustCheck::Status;

// Fills only the two texts that belong to this case; the others stay empty and are ignored by
// carriedTexts.
Status Status::replyToDomainMismatch(QString fromDomain, QString replyToDomain)
{
    Status s;
    s.kind = Case::replyToDomainMismatch;
    s.fromDomain = std::move(fromDomain);
    s.replyToDomain = std::move(replyToDomain);
    return s;
}

Status Status::displayNameMimicsEmail(QString fakedEmail, QString actualDomain)
{
    Status s;
    s.kind = Case::displayNameMimicsEmail;
    s.fakedEmail = std::move(fakedEmail);
    s.actualDomain = std::move(actualDomain);
    return s;
}

// Takes the reply-to domain first, unlike replyToDomainMismatch, which takes the sender's domain
// first. All parameters are strings, so swapped arguments would compile.
Status Status::both(QString replyToDomain, QString fakedEmail, QString fromDomain)
{
    Status s;
    s.kind = Case::both;
    s.replyToDomain = std::move(replyToDomain);
    s.fakedEmail = std::move(fakedEmail);
    s.fromDomain = std::move(fromDomain);
    return s;
}

// Decides which fields count for each case. Equality and qHash both rely on it, so a text added to
// a case has to be listed here to be compared and hashed.
QStringList Status::carriedTexts() const
{
    switch (kind) {
    case Case::clean: return {};
    case Case::replyToDomainMismatch: return {fromDomain, replyToDomain};
    case Case::displayNameMimicsEmail: return {fakedEmail, actualDomain};
    case Case::both: return {replyToDomain, fakedEmail, fromDomain};
    }
    return {};
}

std::optional<QString> Status::summary() const
{
    // The sentences name the texts in another order than the case carries them.
    switch (kind) {
    case Case::clean: return std::nullopt;
    case Case::replyToDomainMismatch:
        // The sentence names the reply-to domain first and the sender second, the reverse of
        // carriedTexts, so that list cannot be passed on directly.
        return localized::format(localized::text(QStringLiteral("privacy.sender.replyToMismatch"),
                                                 QString::fromUtf8("Reply-To 域名 (%@) 与发件人 (%@) 不一致")),
                                 {replyToDomain, fromDomain});
    case Case::displayNameMimicsEmail:
        return localized::format(localized::text(QStringLiteral("privacy.sender.displayNameMimicry"),
                                                 QString::fromUtf8("发件人显示名里写着 %@,但实际发件域是 %@")),
                                 {fakedEmail, actualDomain});
    case Case::both:
        // Here the carried order is reply-to, faked address, sender, while the sentence wants
        // reply-to, sender, faked address.
        return localized::format(localized::text(QStringLiteral("privacy.sender.bothIssues"),
                                                 QString::fromUtf8("Reply-To 是 %@、发件域是 %@,而显示名写着 %@")),
                                 {replyToDomain, fromDomain, fakedEmail});
    }
    return std::nullopt;
}

bool Status::operator==(const Status &o) const
{
    // The kind is compared first. Two clean statuses are equal even if their unused text fields
    // differ.
    return kind == o.kind && coding::textEqual(carriedTexts(), o.carriedTexts());
}

bool EmailPrivacyReport::hasFindings() const
{
    return trackerCount >= 1 || !suspiciousLinks.isEmpty() || senderTrust.isSuspicious() || !injection.isEmpty();
}

qint64 EmailPrivacyReport::findingCount() const
{
    // A suspicious sender adds one, even in the case both, which describes two problems. With 2
    // trackers, 1 link, no hits and a suspicious sender the result is 4.
    return trackerCount + suspiciousLinks.size() + injection.size() + (senderTrust.isSuspicious() ? 1 : 0);
}

bool EmailPrivacyReport::operator==(const EmailPrivacyReport &o) const
{
    return trackerCount == o.trackerCount && suspiciousLinks == o.suspiciousLinks && senderTrust == o.senderTrust
        && injection == o.injection;
}

size_t qHash(const SuspiciousLink &link, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, link.id);
    seed = combine(seed, link.url);
    // Hashing the presence flag separates an absent display text from one that is present but
    // empty.
    seed = combine(seed, link.displayText.has_value());
    if (link.displayText)
        seed = hashText(*link.displayText, seed);
    return combine(seed, rawValue(link.reason));
}

size_t qHash(const SenderTrustCheck::Status &status, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, int(status.kind));
    // No count is mixed in, because the kind hashed above already fixes how many texts follow.
    for (const QString &t : status.carriedTexts())
        seed = hashText(t, seed);
    return seed;
}

size_t qHash(const SenderTrustCheck &check, size_t seed)
{
    return qHash(check.status, seed);
}

size_t qHash(const PromptInjectionHit &hit, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, hit.id);
    seed = combine(seed, rawValue(hit.kind));
    // The seed carries the id and kind hashed so far, so the snippet's hash builds on them.
    return hashText(hit.snippet, seed);
}

size_t qHash(const EmailPrivacyReport &report, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, report.trackerCount);
    // The sizes mark where each list ends, so links and hits cannot run together in the combined
    // hash.
    seed = combine(seed, report.suspiciousLinks.size());
    for (const auto &l : report.suspiciousLinks)
        seed = qHash(l, seed);
    seed = qHash(report.senderTrust, seed);
    seed = combine(seed, report.injection.size());
    for (const auto &h : report.injection)
        seed = qHash(h, seed);
    return seed;
}

} // namespace orvelle
