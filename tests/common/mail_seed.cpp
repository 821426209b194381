/*
 * Fills a database with a mailbox whose contents follow from each message's index, so equal
 * arguments and settings give equal messages. Two accounts and their five folders are written
 * first, then the inbox in batches, then a few drafts, sent replies and private messages; the
 * caller gets back the ids used. The body builders, the flags and the attachments each test the
 * same remainders of the index, so a change to one of these rules has to be made in all the places
 * that share it.
 */
#include "mail_seed.h"

#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "store/email_store.h"

namespace orvelle::test {

namespace {
const QStringList senders = {
    QStringLiteral("林晓"),         QStringLiteral("Ada Park"),   QStringLiteral("山田 花子"),
    QStringLiteral("Build Bot"),    QStringLiteral("Ravi Menon"), QStringLiteral("王伟"),
    QStringLiteral("Chloé Martin"), QStringLiteral("김민준"),     QStringLiteral("Sofia Rossi"),
    QStringLiteral("Omar Haddad"),
};
// The occasional correspondents: given names none of the regulars have, and neighbouring
// correspondents differ in theirs, so two people of one conversation never show one first name.
const QStringList givenNames = {
    QStringLiteral("Lena"),  QStringLiteral("Tomás"), QStringLiteral("Priya"), QStringLiteral("陈静"),
    QStringLiteral("Jonas"), QStringLiteral("Mei"),   QStringLiteral("Kofi"),
};
const QStringList familyNames = {
    QStringLiteral("Berg"), QStringLiteral("Costa"), QStringLiteral("Novak"), QStringLiteral("Okafor"),
    QStringLiteral("Lund"), QStringLiteral("Sato"),  QStringLiteral("Weber"), QStringLiteral("Ilić"),
};
// Numbers below 10 give a regular correspondent. From there the remainder by 7 picks the given
// name and the quotient the family name: 10 takes given name 3 and family name 1. Seven by eight
// names make 56 pairs, so 10 and 66 share a name and differ in their address.
QString correspondentName(int correspondent)
{
    if (correspondent < senders.size())
        return senders.at(correspondent);
    const int g = int(givenNames.size());
    return givenNames.at(correspondent % g) + QLatin1Char(' ') +
        familyNames.at((correspondent / g) % familyNames.size());
}
// One entry holds a %1 that inboxMessage fills in. The sent replies read entries 0 to 4 directly,
// so the list cannot be shorter than five.
const QStringList topics = {
    QStringLiteral("季度报告草稿"),          QStringLiteral("Lunch on Friday?"),
    QStringLiteral("Release 2.4 checklist"), QStringLiteral("会议纪要：产品评审"),
    QStringLiteral("Your invoice #%1"),      QStringLiteral("Photos from the trip"),
    QStringLiteral("R&D budget <draft>"),    QStringLiteral("Re: server migration plan"),
};
} // namespace

// The base is expected without a slash at its end, since the bodies add their own.
MailSeed::MailSeed(QString remoteImageBase) : m_remoteImageBase(std::move(remoteImageBase)) {}

// A version 5 UUID is a hash of the namespace and the name, so a row's id can be worked out again
// from a name such as inbox:12. The prefix keeps equal numbers of different kinds apart. Changing
// the namespace would change every id.
QUuid MailSeed::stableId(const QString &name)
{
    return QUuid::createUuidV5(QUuid(QStringLiteral("{6f0f5a52-3c1e-4d0b-9a55-0d3c5e1f2a77}")), name);
}

QString MailSeed::htmlBody(int i) const
{
    QString html = QStringLiteral("<p>Hello,</p><p>This is message %1 of the seeded mailbox.</p>").arg(i);
    // The same test sets containsRemoteResources in inboxMessage, and the two have to agree.
    // Message 7 gets text alone, 10 this remote image, and 20 the inline logo as well.
    if (i % 10 == 0)
        html += QStringLiteral("<p><img src=\"%1/%2.png\" width=\"120\" height=\"40\" alt=\"banner\"></p>")
                    .arg(m_remoteImageBase)
                    .arg(i);
    // The cid has to match the contentId of the inline attachment that seed gives to the same
    // messages, or the logo refers to nothing.
    if (i % 20 == 0)
        html += QStringLiteral("<p><img src=\"cid:logo-%1@seed\" alt=\"logo\"></p>").arg(i);
    return html + QStringLiteral("<p>Regards</p>");
}

QString MailSeed::newsletterBody(int i) const
{
    // The length runs from 30,000 to 69,999 characters: issue 1 gives 37,919, and issue 6 gives
    // 30,000 + 47,514 % 40,000 = 37,514. The cast comes before the multiplication, which would
    // overflow a 32-bit int from about issue 271,000.
    const qsizetype target = 30'000 + (qsizetype(i) * 7919) % 40'000;
    QString html = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
        "body{margin:0;background:#f2f3f5;font-family:Helvetica,Arial,sans-serif}"
        ".wrap{width:600px;margin:0 auto;background:#ffffff}"
        ".story h2{font-size:20px;color:#1a1a1a;margin:12px 0 6px}"
        ".story p{font-size:14px;line-height:1.5;color:#444444}"
        ".button{display:inline-block;padding:10px 18px;background:#0a66c2;color:#ffffff;border-radius:4px}"
        ".footer{font-size:11px;color:#888888;padding:24px}"
        "@media (max-width:620px){.wrap{width:100%!important}}"
        "</style></head><body>"
        "<table class=\"wrap\" role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" width=\"600\">"
        "<tr><td style=\"padding:16px\"><img src=\"%1/news-%2/logo.png\" width=\"180\" height=\"48\" "
        "alt=\"Weekly digest\"></td></tr>\n");
    // Both markers are filled in a single pass, so a percent sequence inside the base address is
    // not taken for another marker.
    html = html.arg(m_remoteImageBase, QString::number(i));
    const QString story = QStringLiteral(
        "<tr><td class=\"story\" style=\"padding:0 16px 16px\"><table width=\"100%\" cellpadding=\"0\" "
        "cellspacing=\"0\"><tr><td width=\"200\" valign=\"top\"><img src=\"%1/news-%2/story-%3.jpg\" "
        "width=\"184\" height=\"120\" alt=\"\" style=\"display:block;border-radius:6px\"></td>"
        "<td valign=\"top\" style=\"padding-left:12px\"><h2>Story %3 of issue %2: what changed this week</h2>"
        "<p>A longer paragraph about the story, with <b>emphasis</b>, <i>a quote</i> and "
        "<a href=\"https://news.example.com/%2/%3?utm_source=mail\">a link to read more</a>. The text runs "
        "over a few lines, as a digest's summaries do, so the page has something to lay out and wrap at "
        "the column's width.</p><a class=\"button\" href=\"https://news.example.com/%2/%3\">Read the story"
        "</a></td></tr></table></td></tr>\n");
    // The size is tested before each story, so the page ends up past the target by at most one
    // story plus the footer.
    for (int s = 0; html.size() < target; ++s)
        html += story.arg(m_remoteImageBase, QString::number(i), QString::number(s));
    html += QStringLiteral("<tr><td class=\"footer\">You receive this digest because you subscribed. "
                           "<a href=\"https://news.example.com/unsubscribe?u=%2\">Unsubscribe</a></td></tr></table>"
                           "<img src=\"%1/open/%2.gif\" width=\"1\" height=\"1\" alt=\"\" style=\"display:none\">"
                           "</body></html>")
                .arg(m_remoteImageBase, QString::number(i));
    return html;
}

