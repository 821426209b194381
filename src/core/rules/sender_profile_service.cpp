/*
 * Builds the profile of one address in two steps that share the normalised key.
 * profileWithoutStats fills in the contact-store and VIP parts on the calling thread; fetchStats
 * then runs inside one database read and returns a plain Stats value, which applyStats lays over
 * the profile. Since Stats starts out as zeros and empty lists, a closed database or a failed read
 * still yields a usable profile.
 */
#include "rules/sender_profile_service.h"

#include "database/message_queries_for_rules.h"
#include "database/email_database_error.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"

#include <QHash>
#include <algorithm>

namespace orvelle {

namespace {

constexpr char kComponent[] = "SenderProfile";
// 30 days of 86,400 seconds.
constexpr double kThirtyDays = 2592000;

std::optional<QUuid> uuidOf(const SqliteValue &value)
{
    const auto t = value.text();
    return t ? uuid::parse(*t) : std::nullopt;
}

QString textOrEmpty(const SqliteValue &value)
{
    return value.text().value_or(QString());
}

double numberOrZero(const SqliteValue &value)
{
    if (const auto r = value.real())
        return *r;
    if (const auto i = value.integer())
        return double(*i);
    return 0;
}

// Unlike numberOrZero, this keeps "no value" apart from zero, so a date missing from the row stays
// absent instead of turning into second 0.
std::optional<double> optionalNumber(const SqliteValue &value)
{
    if (const auto r = value.real())
        return *r;
    if (const auto i = value.integer())
        return double(*i);
    return std::nullopt;
}

// A missing row and a non-integer "c" both count as 0.
qint64 countOf(const std::optional<SqliteRow> &row)
{
    return row ? row->value(QStringLiteral("c")).integer().value_or(0) : 0;
}

// Counts the addresses in the To and Cc lists, lower-cased, leaving out the profile's own. Rows
// listing a and b, then b and c, give b 2, a 1, c 1 and so the order b, a, c.
QList<SenderProfile::CoRecipient> tallyCoRecipients(const QList<SqliteRow> &rows, const QString &key)
{
    struct Entry {
        qint64 count = 0;
        std::optional<QString> name;
        qsizetype order = 0;
    };
    QHash<QString, Entry> tally;
    for (const SqliteRow &row : rows) {
        for (const char *column : {"to_contacts", "cc_contacts"}) {
            for (const EmailContact &contact : EmailMessageRow::contactsFromValue(row.value(QLatin1String(column)))) {
                const QString address = contact.email.toLower();
                if (address == key)
                    continue;
                auto it = tally.find(address);
                if (it == tally.end()) {
                    // The size is read before the insertion, so the first address gets order 0,
                    // the next 1, and so on.
                    tally.insert(address, Entry{1, contact.name, tally.size()});
                } else {
                    ++it->count;
                    // The first name found stays; later contacts only fill a gap.
                    if (!it->name)
                        it->name = contact.name;
                }
            }
        }
    }
    // QHash iterates in no fixed order and std::sort is not stable. Because each entry has its own
    // order number, no two entries compare equal and the result is the same on every run.
    QList<std::pair<QString, Entry>> entries;
    for (auto it = tally.cbegin(); it != tally.cend(); ++it)
        entries.append({it.key(), it.value()});
    // Ties keep the order in which the addresses were first seen (newest message first).
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.second.count != b.second.count ? a.second.count > b.second.count : a.second.order < b.second.order;
    });
    QList<SenderProfile::CoRecipient> out;
    for (qsizetype i = 0; i < entries.size() && i < 5; ++i)
        out.append({uuid::create(), entries.at(i).first, entries.at(i).second.name, entries.at(i).second.count});
    return out;
}

} // namespace

size_t qHash(const SenderProfile::RecentMessage &m, size_t seed)
{
    // An absent folder hashes like a null id. The two are unequal under operator==, which a hash
    // permits.
    return qHashMulti(seed, m.id, m.subject, m.date, m.isSent, m.folderId.value_or(QUuid()));
}

