#include "mcp/mcp_core_tools.h"

#include "database/account_queries_for_mcp.h"
#include "database/email_database.h"
#include "database/email_draft_row.h"
#include "database/email_message_row.h"
#include "database/folder_queries_for_mcp.h"
#include "database/message_queries_for_mcp.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_result_objects.h"
#include "mcp/mcp_server_search.h"
#include "mcp/mcp_tool_arguments.h"
#include "model/email_address_validator.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QSet>

namespace orvelle::MCPStdioServer {

namespace {

// Above this many index hits the date-ordered scan is cheaper than reading every hit.
constexpr qint64 kSearchIndexCandidateLimit = 2000;
// A search that has not finished by then ends with an error rather than holding the client.
constexpr int kSearchTimeLimitMilliseconds = 10000;
constexpr qsizetype kSearchIndexTerms = 32;
// Longer texts are no search (and LIKE refuses patterns past 50 000 bytes).
constexpr qsizetype kSearchQueryMaximum = 1000;
// As the window's search: shorter texts are not sent to the servers.
constexpr qsizetype kServerSearchMinimumCharacters = 3;

QJsonArray summaries(const QList<SqliteRow> &rows)
{
    QJsonArray out;
    for (const SqliteRow &row : rows)
        out.append(messageSummaryDictionary(row));
    return out;
}

std::optional<QUuid> parseDraftUUID(const QJsonObject &arguments)
{
    const QJsonValue v = arguments.value(QStringLiteral("draftId"));
    if (!v.isString() || v.toString().isEmpty())
        return std::nullopt;
    const auto id = uuid::parse(v.toString());
    if (!id)
        throw MCPError(QStringLiteral("Invalid UUID: ") % echoed(v.toString()));
    return id;
}

} // namespace

QJsonArray listAccountsTool(const QJsonObject &)
{
    return EmailDatabase::shared().read([](SqliteConnection &db) {
        QJsonArray out;
        const auto rows = AccountQueries::visibleAccountSummaries(db);
        for (const SqliteRow &row : rows) {
            out.append(QJsonObject{
                {QStringLiteral("id"), textOr(row, "id")},
                {QStringLiteral("email"), textOr(row, "email_address")},
                {QStringLiteral("displayName"), textOr(row, "display_name")},
                {QStringLiteral("provider"), textOr(row, "service_type")},
                {QStringLiteral("isEnabled"), flag(row, "is_enabled")},
                {QStringLiteral("isDefault"), flag(row, "is_default")},
            });
        }
        return out;
    });
}

QJsonArray listFoldersTool(const QJsonObject &arguments)
{
    const QString accountId = requireStringArgument(arguments, QStringLiteral("accountId"));
    return EmailDatabase::shared().read([accountId](SqliteConnection &db) {
        QJsonArray out;
        const auto rows = FolderQueries::visibleFoldersWithCounts(db, accountId);
        for (const SqliteRow &row : rows) {
            out.append(QJsonObject{
                {QStringLiteral("id"), textOr(row, "id")},
                {QStringLiteral("name"), textOr(row, "name")},
                {QStringLiteral("type"), textOr(row, "type")},
                {QStringLiteral("path"), textOr(row, "path")},
                {QStringLiteral("unreadCount"), integerOr(row, "unread_count", 0)},
                {QStringLiteral("totalCount"), integerOr(row, "total_count", 0)},
            });
        }
        return out;
    });
}

QJsonArray listMessagesTool(const QJsonObject &arguments)
{
    const QString folderId = requireStringArgument(arguments, QStringLiteral("folderId"));
    const qint64 limit = std::clamp<qint64>(integerArgument(arguments, QStringLiteral("limit"), 20), 1, 100);
    const qint64 offset = std::max<qint64>(integerArgument(arguments, QStringLiteral("offset"), 0), 0);
    return EmailDatabase::shared().read([=](SqliteConnection &db) {
        const auto folder = FolderQueries::visibleFolderKind(db, folderId);
        if (!folder)
            return QJsonArray();
        return summaries(MessageQueries::folderPageForTools(db, textOr(*folder, "type"), textOr(*folder, "account_id"),
                                                            folderId, limit, offset));
    });
}

QJsonObject getMessageTool(const QJsonObject &arguments)
{
    const QString messageId = requireStringArgument(arguments, QStringLiteral("messageId"));
    const auto id = uuid::parse(messageId);
    if (!id)
        throw MCPError(QStringLiteral("Message not found"));
    return EmailDatabase::shared().read([&id](SqliteConnection &db) {
        EmailMessage message;
        try {
            message = fetchMessageRow(db, *id);
        } catch (const MCPError &) {
            throw MCPError(QStringLiteral("Message not found"));
        }
        // Before its body is fetched, the headers alone say whether the message has attachments.
        message.hasAttachments = message.hasAttachments ||
            MessageQueries::storedAttachmentFlag(db, *id).integer() == 1;
        return messageDetailJSON(message);
    });
}

namespace {

// The local rows and the server's, each once, newest first (ties in the local order), at most limit.
QList<SqliteRow> mergedByDate(QList<SqliteRow> local, const QList<SqliteRow> &server, qint64 limit)
{
    QSet<QString> seen;
    for (const SqliteRow &row : std::as_const(local))
        seen.insert(textOr(row, QStringLiteral("id")));
    for (const SqliteRow &row : server) {
        const QString id = textOr(row, QStringLiteral("id"));
        if (!seen.contains(id)) {
            seen.insert(id);
            local.append(row);
        }
    }
    std::stable_sort(local.begin(), local.end(), [](const SqliteRow &a, const SqliteRow &b) {
        return secondsOr(a, QStringLiteral("date")) > secondsOr(b, QStringLiteral("date"));
    });
    if (local.size() > limit)
        local.resize(limit);
    return local;
}

} // namespace

QJsonObject searchLimitSchema()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")},
                       {QStringLiteral("description"), QStringLiteral("Max messages, default 20")},
                       {QStringLiteral("minimum"), 1},
                       {QStringLiteral("maximum"), kSearchMessagesMaximum}};
}

