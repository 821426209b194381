/*
 * Translates between rows of email_messages and email_attachments and their in-memory records, in
 * both directions. On the way in, decode() looks each column up by name, passes it through the
 * small value helpers at the top, and takes its attachments from loadAttachments() or from the
 * caller. On the way out, upsertSql() builds the statement from kColumns and appendValues()
 * supplies one row's bindings in that same order, with the badge key last, so a new column must be
 * added to both places. Lists of messages are cut into fixed row counts whose SQL text is built
 * once and reused. Attachments have their own write function, which upsert() does not call.
 */
#include "database/email_message_row.h"

#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace orvelle::EmailMessageRow {

namespace {

// Every column the codec reads, in the order of the table's declaration.
const char *const kColumns[] = {
    "id",
    "account_id",
    "folder_id",
    "uid",
    "message_id",
    "in_reply_to",
    "thread_id",
    "subject",
    "from_name",
    "from_email",
    "to_contacts",
    "cc_contacts",
    "bcc_contacts",
    "reply_to_contacts",
    "text_body",
    "html_body",
    "preview",
    "date",
    "received_date",
    "is_read",
    "is_starred",
    "is_important",
    "is_no_reply",
    "has_attachments",
    "is_spam",
    "is_deleted",
    "contains_remote_resources",
    "tags",
    "ai_tags",
    "ai_summary",
    "ai_priority",
    "ai_action_items",
    "ai_category",
    "synced_at",
    "updated_at",
    "is_body_loaded",
    "body_cached_at",
    "is_draft",
    "snoozed_until",
    "has_been_replied",
    "reply_later_until",
    "waiting_since",
    "internal_note",
    "message_references",
    "server_seen",
    "server_flagged",
};

// Gives nullopt both for a value without text and for text that does not parse. Callers decide
// what that means: decode() throws for the two required ids but leaves the folder unset.
std::optional<QUuid> uuidValue(const SqliteValue &v)
{
    const auto t = v.text();
    return t ? uuid::parse(*t) : std::nullopt;
}

// Keeps a missing value apart from an empty string, a difference textOrEmpty() drops.
std::optional<QString> optText(const SqliteValue &v)
{
    return v.text();
}

QString textOrEmpty(const SqliteValue &v)
{
    return v.text().value_or(QString());
}

// Any non-zero number counts as set, so 1, 2 and 0.5 are true. A value that yields neither an
// integer nor a real reads as false, so such a column does not make a row undecodable.
bool flag(const SqliteValue &v)
{
    if (auto i = v.integer())
        return *i != 0;
    if (auto r = v.real())
        return *r != 0.0;
    return false;
}

// Takes both numeric forms, so a date held as the integer 1700000000 decodes like 1700000000.0.
std::optional<double> number(const SqliteValue &v)
{
    if (auto r = v.real())
        return *r;
    if (auto i = v.integer())
        return double(*i);
    return std::nullopt;
}

// For dates the record cannot leave unset: a value without a number becomes second 0, the start of
// 1970. Use optDate() where absence has to survive.
QDateTime dateOrEpoch(const SqliteValue &v)
{
    return clock::fromSeconds(number(v).value_or(0.0));
}

std::optional<QDateTime> optDate(const SqliteValue &v)
{
    if (auto n = number(v))
        return clock::fromSeconds(*n);
    return std::nullopt;
}

SqliteValue dateValue(const QDateTime &d)
{
    return clock::toSeconds(d);
}

// An unset date binds NULL, which optDate() reads back as unset; writing 0 instead would come back
// as a date in 1970.
SqliteValue optDateValue(const std::optional<QDateTime> &d)
{
    return d ? SqliteValue(clock::toSeconds(*d)) : SqliteValue();
}

// The shared first step of both list readers: text is turned into UTF-8 and a blob is taken as it
// is, so the JSON parser sees bytes either way. With nullopt the readers return an empty list.
std::optional<QByteArray> jsonBytes(const SqliteValue &value)
{
    if (auto t = value.text())
        return t->toUtf8();
    if (auto b = value.blob())
        return *b;
    return std::nullopt;
}

} // namespace

// The names come from kColumns, so every column decode() looks up is included, while badge_key,
// which upsertSql() adds by itself, is not.
QString columns(const QString &alias)
{
    QStringList out;
    for (const char *c : kColumns)
        out << (alias.isEmpty() ? QString::fromLatin1(c) : alias + QLatin1Char('.') + QLatin1String(c));
    return out.join(QStringLiteral(", "));
}

