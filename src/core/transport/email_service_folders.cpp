// EmailService: folder listing and server search.
#include "transport/email_service.h"

#include "platform/log.h"
#include "transport/email_folder_typing.h"

namespace orvelle {

namespace {
// Lists an account's folders, creates a folder on the server and searches one folder there, each
// as a coroutine that passes its IMAP calls to runOnSession and turns a failure into an
// EmailServiceError. Listing borrows a session with leaseSession and gives it back with endLease,
// while creating and searching open one with createIMAPSession and close it with
// disconnectSession. In all three the session is released before the result is examined, so a
// failed job releases it too. Folder names and search arguments are checked before a session is
// opened.
constexpr const char *kComponent = "EmailService";
}

EmailService::Reply<QList<EmailFolder>> EmailService::fetchFolders(EmailAccount account)
{
    // Pooled: the sync that follows a folder listing goes on with the same login.
    auto leasing = leaseSession(account);
    auto leased = co_await std::move(leasing);
    if (!leased)
        co_return leased.error();
    SessionLease lease = std::move(leased.value());
    const auto listed =
        co_await runOnSession(lease.session, [](LibEtPanIMAPSession &s) { return s.fetchFolderListings(); });
    // endLease is told whether the listing worked, and takes over the lease, which must not be
    // used after this.
    co_await endLease(std::move(lease), bool(listed), QStringLiteral("fetchFolders"));
    if (!listed)
        co_return EmailServiceError::connectionFailed(QStringLiteral("获取文件夹列表失败: ") + listed.error().description)
            .withSessionError(listed.error());
    co_return EmailFolderTyping::folders(listed.value(), account.id);
}

EmailService::Reply<QString> EmailService::createFolder(EmailAccount account, QString name)
{
    // Callers write levels with a slash, whatever the server uses. Blank pieces are dropped and
    // the others trimmed, so " Work / /2024/" gives "Work" and "2024".
    QStringList levels;
    for (const QString &piece : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (const QString trimmed = piece.trimmed(); !trimmed.isEmpty())
            levels.append(trimmed);
    // Input such as " / " leaves no level and ends here without a login.
    if (levels.isEmpty())
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("文件夹名称不能为空"));
    auto session = co_await createIMAPSession(account);
    if (!session)
        co_return session.error();
    // The delimiter has to be asked of the session, so the path is put together inside the job,
    // which owns its copy of levels.
    auto job = [levels](LibEtPanIMAPSession &s) -> LibEtPanResult<QString> {
        const auto delimiter = s.hierarchyDelimiter();
        if (!delimiter)
            return delimiter.error();
        // No delimiter becomes an empty separator. A single level can still be created then, but
        // several would run together into one name, so they are refused.
        const QString separator = delimiter.value() ? QString(*delimiter.value()) : QString();
        if (levels.size() > 1 && separator.isEmpty())
            return LibEtPanError::session(QStringLiteral("服务器不支持子文件夹"));
        // A level holding the delimiter itself would name another mailbox.
        if (!separator.isEmpty())
            for (const QString &level : levels)
                if (level.contains(separator))
                    return LibEtPanError::session(QStringLiteral("文件夹名称包含分隔符: ") + separator);
        // With "." as delimiter, "Work" and "2024" become "Work.2024". This path is what the
        // caller gets back, so it can differ from the text passed in.
        const QString path = levels.join(separator);
        if (auto created = s.createFolder(path); !created)
            return created.error();
        return path;
    };
    const auto created = co_await runOnSession(*session, std::move(job));
    co_await disconnectSession(*session, QStringLiteral("createFolder"));
    if (!created)
        co_return EmailServiceError::connectionFailed(QStringLiteral("创建文件夹失败: ") + created.error().description)
            .withSessionError(created.error());
    co_return created.value();
}

// An empty query or a local folder gives an empty list, not an error. A negative limit is refused
// because the cast to quint32 in the job would wrap it: -1 would become 4294967295.
EmailService::Reply<QList<EmailMessage>> EmailService::searchMessages(EmailAccount account, EmailFolder folder,
                                                                      QString query, int limit)
{
    if (query.isEmpty())
        co_return QList<EmailMessage>{};
    if (folder.isLocalFolder())
        co_return QList<EmailMessage>{};
    if (limit < 0)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("搜索数量上限不能为负数"));
    auto session = co_await createIMAPSession(account);
    if (!session)
        co_return session.error();

    // Brings the job's result back. When error is set, messages is empty; without an error, an
    // empty list means that no usable message was found.
    struct Outcome {
        std::optional<EmailServiceError> error;
        QList<EmailMessage> messages;
    };
    // Taken out so that the [=] capture copies these three values and not the whole account and
    // folder.
    const QUuid accountId = account.id;
    const QUuid folderId = folder.id;
    const QString name = folder.name;
    auto job = [=](LibEtPanIMAPSession &s) {
        Outcome o;
        // An IMAP search works on the selected mailbox, so this has to succeed first.
        if (auto selected = s.selectFolder(name); !selected) {
            o.error = EmailServiceError::connectionFailed(QStringLiteral("选择文件夹失败: ") + selected.error().description)
                          .withSessionError(selected.error());
            return o;
        }
        log::info("🔍", kComponent, QStringLiteral("开始搜索邮件，查询: ") + query + QStringLiteral(", 文件夹: ") + name);
        const auto hits = s.searchMessagesWithQuery(query, quint32(limit));
        if (!hits) {
            o.error = EmailServiceError::parseError(QStringLiteral("搜索失败: ") + hits.error().description)
                          .withSessionError(hits.error());
            return o;
        }
        log::info("✅", kComponent, QStringLiteral("搜索完成，找到 %1 封邮件").arg(hits->size()));
        if (hits->isEmpty())
            return o;
        const auto headers = s.fetchBatchMessageHeadersWithUIDs(hits.value());
        if (!headers) {
            o.error = EmailServiceError::passedOn(headers.error());
            return o;
        }
        for (const ImapHeaderDictionary &h : headers.value()) {
            if (h.isEmpty())
                continue;
            // toULongLong gives 0 for missing or non-numeric text, and ok tells that apart. A
            // value above 32 bits would be cut by the cast below, 4294967296 becoming 0. Such
            // headers are skipped and the rest are kept.
            bool ok = false;
            const qulonglong uid = h.value(QStringLiteral("uid")).toULongLong(&ok);
            if (!ok || uid > 4294967295ULL)
                continue;
            o.messages.append(EmailService::makeMessage(h, accountId, folderId, quint32(uid)));
        }
        return o;
    };
    const Outcome outcome = co_await runOnSession(*session, std::move(job));
    co_await disconnectSession(*session, QStringLiteral("searchMessages"));
    if (outcome.error)
        co_return *outcome.error;
    co_return outcome.messages;
}

} // namespace orvelle
