/*
 * Keeps an in-memory list of contacts in front of the contacts table and answers lookups by
 * address from it. The list starts with up to 500 rows; an address missing from it is looked up in
 * the table and, if found, appended, while a miss is remembered until the event loop next runs.
 * Changes go to the list first, then the signal is emitted, then the row is written, so listeners
 * see a change before it is stored. A new contact is upserted on its email, and the list takes
 * over the merged row when it differs.
 */
#include "database/contact_store.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace orvelle {

namespace {
constexpr char kComponent[] = "ContactStore";

// SQLite may hand back a time as an integer or a real depending on how it was stored, so both are
// accepted; NULL or text gives no value.
std::optional<double> number(const SqliteValue &v)
{
    if (auto r = v.real())
        return *r;
    if (auto i = v.integer())
        return double(*i);
    return std::nullopt;
}
// email.toLower() == lowered, without building the lowered copy for ASCII addresses (nearly all):
// the lookup runs for every incoming message over hundreds of contacts.
bool lowersTo(const QString &email, const QString &lowered)
{
    const qsizetype n = email.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = email.at(i).unicode();
        // The first non-ASCII character hands the whole comparison to Qt, since Unicode lowering
        // is not a fixed offset and may change the length.
        if (c >= 0x80)
            return email.toLower() == lowered;
        if (i >= lowered.size())
            return false;
        // ASCII capitals lie 32 below their small letters: 'A' is 65 and becomes 97, 'a'.
        const char16_t low = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        if (low != lowered.at(i).unicode())
            return false;
    }
    // The loop has only shown that email is a prefix; "ab" against "abc" gets here and must fail.
    return n == lowered.size();
}

} // namespace

ContactStore &ContactStore::shared()
{
    // Created on first use and not deleted, so it needs no place in the order of destruction at
    // exit. The first call also runs the constructor's load.
    static ContactStore *instance = new ContactStore(EmailDatabase::shared());
    return *instance;
}

ContactStore::ContactStore(EmailDatabase &database, QObject *parent) : QObject(parent), m_database(database)
{
    load();
}

// A row without a parsable id or without an email yields no contact, and callers skip it. Every
// other column has a fallback.
std::optional<StoredContact> ContactStore::decodeRow(const SqliteRow &r)
{
    const auto idText = r[QStringLiteral("id")].text();
    const auto id = idText ? uuid::parse(*idText) : std::nullopt;
    const auto email = r[QStringLiteral("email")].text();
    if (!id || !email)
        return std::nullopt;
    StoredContact c;
    c.id = *id;
    c.email = *email;
    c.name = r[QStringLiteral("name")].text();
    c.frequency = r[QStringLiteral("frequency")].isNull() ? 1 : r[QStringLiteral("frequency")].integer().value_or(1);
    // A missing time becomes second 0, the oldest use, rather than the present.
    c.lastUsed = clock::fromSeconds(number(r[QStringLiteral("last_used")]).value_or(0.0));
    const QString source = r[QStringLiteral("source")].text().value_or(QString());
    // An unknown or missing source counts as received.
    c.source = source == QLatin1String("sent")     ? StoredContact::Source::sent
        : source == QLatin1String("manual") ? StoredContact::Source::manual
                                            : StoredContact::Source::received;
    // These columns are asked for only if the row has them, so a result without them still
    // decodes, with the fields unset.
    const auto category = r.contains(QStringLiteral("category")) ? r[QStringLiteral("category")].text() : std::nullopt;
    c.category = category ? senderCategoryFromRawValue(*category) : std::nullopt;
    c.note = r.contains(QStringLiteral("note")) ? r[QStringLiteral("note")].text() : std::nullopt;
    if (r.contains(QStringLiteral("trained_at")))
        if (auto t = number(r[QStringLiteral("trained_at")]))
            c.trainedAt = clock::fromSeconds(*t);
    return c;
}