// Keeps the order of the contacts. An empty list gives "[]", the same text listJson() returns
// without building a document.
QString contactsJson(const QList<EmailContact> &contacts)
{
    QJsonArray a;
    for (const EmailContact &c : contacts)
        a.append(c.toJson());
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

QString stringsJson(const QStringList &strings)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(strings)).toJson(QJsonDocument::Compact));
}

// All or nothing: an element that is not an object, or that fromJson() rejects, empties the whole
// result. An array of one good contact and the number 5 therefore gives no contacts, not one.
QList<EmailContact> contactsFromValue(const SqliteValue &value)
{
    const auto bytes = jsonBytes(value);
    if (!bytes)
        return {};
    const auto array = json::parseArray(*bytes);
    if (!array)
        return {};
    QList<EmailContact> out;
    for (const QJsonValue &v : *array) {
        if (!v.isObject())
            return {};
        auto c = EmailContact::fromJson(v.toObject());
        if (!c)
            return {};
        out.append(*c);
    }
    return out;
}

// Follows the same all-or-nothing rule as the contacts reader: ["a","b"] gives two strings, but
// ["a",1] gives none. The type test matters because QJsonValue::toString() would turn the 1 into
// an empty string without complaint.
QStringList stringsFromValue(const SqliteValue &value)
{
    const auto bytes = jsonBytes(value);
    if (!bytes)
        return {};
    const auto array = json::parseArray(*bytes);
    if (!array)
        return {};
    QStringList out;
    for (const QJsonValue &v : *array) {
        if (!v.isString())
            return {};
        out.append(v.toString());
    }
    return out;
}

namespace {

// Only a bad id rejects the row; other fields fall back to empty, zero or unset. The owning
// message is not checked here, since the bulk loader reads that column itself.
std::optional<EmailAttachment> attachmentFromRow(const SqliteRow &r)
{
    const auto id = uuidValue(r[QStringLiteral("id")]);
    if (!id)
        return std::nullopt;
    EmailAttachment a;
    a.id = *id;
    a.filename = textOrEmpty(r[QStringLiteral("filename")]);
    a.mimeType = textOrEmpty(r[QStringLiteral("mime_type")]);
    a.size = r[QStringLiteral("size")].integer().value_or(0);
    a.contentId = optText(r[QStringLiteral("content_id")]);
    a.isInline = flag(r[QStringLiteral("is_inline")]);
    a.localPath = optText(r[QStringLiteral("local_path")]);
    // These three columns are read only when the row has them; otherwise the field keeps its
    // default.
    if (r.contains(QStringLiteral("part_path")))
        a.partPath = optText(r[QStringLiteral("part_path")]);
    if (r.contains(QStringLiteral("encoding")))
        a.encoding = optText(r[QStringLiteral("encoding")]);
    if (r.contains(QStringLiteral("charset")))
        a.charset = optText(r[QStringLiteral("charset")]);
    return a;
}

} // namespace

QList<EmailAttachment> loadAttachments(SqliteConnection &db, const QUuid &messageRowId)
{
    QList<EmailAttachment> out;
    // Ordering by rowid fixes the order of the list, which SQL otherwise leaves open.
    const auto rows = db.query(QStringLiteral("SELECT * FROM email_attachments WHERE message_id = ? ORDER BY rowid"),
                               {uuid::toText(messageRowId)});
    for (const SqliteRow &r : rows)
        if (auto a = attachmentFromRow(r))
            out.append(*a);
    return out;
}

// Pass distinct ids: IN matches a repeated id once within a group of 500, but an id that appears
// in two groups has its attachments appended twice.
QHash<QUuid, QList<EmailAttachment>> loadAttachments(SqliteConnection &db, const QList<QUuid> &messageRowIds)
{
    QHash<QUuid, QList<EmailAttachment>> out;
    // Below SQLite's variable limit, whatever the number of messages.
    constexpr qsizetype chunk = 500;
    // mid() shortens the last group by itself: 1200 ids run as 500, 500 and 200. An empty list
    // runs no statement, which also avoids an empty IN ().
    for (qsizetype start = 0; start < messageRowIds.size(); start += chunk) {
        QList<SqliteValue> args;
        QStringList marks;
        for (const QUuid &id : messageRowIds.mid(start, chunk)) {
            args << uuid::toText(id);
            marks << QStringLiteral("?");
        }
        const QString sql = QStringLiteral("SELECT * FROM email_attachments WHERE message_id IN (") +
            marks.join(QLatin1Char(',')) + QStringLiteral(") ORDER BY rowid");
        for (const SqliteRow &r : db.query(sql, SqliteArguments(args))) {
            // One result mixes the rows of many messages, so each row names its own owner.
            // Appending in result order keeps every message's list in rowid order.
            const auto owner = uuidValue(r[QStringLiteral("message_id")]);
            auto a = attachmentFromRow(r);
            if (owner && a)
                out[*owner].append(*a);
        }
    }
    return out;
}