// Accounts and folders are written before the messages that name them. A count of zero leaves the
// inbox empty but still writes the drafts, the sent replies and the private mail, which inboxCount
// does not include.
MailSeedResult MailSeed::seed(EmailDatabase &db, int messageCount) const
{
    MailSeedResult r;
    r.account = stableId(QStringLiteral("account:main"));
    r.privateAccount = stableId(QStringLiteral("account:private"));
    r.inbox = stableId(QStringLiteral("folder:inbox"));
    r.sent = stableId(QStringLiteral("folder:sent"));
    r.drafts = stableId(QStringLiteral("folder:drafts"));
    r.archive = stableId(QStringLiteral("folder:archive"));
    r.privateInbox = stableId(QStringLiteral("folder:private-inbox"));
    r.inboxCount = messageCount;
    // Creation and sync times are this one fixed moment, which is also the date of inbox message
    // 0.
    const QDateTime created = clock::fromSeconds(baseSeconds);

    const EmailAccount main({.id = r.account,
                             .emailAddress = QStringLiteral("me@example.org"),
                             .displayName = QStringLiteral("Me"),
                             .imapHost = QStringLiteral("imap.example.org"),
                             .smtpHost = QStringLiteral("smtp.example.org"),
                             .isDefault = true,
                             .createdAt = created,
                             .updatedAt = created,
                             .applyPreset = false});
    const EmailAccount locked({.id = r.privateAccount,
                               .emailAddress = QStringLiteral("secret@example.net"),
                               .displayName = QStringLiteral("Private"),
                               .imapHost = QStringLiteral("imap.example.net"),
                               .smtpHost = QStringLiteral("smtp.example.net"),
                               .requiresBiometricUnlock = true,
                               .isPrivacyModeEnabled = true,
                               .createdAt = created,
                               .updatedAt = created,
                               .applyPreset = false});
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, main);
        EmailAccountRow::upsert(c, locked);
        const struct {
            QUuid id;
            QUuid account;
            const char *name;
            EmailFolderType type;
        } folders[] = {
            {r.inbox, r.account, "INBOX", EmailFolderType::inbox},
            {r.sent, r.account, "Sent", EmailFolderType::sent},
            {r.drafts, r.account, "Drafts", EmailFolderType::drafts},
            {r.archive, r.account, "Archive", EmailFolderType::archive},
            {r.privateInbox, r.privateAccount, "INBOX", EmailFolderType::inbox},
        };
        // As a sync leaves them: counted, so an empty one is known to be empty.
        for (const auto &f : folders)
            EmailFolderRow::upsert(c,
                                   EmailFolder(f.id, f.account, QString::fromLatin1(f.name), f.type,
                                               QString::fromLatin1(f.name), 0, 0, created));
    });

    const EmailContact me(QStringLiteral("Me"), QStringLiteral("me@example.org"));
    // One display name per address, as a real correspondent has; a quarter of the mail comes from
    // the regular correspondents, so the busiest senders are different people.
    const auto correspondentOf = [](int i) { return i % 4 == 1 ? (i / 4) % int(senders.size()) : i % 300; };
    // Message 0 is the newest: dates go back a minute per index and uids fall with them. With
    // 1,000 messages, index 0 has uid 1000 and index 999 has uid 1, so no uid is 0.
    auto inboxMessage = [&](int i) {
        // Index 5 leaves remainder 1 by 4, so it goes to regular 5 / 4 = 1, and index 41 to 10 %
        // 10 = 0. Other indexes take their remainder by 300, so 2 and 302 come from the same
        // address.
        const int correspondent = correspondentOf(i);
        const QString sender = correspondentName(correspondent);
        const QString address = QStringLiteral("sender%1@example.com").arg(correspondent);
        QString subject = topics.at(i % topics.size());
        // Index 12 picks entry 4 and becomes invoice 1012.
        if (subject.contains(QLatin1String("%1")))
            subject = subject.arg(1000 + i);
        // Indexes 3, 4 and 5 share thread-1. Topics go round by message and not by thread, so
        // threadId and inReplyTo tie a thread together, not the subject.
        const int thread = i / 3; // three messages per thread
        const QDateTime date = clock::fromSeconds(baseSeconds - i * 60.0);
        // The remainders can meet in one message: index 100 is unread and starred and has
        // attachments and remote resources. hasAttachments has to agree with the list filled in
        // further down.
        EmailMessage::Fields f{
            .id = stableId(QStringLiteral("inbox:%1").arg(i)),
            .accountId = r.account,
            .folderId = r.inbox,
            .uid = quint32(messageCount - i),
            .messageId = QStringLiteral("<seed-%1@example.com>").arg(i),
            .threadId = QStringLiteral("thread-%1").arg(thread),
            .subject = i % 3 == 0 ? subject : QStringLiteral("Re: ") + subject,
            .from = EmailContact(sender, address),
            .to = {me},
            .textBody = QStringLiteral("Hello,\n\nThis is message %1 of the seeded mailbox.\n\nRegards").arg(i),
            .htmlBody = htmlBody(i),
            .preview = QStringLiteral("This is message %1 of the seeded mailbox.").arg(i),
            .date = date,
            .receivedDate = date,
            .isRead = i % 4 != 0,
            .isStarred = i % 25 == 0,
            .hasAttachments = i % 20 == 0,
            .containsRemoteResources = i % 10 == 0,
            .hasBeenReplied = i < 5, // the Sent folder holds these replies
            .syncedAt = created,
            .updatedAt = created,
            .isBodyLoaded = true,
            .bodyCachedAt = created};
        // Longer bodies replace the short ones for the first m_readingMix messages. The preview,
        // tags and attachments still follow the index rules.
        if (i < m_readingMix) {
            if (isPlainLetter(i)) {
                QString letter = QStringLiteral("Hello,\n\n");
                for (int p = 0; p < 12; ++p)
                    letter += QStringLiteral("Paragraph %1 of letter %2: a few plain sentences about the week, "
                                             "long enough to wrap over the reading column once or twice.\n\n")
                                  .arg(QString::number(p + 1), QString::number(i));
                f.textBody = letter + QStringLiteral("Regards");
                // With no HTML there is no remote image, so the flag set for multiples of 10 has
                // to be cleared as well. The digest branch sets it for the opposite reason: its
                // images are remote at any index.
                f.htmlBody = std::nullopt;
                f.containsRemoteResources = false;
            } else {
                f.htmlBody = newsletterBody(i);
                f.textBody = QStringLiteral("Weekly digest, issue %1. Read it in a client that shows HTML.").arg(i);
                f.containsRemoteResources = true;
            }
        }
        // The first message of a thread has no parent, and the other two both name it: 4 and 5
        // answer seed-3. The text has to keep the form of messageId above.
        if (i % 3 != 0)
            f.inReplyTo = QStringLiteral("<seed-%1@example.com>").arg(i - i % 3);
        if (i % 7 == 0)
            f.tags = {QStringLiteral("work")};
        // The second tag holds an ampersand, which HTML has to escape. Index 77 gets these tags
        // and the work tag too.
        if (i % 11 == 0)
            f.aiTags = {QStringLiteral("finance"), QStringLiteral("a&b")};
        // Indexes 5, 102, 199 and so on are snoozed until one day after the newest message's date.
        if (i % 97 == 5)
            f.snoozedUntil = clock::fromSeconds(baseSeconds + 86400.0);
        // The first is an ordinary file; the second is inline, and its contentId is the one
        // htmlBody refers to.
        if (i % 20 == 0)
            f.attachments = {
                EmailAttachment{.id = stableId(QStringLiteral("attachment:%1").arg(i)),
                                .filename = QStringLiteral("report-%1.pdf").arg(i),
                                .mimeType = QStringLiteral("application/pdf"),
                                .size = 48'213,
                                .partPath = QStringLiteral("2")},
                EmailAttachment{.id = stableId(QStringLiteral("inline:%1").arg(i)),
                                .filename = QStringLiteral("logo.png"),
                                .mimeType = QStringLiteral("image/png"),
                                .size = 1'024,
                                .contentId = QStringLiteral("logo-%1@seed").arg(i),
                                .isInline = true,
                                .partPath = QStringLiteral("3")},
            };
        return EmailMessage(std::move(f));
    };

    // Batches hold at most 2,000 messages in memory and in one write: 4,500 go as 2,000, 2,000 and
    // 500.
    for (int start = 0; start < messageCount; start += 2000) {
        QList<EmailMessage> batch;
        for (int i = start; i < std::min(messageCount, start + 2000); ++i)
            batch.append(inboxMessage(i));
        db.write([&](SqliteConnection &c) {
            // Messages go first, so each attachment belongs to a message already written. A full
            // batch has 100 messages with attachments, the multiples of 20.
            EmailMessageRow::upsert(c, batch);
            for (const EmailMessage &m : batch)
                if (!m.attachments.isEmpty())
                    EmailMessageRow::upsertAttachments(c, m);
        });
    }

    db.write([&](SqliteConnection &c) {
        QList<EmailMessage> other;
        for (int i = 0; i < 5; ++i) {
            const QDateTime date = clock::fromSeconds(baseSeconds - i * 3600.0);
            // Drafts are given no uid or message id. The subject counts from 1 and the id from 0,
            // so draft:0 is Draft 1.
            other.append(EmailMessage({.id = stableId(QStringLiteral("draft:%1").arg(i)),
                                       .accountId = r.account,
                                       .folderId = r.drafts,
                                       .subject = QStringLiteral("Draft %1").arg(i + 1),
                                       .from = me,
                                       .to = {EmailContact(std::nullopt, QStringLiteral("team@example.com"))},
                                       .textBody = QStringLiteral("Unfinished thoughts %1").arg(i),
                                       .date = date,
                                       .isRead = true,
                                       .isDraft = true,
                                       .syncedAt = created,
                                       .updatedAt = created}));
            // Each reply goes to the sender of the inbox message with the same index, which is why
            // hasBeenReplied is set below 5. Name and address come from the same functions as in
            // the inbox, so they agree; replies 0 and 1 both go to correspondent 0.
            other.append(
                EmailMessage({.id = stableId(QStringLiteral("sent:%1").arg(i)),
                              .accountId = r.account,
                              .folderId = r.sent,
                              .uid = quint32(i + 1),
                              .messageId = QStringLiteral("<sent-%1@example.org>").arg(i),
                              .subject = QStringLiteral("Re: ") + topics.at(i),
                              .from = me,
                              .to = {EmailContact(correspondentName(correspondentOf(i)),
                                                  QStringLiteral("sender%1@example.com").arg(correspondentOf(i)))},
                              .textBody = QStringLiteral("Thanks!"),
                              .date = date,
                              .isRead = true,
                              .syncedAt = created,
                              .updatedAt = created}));
            // These use the private account and its own inbox, so their uids can start at 1 again
            // beside those of the sent folder.
            other.append(
                EmailMessage({.id = stableId(QStringLiteral("private:%1").arg(i)),
                              .accountId = r.privateAccount,
                              .folderId = r.privateInbox,
                              .uid = quint32(i + 1),
                              .messageId = QStringLiteral("<private-%1@example.net>").arg(i),
                              .subject = QStringLiteral("Private matter %1").arg(i),
                              .from = EmailContact(QStringLiteral("Doctor"), QStringLiteral("clinic@example.net")),
                              .to = {EmailContact(std::nullopt, QStringLiteral("secret@example.net"))},
                              .textBody = QStringLiteral("Confidential"),
                              .date = date,
                              .syncedAt = created,
                              .updatedAt = created}));
        }
        EmailMessageRow::upsert(c, other);
    });
    return r;
}

} // namespace orvelle::test
