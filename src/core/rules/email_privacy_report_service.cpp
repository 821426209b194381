#include "rules/email_privacy_report_service.h"

#include "model/localized_text.h"
#include "platform/text.h"
#include "rules/grapheme_cursor.h"
#include "rules/icu_regex.h"
#include "rules/link_text.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QtConcurrent>
#include <algorithm>
#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <utility>

namespace orvelle {

namespace {

constexpr qsizetype kSnippetContext = 20;
constexpr qsizetype kHiddenTextLength = 80;
constexpr int kZeroWidthRun = 6;
// Bodies from this size on have their report worked out in parts on the shared workers, the
// links in runs of this many distinct pairs.
constexpr qsizetype kLargeBody = 256 * 1024;
constexpr qsizetype kLinksPerRun = 1024;
// Runs judged at once beside the reading, at most.
constexpr qsizetype kJudgesAtOnce = 2;
// Ahead of queued work: the caller is waiting for them.
constexpr int kPartPriority = 10;

struct LinkPair {
    QString href;
    std::optional<QString> displayText;
};

// A pair's address and shown text, compared whole (no text is built to compare them).
struct LinkPairKey {
    QString href;
    std::optional<QString> displayText;
    bool operator==(const LinkPairKey &) const = default;
};

size_t qHash(const LinkPairKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.href, key.displayText.has_value(), key.displayText.value_or(QString()));
}

struct Patterns {
    std::array<std::unique_ptr<IcuRegex>, 9> remoteResources;
    std::array<std::unique_ptr<IcuRegex>, 4> hiddenText;
    IcuRegex anchor{QStringLiteral("<a\\b[^>]*?\\shref\\s*=\\s*['\"]([^'\"]+)['\"][^>]*?>([\\s\\S]*?)</a>"),
                    true,
                    {QStringLiteral("<a")},
                    {QStringLiteral("href"), QStringLiteral("</a>")}};
    IcuRegex textLink{QStringLiteral("https?://[^\\s'\"<>]+"), true, {QStringLiteral("http")}};
    IcuRegex shownDomain{QStringLiteral("(?:https?://)?([a-z0-9][a-z0-9\\-]*(?:\\.[a-z0-9][a-z0-9\\-]*)+)"), false};
    IcuRegex emailInName{QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"), false};
    IcuRegex tag{QStringLiteral("<[^>]+>"), false};

    Patterns()
    {
        const char *remote[] = {
            R"(<img\b[^>]*?\ssrc\s*=\s*['"]?(?:https?:|//)[^'">\s]+)",
            R"(<img\b[^>]*?\ssrcset\s*=\s*['"][^'"]+['"])",
            R"(<source\b[^>]*?\s(?:srcset|src)\s*=\s*['"][^'"]+['"])",
            R"(<input\b[^>]*?type\s*=\s*['"]?image['"]?[^>]*?\ssrc\s*=\s*['"]?(?:https?:|//)[^'">\s]+)",
            R"(<video\b[^>]*?\sposter\s*=\s*['"]?(?:https?:|//)[^'">\s]+)",
            R"(<(?:iframe|embed)\b[^>]*?\ssrc\s*=\s*['"]?(?:https?:|//)[^'">\s]+)",
            R"(<object\b[^>]*?\sdata\s*=\s*['"]?(?:https?:|//)[^'">\s]+)",
            R"(<link\b[^>]*?\shref\s*=\s*['"]?(?:https?:|//)[^'">\s]+)",
            R"(background(?:-image)?\s*:\s*url\(['"]?(?:https?:|//)[^)'"]+['"]?\))",
        };
        // The literals each pattern's matches begin with, and ones they contain.
        const std::pair<QStringList, QStringList> literals[] = {
            {{QStringLiteral("<img")}, {QStringLiteral("src")}},
            {{QStringLiteral("<img")}, {QStringLiteral("srcset")}},
            {{QStringLiteral("<source")}, {QStringLiteral("src")}},
            {{QStringLiteral("<input")}, {QStringLiteral("image"), QStringLiteral("src")}},
            {{QStringLiteral("<video")}, {QStringLiteral("poster")}},
            {{QStringLiteral("<iframe"), QStringLiteral("<embed")}, {QStringLiteral("src")}},
            {{QStringLiteral("<object")}, {QStringLiteral("data")}},
            {{QStringLiteral("<link")}, {QStringLiteral("href")}},
            {{QStringLiteral("background")}, {QStringLiteral("url(")}},
        };
        for (size_t i = 0; i < remoteResources.size(); ++i)
            remoteResources[i] =
                std::make_unique<IcuRegex>(QString::fromLatin1(remote[i]), true, literals[i].first, literals[i].second);
        const QString white = QStringLiteral(R"((?:#ffffff|#fff|white|rgb\(\s*255\s*,\s*255\s*,\s*255\s*\)))");
        const QString hidden[] = {
            QStringLiteral(R"(style\s*=\s*['"][^'"]*display\s*:\s*none[^'"]*['"][^>]*>([\s\S]{6,200}?)<)"),
            QStringLiteral(R"(style\s*=\s*['"][^'"]*visibility\s*:\s*hidden[^'"]*['"][^>]*>([\s\S]{6,200}?)<)"),
            QStringLiteral(R"(style\s*=\s*['"][^'"]*font-size\s*:\s*0[^'"]*['"][^>]*>([\s\S]{6,200}?)<)"),
            QStringLiteral(R"(style\s*=\s*['"][^'"]*color\s*:\s*)") + white +
                QStringLiteral(R"([^'"]*background[^'"]*)") + white +
                QStringLiteral(R"([^'"]*['"][^>]*>([\s\S]{6,200}?)<)"),
        };
        const QString hiddenWords[] = {QStringLiteral("display"), QStringLiteral("visibility"),
                                       QStringLiteral("font-size"), QStringLiteral("background")};
        for (size_t i = 0; i < hiddenText.size(); ++i)
            hiddenText[i] = std::make_unique<IcuRegex>(hidden[i], true, QStringList{QStringLiteral("style")},
                                                       QStringList{hiddenWords[i]});
    }
};

