// Accounts and folders: account rows, one folder row per server mailbox, and the local Sent and
// Drafts folders of each account.
#include "store/email_store_accounts_folders.h"

#include "database/account_queries.h"
#include "database/email_account_row.h"
#include "database/email_credential_store.h"
#include "database/email_folder_row.h"
#include "database/folder_queries.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "transport/email_service.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace orvelle {

namespace {

// Account and folder changes follow one path here: write to the database, wait for the result,
// then bring the store's in-memory maps into line. Write lambdas hold their own copies of the
// arguments, because they run while the calling coroutine is suspended. The store can be destroyed
// during a wait, so a QPointer to it is tested before its members are used again. Deletions also
// drop the cached folders and message lists by hand, while additions and edits rely on reloading.
// The local Sent and Drafts folders are recognised by fixed paths and are created on request when
// no row has that path.
struct LocalFolderKind {
    EmailFolderType type;
    QString name;
};

// The local Sent folder is stored under a name of no language (windows show the table's name);
// the local Drafts keeps the name of the language it was created in, as before.
LocalFolderKind localFolderKind(const QString &path)
{
    // Sent is the only path tested; whatever else arrives is treated as Drafts. The two ensure
    // methods below pass just these two paths.
    if (path == EmailStore::localSentFolderPath)
        return {EmailFolderType::sent, QString(localSentFolderStoredName)};
    return {EmailFolderType::drafts, localized::text(QStringLiteral("email.folder.drafts"), QStringLiteral("草稿箱"))};
}

// Returns a copy of the first exact match, so the result stays valid after the store replaces its
// lists. An empty list, which is also what a lookup for an unknown account yields, gives nullopt.
std::optional<EmailFolder> folderWithPath(const QList<EmailFolder> &folders, const QString &path)
{
    for (const EmailFolder &f : folders)
        if (f.path == path)
            return f;
    return std::nullopt;
}

} // namespace

QCoro::Task<Status<EmailStoreError>>
EmailStoreAccountsFolders::addAccount(EmailAccount account, std::shared_ptr<const std::atomic<bool>> withdrawn)
{
    QPointer<EmailStore> self(&m_store);
    // The flag is read inside the write, not when the write is queued. If the caller sets it while
    // the write is still waiting, the lambda returns false and no row is stored. A null flag means
    // the write cannot be withdrawn.
    auto pending = m_store.m_database.tryWriteAsync([account, withdrawn](SqliteConnection &db) {
        if (withdrawn && withdrawn->load())
            return false;
        EmailAccountRow::upsert(db, account);
        return true;
    });
    const auto done = co_await std::move(pending);
    if (!done)
        co_return EmailStoreError::database(done.error());
    // Two layers of result: the outer one reports a database failure, the inner bool tells a
    // withdrawn write from a completed one.
    if (!*done)
        co_return EmailStoreError::withdrawnError();
    if (self)
        co_await self->loadAccounts();
    co_return success<EmailStoreError>();
}

// The write is an upsert, so an edit can share addAccount along with its withdrawal check and
// reload. The account is taken by value, so the new timestamp reaches the row but not the caller's
// copy.
QCoro::Task<Status<EmailStoreError>>
EmailStoreAccountsFolders::updateAccount(EmailAccount account, std::shared_ptr<const std::atomic<bool>> withdrawn)
{
    account.updatedAt = clock::now();
    auto pending = addAccount(std::move(account), std::move(withdrawn));
    auto result = co_await pending;
    co_return result;
}

