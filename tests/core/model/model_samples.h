/*
 * Builds records with fixed contents so that tests have known values to check. The builders take
 * their times from at() and their ids from fixedId(), so equal arguments give equal times and ids.
 * Where a model has optional parts, a bool picks the form: common fields are set first, then the
 * full form adds the rest. Ids are reused to link records: the account, folder and rule samples
 * share account id 5, while the message and action item use account id 3. The functions are inline
 * so that more than one test source can include this header.
 */
#pragma once
// Sample records for the model tests: every optional present ("full") or absent ("bare").
#include "model/email_account.h"
#include "model/email_action_item.h"
#include "model/email_folder.h"
#include "model/email_label.h"
#include "model/email_message.h"
#include "model/email_rule.h"
#include "model/email_signature.h"
#include "model/email_template.h"
#include "model/email_thread.h"
#include "model/email_webhook.h"

#include <QTimeZone>

namespace orvelle::test {

// at(5) gives 2024-03-05 10:20:30.123 UTC. Seconds are fixed at 30, and the non-zero milliseconds
// make a loss of sub-second precision visible. The month is March, so a day outside 1 to 31 gives
// an invalid QDateTime.
inline QDateTime at(int day, int hour = 10, int minute = 20, int ms = 123)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, 30, ms), QTimeZone::utc());
}

// n is written in decimal and padded to two digits, so fixedId(7) ends in C96407 and fixedId(10)
// in C96410. Keep n between 0 and 99: the last UUID group needs twelve hex digits, and ten of them
// are already in the pattern.
inline QUuid fixedId(int n)
{
    return QUuid(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964%1}").arg(n, 2, 10, QLatin1Char('0')));
}

inline EmailAttachment sampleAttachment(bool full)
{
    EmailAttachment a;
    a.id = fixedId(1);
    // A non-ASCII name makes a wrong text encoding visible in a comparison.
    a.filename = QStringLiteral("报告.pdf");
    a.mimeType = QStringLiteral("application/pdf");
    a.size = 1500000;
    a.isInline = full;
    if (full) {
        a.contentId = QStringLiteral("<img1@x>");
        a.localPath = QStringLiteral("/home/u/.cache/a.pdf");
        a.partPath = QStringLiteral("1.2");
        a.encoding = QStringLiteral("base64");
        a.charset = QStringLiteral("utf-8");
    }
    return a;
}

inline EmailMessage sampleMessage(bool full)
{
    EmailMessage::Fields f;
    f.id = fixedId(2);
    f.accountId = fixedId(3);
    f.subject = QStringLiteral("Quarterly numbers");
    f.from = EmailContact(QStringLiteral("Alice"), QStringLiteral("alice@example.com"));
    f.preview = QStringLiteral("Hi all");
    // The times climb by one day per field, from date on the 5th to bodyCachedAt on the 11th, so
    // mixing up two fields changes the result. receivedDate falls on the same day as date but one
    // hour later.
    f.date = at(5);
    f.syncedAt = at(6);
    f.updatedAt = at(7);
    if (full) {
        f.folderId = fixedId(4);
        // This is 2^32 - 1, the largest unsigned 32-bit value; it would turn negative in a signed
        // 32-bit integer.
        f.uid = 4294967295u;
        f.messageId = QStringLiteral("<m1@example.com>");
        f.inReplyTo = QStringLiteral("<m0@example.com>");
        f.threadId = QStringLiteral("T1");
        // Contacts built with std::nullopt have an address but no display name, so the full
        // message covers both kinds.
        f.to = {EmailContact(std::nullopt, QStringLiteral("bob@example.com"))};
        f.cc = {EmailContact(QStringLiteral("Carol"), QStringLiteral("carol@example.com"))};
        f.bcc = {EmailContact(std::nullopt, QStringLiteral("dave@example.com"))};
        f.replyTo = {EmailContact(std::nullopt, QStringLiteral("list@example.com"))};
        f.textBody = QStringLiteral("Hi all, numbers attached.");
        f.htmlBody = QStringLiteral("<p>Hi all</p>");
        f.receivedDate = at(5, 11);
        f.isRead = f.isStarred = f.isImportant = f.isNoReply = f.hasAttachments = true;
        f.isSpam = f.isDeleted = f.containsRemoteResources = f.hasBeenReplied = f.isDraft = true;
        f.tags = {QStringLiteral("work")};
        f.aiTags = {QStringLiteral("finance")};
        f.aiSummary = QStringLiteral("Numbers for Q1");
        f.aiPriority = EmailPriority::urgent;
        f.aiActionItems = {QStringLiteral("Reply to Alice")};
        f.aiCategory = EmailCategory::updates;
        // Both attachment forms carry id 1, so this list holds two entries with equal ids.
        f.attachments = {sampleAttachment(true), sampleAttachment(false)};
        f.snoozedUntil = at(8);
        f.replyLaterUntil = at(9);
        f.waitingSince = at(10);
        f.internalNote = QStringLiteral("ask Bob");
        f.isBodyLoaded = true;
        f.bodyCachedAt = at(11);
    }
    EmailMessage m(f);
    if (!full)
        m.receivedDate.reset(); // the constructor fills it; the bare sample has every optional absent
    return m;
}

