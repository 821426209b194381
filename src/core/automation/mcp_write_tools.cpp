/*
 * Carries out changes to mail that a client requests as tool calls: read state, star, tag, move
 * and delete. The entry point checks the tool's tier and parses the message id, then passes
 * control to one function per tool. Where a server change is needed it goes first, as a coroutine
 * the calling thread waits for, and the database is written only once that returns, so an
 * exception from the server step ends the call before any local write here. Read and star changes
 * then spread to the message's other local copies, whose flags are pushed folder by folder. No
 * state is kept between calls.
 */
#include "automation/mcp_write_tools.h"

#include "automation/mcp_family_arguments.h"
#include "automation/mcp_tag_list.h"
#include "database/email_database.h"
#include "database/folder_queries_for_automation.h"
#include "database/message_queries_for_automation.h"
#include "database/server_flag_queries.h"
#include "mcp/mcp_async_bridge.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_local_copies.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_mail_rows.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

namespace orvelle {

using namespace MCPStdioServer;

namespace {

// These names are the keys that tie the listing, the tier lookup and the dispatch together. A new
// tool needs its constant used in all three places.
const QString kMarkRead = QStringLiteral("mark_message_read");
const QString kStar = QStringLiteral("set_message_starred");
const QString kAddTag = QStringLiteral("add_tag");
const QString kMove = QStringLiteral("move_message");
const QString kDelete = QStringLiteral("delete_message");

QJsonObject messageIdProperty()
{
    return schemaProperty("string", "Message UUID");
}

// Server steps: coroutines on the main thread, awaited by the dispatcher's thread through the
// async bridge. Their arguments are copies, so nothing they use belongs to the waiting thread.
QCoro::Task<QJsonValue> readStateStep(std::shared_ptr<MCPStdioServer::MCPMailBackend> backend, EmailAccount account,
                                      EmailFolder folder, EmailMessage message, bool isRead)
{
    // The task is held in a local, which lives in the coroutine's frame, so it outlasts the
    // suspension at the await. The other steps follow the same pattern.
    auto step = backend->setReadState(std::move(account), std::move(folder), std::move(message), isRead);
    co_await step;
    // The value only signals completion, as callers ignore it. Failure travels as an exception out
    // of the await.
    co_return QJsonValue(true);
}

// Unlike the read step, this one passes no wanted state: the backend toggles, so the direction
// depends on the star state carried in the message.
QCoro::Task<QJsonValue> starStep(std::shared_ptr<MCPStdioServer::MCPMailBackend> backend, EmailAccount account,
                                 EmailMessage message)
{
    auto step = backend->toggleStar(std::move(account), std::move(message));
    co_await step;
    co_return QJsonValue(true);
}

QCoro::Task<QJsonValue> pushStep(std::shared_ptr<MCPStdioServer::MCPMailBackend> backend, EmailAccount account,
                                 EmailFolder folder, QList<FlagPush> pushes)
{
    auto step = backend->pushFlags(std::move(account), std::move(folder), std::move(pushes));
    co_await step;
    co_return QJsonValue(true);
}

// The other copies took the change locally: their servers are sent it now, as a change made in the
// window is. A push that fails is left to the next receive, which sends what the server lacks.
void pushCopies(const std::shared_ptr<MCPStdioServer::MCPMailBackend> &backend, const EmailAccount &account,
                const QHash<QUuid, QList<FlagPush>> &unsent)
{
    // One round per folder, since the map is keyed by folder id and each push addresses a single
    // folder. The try sits inside the loop so that one failing folder doesn't keep the rest from
    // being sent.
    for (auto it = unsent.cbegin(); it != unsent.cend(); ++it) {
        try {
            const EmailFolder folder = loadFolder(it.key());
            // A local folder has no server to push to, and the account passed in can only serve
            // its own folders.
            if (folder.isLocalFolder() || folder.accountId != account.id)
                continue;
            // The list is copied into the closure under its own name, so the coroutine gets its
            // own pushes and holds no reference into the map.
            waitForAsync([=, pushes = it.value()]() { return pushStep(backend, account, folder, pushes); });
        } catch (const std::exception &e) {
            log::warning("⚠️", "MCPServer",
                         QStringLiteral("本地标记同步到服务器失败，将在下次收取时重试: ") +
                             QString::fromUtf8(e.what()));
        }
    }
}

// Sets the column on every copy and answers the copies' flags their servers lack.
QHash<QUuid, QList<FlagPush>> updateCopies(const QUuid &id, LocalCopyAssignment assignment, bool value)
{
    // Filled inside the write and returned after it, so the pushes, which wait on the network,
    // happen outside the database write.
    QHash<QUuid, QList<FlagPush>> unsent;
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        updateLocalCopies(db, id, assignment, value ? 1 : 0);
        // Read after the update in the same write, so the answer already reflects the new value.
        unsent = ServerFlagQueries::unsentOfRows(db, localCopyIds(db, id));
    });
    return unsent;
}