size_t qHash(const SenderProfile::RecentAttachment &a, size_t seed)
{
    return qHashMulti(seed, a.id, a.filename, a.size, a.messageDate, a.messageSubject);
}

size_t qHash(const SenderProfile::CoRecipient &c, size_t seed)
{
    return qHashMulti(seed, c.id, c.email, c.name.value_or(QString()), c.count);
}

SenderProfileService &SenderProfileService::shared()
{
    // The VIP list is passed as a function, not a value, so each profile load reads the current
    // setting.
    static SenderProfileService instance(EmailDatabase::shared(), &ContactStore::shared(),
                                         [] { return UserPreferences::shared().get<Setting::emailVIPSenders>(); });
    return instance;
}

SenderProfileService::SenderProfileService(EmailDatabase &database, ContactStore *contacts, VIPList vipSenders)
    : m_database(database), m_contacts(contacts), m_vipSenders(std::move(vipSenders))
{}

QString SenderProfileService::normalised(const QString &email)
{
    return text::trimmed(email.toLower());
}

QString SenderProfileService::contactListPattern(const QString &key)
{
    QString escaped;
    // Leaves room for eight escapes; more of them only cost a reallocation.
    escaped.reserve(key.size() + 8);
    for (QChar c : key) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    // The double quotes tie the match to a whole JSON string, so key "b@x" does not match "ab@x".
    // Key "a_b@x" gives %"a\_b@x"%.
    return QStringLiteral("%\"") + escaped + QStringLiteral("\"%");
}

// Each result goes into stats as soon as its statement has run, which is what lets the catch block
// return the part gathered so far. The 30-day window hangs on the `now` passed in: 2,600,000 gives
// a cutoff of 8,000.
SenderProfileService::Stats SenderProfileService::fetchStats(SqliteConnection &db, const QString &key,
                                                             const std::optional<QUuid> &accountId, double now,
                                                             const QList<QUuid> &excludedAccountIds)
{
    Stats stats;
    const double cutoff = now - kThirtyDays;
    try {
        MessageQueries::SenderProfileReads reads(db, key, contactListPattern(key), cutoff, accountId,
                                                 excludedAccountIds);
        const auto received = reads.received();
        stats.totalReceived = countOf(received);
        if (received) {
            stats.firstSeen = optionalNumber(received->value(QStringLiteral("first_d")));
            stats.lastReceived = optionalNumber(received->value(QStringLiteral("last_d")));
        }

        stats.receivedLast30Days = countOf(reads.last30Days());

        // Must come before the recent messages, because totalSent chooses which of the two queries
        // supplies them.
        const auto sent = reads.sent();
        stats.totalSent = countOf(sent);
        if (sent)
            stats.lastSent = optionalNumber(sent->value(QStringLiteral("last_d")));

        // Where no list holds the address, the recent messages are its own mail: the sent totals
        // tested every list of the rows they are drawn from.
        for (const SqliteRow &row : stats.totalSent > 0 ? reads.recent() : reads.recentFromSender()) {
            // The id is what identifies an entry, so a row whose id does not parse is skipped and
            // the rest are kept.
            const auto id = uuidOf(row.value(QStringLiteral("id")));
            if (!id)
                continue;
            // A null subject becomes an empty string, a missing date becomes second 0, and any
            // is_sent other than 1 reads as received.
            stats.recent.append({*id, textOrEmpty(row.value(QStringLiteral("subject"))),
                                 clock::fromSeconds(numberOrZero(row.value(QStringLiteral("date")))),
                                 row.value(QStringLiteral("is_sent")).integer() == 1,
                                 uuidOf(row.value(QStringLiteral("folder_id")))});
        }

        for (const SqliteRow &row : reads.attachments()) {
            const auto id = uuidOf(row.value(QStringLiteral("id")));
            if (!id)
                continue;
            stats.attachments.append({*id, textOrEmpty(row.value(QStringLiteral("filename"))),
                                      row.value(QStringLiteral("size")).integer().value_or(0),
                                      clock::fromSeconds(numberOrZero(row.value(QStringLiteral("date")))),
                                      textOrEmpty(row.value(QStringLiteral("subject")))});
        }

        stats.coRecipients = tallyCoRecipients(reads.coRecipients(), key);
    } catch (const std::exception &e) {
        // The exception stops here, so the surrounding read ends normally and hands back the
        // partial statistics.
        log::error("❌", kComponent, QStringLiteral("查询失败: ") + describe(e));
    }
    return stats;
}

