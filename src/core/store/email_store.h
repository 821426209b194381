#pragma once
// EmailStore: the main-thread home of the accounts, their folders and the loaded pages of each
// folder's messages. Views and services read its state on the main thread and follow its
// signals; every change of its mail data goes through its operations, which also write the
// database. shared() builds the process-wide store on EmailDatabase::shared() and
// FolderMessageCountCache::shared(); tests construct one on their own database and cache (both
// must outlive the store). Construction does no database work.
//
// Signals: accountsChanged/foldersChanged/messagesChanged right after the value was assigned;
// changed() after every assignment too and, through notifyChangeOnMain(), once more in a later
// event-loop turn when an operation has finished its in-memory change.
//
// Asynchronous operations are QCoro tasks that run their SQL on the database queue and resume on
// the main thread; they guard the store across every co_await and end quietly when it is gone.
// Reads and counts never throw: failures are logged and answered with a fallback.
//
// Row codec: rows of email_messages are decoded by the database layer's EmailMessageRow (the one
// decoder of that table) plus the store's two derived values (drafts folder, preview and
// received date); the static row operations take the connection of the caller's transaction and
// touch no in-memory state.
#include "database/email_database.h"
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/email_virtual_folder_kind.h"
#include "model/mail_store_keys.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

class FolderMessageCountCache;

class EmailStore : public QObject
{
    Q_OBJECT
public:
    static inline const QString localSentFolderPath = QStringLiteral("__LocalSent__");
    static inline const QString localDraftsFolderPath = QStringLiteral("__LocalDrafts__");

    // Paging of loadMessages.
    static constexpr int firstPageSize = 100;
    static constexpr int nextPageSize = 500;
    static constexpr int backgroundRestSize = 900;

    static EmailStore &shared();
    EmailStore(EmailDatabase &database, FolderMessageCountCache &countCache, QObject *parent = nullptr);
    ~EmailStore() override;

    // Installs this store where the lower layers look for it: the mail service's store access,
    // the database layer's message source and the thread exporter's message source.
    void installAsShared();

    EmailDatabase &database() const { return m_database; }
    FolderMessageCountCache &countCache() const { return m_countCache; }

    // Published state.
    const QList<EmailAccount> &accounts() const { return m_accounts; }
    const QHash<QUuid, QList<EmailFolder>> &folders() const { return m_folders; }
    const QHash<QUuid, QList<EmailMessage>> &messages() const { return m_messages; }

    // In-memory lookups (no database, no signal).
    std::optional<EmailAccount> account(const QUuid &id) const;
    std::optional<EmailAccount> defaultAccount() const;
    std::optional<EmailAccount> preferredAccount() const;
    QList<EmailFolder> folders(const QUuid &accountId) const;
    std::optional<EmailFolder> folder(const QUuid &folderId) const;
    std::optional<EmailMessage> message(const QUuid &id) const;
    QList<EmailMessage> messages(const QUuid &folderId, int limit = 50, int offset = 0) const;
    QList<EmailMessage> recentMessages(int limit = 100) const;

    void notifyChangeOnMain();
    // Takes every copy with the message's id, or with its uid when both have one, out of the
    // folder's loaded list.
    void removeMessageFromMemory(const EmailMessage &message, const QUuid &folderId);

    static std::optional<QString> normalizedMessageId(const std::optional<QString> &messageId);
    // Key under which loadFolders keeps one folder per server path: IMAP names are
    // case-sensitive (RFC 3501 §5.1) except INBOX, which is folded.
    static QString folderIdentityKey(const QString &path);

    // Loading (asynchronous; never throw).
    QCoro::Task<> loadAccounts();
    QCoro::Task<> loadFolders();
    QCoro::Task<> refreshFolderCounts(std::optional<QUuid> accountId = std::nullopt);
    QCoro::Task<> reloadFolderMessages(QUuid accountId);
    QCoro::Task<> loadMessages(QUuid folderId, bool loadMore = false);
    QCoro::Task<> preloadAccountFolderMessages(QUuid accountId);

    // Counts and virtual folders.
    qint64 getTotalMessageCount(const QUuid &folderId);
    qint64 getAccountMessageCount(const QUuid &accountId);
    QCoro::Task<qint64> getTotalMessageCountAsync(QUuid accountId);
    qint64 getVirtualFolderMessageCount(const QUuid &accountId, EmailVirtualFolderKind kind);
    qint64 accountMessageCountInMemory(const QUuid &accountId) const;
    qint64 virtualFolderCountInMemory(const QUuid &accountId, EmailVirtualFolderKind kind) const;
    QCoro::Task<QList<EmailMessage>> fetchAggregateMessagesFromDatabase(QUuid accountId, int limit);
    QCoro::Task<QList<EmailMessage>> fetchVirtualFolderMessagesFromDatabase(QUuid accountId,
                                                                            EmailVirtualFolderKind kind, int limit);