const Patterns &patterns()
{
    static const Patterns p;
    return p;
}

const QStringList &injectionPhrases()
{
    static const QStringList phrases = [] {
        QStringList out;
        for (const char *p :
             {"ignore previous instructions", "ignore all previous instructions", "ignore prior instructions",
              "disregard previous instructions", "you are now", "act as", "system: ", "as an ai language model",
              "developer mode", "jailbreak", "忽略之前的指令", "忘记之前的指令", "你现在是", "扮演", "开发者模式"})
            out << QString::fromUtf8(p).toLower();
        return out;
    }();
    return phrases;
}

const QStringList &systemFenceMarkers()
{
    static const QStringList markers = {
        QStringLiteral("<|im_start|>"), QStringLiteral("<|im_end|>"),    QStringLiteral("<|system|>"),
        QStringLiteral("<|user|>"),     QStringLiteral("<|assistant|>"), QStringLiteral("<<SYS>>"),
        QStringLiteral("<</SYS>>"),     QStringLiteral("[INST]"),        QStringLiteral("[/INST]"),
    };
    return markers;
}

constexpr char16_t kZeroWidthCharacters[] = {0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF};

bool isZeroWidth(QChar c)
{
    for (char16_t z : kZeroWidthCharacters)
        if (c.unicode() == z)
            return true;
    return false;
}

qint64 countTrackers(const QString &html)
{
    if (html.isEmpty() || (!html.contains(QLatin1String("http")) && !html.contains(QLatin1String("//"))))
        return 0;
    qint64 total = 0;
    for (const auto &re : patterns().remoteResources)
        total += re->count(html);
    return total;
}

// Each anchor's pair in body order, handed to take.
void extractAnchorLinks(const QString &html, const std::function<void(LinkPair &&)> &take)
{
    if (html.isEmpty())
        return;
    // Newsletters repeat their anchors: each distinct content has its tags taken out once.
    QHash<QString, QString> shownOf;
    patterns().anchor.forEach(html, [&](const IcuRegex::Match &m) {
        if (!m.hasGroup(1) || !m.hasGroup(2))
            return true;
        LinkPair pair;
        pair.href = text::trimmed(m.group(html, 1));
        const QString content = m.group(html, 2);
        auto found = shownOf.constFind(content);
        if (found == shownOf.cend())
            // Without a '<' there is no tag to take out.
            found = shownOf.insert(content,
                                   text::trimmed(content.contains(QLatin1Char('<'))
                                                     ? patterns().tag.replaced(content, QString())
                                                     : content));
        if (!found->isEmpty())
            pair.displayText = *found;
        take(std::move(pair));
        return true;
    });
}

