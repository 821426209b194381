/*
 * Scores messages for junk from a block list and from content signals, and keeps that block list
 * in memory in step with its table. Edits are written to the database first and then the whole
 * list is reloaded, so memory shows what was stored. A fingerprint kept with the list lets a
 * refresh skip the full read; a batch calls startRefresh, then finishRefresh, then evaluates. The
 * evaluate overloads all end in judge, which works out whatever settings or content score the
 * caller did not bring. Text is counted and searched on separate paths for ASCII and other text,
 * and these must agree.
 */
#include "rules/email_junk_filter_service.h"

#include "database/blocked_sender_queries_for_rules.h"
#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "preferences/settings_reader.h"
#include "rules/byte_search.h"

#include <unicode/uchar.h>

#include <QCoroTask>
#include <QStringMatcher>

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <memory>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailJunkFilterService";

// Searched with case-sensitive matching in lower-cased text, so a phrase with a capital letter
// would never be found.
constexpr std::array<const char16_t *, 9> kSpamPhrases{u"中奖",          u"发票",           u"贷款",
                                                       u"返利",          u"免费领取",       u"click here",
                                                       u"urgent action", u"verify account", u"limited offer"};
constexpr std::array<const char16_t *, 3> kRiskySuffixes{u".xyz", u".top", u".click"};
// ! $ ￥ % ★ ☆
constexpr std::array<char16_t, 6> kSubjectSymbols{u'!', u'$', u'\uFFE5', u'%', u'\u2605', u'\u2606'};

// Weights of the content signals.
constexpr double kSpamWordWeight = 0.9;
constexpr double kManyLinksWeight = 1.1;
constexpr double kSymbolWeight = 0.9;
constexpr double kTrackerWeight = 0.6;
constexpr double kRiskyDomainWeight = 0.8;
// Counted once per isolation sign, and only from two signs on: two give 1.3, three give 1.95.
constexpr double kIsolationWeight = 0.65;
// Above junkThreshold by itself, and no content signal subtracts, so a blocked sender is junk
// whatever the message says.
constexpr double kBlockedScore = 10;
// Scores are sums of one-decimal weights; binary rounding must not decide a verdict at 3.0.
constexpr double kScoreTolerance = 1e-9;

QString normalisedAddress(const QString &address)
{
    return text::trimmed(address).toLower();
}

// The first and the last non-empty piece between "@" signs.
QString firstPiece(const QString &s)
{
    qsizetype begin = 0;
    while (begin < s.size() && s.at(begin) == QLatin1Char('@'))
        ++begin;
    const qsizetype end = s.indexOf(QLatin1Char('@'), begin);
    return s.mid(begin, end < 0 ? -1 : end - begin);
}

QString lastPiece(const QString &s)
{
    qsizetype end = s.size();
    while (end > 0 && s.at(end - 1) == QLatin1Char('@'))
        --end;
    const qsizetype at = end > 0 ? s.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    return s.mid(at + 1, end - at - 1);
}

// Walks the grapheme clusters of s, calling fn with each cluster's first code point, until fn
// returns false or `limit` clusters were seen. Returns the number seen.
template<typename Fn> qsizetype forEachGrapheme(const QString &s, qsizetype limit, Fn fn)
{
    qsizetype n = 0;
    text::forEachGrapheme(s, [&](qsizetype begin, qsizetype) {
        // Tested before counting, so n never passes the limit; the walk ends on the call after the
        // last counted cluster.
        if (n >= limit)
            return false;
        ++n;
        const char16_t high = s.at(begin).unicode();
        // A surrogate pair is joined so that fn sees the real code point; a high surrogate at the
        // very end is passed on as it stands.
        const char32_t c = QChar::isHighSurrogate(high) && begin + 1 < s.size()
            ? QChar::surrogateToUcs4(high, s.at(begin + 1).unicode())
            : char32_t(high);
        return bool(fn(c));
    });
    return n;
}

bool isAscii(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// QString::toLower, with a quick road for ASCII text (most mail) that tells whether it was taken.
QString lowered(const QString &s, bool &ascii)
{
    ascii = isAscii(s);
    if (!ascii)
        return s.toLower();
    // The buffer starts uninitialised, so the loop below has to write every unit. The length is
    // known beforehand because ASCII lower-casing maps one unit to one unit.
    QString out(s.size(), Qt::Uninitialized);
    const char16_t *from = reinterpret_cast<const char16_t *>(s.utf16());
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < s.size(); ++i)
        to[i] = (from[i] >= u'A' && from[i] <= u'Z') ? char16_t(from[i] + 32) : from[i];
    return out;
}