// The id is parsed ahead of the full decode because the attachment query needs it; a bad one
// throws before that query is run.
EmailMessage decode(const SqliteRow &row, SqliteConnection &db)
{
    const auto id = uuidValue(row[QStringLiteral("id")]);
    if (!id)
        throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
    return decode(row, loadAttachments(db, *id));
}

EmailMessage decode(const SqliteRow &r, QList<EmailAttachment> attachments)
{
    auto parseId = uuidValue;
    const auto id = parseId(r[QStringLiteral("id")]);
    const auto accountId = parseId(r[QStringLiteral("account_id")]);
    // Without these two ids the record could not be written back to its row or tied to an account,
    // so decoding stops instead of inventing values.
    if (!id || !accountId)
        throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);

    std::optional<quint32> uid;
    // A missing uid is allowed and stays unset. The range test must come before the cast, which
    // would wrap: 4294967296 would turn into uid 0 and -1 into 4294967295.
    if (auto u = r[QStringLiteral("uid")].integer()) {
        if (*u < 0 || *u > 4294967295LL)
            throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
        uid = quint32(*u);
    }

    // Fields are assigned one by one: the record's constructor would derive preview and
    // receivedDate, and a stored row must come back exactly as stored.
    EmailMessage m;
    m.id = *id;
    m.accountId = *accountId;
    // Unlike the two ids above, a NULL or malformed folder id does not throw; the message simply
    // comes back without a folder.
    m.folderId = parseId(r[QStringLiteral("folder_id")]);
    m.uid = uid;
    m.messageId = optText(r[QStringLiteral("message_id")]);
    m.inReplyTo = optText(r[QStringLiteral("in_reply_to")]);
    m.references = optText(r[QStringLiteral("message_references")]);
    m.threadId = optText(r[QStringLiteral("thread_id")]);
    m.subject = textOrEmpty(r[QStringLiteral("subject")]);
    m.from = EmailContact(optText(r[QStringLiteral("from_name")]), textOrEmpty(r[QStringLiteral("from_email")]));
    m.to = contactsFromValue(r[QStringLiteral("to_contacts")]);
    m.cc = contactsFromValue(r[QStringLiteral("cc_contacts")]);
    m.bcc = contactsFromValue(r[QStringLiteral("bcc_contacts")]);
    m.replyTo = contactsFromValue(r[QStringLiteral("reply_to_contacts")]);
    m.textBody = optText(r[QStringLiteral("text_body")]);
    m.htmlBody = optText(r[QStringLiteral("html_body")]);
    m.preview = textOrEmpty(r[QStringLiteral("preview")]);
    m.date = dateOrEpoch(r[QStringLiteral("date")]);
    m.receivedDate = optDate(r[QStringLiteral("received_date")]);
    m.isRead = flag(r[QStringLiteral("is_read")]);
    m.isStarred = flag(r[QStringLiteral("is_starred")]);
    m.isImportant = flag(r[QStringLiteral("is_important")]);
    m.isNoReply = flag(r[QStringLiteral("is_no_reply")]);
    m.hasAttachments = flag(r[QStringLiteral("has_attachments")]);
    m.isSpam = flag(r[QStringLiteral("is_spam")]);
    m.isDeleted = flag(r[QStringLiteral("is_deleted")]);
    m.containsRemoteResources = flag(r[QStringLiteral("contains_remote_resources")]);
    m.hasBeenReplied = flag(r[QStringLiteral("has_been_replied")]);
    m.isDraft = flag(r[QStringLiteral("is_draft")]);
    m.tags = stringsFromValue(r[QStringLiteral("tags")]);
    m.aiTags = stringsFromValue(r[QStringLiteral("ai_tags")]);
    m.aiSummary = optText(r[QStringLiteral("ai_summary")]);
    // The text is tested first because dereferencing an empty optional is undefined. The category
    // below is read the same way.
    m.aiPriority = optText(r[QStringLiteral("ai_priority")]) ? emailPriorityFromRawValue(*optText(r[QStringLiteral("ai_priority")])) : std::nullopt;
    m.aiActionItems = stringsFromValue(r[QStringLiteral("ai_action_items")]);
    m.aiCategory = optText(r[QStringLiteral("ai_category")]) ? emailCategoryFromRawValue(*optText(r[QStringLiteral("ai_category")])) : std::nullopt;
    m.attachments = std::move(attachments);
    m.syncedAt = dateOrEpoch(r[QStringLiteral("synced_at")]);
    m.updatedAt = dateOrEpoch(r[QStringLiteral("updated_at")]);
    m.snoozedUntil = optDate(r[QStringLiteral("snoozed_until")]);
    m.replyLaterUntil = optDate(r[QStringLiteral("reply_later_until")]);
    m.waitingSince = optDate(r[QStringLiteral("waiting_since")]);
    m.internalNote = optText(r[QStringLiteral("internal_note")]);
    // A non-empty body counts as loaded even if the stored flag is 0. The flag still matters when
    // both bodies are empty: it then marks a message that was loaded and has no content, which
    // loadMessageBody() takes as a reason not to query again.
    const bool hasText = m.textBody && !m.textBody->isEmpty();
    const bool hasHtml = m.htmlBody && !m.htmlBody->isEmpty();
    m.isBodyLoaded = hasText || hasHtml || flag(r[QStringLiteral("is_body_loaded")]);
    m.bodyCachedAt = optDate(r[QStringLiteral("body_cached_at")]);
    // Rows read by a statement that names its columns may leave these out.
    const QString serverSeen = QStringLiteral("server_seen");
    const QString serverFlagged = QStringLiteral("server_flagged");
    // The pair is taken whole or not at all: with server_seen = 1 and server_flagged NULL,
    // serverFlags stays unset, so that half-known state is not passed on as a report of "not
    // flagged".
    if (r.contains(serverSeen) && r.contains(serverFlagged) && !r[serverSeen].isNull() && !r[serverFlagged].isNull())
        m.serverFlags = EmailMessage::ServerFlags{flag(r[serverSeen]), flag(r[serverFlagged])};
    return m;
}