SenderProfile SenderProfileService::profileWithoutStats(const QString &key,
                                                        const std::optional<QString> &displayName) const
{
    SenderProfile profile;
    profile.email = key;
    // The rank is the place among the frequent contacts as loaded; a contact the lookup below
    // adopts from the table is appended and does not rank.
    if (m_contacts) {
        // The reference is confined to this block because the contact lookup further down may
        // append to the same list.
        const auto &recent = m_contacts->recentContacts();
        for (qsizetype i = 0; i < recent.size(); ++i)
            if (recent.at(i).email.toLower() == key) {
                profile.frequencyRank = int(i + 1);
                break;
            }
    }
    std::optional<StoredContact> contact;
    if (m_contacts)
        contact = m_contacts->contactForEmail(key);
    QStringList vip;
    if (m_vipSenders)
        vip = m_vipSenders();
    profile.isVIP =
        std::any_of(vip.cbegin(), vip.cend(), [&key](const QString &entry) { return entry.toLower() == key; });
    // The stored name wins over the one the caller passed in, which serves only when the contact
    // is unknown or has no name.
    if (contact && contact->name)
        profile.displayName = contact->name;
    else
        profile.displayName = displayName;
    if (contact) {
        profile.category = contact->category;
        profile.note = contact->note;
    }
    return profile;
}

void SenderProfileService::applyStats(SenderProfile &profile, const Stats &stats)
{
    const auto toDate = [](const std::optional<double> &s) -> std::optional<QDateTime> {
        if (!s)
            return std::nullopt;
        return clock::fromSeconds(*s);
    };
    profile.totalReceived = stats.totalReceived;
    profile.totalSent = stats.totalSent;
    profile.receivedLast30Days = stats.receivedLast30Days;
    profile.firstSeen = toDate(stats.firstSeen);
    profile.lastReceived = toDate(stats.lastReceived);
    profile.lastSent = toDate(stats.lastSent);
    profile.recentMessages = stats.recent;
    profile.recentAttachments = stats.attachments;
    profile.commonCoRecipients = stats.coRecipients;
}

// The parameters are taken by value, so they live in the coroutine frame across the co_await;
// references could outlive the caller's objects.
QCoro::Task<SenderProfile> SenderProfileService::loadProfile(QString email, std::optional<QString> displayName,
                                                             std::optional<QUuid> accountId,
                                                             QSet<QUuid> excludedAccountIds)
{
    const QString key = normalised(email);
    SenderProfile profile = profileWithoutStats(key, displayName);
    // The contact-store part is already filled in, so a closed database costs only the statistics.
    if (!m_database.isOpen()) {
        log::error("❌", kComponent, QStringLiteral("查询失败: ") + m_database.openError());
        co_return profile;
    }
    // Taken before the job is queued, so time spent waiting does not shift the 30-day window.
    const double now = clock::nowSeconds();
    const QList<QUuid> excluded(excludedAccountIds.cbegin(), excludedAccountIds.cend());
    // One read on the database queue, off the main thread: the six statements see one state.
    auto job = [key, accountId, now, excluded](SqliteConnection &db) {
        return fetchStats(db, key, accountId, now, excluded);
    };
    Stats stats;
    auto reading = m_database.tryReadAsync(std::move(job));
    // On failure stats keeps its defaults, and applyStats then writes zeros and empty lists.
    if (auto read = co_await std::move(reading); read)
        stats = std::move(*read);
    else
        log::error("❌", kComponent, QStringLiteral("查询失败: ") + read.error().message);
    applyStats(profile, stats);
    co_return profile;
}

} // namespace orvelle