bool containsBytes(const QByteArray &haystack, QByteArrayView needle)
{
    return findBytes(haystack.constData(), size_t(haystack.size()), needle.data(), size_t(needle.size())) != nullptr;
}

// Occurrences of needle, each found from one past the previous start (as QString::count does).
qsizetype countBytes(const QByteArray &haystack, QByteArrayView needle)
{
    // Overlapping hits count too: "aa" stands three times in "aaaa". The count has to agree with
    // QString::count, which does the same job for content beyond ASCII.
    qsizetype n = 0;
    const char *begin = haystack.constData();
    const char *end = begin + haystack.size();
    for (const char *at = begin; at < end;) {
        const char *hit = findBytes(at, size_t(end - at), needle.data(), size_t(needle.size()));
        if (!hit)
            break;
        ++n;
        at = hit + 1;
    }
    return n;
}

// heuristicScore unpacks this by position. Both fields have the same type, so swapping them would
// still compile and would silently exchange length and digits.
struct LeadingCharacters {
    qsizetype count = 0;   // grapheme clusters seen, at most the limit
    qsizetype numeric = 0; // of those, the ones whose first code point has a numeric value
};

// One walk gives both the length test and the count of numeric characters. Below U+0300 every code
// point is a cluster of its own except CR LF, so mostly-Latin text needs no break iterator; the
// first code point from U+0300 on hands the whole walk to ICU.
LeadingCharacters leadingCharacters(const QString &s, qsizetype limit)
{
    LeadingCharacters out;
    const qsizetype size = s.size();
    qsizetype i = 0;
    while (out.count < limit && i < size) {
        const char16_t c = s.at(i).unicode();
        // A code point from U+0300 on, here or joining this one as a mark: ICU walks the text.
        if (c >= 0x300 || (i + 1 < size && s.at(i + 1).unicode() >= 0x300)) {
            // The counts so far are dropped because the grapheme walk begins again at the start of
            // s; keeping them would count the leading part twice.
            out = {};
            out.count = forEachGrapheme(s, limit, [&out](char32_t cp) {
                if (u_getNumericValue(UChar32(cp)) != U_NO_NUMERIC_VALUE)
                    ++out.numeric;
                return true;
            });
            return out;
        }
        // This takes in more than the digits 0 to 9: U+00BD, one half, has the numeric value 0.5
        // and counts as well.
        if (u_getNumericValue(UChar32(c)) != U_NO_NUMERIC_VALUE)
            ++out.numeric;
        ++out.count;
        i += (c == u'\r' && i + 1 < size && s.at(i + 1) == QLatin1Char('\n')) ? 2 : 1;
    }
    return out;
}

// Clusters of ASCII bytes: one each, CR LF together.
LeadingCharacters leadingAsciiCharacters(const QByteArray &s, qsizetype limit)
{
    LeadingCharacters out;
    const qsizetype size = s.size();
    qsizetype i = 0;
    while (out.count < limit && i < size) {
        const char c = s.at(i);
        // In ASCII only 0 to 9 have a Unicode numeric value, so this plain range test agrees with
        // the ICU lookup in leadingCharacters.
        if (c >= '0' && c <= '9')
            ++out.numeric;
        ++out.count;
        i += (c == '\r' && i + 1 < size && s.at(i + 1) == '\n') ? 2 : 1;
    }
    return out;
}

// Below U+0300 every code point is a cluster of its own except CR LF (see leadingCharacters).
bool clustersAreCodeUnits(QStringView s)
{
    char16_t seen = 0;
    // Surrogates lie far above 0x300, so text with characters outside the basic plane also goes to
    // the full grapheme walk. An empty text counts as simple.
    for (QChar c : s)
        seen = std::max(seen, char16_t(c.unicode()));
    return seen < 0x300;
}

// Counting stops at the limit, so a result equal to it means "at least that many". A caller must
// therefore ask for enough to settle its test: 20 for "fewer than 20", 29 for "more than 28".
qsizetype graphemesUpTo(const QString &s, qsizetype limit)
{
    if (!clustersAreCodeUnits(s))
        return forEachGrapheme(s, limit, [](char32_t) { return true; });
    qsizetype n = 0;
    for (qsizetype i = 0; n < limit && i < s.size(); ++n)
        i += (s.at(i) == QLatin1Char('\r') && i + 1 < s.size() && s.at(i + 1) == QLatin1Char('\n')) ? 2 : 1;
    return n;
}

