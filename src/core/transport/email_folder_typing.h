#pragma once
// EmailFolderTyping: the folder type of a listed mailbox. A special-use attribute (RFC 6154:
// \Sent, \Drafts, \Trash, \Junk, \Archive) decides first; without one the upper-cased name does,
// by the first matching rule: equals "INBOX", then contains "SENT", "DRAFT", "TRASH", "DELETED",
// "SPAM", "JUNK", "ARCHIVE"; anything else is custom. Pure functions, any thread.
#include "model/email_folder.h"
#include "transport/libetpan/lib_etpan_imap_session.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailFolderTyping {
    // attributes upper case with the backslash, as ImapMailboxListing holds them.
    static std::optional<EmailFolderType> typeFromSpecialUse(const QSet<QByteArray> &attributes);
    static EmailFolderType typeFromName(const QString &name);
    static EmailFolderType type(const QString &name, const QSet<QByteArray> &attributes = {});
    // A name that servers give their Sent folder in other languages, which the rules above leave
    // custom ("已发送", "送信済み", "보낸편지함", "Gesendet", ...): the last level of the name, after
    // "/" or ".", compared case-folded. Not a type: only a hint of where sent mail may be filed.
    static bool namesSentFolder(const QString &name);

    // One new record per distinct name (exact, case-sensitive), in listing order: new id, the
    // account's id, name = path = the listed name, counts 0, no sync date.
    static QList<EmailFolder> folders(const QList<ImapMailboxListing> &listings, const QUuid &accountId);
};

} // namespace orvelle