inline EmailAccount sampleAccount(bool full)
{
    // Designated initializers must follow the order in which the fields are declared. The two
    // conditional values wrap their first branch in std::optional because a plain value and
    // std::nullopt have no common type for the ?: operator.
    EmailAccount a({.id = fixedId(5),
                    .emailAddress = QStringLiteral("me@example.org"),
                    .displayName = QStringLiteral("Me"),
                    .serviceType = EmailServiceType::qq,
                    .imapHost = QStringLiteral("imap.example.org"),
                    .imapPort = 143,
                    .imapEncryption = EmailEncryption::startTLS,
                    .smtpHost = QStringLiteral("smtp.example.org"),
                    .smtpPort = 25,
                    .smtpEncryption = EmailEncryption::none,
                    .lastSyncDate = full ? std::optional<QDateTime>(at(3)) : std::nullopt,
                    .connectionStatus = ConnectionStatus::error,
                    .passwordKeychainIdentifier = full ? std::optional<QString>(QStringLiteral("kc-1")) : std::nullopt,
                    .createdAt = at(1),
                    .updatedAt = at(2),
                    .applyPreset = false});
    return a;
}

inline EmailFolder sampleFolder(bool full)
{
    return EmailFolder(fixedId(6), fixedId(5), QStringLiteral("Projects/2024"), EmailFolderType::archive,
                       QStringLiteral("Projects/2024"), 3, 10, full ? std::optional<QDateTime>(at(4)) : std::nullopt);
}

inline EmailActionItem sampleActionItem(bool full)
{
    EmailActionItem::Fields f{.id = fixedId(7),
                              .messageId = fixedId(2),
                              .accountId = fixedId(3),
                              .title = QStringLiteral("Reply to Bob!!"),
                              .state = EmailActionItemState::snoozed,
                              .source = EmailActionItemSource::ai,
                              .createdAt = at(1),
                              .updatedAt = at(2)};
    // The state is snoozed in both forms, so the bare item is snoozed without a snoozedUntil time
    // and the full one also has a completedAt time. The sample covers fields, not a realistic life
    // cycle.
    if (full) {
        f.dueAt = at(3);
        f.snoozedUntil = at(4);
        f.completedAt = at(5);
    }
    return EmailActionItem(f);
}

inline EmailSignature sampleSignature()
{
    // The two neighbouring flags differ, and so do the two times, so swapping either pair would
    // change the record.
    return {fixedId(8), fixedId(5), QStringLiteral("Work"), QStringLiteral("-- \n{{name}}"), false, true, at(1), at(2)};
}

inline EmailRule sampleRule(bool full)
{
    EmailRule r;
    r.id = fixedId(9);
    r.accountId = fixedId(5);
    r.name = QStringLiteral("Newsletters");
    r.isEnabled = false;
    r.createdAt = at(1);
    r.updatedAt = at(2);
    // Conditions and actions are filled by position, so reordering their members changes what
    // these values mean. The bare rule keeps both as default-constructed.
    if (full) {
        r.conditions = {QStringLiteral("news"), QStringLiteral("weekly"), QStringLiteral("unsubscribe"), true, false,
                        fixedId(6)};
        r.actions = {true, false, true, fixedId(4), {QStringLiteral("news")}, false};
        r.luaCode = QStringLiteral("return true");
    }
    return r;
}

inline EmailWebhook sampleWebhook(bool full)
{
    EmailWebhook w;
    w.id = fixedId(10);
    w.name = QStringLiteral("Hook");
    w.url = QStringLiteral("https://hooks.example.com/in");
    w.isEnabled = true;
    w.includeBody = false;
    w.hasSecret = true;
    w.createdAt = at(1);
    w.updatedAt = at(2);
    // The bare webhook has no account and no delivery result, while hasSecret is true in both
    // forms.
    if (full) {
        w.accountId = fixedId(5);
        w.lastDeliveryAt = at(3);
        w.lastStatusCode = 502;
        w.lastError = QStringLiteral("Bad Gateway");
    }
    return w;
}

inline EmailThread sampleThread(bool full)
{
    EmailThread t;
    t.id = fixedId(11);
    t.accountId = fixedId(5);
    // The address appears twice, so code that removes duplicates yields a different list. Both
    // branches spell out QStringList to give the conditional operator one type.
    t.participantEmails = full ? QStringList{QStringLiteral("a@x.org"), QStringLiteral("a@x.org")} : QStringList{};
    t.messageCount = 2;
    t.unreadCount = 1;
    t.lastMessageDate = at(3);
    t.createdAt = at(1);
    t.updatedAt = at(2);
    if (full) {
        t.subject = QStringLiteral("Hello");
        t.messageId = QStringLiteral("<m1@x>");
        t.rootMessageId = QStringLiteral("<m1@x>");
    }
    return t;
}

inline EmailLabel sampleLabel()
{
    return EmailLabel({.id = fixedId(12),
                       .name = QStringLiteral("Finance"),
                       .colorHex = QStringLiteral("#FF3B30"),
                       .systemImage = QStringLiteral("star.fill"),
                       .usageCount = 4,
                       .createdAt = at(1)});
}

inline EmailTemplate sampleTemplate(bool full)
{
    // These values are positional; the full form then assigns htmlBody and shortcut by name.
    EmailTemplate t{fixedId(13), QStringLiteral("Thanks"), QString(), QStringLiteral("Thank you!"), std::nullopt,
                    EmailTemplate::Category::followUp, std::nullopt, 2, at(1), at(2)};
    if (full) {
        t.htmlBody = QStringLiteral("<p>Thank you!</p>");
        t.shortcut = QStringLiteral("ty");
    }
    return t;
}

} // namespace orvelle::test
