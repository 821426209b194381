#pragma once
// When two records are copies of one mail, and the keys built on that. Pure functions on records
// (no database, no store state); thread-safe. The Message-ID form they match on is
// normalizedMessageId (model/mail_store_keys.h).
#include "model/email_message.h"
#include "model/mail_store_keys.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace orvelle {

// Key under which loadFolders keeps one folder per server path: IMAP names are case-sensitive
// (RFC 3501 §5.1) except INBOX, which is folded.
QString folderIdentityKey(const QString &path);
// Same mailbox path once trimmed of blanks; INBOX in any letter case.
bool isSameMailboxPath(const QString &a, const QString &b);

// Same id; else same account and normalised Message-ID; else subject, sender and date (< 1 ms).
bool isCopyOfSameMessage(const EmailMessage &a, const EmailMessage &b);
// Copies of one mail in a folder list: isCopyOfSameMessage; else same account, folder and UID
// when one lacks a Message-ID.
bool isSameMessage(const EmailMessage &a, const EmailMessage &b);
// Runs change on every copy of message in the folder lists and hands each list it touched to
// publish(folderId, list); returns the ids of the copies changed.
template <typename Change, typename Publish>
QSet<QUuid> changeLoadedCopies(const QHash<QUuid, QList<EmailMessage>> &byFolder, const EmailMessage &message,
                               Change change, Publish publish)
{
    QSet<QUuid> changed;
    const QList<QUuid> keys = byFolder.keys();
    for (const QUuid &folderId : keys) {
        QList<EmailMessage> list = byFolder.value(folderId);
        bool touched = false;
        for (EmailMessage &e : list) {
            if (!isCopyOfSameMessage(e, message))
                continue;
            change(e);
            changed.insert(e.id);
            touched = true;
        }
        if (touched)
            publish(folderId, std::move(list));
    }
    return changed;
}
// "<account>|message-id|<normalised id>", else "<account>|fallback|subject|sender|<date bits>".
QString readStateKey(const EmailMessage &message);

// The strings of both lists, each once, in first-seen order.
QStringList mergeUniqueStrings(const QStringList &first, const QStringList &second);
// Differs in any field but id, accountId, attachments, syncedAt and updatedAt.
bool hasContentChanges(const EmailMessage &candidate, const EmailMessage &stored);

} // namespace orvelle