void ContactStore::load()
{
    try {
        QList<StoredContact> loaded = m_database.read([](SqliteConnection &db) {
            QList<StoredContact> out;
            for (const SqliteRow &r :
                 db.query(QStringLiteral("SELECT * FROM contacts ORDER BY frequency DESC, last_used DESC LIMIT 500")))
                if (auto c = decodeRow(r))
                    out << *c;
            return out;
        });
        // Replaced only after the whole read succeeded, so a failure leaves the earlier list in
        // place.
        m_recentContacts = std::move(loaded);
        Q_EMIT recentContactsChanged();
    } catch (const std::exception &) {
        // The list stays empty; the rebuild at start-up fills it.
    }
}

// The form in which addresses are compared, cached as unknown and stored for new contacts.
QString ContactStore::normalise(const QString &address)
{
    return text::trimmed(address.toLower());
}

// Returns an index into m_recentContacts, or -1. May append to the list and emit, so an index or
// reference taken earlier should not be kept across a call; appendNew reorders the list as well.
int ContactStore::find(const QString &normalised)
{
    for (int i = 0; i < m_recentContacts.size(); ++i)
        if (lowersTo(m_recentContacts.at(i).email, normalised))
            return i;
    // Checked after the list, so a contact added since the miss was noted is still found.
    if (m_unknownThisTurn.contains(normalised))
        return -1;
    // Beyond the loaded 500, or written by another process since: the table knows it.
    try {
        const auto stored = m_database.read([&normalised](SqliteConnection &db) -> std::optional<StoredContact> {
            const auto rows = db.query(QStringLiteral("SELECT * FROM contacts WHERE email = ? LIMIT 1"), {normalised});
            return rows.isEmpty() ? std::nullopt : decodeRow(rows.first());
        });
        if (!stored) {
            noteUnknownThisTurn(normalised);
            return -1;
        }
        // Appended without sorting, which keeps earlier indexes valid and makes the last index the
        // answer.
        m_recentContacts.append(*stored);
        Q_EMIT recentContactsChanged();
        return int(m_recentContacts.size() - 1);
    } catch (const std::exception &e) {
        // A failed read is not noted as unknown, so the next lookup asks the table again.
        log::error("❌", kComponent, QStringLiteral("查询联系人失败: ") + describe(e));
        return -1;
    }
}

// Remembers that the table has no such row, to spare repeated queries within one turn of the event
// loop. The zero timer fires once control returns to the loop; after that another process's new
// row can be found again.
void ContactStore::noteUnknownThisTurn(const QString &normalised)
{
    m_unknownThisTurn.insert(normalised);
    // One timer serves all misses of the turn. It is tied to this object and does not fire after
    // its destruction.
    if (!m_unknownResetQueued) {
        m_unknownResetQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_unknownResetQueued = false;
            m_unknownThisTurn.clear();
        });
    }
}

// Gives each address an entry: the contact, or an empty value when the table has none, so that a
// known miss differs from an address never asked. Addresses must be normalised, as they are
// matched as given. Uses no state of the store, only the connection passed in.
ContactStore::ReadContacts ContactStore::readContacts(SqliteConnection &db, const QStringList &addresses)
{
    ReadContacts out;
    constexpr qsizetype chunk = 500; // well under SQLite's bound on parameters
    // 1200 addresses make three statements, of 500, 500 and 200.
    for (qsizetype at = 0; at < addresses.size(); at += chunk) {
        QList<SqliteValue> values;
        QStringList marks;
        for (const QString &a : addresses.mid(at, chunk)) {
            values.append(a);
            marks.append(QStringLiteral("?"));
            out.insert(a, std::nullopt);
        }
        // The first decodable row of an address wins; a row whose email is spelled differently
        // from each address asked is dropped.
        for (const SqliteRow &row : db.query(QStringLiteral("SELECT * FROM contacts WHERE email IN (") +
                                                 marks.join(u',') + QStringLiteral(")"),
                                             SqliteArguments(values)))
            if (auto c = decodeRow(row); c && out.contains(c->email) && !out.value(c->email))
                out.insert(c->email, *c);
    }
    return out;
}