QString searchLikePattern(const QString &query)
{
    QString escaped;
    escaped.reserve(query.size() + 2);
    escaped.append(u'%');
    for (const QChar c : query) {
        if (c == u'%' || c == u'_' || c == u'\\')
            escaped.append(u'\\');
        escaped.append(c);
    }
    escaped.append(u'%');
    return escaped;
}

QJsonArray searchMessagesTool(const QJsonObject &arguments)
{
    const QString query = requireStringArgument(arguments, QStringLiteral("query"));
    if (query.size() > kSearchQueryMaximum)
        throw MCPError(QStringLiteral("Invalid argument query: a search text may be at most %1 characters long")
                           .arg(kSearchQueryMaximum));
    const QString accountId = optionalStringArgument(arguments, QStringLiteral("accountId")).value_or(QString());
    const qint64 limit =
        std::clamp<qint64>(integerArgument(arguments, QStringLiteral("limit"), 20), 1, kSearchMessagesMaximum);
    const QString pattern = searchLikePattern(query);
    const QString indexQuery = searchIndexQuery(query);
    QList<SqliteRow> rows;
    try {
        rows = EmailDatabase::shared().read([=](SqliteConnection &db) {
            const SqliteTimeLimit timeLimit(db, kSearchTimeLimitMilliseconds);
            const MessageQueries::SearchRequest request{accountId, pattern, indexQuery, limit};
            const bool fewHits = !indexQuery.isEmpty() &&
                MessageQueries::searchIndexCandidates(db, indexQuery, kSearchIndexCandidateLimit) <
                    kSearchIndexCandidateLimit;
            // Many hits, or a query too short for trigrams: the scan in date order, which reaches the
            // limit early when matches are common. Few hits: only those rows are read and re-checked
            // with the same LIKE, so the rows are the scan's.
            return fewHits ? MessageQueries::searchByIndexHits(db, request) : MessageQueries::searchByScan(db, request);
        });
    } catch (const SqliteError &e) {
        if (!e.isInterrupted())
            throw;
        throw MCPError(QStringLiteral("The search took longer than %1 seconds and was stopped; "
                                      "search for a longer or more exact text.")
                           .arg(kSearchTimeLimitMilliseconds / 1000));
    }
    // Bodies are loaded on demand: the servers also say which stored messages hold the text.
    if (text::graphemeCount(query) >= kServerSearchMinimumCharacters && !query.contains(u'\r') &&
        !query.contains(u'\n'))
        rows = mergedByDate(rows, serverSearchRows(query, accountId), limit);
    return summaries(rows);
}

QString searchIndexQuery(const QString &query)
{
    // Every row that matches the query holds it whole in one of the four columns (its '%' and '_'
    // are plain characters). The trigram tokenizer folds case more widely than LIKE, so the index
    // finds a superset.
    const QList<uint> points = query.toUcs4();
    if (points.size() < 3)
        return {};
    // Every trigram of the run, each an FTS5 string of its own: the index keeps no positions, so
    // it names the documents holding them all, wherever they stand, and the LIKE decides.
    // A few dozen of them already name few documents.
    QStringList trigrams;
    QSet<QString> seen;
    for (qsizetype i = 0; i + 3 <= points.size() && trigrams.size() < kSearchIndexTerms; ++i) {
        const QString trigram = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData() + i), 3);
        const QString term = u'"' % QString(trigram).replace(u'"', QStringLiteral("\"\"")) % u'"';
        if (!seen.contains(term)) {
            seen.insert(term);
            trigrams.append(term);
        }
    }
    return trigrams.join(QStringLiteral(" AND "));
}

