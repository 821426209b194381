/*
 * Finds stored rows through the mail servers in three steps: one database read lists the folders
 * to ask, a coroutine searches them one after another, and a second read turns the returned UIDs
 * into rows. The steps are joined by position, since each Hits names its folder by index into the
 * list that targets built. Failures only shrink the result: a failing account loses its remaining
 * folders, and a search that does not finish yields no rows.
 */
#include "mcp/mcp_server_search.h"

#include "database/email_database.h"
#include "database/message_queries_for_mcp.h"
#include "mcp/mcp_async_bridge.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_mail_rows.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <QSet>
#include <optional>

namespace orvelle::MCPStdioServer {

namespace {

// An unreachable server must not hold the local results for long.
constexpr int kServerSearchTimeLimitMilliseconds = 15000;

struct Target {
    EmailAccount account;
    EmailFolder folder;
};

struct Hits {
    // Index into the target list given to searchAll; it is valid only with that list in the same
    // order.
    qsizetype target = 0;
    QList<quint32> uids;
};

// Rows whose ids do not parse are skipped. Accounts and folders are loaded after the read has
// returned, so one may have vanished by then.
QList<Target> targets(const QString &accountId)
{
    const QList<SqliteRow> rows = EmailDatabase::shared().read(
        [&](SqliteConnection &db) { return MessageQueries::serverSearchFolders(db, accountId); });
    QList<Target> out;
    std::optional<EmailAccount> account;
    for (const SqliteRow &row : rows) {
        const auto accountUuid = uuid::parse(textOr(row, QStringLiteral("account_id")));
        const auto folderUuid = uuid::parse(textOr(row, QStringLiteral("id")));
        if (!accountUuid || !folderUuid)
            continue;
        try {
            // Reuses the account while consecutive rows belong to it, so rows grouped by account
            // cost one load per account.
            if (!account || account->id != *accountUuid)
                account = loadAccount(*accountUuid);
            out.append(Target{*account, loadFolder(*folderUuid)});
        } catch (const MCPError &) {
            continue; // gone meanwhile
        }
    }
    return out;
}

// The folders are searched in sequence, so their times add up against the one limit. The
// parameters are copies held in the coroutine's frame and do not depend on the caller's variables.
QCoro::Task<QList<Hits>> searchAll(QList<Target> targets, QString text)
{
    const std::shared_ptr<MCPMailBackend> backend = MCPMailBackend::current();
    QList<Hits> out;
    QSet<QUuid> failedAccounts;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const Target &t = targets.at(i);
        if (failedAccounts.contains(t.account.id))
            continue;
        try {
            auto searching = backend->searchFolder(t.account, t.folder, text, 0);
            QList<quint32> uids = co_await searching;
            // A folder without hits is left out, which saves its row query later.
            if (!uids.isEmpty())
                out.append(Hits{i, std::move(uids)});
        } catch (const std::exception &) {
            // One account's server that cannot be reached is not tried again for its other folders.
            failedAccounts.insert(t.account.id);
            log::warning("⚠️", "MCP",
                         QStringLiteral("server search of %1 failed, local results only: %2")
                             .arg(t.folder.name, describeError(std::current_exception())));
        }
    }
    co_return out;
}

} // namespace

QList<SqliteRow> serverSearchRows(const QString &text, const QString &accountId)
{
    const QList<Target> folders = targets(accountId);
    if (folders.isEmpty())
        return {};
    QList<Hits> hits;
    try {
        // The result arrives only after the last folder, so when the time runs out the hits
        // already found are dropped as well.
        hits = waitForAsyncTyped<QList<Hits>>([folders, text]() { return searchAll(folders, text); },
                                              kServerSearchTimeLimitMilliseconds);
    } catch (const std::exception &) {
        log::warning("⚠️", "MCP",
                     QStringLiteral("server search did not finish, local results only: %1")
                         .arg(describeError(std::current_exception())));
        return {};
    }
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        QList<SqliteRow> rows;
        for (const Hits &h : hits) {
            const Target &t = folders.at(h.target);
            // IMAP UIDs are unique only within one folder, so each group is looked up with its own
            // account and folder. The rows come out in folder order.
            rows.append(MessageQueries::searchableRowsWithUids(db, uuid::toText(t.account.id),
                                                               uuid::toText(t.folder.id), h.uids));
        }
        return rows;
    });
}

} // namespace orvelle::MCPStdioServer