// Yields the UID the message got in the target folder, or JSON null when the server reported none.
// A double holds every 32-bit UID exactly, up to 4294967295.
QCoro::Task<QJsonValue> moveStep(std::shared_ptr<MCPStdioServer::MCPMailBackend> backend, EmailAccount account,
                                 EmailMessage message, EmailFolder target)
{
    auto step = backend->moveMessage(std::move(account), std::move(message), std::move(target));
    const std::optional<quint32> uid = co_await step;
    co_return uid ? QJsonValue(double(*uid)) : QJsonValue(QJsonValue::Null);
}

QCoro::Task<QJsonValue> deleteStep(std::shared_ptr<MCPStdioServer::MCPMailBackend> backend, EmailAccount account,
                                   EmailMessage message)
{
    auto step = backend->deleteMessage(std::move(account), std::move(message));
    co_await step;
    co_return QJsonValue(true);
}

// The confirmation flag is a constant, not something checked here. A tool without a server step,
// such as tagging, builds its own result instead.
QJsonObject confirmed(const QUuid &id, const QString &key, const QJsonValue &value)
{
    return QJsonObject{
        {QStringLiteral("messageId"), uuid::toText(id)}, {key, value}, {QStringLiteral("serverConfirmed"), true}};
}

QJsonValue markRead(const QUuid &id, const QJsonObject &arguments)
{
    const QJsonValue given = arguments.value(QStringLiteral("isRead"));
    // A missing or non-boolean value counts as true, so a call with only a message id marks it
    // read, and so does the text "false".
    const bool isRead = given.isBool() ? given.toBool() : true;
    const EmailMessage message = loadMessage(id);
    // The server step needs a folder to address, so a message without one is refused before any
    // contact.
    if (!message.folderId)
        throw MCPStdioServer::MCPError(QStringLiteral("邮件没有所属文件夹"));
    const EmailAccount account = loadAccount(message.accountId);
    const EmailFolder folder = loadFolder(*message.folderId);
    const auto backend = MCPStdioServer::MCPMailBackend::current();
    waitForAsync([=]() { return readStateStep(backend, account, folder, message, isRead); });
    pushCopies(backend, account, updateCopies(id, LocalCopyAssignment::isRead, isRead));
    return confirmed(id, QStringLiteral("isRead"), isRead);
}

QJsonValue setStarred(const QUuid &id, const QJsonObject &arguments)
{
    const QJsonValue given = arguments.value(QStringLiteral("isStarred"));
    // There is no default here, unlike the read state: guessing a direction could undo a star.
    if (!given.isBool())
        throw MCPStdioServer::MCPError(QStringLiteral("Missing required parameter: isStarred"));
    const bool isStarred = given.toBool();
    EmailMessage message = loadMessage(id);
    // Already in that state: no server contact.
    const bool changes = message.isStarred != isStarred;
    const auto backend = MCPStdioServer::MCPMailBackend::current();
    if (changes) {
        const EmailAccount account = loadAccount(message.accountId);
        // The message handed to the toggle must carry the state before the change. To star a
        // message, isStarred is true and the copy goes out as false, which the toggle turns into
        // true.
        message.isStarred = !isStarred;
        waitForAsync([=]() { return starStep(backend, account, message); });
    }
    // Runs even when this message needs no change, because another copy of it may still differ. In
    // that case the unsent flags are dropped here and not pushed.
    const QHash<QUuid, QList<FlagPush>> unsent = updateCopies(id, LocalCopyAssignment::isStarred, isStarred);
    if (changes)
        pushCopies(backend, loadAccount(message.accountId), unsent);
    return confirmed(id, QStringLiteral("isStarred"), isStarred);
}