namespace {

// INSERT of `rows` records in one statement; an existing id is updated in place.
QString upsertSql(int rows)
{
    // One pass fills all three lists, so names and marks stay the same length and in the same
    // order. The id is left out of the updates, being the key the conflict is found by.
    QStringList names;
    QStringList marks;
    QStringList updates;
    for (const char *c : kColumns) {
        names << QLatin1String(c);
        marks << QStringLiteral("?");
        // What the server last reported is written by the flag reconciliation alone: a row that
        // has it keeps it, whatever copy is written over it.
        if (qstrcmp(c, "server_seen") == 0 || qstrcmp(c, "server_flagged") == 0)
            updates << QStringLiteral("%1 = COALESCE(email_messages.%1, excluded.%1)").arg(QLatin1String(c));
        else if (qstrcmp(c, "id") != 0)
            updates << QStringLiteral("%1 = excluded.%1").arg(QLatin1String(c));
    }
    // Written, never read back: the badge count's key (see badgeKey).
    names << QStringLiteral("badge_key");
    // The badge key is the last mark of each tuple, so appendValues() has to bind it last.
    marks << QStringLiteral("?");
    updates << QStringLiteral("badge_key = excluded.badge_key");
    // Marks are positional, so the bindings of row 1 are followed by those of row 2 and so on.
    // With 46 columns and the badge key a row takes 47 marks, and a statement of 64 rows takes
    // 3008.
    const QString tuple = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList tuples;
    for (int i = 0; i < rows; ++i)
        tuples << tuple;
    // arg() with three strings replaces all markers in one pass, so the inserted text is not
    // searched for markers again.
    return QStringLiteral("INSERT INTO email_messages (%1) VALUES %2 ON CONFLICT(id) DO UPDATE SET %3")
        .arg(names.join(QStringLiteral(", ")), tuples.join(QStringLiteral(", ")), updates.join(QStringLiteral(", ")));
}

// Statements of these many rows are cached; a list is cut into them, largest first.
constexpr int kUpsertChunks[] = {64, 16, 4, 1};

// The texts are built at the first call and live until the program ends, so the returned reference
// stays valid. The array follows the order of kUpsertChunks; change both together. A row count
// outside that list reaches Q_UNREACHABLE(), which is undefined behaviour in a release build, so
// callers must pass one of the four.
const QString &cachedUpsertSql(int rows)
{
    static const QString sql[] = {upsertSql(64), upsertSql(16), upsertSql(4), upsertSql(1)};
    for (int i = 0; i < 4; ++i)
        if (kUpsertChunks[i] == rows)
            return sql[i];
    Q_UNREACHABLE();
}

// Most fetched headers carry no cc, bcc, tags...: skip the JSON document for those.
QString listJson(const QList<EmailContact> &contacts)
{
    return contacts.isEmpty() ? QStringLiteral("[]") : contactsJson(contacts);
}

QString listJson(const QStringList &strings)
{
    return strings.isEmpty() ? QStringLiteral("[]") : stringsJson(strings);
}

// The JSON of the last To list written: the mail of one folder is mostly to the same people.
// Lists are compared exactly (code units), so the text is the one contactsJson would give.
class RecipientsJson
{
public:
    // An empty list is answered without touching the remembered one, so the sequence A, empty, A
    // builds the JSON of A once.
    QString of(const QList<EmailContact> &contacts)
    {
        if (contacts.isEmpty())
            return QStringLiteral("[]");
        if (!m_valid || !same(contacts, m_contacts)) {
            m_contacts = contacts;
            m_json = contactsJson(contacts);
            m_valid = true;
        }
        return m_json;
    }

private:
    // The four-iterator form of equal() also compares lengths, and order counts. If contacts ever
    // write another field to JSON, it has to be compared here too, or the text of an earlier list
    // would be returned for a different one.
    static bool same(const QList<EmailContact> &a, const QList<EmailContact> &b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const EmailContact &x, const EmailContact &y) {
            return x.email == y.email && x.name == y.name;
        });
    }
    // The list m_json was built from; the two must change together.
    QList<EmailContact> m_contacts;
    QString m_json;
    bool m_valid = false;
};

