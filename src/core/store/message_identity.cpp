// Copies of one mail: the matching rules and their keys.
#include "store/message_identity.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QSet>
#include <cmath>
#include <cstring>

namespace orvelle {

QString folderIdentityKey(const QString &path)
{
    // The whole path is compared: "inbox" gives "INBOX", while "inbox/Work" comes back unchanged.
    // Blanks are not trimmed here, unlike in isSameMailboxPath().
    if (path.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("INBOX");
    return path;
}

bool isSameMailboxPath(const QString &a, const QString &b)
{
    const QString ta = text::trimmedSpaces(a);
    const QString tb = text::trimmedSpaces(b);
    if (ta == tb)
        return true;
    // RFC 3501 §5.1: mailbox names are case-sensitive, except INBOX.
    return ta.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0 &&
        tb.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
}

bool isCopyOfSameMessage(const EmailMessage &a, const EmailMessage &b)
{
    if (a.id == b.id)
        return true;
    if (a.accountId != b.accountId)
        return false;
    const auto ka = normalizedMessageId(a.messageId);
    const auto kb = normalizedMessageId(b.messageId);
    // Two Message-IDs settle it: when they differ, equal subject, sender and date no longer count.
    // The comparison below is reached when at least one side has none.
    if (ka && kb)
        return *ka == *kb;
    return a.subject == b.subject && a.from.email.compare(b.from.email, Qt::CaseInsensitive) == 0 &&
        std::abs(clock::toSeconds(a.date) - clock::toSeconds(b.date)) < 0.001;
}

bool isSameMessage(const EmailMessage &a, const EmailMessage &b)
{
    if (isCopyOfSameMessage(a, b))
        return true;
    if (a.accountId != b.accountId)
        return false;
    // Without a Message-ID on both sides, the same UID in the same folder is the same message.
    return a.folderId == b.folderId && a.uid && b.uid && *a.uid == *b.uid &&
        (!normalizedMessageId(a.messageId) || !normalizedMessageId(b.messageId));
}

QString readStateKey(const EmailMessage &message)
{
    const QString account = uuid::toText(message.accountId);
    if (const auto key = normalizedMessageId(message.messageId))
        return account + QStringLiteral("|message-id|") + *key;
    // The exact bits of the date go into the key as an integer, so no rounding to text can make
    // two different dates look alike. The sender is lower-cased because isCopyOfSameMessage()
    // ignores its case too.
    const double seconds = clock::toSeconds(message.date);
    quint64 bits = 0;
    static_assert(sizeof(bits) == sizeof(seconds));
    std::memcpy(&bits, &seconds, sizeof(bits));
    return account + QStringLiteral("|fallback|") + message.subject + QLatin1Char('|') + message.from.email.toLower() +
        QLatin1Char('|') + QString::number(bits);
}

QStringList mergeUniqueStrings(const QStringList &first, const QStringList &second)
{
    QStringList out;
    QSet<QString> seen;
    // The set answers "seen before" while the list keeps the order: {a, b} and {b, c} give a, b,
    // c.
    for (const QStringList *list : {&first, &second})
        for (const QString &s : *list)
            if (!seen.contains(s)) {
                seen.insert(s);
                out.append(s);
            }
    return out;
}

bool hasContentChanges(const EmailMessage &candidate, const EmailMessage &stored)
{
    // Works on a copy whose excluded fields are overwritten with the stored values, so operator==
    // decides on what remains. A further field to be ignored needs its own line here.
    EmailMessage a = candidate;
    a.id = stored.id;
    a.accountId = stored.accountId;
    a.attachments = stored.attachments;
    a.syncedAt = stored.syncedAt;
    a.updatedAt = stored.updatedAt;
    return !(a == stored);
}

} // namespace orvelle