bool isSubjectSymbol(QStringView cluster)
{
    // Only a symbol that is a whole cluster counts. U+2605 followed by the variation selector
    // U+FE0F is one cluster of two units and is not counted.
    if (cluster.size() != 1)
        return false;
    for (char16_t c : kSubjectSymbols)
        if (cluster.at(0) == QChar(c))
            return true;
    return false;
}

struct SubjectCharacters {
    qsizetype count = 0;   // grapheme clusters
    qsizetype symbols = 0; // of those, the single symbols of kSubjectSymbols
};

// Has no limit, unlike the other counters, because the share of symbols needs the length of the
// whole subject.
SubjectCharacters subjectCharacters(const QString &s)
{
    SubjectCharacters out;
    if (clustersAreCodeUnits(s)) {
        for (qsizetype i = 0; i < s.size(); ++out.count) {
            const qsizetype length =
                (s.at(i) == QLatin1Char('\r') && i + 1 < s.size() && s.at(i + 1) == QLatin1Char('\n')) ? 2 : 1;
            if (isSubjectSymbol(QStringView(s).mid(i, length)))
                ++out.symbols;
            i += length;
        }
        return out;
    }
    text::forEachGrapheme(s, [&](qsizetype begin, qsizetype end) {
        ++out.count;
        if (isSubjectSymbol(QStringView(s).mid(begin, end - begin)))
            ++out.symbols;
        return true;
    });
    return out;
}

} // namespace

EmailJunkFilterService &EmailJunkFilterService::shared()
{
    // Created on first use and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static EmailJunkFilterService *service =
        new EmailJunkFilterService(EmailDatabase::shared(), UserDefaults::standard());
    return *service;
}

EmailJunkFilterService::EmailJunkFilterService(EmailDatabase &database, UserDefaults &settings, QObject *parent)
    : QObject(parent), m_database(database), m_settings(settings)
{
    // If this read fails, the list starts empty and no fingerprint is set, so the next refresh
    // reads the whole table.
    reloadBlockedSenders();
}

// The list and its per-account index are replaced together before the signal goes out, so a slot
// that calls isBlocked sees the new entries. The signal is sent even when the new list equals the
// old one.
void EmailJunkFilterService::setBlockedSenders(QList<BlockedSender> list)
{
    m_blockedSenders = std::move(list);
    m_blockedByAccount.clear();
    for (const BlockedSender &b : std::as_const(m_blockedSenders))
        m_blockedByAccount[b.accountId].insert(b.email);
    Q_EMIT blockedSendersChanged();
}

namespace {

struct LoadedList {
    QList<BlockedSender> list;
    QString fingerprint;
};

LoadedList loadList(SqliteConnection &db)
{
    LoadedList out;
    // Taken before the rows: should a change land between the two reads, the older fingerprint
    // makes the next check reload instead of missing it.
    out.fingerprint = BlockedSenderQueries::fingerprint(db);
    // A row that cannot be turned into an entry is skipped, so it does not cost the rest of the
    // list.
    for (const SqliteRow &row : BlockedSenderQueries::all(db))
        if (auto b = BlockedSender::fromRow(row))
            out.list.append(*b);
    return out;
}

} // namespace

// Good for one finishRefresh: taking the result leaves the future invalid, and a second call with
// the same handle would reload the whole table.
struct EmailJunkFilterService::Refresh {
    // None: the table is as it was read. Not valid: nothing was read before, reload now.
    std::future<std::optional<LoadedList>> result;
};

