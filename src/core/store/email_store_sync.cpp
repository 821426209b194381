#include "store/email_store.h"

#include "platform/log.h"
#include "platform/uuid.h"
#include "transport/email_service.h"

#include <QPointer>
#include <QThread>

namespace orvelle {

namespace {
using Answer = Result<EmailStore::FolderSyncOutcome, EmailStoreError>;
}

QCoro::Task<Result<EmailStore::FolderSyncOutcome, EmailStoreError>>
EmailStore::syncFolder(EmailAccount account, EmailFolder folder, std::optional<int> limit, EmailService *service)
{
    Q_ASSERT(thread() == QThread::currentThread());
    QPointer<EmailStore> self(this);
    EmailService &mail = service ? *service : mailService();
    auto listing = mail.syncMessages(account, folder, std::nullopt, limit);
    auto listed = co_await listing;
    if (!self)
        co_return Answer(EmailStoreError::unavailable());
    auto saving = self->saveSyncedSlice(std::move(listed), folder);
    co_return co_await saving;
}

QCoro::Task<std::optional<quint32>> EmailStore::smallestStoredUid(QUuid accountId, QUuid folderId)
{
    try {
        auto reading = m_database.readAsync([accountId, folderId](SqliteConnection &db) -> std::optional<quint32> {
            const SqliteValue v = db.scalar(QStringLiteral("SELECT MIN(uid) FROM email_messages WHERE account_id = ? "
                                                           "AND folder_id = ? AND uid IS NOT NULL"),
                                            {uuid::toText(accountId), uuid::toText(folderId)});
            if (v.isNull())
                return std::nullopt;
            const qint64 uid = v.toInteger();
            if (uid < 0 || uid > 4294967295LL)
                return std::nullopt;
            return quint32(uid);
        });
        co_return co_await reading;
    } catch (const std::exception &e) {
        log::error("❌", "EmailStore", QStringLiteral("读取最小 UID 失败: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<Result<EmailStore::FolderSyncOutcome, EmailStoreError>>
EmailStore::syncOlderFolderMessages(EmailAccount account, EmailFolder folder, int limit, EmailService *service,
                                    bool fromNewest)
{
    Q_ASSERT(thread() == QThread::currentThread());
    QPointer<EmailStore> self(this);
    // RFC 3501 §2.3.1.1: UIDs are 32-bit; below the largest one is every UID in use.
    quint32 before = 4294967295U;
    if (!fromNewest) {
        auto finding = smallestStoredUid(account.id, folder.id);
        const std::optional<quint32> smallest = co_await finding;
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
        if (smallest)
            before = *smallest;
    }
    EmailService &mail = service ? *service : self->mailService();
    auto listing = mail.syncOlderMessages(account, folder, before, limit);
    auto listed = co_await listing;
    if (!self)
        co_return Answer(EmailStoreError::unavailable());
    auto saving = self->saveSyncedSlice(std::move(listed), folder);
    co_return co_await saving;
}

QCoro::Task<Result<EmailStore::FolderSyncOutcome, EmailStoreError>>
EmailStore::saveSyncedSlice(Result<QList<EmailMessage>, EmailServiceError> listed, EmailFolder folder)
{
    QPointer<EmailStore> self(this);
    if (!listed)
        co_return Answer(EmailStoreError::service(listed.error().localizedDescription()));
    if (!self)
        co_return Answer(EmailStoreError::unavailable());
    FolderSyncOutcome outcome;
    outcome.fetched = std::move(listed).value();
    if (outcome.fetched.isEmpty())
        co_return Answer(std::move(outcome));
    auto saving = self->saveFetchedMessages(outcome.fetched, folder);
    auto saved = co_await saving;
    if (!saved)
        co_return Answer(saved.error());
    outcome.saved = std::move(saved).value();
    co_return Answer(std::move(outcome));
}

} // namespace orvelle