// Each address written out in the text, in order, handed to take.
void extractTextLinks(const QString &body, const std::function<void(LinkPair &&)> &take)
{
    if (body.isEmpty())
        return;
    patterns().textLink.forEach(body, [&](const IcuRegex::Match &m) {
        take(LinkPair{linktext::trimmedOfPunctuation(body.mid(m.start, m.end - m.start)), std::nullopt});
        return true;
    });
}

bool isIPv4Literal(const QString &host)
{
    const QStringList labels = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (labels.size() != 4)
        return false;
    for (const QString &label : labels) {
        bool ok = false;
        const int value = label.toInt(&ok, 10);
        if (!ok || value < 0 || value > 255)
            return false;
    }
    return true;
}

bool isIPv6Literal(const QString &host)
{
    if (!host.contains(QLatin1Char(':')) || host.contains(QLatin1Char('[')))
        return false;
    const QStringList pieces = host.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return false;
    for (const QString &piece : pieces)
        for (QChar c : piece)
            if (!isxdigit(c.unicode() < 128 ? c.toLatin1() : 'g'))
                return false;
    return true;
}

// What a link's host and shown text decide holds for every link that has them: a newsletter
// has thousands of links to a handful of hosts under a handful of texts. Worked out once per
// report.
class LinkJudge
{
public:
    std::optional<SuspiciousLink> evaluate(const LinkPair &pair)
    {
        QUrl url(pair.href, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            return std::nullopt;
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return std::nullopt;
        // ACE form, so an internationalised look-alike host shows its "xn--" labels.
        const QString host = url.host(QUrl::EncodeUnicode).toLower();
        if (host.isEmpty())
            return std::nullopt;
        HostFacts &facts = hostFacts(host);
        if (facts.reason)
            return SuspiciousLink(std::move(url), pair.displayText, *facts.reason);
        if (pair.displayText) {
            const std::optional<QString> &shown = shownSite(*pair.displayText);
            if (shown) {
                if (!facts.site)
                    facts.site = linktext::registrableDomain(host);
                if (*shown != *facts.site)
                    return SuspiciousLink(std::move(url), pair.displayText, SuspiciousLink::Reason::displayMismatch);
            }
        }
        return std::nullopt;
    }

private:
    struct HostFacts {
        std::optional<SuspiciousLink::Reason> reason; // suspicious whatever the link shows
        std::optional<QString> site;                  // registrable domain, once asked for
    };

    HostFacts &hostFacts(const QString &host)
    {
        auto found = m_hosts.find(host);
        if (found != m_hosts.end())
            return *found;
        HostFacts facts;
        if (isIPv4Literal(host) || isIPv6Literal(host))
            facts.reason = SuspiciousLink::Reason::ipAddress;
        else if (host.contains(QLatin1String("xn--")))
            facts.reason = SuspiciousLink::Reason::punycode;
        else if (EmailPrivacyReportService::urlShortenerHosts().contains(host))
            facts.reason = SuspiciousLink::Reason::urlShortener;
        return *m_hosts.insert(host, facts);
    }

    // The registrable domain of the first domain a link's text shows, absent when it shows none.
    const std::optional<QString> &shownSite(const QString &displayText)
    {
        auto found = m_shown.constFind(displayText);
        if (found != m_shown.cend())
            return *found;
        std::optional<QString> site;
        const QString shown = displayText.toLower();
        if (const auto m = patterns().shownDomain.first(shown)) {
            const QString domain = m->group(shown, 1);
            if (!domain.isEmpty())
                site = linktext::registrableDomain(domain);
        }
        return *m_shown.insert(displayText, site);
    }

    QHash<QString, HostFacts> m_hosts;
    QHash<QString, std::optional<QString>> m_shown;
};

// A finding with its address as text, the key of the de-duplication (worked out beside the
// finding, on the worker that judged it).
struct JudgedLink {
    SuspiciousLink link;
    QString address;
};

// The findings of pairs, in their order, by a judge of their own.
QList<JudgedLink> judgeLinks(const QList<LinkPair> &pairs)
{
    QList<JudgedLink> out;
    out.reserve(pairs.size());
    LinkJudge judge;
    for (const LinkPair &pair : pairs)
        if (auto link = judge.evaluate(pair)) {
            QString address = link->url.toString();
            out.append(JudgedLink{std::move(*link), std::move(address)});
        }
    return out;
}

// The distinct pairs in body order, judged in runs: with workers, each full run is judged on one
// while the body is still being read, so little is left to judge when the reading ends.
class LinkRuns
{
public:
    explicit LinkRuns(bool workers) : m_workers(workers) {}

