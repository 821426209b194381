#pragma once
// One stored copy of a mail message in one folder of one account: headers, addresses, bodies, list
// preview, dates, flags, tags, AI results, follow-up dates, a private note and the body-cache state.
// Plain value (copies are independent), identified by id; no hash (key collections by id).
//
// Build one with designated initializers in the constructor's argument order; anything left out
// takes the default shown in Fields:
//   EmailMessage m({.id = id, .accountId = account, .subject = s, .from = f, .textBody = body});
// The constructor derives two values: an empty preview becomes the first 200 characters of a present
// textBody, and an absent receivedDate becomes date. Decoding (fromJson) derives nothing.
#include "model/email_attachment.h"
#include "model/email_category.h"
#include "model/email_contact.h"
#include "model/email_priority.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailMessage {
    // Number of characters (grapheme clusters) of textBody taken as the derived preview.
    static constexpr qsizetype previewLength = 200;

    QUuid id;
    QUuid accountId;
    std::optional<QUuid> folderId;
    std::optional<quint32> uid; // IMAP UID in the server folder; absent for a local-only copy
    std::optional<QString> messageId; // Message-ID header value
    std::optional<QString> inReplyTo;
    // The References header as received: the ids of the thread up to the parent, oldest first.
    std::optional<QString> references;
    std::optional<QString> threadId;
    QString subject;
    EmailContact from;
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QList<EmailContact> replyTo;
    std::optional<QString> textBody;
    std::optional<QString> htmlBody;
    QString preview;
    QDateTime date;
    std::optional<QDateTime> receivedDate;
    bool isRead = false;
    bool isStarred = false;
    bool isImportant = false;
    bool isNoReply = false;
    bool hasAttachments = false;
    bool isSpam = false;
    bool isDeleted = false;
    bool containsRemoteResources = false;
    bool hasBeenReplied = false;
    bool isDraft = false;
    QStringList tags;
    QStringList aiTags;
    std::optional<QString> aiSummary;
    std::optional<EmailPriority> aiPriority;
    QStringList aiActionItems;
    std::optional<EmailCategory> aiCategory;
    QList<EmailAttachment> attachments;
    QDateTime syncedAt;
    QDateTime updatedAt;
    std::optional<QDateTime> snoozedUntil;
    std::optional<QDateTime> replyLaterUntil;
    std::optional<QDateTime> waitingSince;
    std::optional<QString> internalNote;
    bool isBodyLoaded = false;
    std::optional<QDateTime> bodyCachedAt;

    // \Seen and \Flagged as the server last reported them for this copy: from the fetch for a
    // fetched copy, as stored for a stored one; absent when unknown. Beside the fields (outside
    // equality, JSON and the constructor): only the store's flag reconciliation reads it.
    struct ServerFlags {
        bool seen = false;
        bool flagged = false;
    };
    std::optional<ServerFlags> serverFlags;

    // The constructor's arguments, in its order (the follow-up, note and timestamp arguments come in
    // another order than the fields).
    // The ids a reply's References continues from (RFC 5322 §3.6.4): this message's References,
    // else its In-Reply-To; the reply adds this message's own id after them.
    std::optional<QString> threadReferences() const;

    struct Fields {
        QUuid id = uuid::create();
        QUuid accountId;
        std::optional<QUuid> folderId;
        std::optional<quint32> uid;
        std::optional<QString> messageId;
        std::optional<QString> inReplyTo;
        std::optional<QString> references;
        std::optional<QString> threadId;
        QString subject;
        EmailContact from;
        QList<EmailContact> to;
        QList<EmailContact> cc;
        QList<EmailContact> bcc;
        QList<EmailContact> replyTo;
        std::optional<QString> textBody;
        std::optional<QString> htmlBody;
        QString preview;
        QDateTime date = clock::now();
        std::optional<QDateTime> receivedDate;
        bool isRead = false;
        bool isStarred = false;
        bool isImportant = false;
        bool isNoReply = false;
        bool hasAttachments = false;
        bool isSpam = false;
        bool isDeleted = false;
        bool containsRemoteResources = false;
        bool hasBeenReplied = false;
        bool isDraft = false;
        QStringList tags;
        QStringList aiTags;
        std::optional<QString> aiSummary;
        std::optional<EmailPriority> aiPriority;
        QStringList aiActionItems;
        std::optional<EmailCategory> aiCategory;
        QList<EmailAttachment> attachments;
        std::optional<QDateTime> snoozedUntil;
        std::optional<QDateTime> replyLaterUntil;
        std::optional<QDateTime> waitingSince;
        std::optional<QString> internalNote;
        QDateTime syncedAt = clock::now();
        QDateTime updatedAt = clock::now();
        bool isBodyLoaded = false;
        std::optional<QDateTime> bodyCachedAt;
    };

    EmailMessage() : EmailMessage(Fields{}) {}
    explicit EmailMessage(Fields fields);

    // All 43 fields in order; texts by canonical equivalence, dates as exact instants.
    bool operator==(const EmailMessage &other) const;

    // Keys are the field names; absent optionals are left out (27 keys remain at the least).
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    // Strict: a missing, null or mistyped required key, a mistyped optional one, an unknown priority or
    // category, or a uid outside 0...4294967295 fails the whole record.
    static std::optional<EmailMessage> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                json::DateCoding dates = json::DateCoding::sinceReferenceDate);

private:
    struct Undecoded {};
    explicit EmailMessage(Undecoded) {}
};

} // namespace orvelle