QList<EmailContact> parseContactList(const QString &text)
{
    QList<EmailContact> out;
    for (const QString &raw : text.split(u',', Qt::SkipEmptyParts)) {
        const QString piece = text::trimmed(raw);
        if (piece.isEmpty())
            continue;
        const qsizetype open = piece.lastIndexOf(u'<');
        const qsizetype close = piece.lastIndexOf(u'>');
        if (open >= 0 && close >= 0 && open < close) {
            const QString address = text::trimmed(piece.mid(open + 1, close - open - 1));
            const QString name = text::trimmed(piece.left(open));
            out.append(EmailContact(name.isEmpty() ? std::nullopt : std::optional<QString>(name), address));
        } else {
            out.append(EmailContact(std::nullopt, piece));
        }
    }
    return out;
}

QList<EmailContact> contactListArgument(const QJsonValue &value)
{
    QList<EmailContact> out;
    if (value.isString())
        return parseContactList(value.toString());
    if (value.isArray()) {
        for (const QJsonValue &v : value.toArray()) {
            if (v.isString())
                out.append(parseContactList(v.toString()));
        }
    }
    return out;
}

namespace {

// Every recipient of a draft is an address (a draft that could not be sent is no draft to
// review), and a line break or NUL inside a name would become a header of its own when the draft
// is sent: refused here, naming the argument.
QList<EmailContact> recipientListArgument(const QJsonObject &arguments, const QString &key)
{
    const QList<EmailContact> contacts = contactListArgument(arguments.value(key));
    const auto breaks = [](const QString &text) {
        return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
    };
    for (const EmailContact &c : contacts) {
        if (breaks(c.email) || (c.name && breaks(*c.name)))
            throw MCPError(QStringLiteral("Invalid argument ") % key %
                           QStringLiteral(": an address may not hold a line break"));
        if (!EmailAddressValidator::isValid(c.email))
            throw MCPError(QStringLiteral("Invalid argument ") % key % QStringLiteral(": not an email address: ") %
                           echoed(c.email));
    }
    return contacts;
}

} // namespace

QJsonObject createDraftTool(const QJsonObject &arguments, DraftBody bodyRule)
{
    const QString subject = requireStringArgument(arguments, QStringLiteral("subject"));
    const QString body = bodyRule == DraftBody::mayBeEmpty && arguments.value(QStringLiteral("body")).isString()
        ? arguments.value(QStringLiteral("body")).toString()
        : requireStringArgument(arguments, QStringLiteral("body"));
    const std::optional<QString> htmlBody = optionalStringArgument(arguments, QStringLiteral("htmlBody"));
    const QUuid draftId = parseDraftUUID(arguments).value_or(uuid::create());
    const QDateTime now = clock::now();
    const QList<EmailContact> to = recipientListArgument(arguments, QStringLiteral("to"));
    const QList<EmailContact> cc = recipientListArgument(arguments, QStringLiteral("cc"));
    const QList<EmailContact> bcc = recipientListArgument(arguments, QStringLiteral("bcc"));
    const QString accountArgument = optionalStringArgument(arguments, QStringLiteral("accountId")).value_or(QString());

    const QJsonObject result = EmailDatabase::shared().write([&](SqliteConnection &db) {
        const auto account = AccountQueries::draftOwnerAccount(db, accountArgument);
        if (!account || !uuid::parse(textOr(*account, "id")))
            throw MCPError(QStringLiteral("No local email account is available"));
        const QString accountId = textOr(*account, "id");
        const QString draftText = uuid::toText(draftId);

        // A reused id may only name an existing draft: never overwrite a received or sent message.
        const auto existing = MessageQueries::draftStateOf(db, draftText);
        if (existing) {
            const bool isDraft = flag(*existing, "is_draft");
            const bool privateOwner = AccountQueries::isPrivateAccount(db, textOr(*existing, "account_id"));
            if (!isDraft || privateOwner)
                throw MCPError(QStringLiteral("Draft ID belongs to a message that is not a draft"));
        }

        const QUuid owner = *uuid::parse(accountId);
        const QUuid folderId = EmailDraftRow::ensureLocalDraftsFolder(db, owner);
        const EmailDraftRow::Content content{draftId, owner, to, cc, bcc, subject, body, htmlBody, {}};
        EmailDraftRow::write(db, EmailDraftRow::record(content, folderId, textOr(*account, "email_address"), now));
        QJsonArray toAddresses;
        for (const EmailContact &c : to)
            toAddresses.append(c.email);
        return QJsonObject{
            {QStringLiteral("draftId"), draftText},
            {QStringLiteral("accountId"), accountId},
            {QStringLiteral("folderId"), uuid::toText(folderId)},
            {QStringLiteral("subject"), echoedInResult(subject)},
            {QStringLiteral("to"), toAddresses},
            {QStringLiteral("updatedAt"), isoDateText(now)},
        };
    });
    log::info("📝", "MCP", QStringLiteral("draft saved: ") % result.value(QStringLiteral("draftId")).toString());
    return result;
}

} // namespace orvelle::MCPStdioServer