// Works on the database alone, with no backend involved. Surrounding blanks are trimmed first, so
// " Work " is stored as "Work" and a tag of blanks only is refused as missing.
QJsonValue addTag(const QUuid &id, const QJsonObject &arguments)
{
    const QJsonValue given = arguments.value(QStringLiteral("tag"));
    const QString tag = given.isString() ? given.toString().trimmed() : QString();
    if (tag.isEmpty())
        throw MCPStdioServer::MCPError(QStringLiteral("Missing required parameter: tag"));
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        editCopiesTags(db, id, [&tag](QStringList tags) {
            // A tag already present leaves the list as it is, so repeating the call adds no
            // duplicate. The result reads "added" either way.
            if (!containsTag(tags, tag))
                tags.append(tag);
            return tags;
        });
    });
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("added")},
                       {QStringLiteral("tag"), MCPStdioServer::echoedInResult(tag)}};
}

QJsonValue moveMessage(const QUuid &id, const QJsonObject &arguments)
{
    const auto targetId = uuidTextArgument(arguments, QStringLiteral("targetFolderId"));
    if (!targetId)
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid or missing targetFolderId"));
    const EmailMessage message = loadMessage(id);
    const EmailAccount account = loadAccount(message.accountId);
    const EmailFolder target = loadFolder(*targetId);
    // Checked before the server is contacted, since the move runs under the message's account and
    // can't reach a folder of another one.
    if (target.accountId != message.accountId)
        throw MCPStdioServer::MCPError(QStringLiteral("目标文件夹属于另一个账号"));
    const auto backend = MCPStdioServer::MCPMailBackend::current();
    const QJsonValue uid = waitForAsync([=]() { return moveStep(backend, account, message, target); });
    const QString targetText = uuid::toText(*targetId);
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        const QString idText = uuid::toText(id);
        // The placement is read again inside the write, because the row may have changed or gone
        // while this thread waited for the server.
        const auto row = MessageQueries::visiblePlacement(db, idText);
        if (!row)
            throw MCPStdioServer::MCPError(QStringLiteral("Message not found"));
        // The target is checked once more against the account in the fresh row, not the one loaded
        // earlier, so the local move rests on what the database holds now.
        if (FolderQueries::folderOfAccountCount(db, targetText, textOr(*row, QStringLiteral("account_id"))) < 1)
            throw MCPStdioServer::MCPError(QStringLiteral("Target folder not found or belongs to a different account"));
        // The moved copy takes the target's UID the server reported, or none until the next sync.
        const SqliteValue newUid = uid.isDouble() ? SqliteValue(qint64(uid.toDouble())) : SqliteValue();
        // The old UID must not survive the move, as UIDs are only meaningful within one folder. A
        // reported 512 is stored as 512; a null result clears the column.
        MessageQueries::moveToFolder(db, idText, targetText, newUid, clock::nowSeconds());
    });
    return confirmed(id, QStringLiteral("movedTo"), targetText);
}

QJsonValue deleteMessage(const QUuid &id)
{
    const EmailMessage message = loadMessage(id);
    const EmailAccount account = loadAccount(message.accountId);
    const auto backend = MCPStdioServer::MCPMailBackend::current();
    waitForAsync([=]() { return deleteStep(backend, account, message); });
    // Only this copy left the server; copies in other folders are still there.
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        // The change count describes the latest statement, so the check has to follow directly,
        // with no other query in between. Zero means no visible row matched the id.
        MessageQueries::markVisibleDeleted(db, uuid::toText(id), clock::nowSeconds());
        if (db.changes() == 0)
            throw MCPStdioServer::MCPError(QStringLiteral("Message not found"));
    });
    return confirmed(id, QStringLiteral("status"), QStringLiteral("deleted"));
}