// The batch form of categoryForEmail: one read for all addresses that neither the list nor
// readBefore can answer. The result is keyed by normalised address, and readBefore must be too. An
// empty value means no category or no contact; an empty address normally gets no entry.
QHash<QString, std::optional<SenderCategory>> ContactStore::categoriesForEmails(const QStringList &addresses,
                                                                                const ReadContacts &readBefore)
{
    QHash<QString, std::optional<SenderCategory>> out;
    // Built once so that each address costs a hash lookup instead of a walk over the list. The
    // first index wins, as in find.
    QHash<QString, qsizetype> listed; // lower-cased address -> first index in the list
    listed.reserve(m_recentContacts.size());
    for (qsizetype i = 0; i < m_recentContacts.size(); ++i)
        if (const QString key = m_recentContacts.at(i).email.toLower(); !listed.contains(key))
            listed.insert(key, i);
    QStringList asked;
    ReadContacts read;
    for (const QString &address : addresses) {
        const QString normalised = normalise(address);
        if (out.contains(normalised))
            continue;
        if (const auto it = listed.constFind(normalised); it != listed.constEnd())
            out.insert(normalised, m_recentContacts.at(*it).category);
        else if (m_unknownThisTurn.contains(normalised))
            out.insert(normalised, std::nullopt);
        else if (!normalised.isEmpty()) {
            // Entered before the read, so a repeated address is not asked twice and a failed read
            // still leaves an empty answer.
            out.insert(normalised, std::nullopt);
            // An entry in readBefore spares the query even when it is empty, since that already
            // says the table has no row.
            if (const auto before = readBefore.constFind(normalised); before != readBefore.constEnd())
                read.insert(normalised, *before);
            else
                asked.append(normalised);
        }
    }
    // Beyond the loaded list, or written by another process since: the table knows them.
    if (!asked.isEmpty()) {
        try {
            read.insert(m_database.read([&asked](SqliteConnection &db) { return readContacts(db, asked); }));
        } catch (const std::exception &e) {
            // The addresses asked stay out of `read`, so they are not noted as unknown and can be
            // tried again.
            log::error("❌", kComponent, QStringLiteral("查询联系人失败: ") + describe(e));
        }
    }
    // In the order asked, as one lookup after the other would have adopted them.
    bool adopted = false;
    for (const QString &address : addresses) {
        const auto it = read.constFind(normalise(address));
        if (it == read.constEnd())
            continue;
        if (it.value()) {
            m_recentContacts.append(*it.value());
            out.insert(it.key(), it.value()->category);
            adopted = true;
        } else {
            noteUnknownThisTurn(it.key());
        }
        // Taken out once handled, so an address listed twice is not appended twice.
        read.erase(it);
    }
    if (adopted)
        Q_EMIT recentContactsChanged();
    return out;
}

// Searches the loaded list only, not the table, in list order, and stops at the limit. The query
// matches anywhere in the email or name, in any letter case.
QList<StoredContact> ContactStore::searchContacts(const QString &query, int limit) const
{
    QList<StoredContact> out;
    if (limit <= 0)
        return out;
    if (query.isEmpty())
        return m_recentContacts.mid(0, limit);
    const QString q = query.toLower();
    for (const StoredContact &c : m_recentContacts) {
        if (c.email.toLower().contains(q) || (c.name && c.name->toLower().contains(q))) {
            out << c;
            if (out.size() >= limit)
                break;
        }
    }
    return out;
}

// The contact is taken by value so that saveContact compares against what was added, even when it
// replaces the list's entry.
void ContactStore::appendNew(StoredContact contact)
{
    m_recentContacts.append(contact);
    // Stable, so contacts of equal frequency keep their order; a new one with frequency 1 lands
    // behind the others with 1.
    std::stable_sort(m_recentContacts.begin(), m_recentContacts.end(),
                     [](const StoredContact &a, const StoredContact &b) { return a.frequency > b.frequency; });
    Q_EMIT recentContactsChanged();
    saveContact(contact);
}

// Counts one use of the address. Text without an @ is ignored. The source matters only for a new
// contact; a known one keeps its own.
void ContactStore::recordContact(const std::optional<QString> &name, const QString &address,
                                 StoredContact::Source source)
{
    const QString email = normalise(address);
    if (email.isEmpty() || !email.contains(QLatin1Char('@')))
        return;
    const int index = find(email);
    if (index >= 0) {
        StoredContact &c = m_recentContacts[index];
        c.frequency += 1;
        c.lastUsed = clock::now();
        // Fills a missing name but does not replace one.
        if (name && !name->isEmpty() && !c.name)
            c.name = name;
        Q_EMIT recentContactsChanged();
        updateContact(c);
        return;
    }
    StoredContact c;
    c.id = uuid::create();
    c.name = name;
    c.email = email;
    c.frequency = 1;
    c.lastUsed = clock::now();
    c.source = source;
    appendNew(c);
}