// The badge count's key of a row as SQLite computes it in the schema's triggers: TRIM strips
// spaces only and LOWER folds ASCII letters only. A key that differed would still be mended by the
// triggers, at the cost of a second write of the row.
SqliteValue badgeKey(const EmailMessage &m)
{
    // The first usable source wins: message id, then folder and uid, then the row's own id. A
    // message id made up of spaces trims to nothing and falls through to the next source.
    if (m.messageId) {
        QStringView id(*m.messageId);
        while (id.startsWith(QLatin1Char(' ')))
            id = id.mid(1);
        while (id.endsWith(QLatin1Char(' ')))
            id.chop(1);
        if (!id.isEmpty()) {
            QString key = QStringLiteral("mid:") + id;
            for (QChar &c : key)
                if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                    c = QChar(c.unicode() + ('a' - 'A'));
            return key;
        }
    }
    // An IMAP uid identifies a message only within its folder, so the folder is part of the key.
    // With a uid but no folder the key is NULL; it does not fall through to the row key.
    if (m.uid)
        return m.folderId ? SqliteValue(QStringLiteral("uid:") + uuid::toText(*m.folderId) + QLatin1Char(':') +
                                        QString::number(*m.uid))
                          : SqliteValue();
    return QString(QStringLiteral("row:") + uuid::toText(m.id));
}