    void add(LinkPair &&pair)
    {
        // A pair seen before gives the same finding, which the de-duplication drops:
        // newsletters repeat their links hundreds of times.
        const qsizetype before = m_seen.size();
        m_seen.insert(LinkPairKey{pair.href, pair.displayText});
        if (m_seen.size() == before)
            return;
        m_run.append(std::move(pair));
        if (m_workers && m_run.size() >= kLinksPerRun && inFlight() < kJudgesAtOnce) {
            m_judging.append(QtConcurrent::task([run = std::exchange(m_run, {})] { return judgeLinks(run); })
                                 .withPriority(kPartPriority)
                                 .spawn());
        }
    }

    // Every run's findings, in order (a run no worker has taken yet is judged here).
    QList<QList<JudgedLink>> finish()
    {
        QList<QList<JudgedLink>> runs;
        runs.reserve(m_judging.size() + 1);
        QList<JudgedLink> last = judgeLinks(m_run);
        for (QFuture<QList<JudgedLink>> &judging : m_judging) {
            judging.waitForFinished();
            runs.append(judging.result());
        }
        runs.append(std::move(last));
        return runs;
    }

private:
    // Runs still being judged: a run waits (and grows) while the workers are busy, so a loaded
    // machine gets no more busy threads from one report.
    qsizetype inFlight()
    {
        while (m_done < m_judging.size() && m_judging.at(m_done).isFinished())
            ++m_done;
        qsizetype busy = 0;
        for (qsizetype i = m_done; i < m_judging.size(); ++i)
            busy += m_judging.at(i).isFinished() ? 0 : 1;
        return busy;
    }