void ContactStore::recordContacts(const EmailMessage &message)
{
    recordContact(message.from.name, message.from.email, StoredContact::Source::received);
    for (const EmailContact &c : message.to)
        recordContact(c.name, c.email, StoredContact::Source::received);
    for (const EmailContact &c : message.cc)
        recordContact(c.name, c.email, StoredContact::Source::received);
}

// An address in more than one of the lists is counted once for each.
void ContactStore::recordSentRecipients(const QList<EmailContact> &to, const QList<EmailContact> &cc,
                                        const QList<EmailContact> &bcc)
{
    for (const auto *list : {&to, &cc, &bcc})
        for (const EmailContact &c : *list)
            recordContact(c.name, c.email, StoredContact::Source::sent);
}

// Records each distinct pair of sender address and name, not each message: ten mails from one
// address under two names add 2 to its frequency.
QCoro::Task<void> ContactStore::buildFromExistingMessages()
{
    QPointer<ContactStore> self(this);
    QList<EmailContact> pairs;
    auto reading = m_database.tryReadAsync([](SqliteConnection &db) {
        QList<EmailContact> out;
        for (const SqliteRow &r : db.query(QStringLiteral("SELECT DISTINCT from_email, from_name FROM email_messages "
                                                          "WHERE from_email IS NOT NULL AND from_email != ''")))
            out << EmailContact(r[QStringLiteral("from_name")].text(),
                                r[QStringLiteral("from_email")].text().value_or(QString()));
        return out;
    });
    auto read = co_await std::move(reading);
    if (!read) {
        log::error("❌", kComponent, QStringLiteral("从现有邮件构建联系人失败: ") + read.error().message);
        co_return;
    }
    pairs = std::move(*read);
    // The store may have been destroyed while the read was awaited, so no member is touched before
    // this check; the failure path above uses none.
    if (!self)
        co_return;
    for (const EmailContact &c : pairs)
        recordContact(c.name, c.email, StoredContact::Source::received);
}

void ContactStore::saveContact(const StoredContact &c)
{
    auto optStr = [](const std::optional<QString> &s) { return s ? SqliteValue(*s) : SqliteValue(); };
    try {
        // Upsert on the email key: a row that exists (another process, or beyond the loaded list)
        // keeps its id, counts, category and note; it only gains this use.
        const auto stored = m_database.write([&](SqliteConnection &db) {
            // With a stored frequency of 7 and a new contact's 1 the row ends at 8. An empty
            // category leaves the stored one and its trained_at together, so the two do not come
            // apart.
            db.execute(QStringLiteral(
                           "INSERT INTO contacts (id, name, email, frequency, last_used, source, category, note, "
                           "trained_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(email) DO UPDATE SET "
                           "frequency = contacts.frequency + excluded.frequency, last_used = excluded.last_used, "
                           "name = COALESCE(contacts.name, excluded.name), "
                           "category = COALESCE(excluded.category, contacts.category), "
                           "trained_at = CASE WHEN excluded.category IS NULL THEN contacts.trained_at "
                           "ELSE excluded.trained_at END, note = COALESCE(excluded.note, contacts.note)"),
                       SqliteArguments(QList<SqliteValue>{
                           uuid::toText(c.id), optStr(c.name), c.email, c.frequency, clock::toSeconds(c.lastUsed),
                           rawValue(c.source), c.category ? SqliteValue(rawValue(*c.category)) : SqliteValue(),
                           optStr(c.note), c.trainedAt ? SqliteValue(clock::toSeconds(*c.trainedAt)) : SqliteValue()}));
            // Read back in the same write call to learn what the merge left in the row.
            const auto rows = db.query(QStringLiteral("SELECT * FROM contacts WHERE email = ?"), {c.email});
            return rows.isEmpty() ? std::nullopt : decodeRow(rows.first());
        });
        // After a conflict the row carries its old id, while the list holds the newly created one.
        // Taking over the stored row matters because updateContact addresses rows by id and would
        // otherwise match nothing.
        if (stored && !(*stored == c)) {
            for (StoredContact &e : m_recentContacts) {
                if (e.id == c.id) {
                    e = *stored;
                    Q_EMIT recentContactsChanged();
                    break;
                }
            }
        }
    } catch (const std::exception &e) {
        log::error("❌", kComponent, QStringLiteral("保存联系人失败: ") + describe(e));
    }
}