QCoro::Task<Status<EmailStoreError>> EmailStoreAccountsFolders::deleteAccount(EmailAccount account)
{
    QPointer<EmailStore> self(&m_store);
    const QUuid accountId = account.id;
    // Background work and the idle connection are stopped before the first wait, ahead of the
    // removal of the password and rows they belong to.
    m_store.mailService().cleanupBackgroundTasks(accountId);
    if (m_store.m_services.stopIdle)
        m_store.m_services.stopIdle(accountId);
    // The Secret Service call blocks on D-Bus: keep it off the main thread. Its failure is logged
    // by the credential store and does not stop the deletion.
    EmailCredentialStore *credentials = &m_store.credentialStore();
    auto removing = QtConcurrent::run([credentials, accountId] { return credentials->deletePassword(accountId); });
    co_await removing;
    if (!self)
        co_return success<EmailStoreError>();

    auto pending = self->m_database.tryWriteAsync(
        [accountId](SqliteConnection &db) { AccountQueries::deleteAccount(db, accountId); });
    if (const auto done = co_await std::move(pending); !done) {
        co_return EmailStoreError::database(done.error());
    }
    if (!self)
        co_return success<EmailStoreError>();

    // The rows went by cascade; the account's folders and mail leave memory now rather than at
    // the next folder load, so nothing shows or writes to an account that no longer exists.
    if (self->m_folders.contains(accountId)) {
        // Copied before the map is replaced: the folder ids are still needed below to find the
        // message lists to drop.
        const QList<EmailFolder> gone = self->m_folders.value(accountId);
        QHash<QUuid, QList<EmailFolder>> folders = self->m_folders;
        folders.remove(accountId);
        self->setFolders(std::move(folders));
        for (const EmailFolder &f : gone)
            if (self->m_messages.contains(f.id))
                self->removeFolderMessages(f.id);
    }
    co_await self->loadAccounts();
    if (self)
        self->notifyChangeOnMain();
    co_return success<EmailStoreError>();
}

// The merge can collapse several rows into one and reports the ids it removed. Callers should go
// on with the returned folder, not their argument, since it describes the row that was kept.
QCoro::Task<Result<EmailFolder, EmailStoreError>> EmailStoreAccountsFolders::findOrMergeFolder(EmailFolder folder)
{
    QPointer<EmailStore> self(&m_store);
    FolderQueries::MergedFolder merged;
    auto pending = m_store.m_database.tryWriteAsync(
        [folder](SqliteConnection &db) { return FolderQueries::mergeIntoMailboxRow(db, folder); });
    auto done = co_await std::move(pending);
    if (!done) {
        co_return EmailStoreError::database(done.error());
    }
    merged = std::move(*done);
    // The merge is already written at this point, so a vanished store only means there is no
    // memory left to update.
    if (!self)
        co_return merged.folder;
    // Lists of merged-away rows would never be refreshed again.
    for (const QUuid &id : std::as_const(merged.removed))
        if (self->m_messages.contains(id))
            self->removeFolderMessages(id);
    co_await self->loadFolders();
    co_return merged.folder;
}

QCoro::Task<Result<EmailFolder, EmailStoreError>>
EmailStoreAccountsFolders::findOrCreateFolderByPath(EmailFolder folder)
{
    QPointer<EmailStore> self(&m_store);
    EmailFolder stored;
    auto pending = m_store.m_database.tryWriteAsync(
        [folder](SqliteConnection &db) { return FolderQueries::findOrInsertMailboxRow(db, folder); });
    auto done = co_await std::move(pending);
    if (!done) {
        co_return EmailStoreError::database(done.error());
    }
    stored = std::move(*done);
    if (self)
        co_await self->loadFolders();
    co_return stored;
}

QCoro::Task<Status<EmailStoreError>> EmailStoreAccountsFolders::saveFolder(EmailFolder folder)
{
    QPointer<EmailStore> self(&m_store);
    auto pending =
        m_store.m_database.tryWriteAsync([folder](SqliteConnection &db) { EmailFolderRow::upsert(db, folder); });
    if (const auto done = co_await std::move(pending); !done) {
        co_return EmailStoreError::database(done.error());
    }
    if (self)
        co_await self->loadFolders();
    co_return success<EmailStoreError>();
}