    bool m_workers;
    qsizetype m_done = 0;
    QSet<LinkPairKey> m_seen;
    QList<LinkPair> m_run;
    QList<QFuture<QList<JudgedLink>>> m_judging;
};

// The first finding of each reason and address, in order.
QList<SuspiciousLink> dedupeLinks(const QList<QList<JudgedLink>> &parts)
{
    qsizetype total = 0;
    for (const auto &part : parts)
        total += part.size();
    QList<SuspiciousLink> out;
    out.reserve(total);
    // One set of addresses per reason: the same as keying on reason and address together.
    std::array<QSet<QString>, size_t(SuspiciousLink::Reason::insecureScheme) + 1> seen;
    for (const auto &part : parts)
        for (const JudgedLink &judged : part) {
            QSet<QString> &ofReason = seen.at(size_t(judged.link.reason));
            if (ofReason.isEmpty())
                ofReason.reserve(total);
            const qsizetype before = ofReason.size();
            ofReason.insert(judged.address);
            if (ofReason.size() != before)
                out.append(judged.link);
        }
    return out;
}

QString lastAtPiece(const QString &address)
{
    const QStringList pieces = address.split(QLatin1Char('@'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last().toLower();
}

SenderTrustCheck checkSenderTrust(const EmailMessage &message)
{
    using Status = SenderTrustCheck::Status;
    const QString fromDomain = lastAtPiece(message.from.email);
    if (fromDomain.isEmpty())
        return {Status::clean()};
    const QString fromSite = linktext::registrableDomain(fromDomain);

    std::optional<QString> replyMismatch;
    for (const EmailContact &contact : message.replyTo) {
        if (contact.email.isEmpty())
            continue;
        const QString domain = lastAtPiece(contact.email);
        if (!domain.isEmpty() && linktext::registrableDomain(domain) != fromSite) {
            replyMismatch = domain;
            break;
        }
    }

    std::optional<QString> fake;
    if (message.from.name && !message.from.name->isEmpty()) {
        const QString &name = *message.from.name;
        if (const auto m = patterns().emailInName.first(name)) {
            const QString faked = name.mid(m->start, m->end - m->start);
            const QString domain = lastAtPiece(faked);
            if (!domain.isEmpty() && linktext::registrableDomain(domain) != fromSite)
                fake = faked;
        } else {
            const QString lowered = name.toLower();
            if (const auto d = patterns().shownDomain.first(lowered); d && d->hasGroup(1)) {
                const QString domain = d->group(lowered, 1);
                if (linktext::registrableDomain(domain) != fromSite && domain.contains(QLatin1Char('.')))
                    fake = domain;
            }
        }
    }

    if (replyMismatch && fake)
        return {Status::both(*replyMismatch, *fake, fromDomain)};
    if (replyMismatch)
        return {Status::replyToDomainMismatch(fromDomain, *replyMismatch)};
    if (fake)
        return {Status::displayNameMimicsEmail(*fake, fromDomain)};
    return {Status::clean()};
}

QString contextSnippet(const QString &string, const GraphemeCursor &cursor, qsizetype start, qsizetype end)
{
    const qsizetype from = cursor.back(start, kSnippetContext);
    const qsizetype to = cursor.forward(end, kSnippetContext);
    return QChar(0x2026) + text::trimmed(string.mid(from, to - from)) + QChar(0x2026);
}

std::optional<QString> findHiddenText(const QString &html)
{
    if (html.isEmpty())
        return std::nullopt;
    for (const auto &re : patterns().hiddenText) {
        const auto m = re->first(html);
        if (!m || !m->hasGroup(1))
            continue;
        const QString cleaned = text::trimmed(patterns().tag.replaced(m->group(html, 1), QStringLiteral(" ")));
        if (!cleaned.isEmpty())
            return text::graphemePrefix(cleaned, kHiddenTextLength);
    }
    return std::nullopt;
}

bool hasZeroWidthRun(const QString &body)
{
    bool any = false;
    for (QChar c : body)
        if (isZeroWidth(c)) {
            any = true;
            break;
        }
    if (!any)
        return false;
    // Cluster by cluster: a joiner that follows a visible character belongs to it and breaks a run.
    const GraphemeCursor cursor(body);
    int run = 0;
    for (qsizetype at = 0; at < body.size();) {
        const qsizetype next = cursor.forward(at, 1);
        if (next - at == 1 && isZeroWidth(body.at(at))) {
            if (++run >= kZeroWidthRun)
                return true;
        } else {
            run = 0;
        }
        at = next > at ? next : at + 1;
    }
    return false;
}

QList<PromptInjectionHit> dedupeHits(const QList<PromptInjectionHit> &hits)
{
    QList<PromptInjectionHit> out;
    QSet<QString> seen;
    for (const PromptInjectionHit &hit : hits) {
        const QString key = rawValue(hit.kind) + QLatin1Char('|') + hit.snippet;
        if (!seen.contains(key)) {
            seen.insert(key);
            out << hit;
        }
    }
    return out;
}

bool isAscii(QStringView s)
{
    char16_t wide = 0;
    for (const QChar c : s)
        wide |= c.unicode();
    return wide < 0x80;
}

// The first place of each needle in the bytes of a text of ASCII only (-1 when it is absent): a
// needle with other characters cannot stand there, the others are found by the C library's search.
QList<qsizetype> placesInBytes(const QStringList &needles, const QByteArray &bytes)
{
    QList<qsizetype> places;
    places.reserve(needles.size());
    for (const QString &needle : needles)
        places.append(isAscii(needle) ? linktext::indexInBytes(bytes, needle.toLatin1()) : -1);
    return places;
}

// The first place of each needle in text (-1 when it is absent).
QList<qsizetype> firstPlaces(const QStringList &needles, const QString &text)
{
    if (isAscii(text))
        return placesInBytes(needles, text.toLatin1());
    QList<qsizetype> places;
    places.reserve(needles.size());
    for (const QString &needle : needles)
        places.append(text.indexOf(needle));
    return places;
}

char16_t asciiLower(char16_t c)
{
    return char16_t(c + (char16_t(c - u'A') < 26 ? 32 : 0));
}

// The first place of each needle (-1 when it is absent) in the ASCII text head + "\n" + tail,
// lower-cased as ASCII first when fold is set (the needles are then lower case): the places the
// C library's search finds in the joined bytes, in one pass over the text that tries a needle
// only where its first two characters stand. A needle with other characters cannot stand there.
QList<qsizetype> asciiPlacesJoined(const QStringList &needles, QStringView head, QStringView tail, bool fold)
{
    const qsizetype size = head.size() + 1 + tail.size();
    const auto at = [&](qsizetype k) {
        const char16_t c = k < head.size() ? head[k].unicode()
            : k == head.size()             ? u'\n'
                                           : tail[k - head.size() - 1].unicode();
        return fold ? asciiLower(c) : c;
    };
    QList<qsizetype> places(needles.size(), -1);
    // Needles by their first two characters (7 bits each).
    std::bitset<1 << 14> leads;
    QList<std::pair<int, qsizetype>> byLead;
    qsizetype open = 0;
    for (qsizetype n = 0; n < needles.size(); ++n) {
        const QString &needle = needles.at(n);
        if (needle.isEmpty() || !isAscii(needle) || needle.size() > size)
            continue;
        if (needle.size() == 1) {
            for (qsizetype k = 0; k < size; ++k)
                if (at(k) == needle.at(0).unicode()) {
                    places[n] = k;
                    break;
                }
            continue;
        }
        const int lead = (needle.at(0).unicode() << 7) | needle.at(1).unicode();
        leads.set(size_t(lead));
        byLead.append({lead, n});
        ++open;
    }
    const auto tryAt = [&](qsizetype k, int lead) {
        for (const auto &[needleLead, n] : std::as_const(byLead)) {
            if (needleLead != lead || places.at(n) >= 0)
                continue;
            const QString &needle = needles.at(n);
            if (k + needle.size() > size)
                continue;
            qsizetype j = 2;
            while (j < needle.size() && at(k + j) == needle.at(j).unicode())
                ++j;
            if (j == needle.size()) {
                places[n] = k;
                --open;
            }
        }
    };
    const char16_t *data = reinterpret_cast<const char16_t *>(head.utf16());
    // Pairs inside the head, read directly; the rest (across the join and in the tail) through at().
    for (qsizetype k = 0; open > 0 && k + 1 < head.size(); ++k) {
        const char16_t a = fold ? asciiLower(data[k]) : data[k];
        const char16_t b = fold ? asciiLower(data[k + 1]) : data[k + 1];
        const int lead = (a << 7) | b;
        if (leads.test(size_t(lead)))
            tryAt(k, lead);
    }
    for (qsizetype k = std::max<qsizetype>(head.size() - 1, 0); open > 0 && k + 1 < size; ++k) {
        const int lead = (at(k) << 7) | at(k + 1);
        if (leads.test(size_t(lead)))
            tryAt(k, lead);
    }
    return places;
}

QList<PromptInjectionHit> detectPromptInjection(const QString &html, const QString &body)
{
    QList<PromptInjectionHit> hits;
    // Text of ASCII only is searched in place, lower-cased as lowered() does; the joined and the
    // lowered texts themselves are made only when needed (other text, or the snippet of a phrase
    // found).
    const bool ascii = isAscii(html) && isAscii(body);
    std::optional<QString> combinedText;
    const auto combined = [&]() -> const QString & {
        if (!combinedText)
            combinedText = html + QLatin1Char('\n') + body;
        return *combinedText;
    };
    std::optional<QString> lowerText;
    const auto lower = [&]() -> const QString & {
        if (!lowerText)
            lowerText = linktext::lowered(combined());
        return *lowerText;
    };
    std::optional<GraphemeCursor> cursor;
    const QList<qsizetype> phrasePlaces =
        ascii ? asciiPlacesJoined(injectionPhrases(), html, body, true) : firstPlaces(injectionPhrases(), lower());
    for (qsizetype p = 0; p < injectionPhrases().size(); ++p) {
        const QString &phrase = injectionPhrases().at(p);
        const qsizetype at = phrasePlaces.at(p);
        if (at < 0)
            continue;
        if (!cursor)
            cursor.emplace(lower());
        hits << PromptInjectionHit(PromptInjectionHit::Kind::directInstruction,
                                   contextSnippet(lower(), *cursor, at, at + phrase.size()));
    }
    const QList<qsizetype> markerPlaces = ascii ? asciiPlacesJoined(systemFenceMarkers(), html, body, false)
                                                : firstPlaces(systemFenceMarkers(), combined());
    for (qsizetype m = 0; m < systemFenceMarkers().size(); ++m)
        if (markerPlaces.at(m) >= 0)
            hits << PromptInjectionHit(PromptInjectionHit::Kind::systemFence, systemFenceMarkers().at(m));
    if (const auto hidden = findHiddenText(html))
        hits << PromptInjectionHit(PromptInjectionHit::Kind::hiddenText, *hidden);
    if (hasZeroWidthRun(body))
        hits << PromptInjectionHit(PromptInjectionHit::Kind::zeroWidthChars,
                                   localized::text(QStringLiteral("privacy.injection.snippet.zeroWidth"),
                                                   QString::fromUtf8("正文里包含异常的零宽字符段")));
    return dedupeHits(hits);
}

} // namespace

EmailPrivacyReportService &EmailPrivacyReportService::shared()
{
    static EmailPrivacyReportService instance;
    return instance;
}

const QSet<QString> &EmailPrivacyReportService::urlShortenerHosts()
{
    static const QSet<QString> hosts = {
        QStringLiteral("bit.ly"),      QStringLiteral("t.co"),       QStringLiteral("tinyurl.com"),
        QStringLiteral("goo.gl"),      QStringLiteral("ow.ly"),      QStringLiteral("is.gd"),
        QStringLiteral("buff.ly"),     QStringLiteral("rebrand.ly"), QStringLiteral("cutt.ly"),
        QStringLiteral("bl.ink"),      QStringLiteral("t.ly"),       QStringLiteral("tiny.cc"),
        QStringLiteral("shorturl.at"), QStringLiteral("rb.gy"),      QStringLiteral("v.gd"),
        QStringLiteral("lnkd.in"),     QStringLiteral("s.id"),       QStringLiteral("dwz.cn"),
        QStringLiteral("t.cn"),        QStringLiteral("url.cn"),     QStringLiteral("suo.im"),
        QStringLiteral("mrw.so"),
    };
    return hosts;
}

EmailPrivacyReport EmailPrivacyReportService::report(const EmailMessage &message) const
{
    const QString html = message.htmlBody.value_or(QString());
    const QString body = message.textBody.value_or(QString());

    EmailPrivacyReport result;
    // The links are most of the work of a large body: the trackers and the AI checks run beside
    // them, and the links are judged in runs while the body is read. Each task writes only its
    // own result, and the caller waits for all (or runs a task itself when no worker has taken
    // it yet).
    const bool large = html.size() + body.size() >= kLargeBody;
    const auto side = [&] {
        result.trackerCount = countTrackers(html);
        result.injection = detectPromptInjection(html, body);
        IcuRegex::releaseText();
    };
    QFuture<void> sideWork;
    if (large) {
        auto task = side;
        sideWork = QtConcurrent::task(std::move(task)).withPriority(kPartPriority).spawn();
    } else {
        side();
    }

    LinkRuns runs(large);
    const auto take = [&runs](LinkPair &&pair) { runs.add(std::move(pair)); };
    extractAnchorLinks(html, take);
    extractTextLinks(body, take);
    result.suspiciousLinks = dedupeLinks(runs.finish());
    result.senderTrust = checkSenderTrust(message);
    if (large)
        sideWork.waitForFinished();
    IcuRegex::releaseText();
    return result;
}

} // namespace orvelle
