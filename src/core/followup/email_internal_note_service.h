#pragma once
// EmailInternalNoteService: the one private note a user keeps on a message (column internal_note,
// never sent to a server). A note is stored trimmed; an empty one is stored as NULL. Writing goes
// through the store's user-state sync, so every stored copy of the mail carries the note; the
// write starts from the store's current copy when it holds the message, so no other user state
// of an older value is written back. Main thread; the reads run on the database queue. No
// operation throws: failures are logged as one line.
#include "model/email_message.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

class EmailDatabase;
class EmailStore;

struct NotedMessageSummary {
    QUuid messageId;
    QString subject;
    QString senderName;
    QString senderEmail;
    QDateTime date;
    QString note;
    QDateTime updatedAt;
    QUuid accountId; // for the lock gate of the panels
    bool operator==(const NotedMessageSummary &) const = default;
};

class EmailInternalNoteService
{
public:
    static constexpr int listLimit = 200;

    static EmailInternalNoteService &shared();
    // Both must outlive the service; null means the shared ones.
    explicit EmailInternalNoteService(EmailDatabase *database = nullptr, EmailStore *store = nullptr);

    // The note as stored: trimmed of white space and line breaks; empty gives none.
    static std::optional<QString> normalizedNote(const std::optional<QString> &note);

    QCoro::Task<> setNote(std::optional<QString> note, EmailMessage message);
    // Clears the note of a stored copy, read through the store's row decoder when its folder is
    // not loaded. False when no such row exists.
    QCoro::Task<bool> clearNote(QUuid messageId);
    // At most 200, most recently updated first; empty when the read failed.
    QCoro::Task<QList<NotedMessageSummary>> notedMessages();
    QCoro::Task<int> notedCount();

private:
    EmailDatabase &m_database;
    EmailStore &m_store;
};

} // namespace orvelle