// The bindings of one row, in kColumns order, then its badge key.
void appendValues(QList<SqliteValue> &args, const EmailMessage &m, RecipientsJson &to)
{
    auto optStr = [](const std::optional<QString> &s) { return s ? SqliteValue(*s) : SqliteValue(); };
    // The order here must match kColumns position by position. SQLite columns accept most types,
    // so two swapped values could land in each other's column without an error. Unset optionals
    // bind NULL, and the uid is widened to 64 bits so that values above 2147483647 stay positive.
    args << uuid::toText(m.id) << uuid::toText(m.accountId)
         << (m.folderId ? SqliteValue(uuid::toText(*m.folderId)) : SqliteValue())
         << (m.uid ? SqliteValue(qint64(*m.uid)) : SqliteValue()) << optStr(m.messageId) << optStr(m.inReplyTo)
         << optStr(m.threadId) << m.subject << optStr(m.from.name) << m.from.email << to.of(m.to) << listJson(m.cc)
         << listJson(m.bcc) << listJson(m.replyTo) << optStr(m.textBody) << optStr(m.htmlBody) << m.preview
         << dateValue(m.date) << optDateValue(m.receivedDate) << m.isRead << m.isStarred << m.isImportant << m.isNoReply
         << m.hasAttachments << m.isSpam << m.isDeleted << m.containsRemoteResources << listJson(m.tags)
         << listJson(m.aiTags) << optStr(m.aiSummary)
         << (m.aiPriority ? SqliteValue(rawValue(*m.aiPriority)) : SqliteValue()) << listJson(m.aiActionItems)
         << (m.aiCategory ? SqliteValue(rawValue(*m.aiCategory)) : SqliteValue()) << dateValue(m.syncedAt)
         << dateValue(m.updatedAt) << m.isBodyLoaded << optDateValue(m.bodyCachedAt) << m.isDraft
         << optDateValue(m.snoozedUntil) << m.hasBeenReplied << optDateValue(m.replyLaterUntil)
         << optDateValue(m.waitingSince) << optStr(m.internalNote) << optStr(m.references)
         << (m.serverFlags ? SqliteValue(m.serverFlags->seen) : SqliteValue())
         << (m.serverFlags ? SqliteValue(m.serverFlags->flagged) : SqliteValue()) << badgeKey(m);
}

} // namespace

// Runs the one-row form of the bulk statement, so both paths share the same conflict rules.
void upsert(SqliteConnection &db, const EmailMessage &m)
{
    QList<SqliteValue> args;
    args.reserve(qsizetype(std::size(kColumns)) + 1);
    RecipientsJson to;
    appendValues(args, m, to);
    db.cached(cachedUpsertSql(1)).execute(SqliteArguments(std::move(args)));
}

// The span views the list's own memory, so no message is copied.
void upsert(SqliteConnection &db, const QList<EmailMessage> &messages)
{
    upsert(db, std::span<const EmailMessage>(messages.constData(), size_t(messages.size())));
}

// Takes the largest group that still fits, again and again: 150 messages go as 64, 64, 16, 4, 1
// and 1. The final size of 1 guarantees that nothing is left over. No transaction is opened here,
// so if a statement fails, earlier groups stay written unless the caller's transaction is rolled
// back.
void upsert(SqliteConnection &db, std::span<const EmailMessage> messages)
{
    qsizetype next = 0;
    // Declared outside the loops so that the remembered To list carries over from one statement to
    // the next.
    RecipientsJson to;
    for (const int rows : kUpsertChunks) {
        while (qsizetype(messages.size()) - next >= rows) {
            QList<SqliteValue> args;
            args.reserve((qsizetype(std::size(kColumns)) + 1) * rows);
            for (int i = 0; i < rows; ++i)
                appendValues(args, messages[size_t(next + i)], to);
            db.cached(cachedUpsertSql(rows)).execute(SqliteArguments(std::move(args)));
            next += rows;
        }
    }
}

// A conflict on the attachment id also rewrites message_id, so an existing attachment row moves to
// this message. Rows missing from the record are not deleted; callers who want an exact
// replacement delete them first, as saveMessage() does.
void upsertAttachments(SqliteConnection &db, const EmailMessage &m)
{
    static const QString sql = QStringLiteral(
        "INSERT INTO email_attachments (id, message_id, filename, mime_type, size, content_id, is_inline, "
        "local_path, part_path, encoding, charset) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET message_id = excluded.message_id, filename = excluded.filename, "
        "mime_type = excluded.mime_type, size = excluded.size, content_id = excluded.content_id, "
        "is_inline = excluded.is_inline, local_path = excluded.local_path, part_path = excluded.part_path, "
        "encoding = excluded.encoding, charset = excluded.charset");
    auto optStr = [](const std::optional<QString> &s) { return s ? SqliteValue(*s) : SqliteValue(); };
    for (const EmailAttachment &a : m.attachments) {
        // The values follow the column list of the statement above, one by one; keep the two in
        // the same order.
        db.cached(sql).execute(SqliteArguments(QList<SqliteValue>{
            uuid::toText(a.id), uuid::toText(m.id), a.filename, a.mimeType, a.size, optStr(a.contentId), a.isInline,
            optStr(a.localPath), optStr(a.partPath), optStr(a.encoding), optStr(a.charset)}));
    }
}

} // namespace orvelle::EmailMessageRow