std::shared_ptr<EmailJunkFilterService::Refresh>
EmailJunkFilterService::startRefresh(std::function<void(SqliteConnection &)> alongside)
{
    auto refresh = std::make_shared<Refresh>();
    if (!m_fingerprint) {
        // finishRefresh reads the whole list itself.
        if (alongside)
            QCoro::connect(m_database.readAsync(std::move(alongside)), this, [] {});
        return refresh;
    }
    // A std::promise can only be moved; sharing it keeps the lambda copyable and the promise alive
    // until the job has run.
    auto promise = std::make_shared<std::promise<std::optional<LoadedList>>>();
    refresh->result = promise->get_future();
    // Set on the database thread, so that finishRefresh may wait for it.
    auto reading =
        m_database.readAsync([promise, known = *m_fingerprint, alongside = std::move(alongside)](SqliteConnection &db) {
            // Every path settles the promise. A failure travels through it and is rethrown in
            // finishRefresh, on the thread that owns the list and the fingerprint.
            try {
                if (BlockedSenderQueries::fingerprint(db) == known)
                    promise->set_value(std::nullopt);
                else
                    promise->set_value(loadList(db));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
            // The promise is settled by now, so finishRefresh does not wait for this part, and it
            // runs even when the check itself failed.
            if (alongside)
                alongside(db);
        });
    QCoro::connect(std::move(reading), this, [] {});
    return refresh;
}

void EmailJunkFilterService::finishRefresh(const std::shared_ptr<Refresh> &refresh)
{
    if (!refresh || !refresh->result.valid()) {
        reloadBlockedSenders();
        return;
    }
    try {
        // Blocks until the queued check has answered, and rethrows what the job caught.
        std::optional<LoadedList> loaded = refresh->result.get();
        if (!loaded)
            return;
        m_fingerprint = std::move(loaded->fingerprint);
        setBlockedSenders(std::move(loaded->list));
    } catch (const std::exception &e) {
        // The list stays as it was; the next check reads the whole table.
        m_fingerprint.reset();
        log::error("❌", kComponent, QStringLiteral("加载黑名单失败: ") + describe(e));
    }
}

void EmailJunkFilterService::reloadBlockedSenders()
{
    try {
        // The rows and the fingerprint come from the same job, so they describe one reading of the
        // table. They are stored only when both reads succeed.
        auto loaded = m_database.read([](SqliteConnection &db) { return loadList(db); });
        m_fingerprint = std::move(loaded.fingerprint);
        setBlockedSenders(std::move(loaded.list));
    } catch (const std::exception &e) {
        // The old list stays in use, but without a fingerprint the next refresh cannot take it for
        // current and reads everything again.
        m_fingerprint.reset();
        log::error("❌", kComponent, QStringLiteral("加载黑名单失败: ") + describe(e));
    }
}

void EmailJunkFilterService::refreshBlockedSenders()
{
    if (m_fingerprint) {
        try {
            const QString now = m_database.read([](SqliteConnection &db) { return BlockedSenderQueries::fingerprint(db); });
            if (now == *m_fingerprint)
                return;
        } catch (const std::exception &e) {
            // Unlike a failed reload, a failed check keeps the fingerprint, so the next call tries
            // the small read again.
            log::error("❌", kComponent, QStringLiteral("加载黑名单失败: ") + describe(e));
            return;
        }
    }
    reloadBlockedSenders();
}

void EmailJunkFilterService::blockSender(const QUuid &accountId, const QString &email,
                                         const std::optional<QString> &note)
{
    // isBlocked compares exact strings, so entries must be stored in the form it looks up: "
    // @Spam.COM " becomes "@spam.com" and blocks that whole domain.
    const QString normalised = normalisedAddress(email);
    if (normalised.isEmpty())
        return;
    const double now = clock::nowSeconds();
    const QString id = uuid::toText(uuid::create());
    const QString account = uuid::toText(accountId);
    try {
        m_database.write([&](SqliteConnection &db) {
            BlockedSenderQueries::upsert(db, id, account, normalised, note, now);
        });
    } catch (const std::exception &e) {
        log::error("❌", kComponent, QStringLiteral("添加黑名单失败: ") + describe(e));
        // Nothing was stored, so the list is left alone and no change is signalled.
        return;
    }
    reloadBlockedSenders();
}

void EmailJunkFilterService::removeBlockedSender(const BlockedSender &entry)
{
    // The row is found by id alone; the other fields of the entry play no part in the removal.
    const QString id = uuid::toText(entry.id);
    try {
        m_database.write([&id](SqliteConnection &db) { BlockedSenderQueries::remove(db, id); });
    } catch (const std::exception &e) {
        log::error("❌", kComponent, QStringLiteral("删除黑名单失败: ") + describe(e));
        return;
    }
    reloadBlockedSenders();
}

bool EmailJunkFilterService::isBlocked(const QString &address, const QUuid &accountId) const
{
    if (address.isEmpty())
        return false;
    const auto entries = m_blockedByAccount.constFind(accountId);
    if (entries == m_blockedByAccount.constEnd())
        return false;
    const QString domain = lastPiece(address);
    return entries->contains(address) || entries->contains(QLatin1Char('@') + domain) || entries->contains(domain);
}

// Each signal adds to the sum and none takes away. Two phrases (1.8) and three links (1.1) make
// 2.9 and stay below the threshold; remote resources without attachments add 0.6, and 3.5 is junk.
EmailJunkFilterService::Score EmailJunkFilterService::heuristicScore(const EmailMessage &message) const
{
    bool subjectIsAscii = true;
    const QString subject = lowered(message.subject, subjectIsAscii);
    // The content (preview, a space, the text body) lower-cased: as Latin-1 bytes when it is ASCII,
    // which is searched much faster, else as text.
    const QString textBody = message.textBody.value_or(QString());
    QByteArray asciiContent;
    asciiContent.reserve(message.preview.size() + 1 + textBody.size());
    // The chain stops at the first part that is not ASCII. What was appended by then is incomplete
    // and is cleared below.
    const bool contentIsAscii = appendAsciiLowered(message.preview, asciiContent) &&
        appendAsciiLowered(u" ", asciiContent) && appendAsciiLowered(textBody, asciiContent);
    QString content;
    if (!contentIsAscii) {
        bool ascii = false;
        content = lowered(message.preview + QLatin1Char(' ') + textBody, ascii);
        asciiContent.clear();
    }
    const QString address = normalisedAddress(message.from.email);
    Score s;

    struct Phrase {
        QStringMatcher matcher;
        QByteArray ascii; // empty for a phrase beyond ASCII
    };
    // Built on the first call and only read afterwards. C++ guarantees that one thread initialises
    // a local static while others wait, which scoring on several threads relies on.
    static const std::array<Phrase, kSpamPhrases.size()> phrases = [] {
        std::array<Phrase, kSpamPhrases.size()> out;
        for (std::size_t i = 0; i < kSpamPhrases.size(); ++i) {
            const QString phrase = QString::fromUtf16(kSpamPhrases[i]);
            out[i].matcher.setPattern(phrase);
            if (isAscii(phrase))
                out[i].ascii = phrase.toLatin1();
        }
        return out;
    }();
    // Counts phrases, not occurrences: one that stands in both subject and content adds 0.9, not
    // 1.8.
    int found = 0;
    for (const Phrase &phrase : phrases) {
        // A phrase with letters beyond ASCII cannot stand in a text of ASCII only.
        const bool asciiPhrase = !phrase.ascii.isEmpty();
        if ((asciiPhrase || !subjectIsAscii) && phrase.matcher.indexIn(subject) >= 0)
            ++found;
        else if (contentIsAscii ? asciiPhrase && containsBytes(asciiContent, phrase.ascii)
                                : phrase.matcher.indexIn(content) >= 0)
            ++found;
    }
    if (found > 0) {
        // Assigns instead of adding, which holds only while this is the first signal; a check
        // placed before it would lose its points.
        s.score = found * kSpamWordWeight;
        s.signalNames << QStringLiteral("spam-words");
    }

    // "https" contains "http", so both schemes count, as does the bare word in running text.
    const qsizetype links = contentIsAscii ? countBytes(asciiContent, "http") : content.count(QLatin1String("http"));
    if (links >= 3) {
        s.score += kManyLinksWeight;
        s.signalNames << QStringLiteral("many-links");
    }

    const SubjectCharacters characters = subjectCharacters(subject);
    // One symbol in six characters (0.167) is enough, one in seven (0.143) is not. The minimum of
    // 1 avoids dividing by zero for an empty subject.
    if (double(characters.symbols) / double(std::max<qsizetype>(characters.count, 1)) > 0.16) {
        s.score += kSymbolWeight;
        s.signalNames << QStringLiteral("symbol-heavy-subject");
    }

    if (message.containsRemoteResources && !message.hasAttachments) {
        s.score += kTrackerWeight;
        s.signalNames << QStringLiteral("remote-tracker");
    }

    for (const char16_t *suffix : kRiskySuffixes)
        if (address.endsWith(QStringView(suffix))) {
            s.score += kRiskyDomainWeight;
            s.signalNames << QStringLiteral("risky-domain");
            break;
        }

    // Gathers weak signs that mean little alone, so a single one adds nothing. All five together
    // give 3.25 and reach the threshold without any other signal.
    int isolation = 0;
    const bool hasLink = links > 0;
    // A preview under 20 characters counts only beside a link; short mail without links is
    // ordinary.
    if (hasLink && graphemesUpTo(message.preview, 20) < 20)
        ++isolation;
    if (characters.count > 90)
        ++isolation;
    if (graphemesUpTo(firstPiece(address), 29) > 28)
        ++isolation;
    if (message.to.isEmpty() && message.cc.isEmpty())
        ++isolation;
    // A length under 500 shows that the walk reached the end, so the numeric count covers the
    // whole content. Preview and body are both in it: a ten-digit number standing in each counts
    // as 20 and passes the test for 19.
    const auto [contentLength, numeric] =
        contentIsAscii ? leadingAsciiCharacters(asciiContent, 500) : leadingCharacters(content, 500);
    if (contentLength < 500 && numeric >= 19)
        ++isolation;
    if (isolation >= 2) {
        s.score += isolation * kIsolationWeight;
        s.signalNames << QStringLiteral("isolation-outlier");
    }
    return s;
}

EmailMessage EmailJunkFilterService::evaluate(const EmailMessage &message, const QList<EmailFolder> &folders) const
{
    return judge(message, folders, nullptr, nullptr);
}

EmailMessage EmailJunkFilterService::evaluate(const EmailMessage &message, const QList<EmailFolder> &folders,
                                              const Settings &settings) const
{
    return judge(message, folders, &settings, nullptr);
}

EmailMessage EmailJunkFilterService::evaluate(const EmailMessage &message, const QList<EmailFolder> &folders,
                                              const Settings &settings, const Score &content) const
{
    return judge(message, folders, &settings, &content);
}

EmailJunkFilterService::Settings EmailJunkFilterService::currentSettings() const
{
    const SettingsReader settings(m_settings);
    // Filled by position, so the order must follow the fields of Settings; two swapped switches or
    // two swapped actions would still compile.
    return {settings.boolValue(Setting::emailBlockedSenderFilterEnabled),
            settings.boolValue(Setting::emailJunkFilterEnabled), settings.textValue(Setting::emailBlockedSenderAction),
            settings.textValue(Setting::emailJunkFilterAction)};
}

// Without a snapshot the settings are read as they are needed.
EmailMessage EmailJunkFilterService::judge(const EmailMessage &message, const QList<EmailFolder> &folders,
                                           const Settings *snapshot, const Score *content) const
{
    // Drafts leave before any setting is read or any score worked out.
    if (message.isDraft)
        return message;
    const SettingsReader settings(m_settings);
    const QString address = normalisedAddress(message.from.email);
    double score = 0;
    QStringList signalNames;
    if ((snapshot ? snapshot->blockedSenderFilterEnabled
                  : settings.boolValue(Setting::emailBlockedSenderFilterEnabled)) &&
        isBlocked(address, message.accountId)) {
        signalNames << QStringLiteral("blocked-sender");
        score = kBlockedScore;
    }
    if (snapshot ? snapshot->junkFilterEnabled : settings.boolValue(Setting::emailJunkFilterEnabled)) {
        const Score h = content ? *content : heuristicScore(message);
        score += h.score;
        signalNames += h.signalNames;
    }
    // Many links (1.1), a remote tracker (0.6) and two isolation signs (1.3) make exactly 3.0 on
    // paper and must count as junk even if the binary sum falls just short. With both filters off
    // the score is 0.
    if (score < junkThreshold - kScoreTolerance)
        return message;

    // When both filters contribute, the action for blocked senders wins over the one for junk
    // content.
    const bool blocked = signalNames.contains(QStringLiteral("blocked-sender"));
    const QString action = snapshot
        ? (blocked ? snapshot->blockedSenderAction : snapshot->junkFilterAction)
        : settings.textValue(blocked ? Setting::emailBlockedSenderAction : Setting::emailJunkFilterAction);
    EmailMessage junk = message;
    // An unknown action text reads as nullopt and compares unequal, so the message is marked but
    // keeps its folder.
    if (emailJunkFilterActionFromRawValue(action) == EmailJunkFilterAction::moveToSpam) {
        // Cleared before the search, so without a spam folder in the list the copy ends up with no
        // folder at all.
        junk.folderId.reset();
        // The first spam folder wins and only its type is looked at, so the caller must pass the
        // folders of the message's own account.
        for (const EmailFolder &f : folders)
            if (f.type == EmailFolderType::spam) {
                junk.folderId = f.id;
                break;
            }
    }
    junk.isSpam = true;
    junk.isDraft = false;
    junk.tags.append(QString(junkTag));
    // A message judged before already carries the tag; this keeps it single, and it also merges
    // any other repeated tags.
    junk.tags.removeDuplicates();
    // Only a junk copy gets a new time; a message that passes is returned with its old one.
    junk.updatedAt = clock::now();
    return junk;
}

} // namespace orvelle
