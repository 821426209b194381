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
#include "mcp/mcp_tool_arguments.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QRegularExpression>

namespace orvelle::MCPStdioServer {

namespace {

// Above this many index hits the date-ordered scan is cheaper than reading every hit.
constexpr qint64 kSearchIndexCandidateLimit = 2000;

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
        throw MCPError(QStringLiteral("Invalid UUID: ") % v.toString());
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

QJsonArray searchMessagesTool(const QJsonObject &arguments)
{
    const QString query = requireStringArgument(arguments, QStringLiteral("query"));
    const QString accountId = optionalStringArgument(arguments, QStringLiteral("accountId")).value_or(QString());
    const qint64 limit = std::clamp<qint64>(integerArgument(arguments, QStringLiteral("limit"), 20), 1, 100);
    const QString pattern = u'%' % query % u'%';
    const QString indexQuery = searchIndexQuery(query);
    return EmailDatabase::shared().read([=](SqliteConnection &db) {
        const MessageQueries::SearchRequest request{accountId, pattern, indexQuery, limit};
        const bool fewHits = !indexQuery.isEmpty()
            && MessageQueries::searchIndexCandidates(db, indexQuery, kSearchIndexCandidateLimit)
                < kSearchIndexCandidateLimit;
        // Many hits, or a query too short for trigrams: the scan in date order, which reaches the
        // limit early when matches are common. Few hits: only those rows are read and re-checked
        // with the same LIKE, so the rows are the scan's.
        return summaries(fewHits ? MessageQueries::searchByIndexHits(db, request)
                                 : MessageQueries::searchByScan(db, request));
    });
}

QString searchIndexQuery(const QString &query)
{
    // Every row that matches "%query%" holds each literal run of the query (the text between its
    // '%' and '_' wildcards) in one of the four columns; the longest run is the most selective.
    // The trigram tokenizer folds case more widely than LIKE, so the index finds a superset.
    QString longest;
    qsizetype longestLength = 0;
    for (const QString &run : query.split(QRegularExpression(QStringLiteral("[%_]")), Qt::SkipEmptyParts)) {
        const qsizetype length = run.toUcs4().size();
        if (length > longestLength) {
            longest = run;
            longestLength = length;
        }
    }
    if (longestLength < 3)
        return {};
    // Every trigram of the run, each an FTS5 string of its own: the index keeps no positions, so
    // it names the documents holding them all, wherever they stand, and the LIKE decides.
    const QList<uint> points = longest.toUcs4();
    QStringList trigrams;
    for (qsizetype i = 0; i + 3 <= points.size(); ++i) {
        const QString trigram = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData() + i), 3);
        const QString term = u'"' % QString(trigram).replace(u'"', QStringLiteral("\"\"")) % u'"';
        if (!trigrams.contains(term))
            trigrams.append(term);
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

// A draft's addresses need not be complete yet, but a line break or NUL inside one would become
// a header of its own when the draft is sent: refused here, naming the argument.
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
            {QStringLiteral("subject"), subject},
            {QStringLiteral("to"), toAddresses},
            {QStringLiteral("updatedAt"), isoDateText(now)},
        };
    });
    log::info("📝", "MCP", QStringLiteral("draft saved: ") % result.value(QStringLiteral("draftId")).toString());
    return result;
}

} // namespace orvelle::MCPStdioServer