// Writes the contact's values as they stand in the list; the frequency is set, not added to. Email
// and source are left out, and an id without a row changes nothing.
void ContactStore::updateContact(const StoredContact &c)
{
    auto optStr = [](const std::optional<QString> &s) { return s ? SqliteValue(*s) : SqliteValue(); };
    try {
        m_database.write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("UPDATE contacts SET name = ?, frequency = ?, last_used = ?, category = ?, "
                                      "note = ?, trained_at = ? WHERE id = ?"),
                       SqliteArguments(QList<SqliteValue>{
                           optStr(c.name), c.frequency, clock::toSeconds(c.lastUsed),
                           c.category ? SqliteValue(rawValue(*c.category)) : SqliteValue(), optStr(c.note),
                           c.trainedAt ? SqliteValue(clock::toSeconds(*c.trainedAt)) : SqliteValue(),
                           uuid::toText(c.id)}));
        });
    } catch (const std::exception &e) {
        log::error("❌", kComponent, QStringLiteral("更新联系人失败: ") + describe(e));
    }
}

// An empty category clears the training. The name is used only when the contact is new.
void ContactStore::setCategory(std::optional<SenderCategory> category, const QString &address,
                               const std::optional<QString> &name)
{
    const QString email = normalise(address);
    if (email.isEmpty() || !email.contains(QLatin1Char('@')))
        return;
    const int index = find(email);
    const QDateTime now = clock::now();
    if (index >= 0) {
        StoredContact &c = m_recentContacts[index];
        c.category = category;
        // Follows the category, so a contact without one has no training time either.
        c.trainedAt = category ? std::optional<QDateTime>(now) : std::nullopt;
        Q_EMIT recentContactsChanged();
        updateContact(c);
        return;
    }
    StoredContact c;
    c.id = uuid::create();
    c.name = name;
    c.email = email;
    c.frequency = 1;
    c.lastUsed = now;
    c.source = StoredContact::Source::received;
    c.category = category;
    if (category)
        c.trainedAt = now;
    appendNew(c);
}

// An empty or blank note clears the stored one, as trimming leaves no value to set. The name
// serves only a new contact.
void ContactStore::setNote(const std::optional<QString> &note, const QString &address,
                           const std::optional<QString> &name)
{
    const QString email = normalise(address);
    if (email.isEmpty() || !email.contains(QLatin1Char('@')))
        return;
    std::optional<QString> clean;
    if (note) {
        const QString t = text::trimmed(*note);
        if (!t.isEmpty())
            clean = t;
    }
    const int index = find(email);
    if (index >= 0) {
        StoredContact &c = m_recentContacts[index];
        c.note = clean;
        Q_EMIT recentContactsChanged();
        updateContact(c);
        return;
    }
    StoredContact c;
    c.id = uuid::create();
    c.name = name;
    c.email = email;
    c.frequency = 1;
    c.lastUsed = clock::now();
    c.source = StoredContact::Source::received;
    c.note = clean;
    appendNew(c);
}

// Not a pure read: through find it may append a contact from the table and emit. An empty result
// does not tell an unknown address from an unclassified contact.
std::optional<SenderCategory> ContactStore::categoryForEmail(const QString &address)
{
    const int index = find(normalise(address));
    return index >= 0 ? m_recentContacts.at(index).category : std::nullopt;
}

std::optional<StoredContact> ContactStore::contactForEmail(const QString &address)
{
    const int index = find(normalise(address));
    if (index < 0)
        return std::nullopt;
    // Returned as a copy, so it stays valid when the list later changes.
    return m_recentContacts.at(index);
}

} // namespace orvelle