QCoro::Task<Status<EmailStoreError>> EmailStoreAccountsFolders::deleteFolder(EmailFolder folder)
{
    QPointer<EmailStore> self(&m_store);
    // Both refusals come before any write. A folder holding one message, for example, returns
    // folderNotEmptyError and its row stays untouched.
    if (!folder.isServerCustomFolder())
        co_return EmailStoreError::systemFolderError();
    if (m_store.getTotalMessageCount(folder.id) != 0)
        co_return EmailStoreError::folderNotEmptyError();
    const QString id = uuid::toText(folder.id);
    auto pending =
        m_store.m_database.tryWriteAsync([id](SqliteConnection &db) { FolderQueries::deleteFolder(db, id); });
    if (const auto done = co_await std::move(pending); !done) {
        co_return EmailStoreError::database(done.error());
    }
    if (!self)
        co_return success<EmailStoreError>();
    // Without this test, operator[] below would insert an empty list for an account that has none
    // loaded.
    if (self->m_folders.contains(folder.accountId)) {
        QHash<QUuid, QList<EmailFolder>> folders = self->m_folders;
        folders[folder.accountId].removeIf([&folder](const EmailFolder &f) { return f.id == folder.id; });
        self->setFolders(std::move(folders));
    }
    if (self->m_messages.contains(folder.id))
        self->removeFolderMessages(folder.id);
    co_await self->loadFolders();
    if (self)
        self->notifyChangeOnMain();
    co_return success<EmailStoreError>();
}

// Looks only at folders already in memory, so nullopt can also mean that they have not been loaded
// yet. Use ensureLocalSentFolder when the folder must exist.
std::optional<EmailFolder> EmailStoreAccountsFolders::localSentFolder(const QUuid &accountId) const
{
    return folderWithPath(m_store.m_folders.value(accountId), EmailStore::localSentFolderPath);
}

std::optional<EmailFolder> EmailStoreAccountsFolders::localDraftsFolder(const QUuid &accountId) const
{
    return folderWithPath(m_store.m_folders.value(accountId), EmailStore::localDraftsFolderPath);
}

QCoro::Task<Status<EmailStoreError>> EmailStoreAccountsFolders::ensureLocalSentFolder(QUuid accountId)
{
    auto pending = ensureLocalFolder(accountId, EmailStore::localSentFolderPath);
    auto result = co_await pending;
    if (!result)
        co_return result.error();
    co_return success<EmailStoreError>();
}

QCoro::Task<Result<EmailFolder, EmailStoreError>> EmailStoreAccountsFolders::ensureLocalDraftsFolder(QUuid accountId)
{
    auto pending = ensureLocalFolder(accountId, EmailStore::localDraftsFolderPath);
    auto result = co_await pending;
    co_return result;
}

// Tries memory first, then the table, then reloads. A folder already in memory is returned without
// a database write.
QCoro::Task<Result<EmailFolder, EmailStoreError>> EmailStoreAccountsFolders::ensureLocalFolder(QUuid accountId,
                                                                                               QString path)
{
    QPointer<EmailStore> self(&m_store);
    if (auto existing = folderWithPath(m_store.m_folders.value(accountId), path))
        co_return *existing;
    const LocalFolderKind kind = localFolderKind(path);
    // The new id counts only if this row is inserted. If two callers build ids A and B for the
    // same path and A is inserted first, the second caller gets the row with A, and B is dropped.
    const EmailFolder built(uuid::create(), accountId, kind.name, kind.type, path, 0, 0);
    EmailFolder stored = built;
    // The table decides, not memory: the folders may not be loaded yet, and two callers may
    // race; the check and the insert share one write transaction.
    auto pending = m_store.m_database.tryWriteAsync(
        [built](SqliteConnection &db) { return FolderQueries::findOrInsertByExactPath(db, built); });
    auto done = co_await std::move(pending);
    if (!done) {
        co_return EmailStoreError::database(done.error());
    }
    stored = std::move(*done);
    if (!self)
        co_return stored;
    co_await self->loadFolders();
    if (!self)
        co_return stored;
    // Prefers the freshly loaded entry and falls back to the row from the write if the reload did
    // not bring that path into memory.
    co_return folderWithPath(self->m_folders.value(accountId), path).value_or(stored);
}

} // namespace orvelle
