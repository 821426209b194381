#pragma once
// EmailDeduplicationService: finds the stored copy of an incoming message and removes duplicate
// rows of email_messages, keeping the best copy of each group.
//
// Copies of one message in different folders are different rows: lookups match rows of the same
// account AND folder (UID first, then Message-ID, then content); only a message without a folder
// is matched account-wide. The clean-up groups rows of the same account and folder only; before a
// copy is deleted every user-state field (read, starred, important, replied, tags, note, snooze,
// reply-later, waiting, AI results) is merged into the kept row and its label links, action items,
// tombstones, webhook deliveries and cached translations are moved to it. The content-only pass
// touches only rows without a Message-ID and with a non-empty preview.
//
// The static operations run inside a read or write closure of EmailDatabase and throw the errors
// of their statements (and invalidData from the row decoder). cleanupDuplicates() is called on
// the thread that owns the service (main thread) and awaits one write on the database queue.
#include "database/email_database.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle {

class EmailDeduplicationService
{
public:
    struct DeduplicationKey {
        enum class Kind { messageId, uid, contentHash, fallback };
        Kind kind = Kind::fallback;
        QString text;      // normalised Message-ID, content hash or fallback text
        QUuid accountId;   // uid only
        QUuid folderId;    // uid only
        quint32 uid = 0;   // uid only
        // "msgid:<id>", "uid:<account>:<folder>:<uid>", "hash:<hash>", "fallback:<text>".
        QString stringValue() const;
    };

    static EmailDeduplicationService &shared();
    explicit EmailDeduplicationService(EmailDatabase &database);

    static DeduplicationKey deduplicationKey(const EmailMessage &message);
    // SHA-256 (lower-case hex) of subject|sender|date|preview, each normalised.
    static QString contentHash(const EmailMessage &message);

    static std::optional<EmailMessage> findExisting(const EmailMessage &message, SqliteConnection &db);
    static std::optional<EmailMessage> findSimilar(const EmailMessage &message, SqliteConnection &db);
    // Best copy of a group by synced_at + body bonus + date; throws std::invalid_argument
    // ("selectBestMessage 收到空 ids", code 1) for an empty list.
    static QString selectBestMessage(const QStringList &ids, SqliteConnection &db);
    // Merges the user state of `others` into `kept` and moves their linked rows to it.
    static void mergeInto(const QString &kept, const QStringList &others, SqliteConnection &db);

    // One write transaction: the three passes; returns the number of deleted rows. Any error rolls
    // the whole run back and is thrown to the caller.
    QCoro::Task<int> cleanupDuplicates(std::optional<QUuid> accountId = std::nullopt,
                                       std::optional<QUuid> folderId = std::nullopt);
    static int performCleanup(SqliteConnection &db, const std::optional<QUuid> &accountId,
                              const std::optional<QUuid> &folderId);

    static int removeMessageIdDuplicates(SqliteConnection &db, const std::optional<QUuid> &accountId,
                                         const std::optional<QUuid> &folderId);
    static int removeUidDuplicates(SqliteConnection &db, const std::optional<QUuid> &accountId,
                                   const std::optional<QUuid> &folderId);
    static int removeContentDuplicates(SqliteConnection &db, const std::optional<QUuid> &accountId);

private:
    EmailDatabase &m_database;
};

} // namespace orvelle