// The single source for which tier a tool needs. An empty answer means the name doesn't belong to
// this family, which both the ownership test and the dispatch rely on.
std::optional<ToolTier> tierOf(const QString &name)
{
    if (name == kMarkRead || name == kStar || name == kAddTag)
        return ToolTier::trainable;
    if (name == kMove || name == kDelete)
        return ToolTier::full;
    return std::nullopt;
}

} // namespace

// Lists only tools whose tier is currently exposed, so the result may be empty. The tiers are
// tested independently, and the grouping here must agree with the tier lookup.
QJsonArray MCPWriteToolFamily::definitions() const
{
    QJsonArray out;
    if (isToolTierExposed(ToolTier::trainable)) {
        out.append(toolDescriptor(
            kMarkRead, QStringLiteral("Mark a message as read or unread on the IMAP server, then update local state."),
            {{QStringLiteral("messageId"), messageIdProperty()},
             {QStringLiteral("isRead"), schemaProperty("boolean", "Read state, default true")}},
            {QStringLiteral("messageId")}));
        out.append(toolDescriptor(
            kStar, QStringLiteral("Star or unstar a message on the IMAP server, then update local state."),
            {{QStringLiteral("messageId"), messageIdProperty()},
             {QStringLiteral("isStarred"), schemaProperty("boolean", "Starred state")}},
            {QStringLiteral("messageId"), QStringLiteral("isStarred")}));
        out.append(toolDescriptor(
            kAddTag, QStringLiteral("Add an AI tag to a specific email message (deduplicated, case-insensitive)."),
            {{QStringLiteral("messageId"), messageIdProperty()},
             {QStringLiteral("tag"), schemaProperty("string", "Tag to add")}},
            {QStringLiteral("messageId"), QStringLiteral("tag")}));
    }
    if (isToolTierExposed(ToolTier::full)) {
        out.append(toolDescriptor(
            kMove, QStringLiteral("Move a message on the IMAP server and update local state after confirmation."),
            {{QStringLiteral("messageId"), messageIdProperty()},
             {QStringLiteral("targetFolderId"),
              schemaProperty("string", "Target folder UUID (must belong to the message's account)")}},
            {QStringLiteral("messageId"), QStringLiteral("targetFolderId")}));
        out.append(toolDescriptor(
            kDelete,
            QStringLiteral("Delete and expunge a message on the IMAP server, then mark the local copy deleted."),
            {{QStringLiteral("messageId"), messageIdProperty()}}, {QStringLiteral("messageId")}));
    }
    return out;
}

bool MCPWriteToolFamily::handles(const QString &name) const
{
    // Exposure is left out on purpose of the answer: a known but unexposed tool is still claimed,
    // so its caller gets the not-exposed error and not an unknown name.
    return tierOf(name).has_value();
}

QJsonValue MCPWriteToolFamily::call(const QString &name, const QJsonObject &arguments)
{
    const auto tier = tierOf(name);
    if (!tier)
        throw MCPStdioServer::MCPError(QStringLiteral("Unknown write tool: ") % MCPStdioServer::echoed(name));
    // Tested on each call, since a client can name a tool that was never listed to it. It comes
    // before the arguments are parsed, so an unexposed tool does no work at all.
    if (!isToolTierExposed(*tier))
        throw MCPStdioServer::MCPError(notExposedMessage());
    const QUuid id = requireMessageIdArgument(arguments);
    if (name == kMarkRead)
        return markRead(id, arguments);
    if (name == kStar)
        return setStarred(id, arguments);
    if (name == kAddTag)
        return addTag(id, arguments);
    if (name == kMove)
        return moveMessage(id, arguments);
    // Deletion is what remains after the branches above. A name added to the tier lookup without
    // its own branch would end up here and delete the message.
    return deleteMessage(id);
}

} // namespace orvelle