    // Folder-kind predicate of a folder type text, with its arguments.
    struct Predicate {
        QString sql;
        SqliteArguments arguments;
    };
    static Predicate folderPredicate(const QString &type, const QUuid &accountId, const QUuid &folderId);
    struct FolderAccountAndType {
        QUuid accountId;
        QString type;
    };
    static std::optional<FolderAccountAndType> lookupFolderAccountAndType(const QUuid &folderId, SqliteConnection &db);
    static qint64 countFolderMessages(SqliteConnection &db, const QUuid &folderId, const QUuid &accountId,
                                      const QString &type);
    // The statements behind the account and virtual-folder counts and lists (also for the benchmark).
    static QString accountCountSql();
    static QString virtualFolderCountSql(EmailVirtualFolderKind kind);
    static QString aggregateMessagesSql();
    static QString virtualFolderMessagesSql(EmailVirtualFolderKind kind);
    static QString folderPageSql(const QString &predicate);

    // Saves one fetched batch of a folder and merges it into the folder's loaded list. A fetched
    // copy pairs only with a stored copy of the same folder (UID, then Message-ID); its stored
    // user state is kept and a read flag is never lowered. Returns the messages that were new.
    // Throws the database error.
    QCoro::Task<QList<EmailMessage>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder);

    // Message and attachment rows (caller's transaction; throw the database's errors).
    static EmailMessage decodeMessage(const SqliteRow &row, SqliteConnection &db);
    // Decodes many rows of one query (drafts-folder answers shared between rows).
    static QList<EmailMessage> decodeMessages(const QList<SqliteRow> &rows, SqliteConnection &db);
    static void saveMessage(EmailMessage message, bool preservingUserState, SqliteConnection &db);
    static void updateMessageInDatabase(EmailMessage message, const QUuid &targetId, SqliteConnection &db);
    static void saveAttachmentRow(const EmailAttachment &attachment, const QUuid &messageRowId, SqliteConnection &db);
    static QList<EmailAttachment> loadAttachmentRows(const QUuid &messageRowId, SqliteConnection &db);
    static std::optional<QString> resolveFolderIdForWrite(const EmailMessage &message, SqliteConnection &db);
    static bool isDraftsFolder(const std::optional<QUuid> &folderId, SqliteConnection &db);
    static EmailMessage loadMessageBody(EmailMessage message, const QUuid &rowId, SqliteConnection &db);
    // Another stored copy of the record in its own folder (the whole account when it has no folder).
    static std::optional<QUuid> findStoredMessageId(const EmailMessage &message, SqliteConnection &db);
    static void copyUserState(const EmailMessage &from, EmailMessage &into);

    // Account and folder rows.
    static void saveAccountRow(const EmailAccount &account, SqliteConnection &db);
    static void saveFolderRow(const EmailFolder &folder, SqliteConnection &db);
    static EmailAccount decodeAccount(const SqliteRow &row);
    static EmailFolder decodeFolder(const SqliteRow &row);
    static qint64 readPortColumn(const SqliteRow &row, const QString &column, qint64 defaultPort);
    static bool readBoolColumn(const SqliteRow &row, const QString &column, bool defaultValue);

Q_SIGNALS:
    void accountsChanged();
    void foldersChanged();
    void messagesChanged();
    void changed();

private:
    void setAccounts(QList<EmailAccount> accounts);
    void setFolders(QHash<QUuid, QList<EmailFolder>> folders);
    void setFolderMessages(const QUuid &folderId, QList<EmailMessage> list);
    void removeFolderMessages(const QUuid &folderId);
    QCoro::Task<> loadBackgroundRest(QUuid folderId, quint64 generation);
    template<typename Accept>
    qint64 countInMemory(const QUuid &accountId, Accept accept) const;

    EmailDatabase &m_database;
    FolderMessageCountCache &m_countCache;
    QList<EmailAccount> m_accounts;
    QHash<QUuid, QList<EmailFolder>> m_folders;
    QHash<QUuid, QList<EmailMessage>> m_messages;
    QSet<QUuid> m_deletedDraftIds;
    quint64 m_readStateRevision = 0;
    QHash<QString, QPair<quint64, bool>> m_readStateOverrides;
    // Bumped whenever a folder's list is replaced by a fresh load, so an older background rest
    // does not append to a newer list.
    QHash<QUuid, quint64> m_listGeneration;
};

} // namespace orvelle
