/*
 * Checks how mailbox names and attributes become folder types and folder records, and how a send
 * request becomes an outgoing message or the local copy kept in a sent folder. The functions under
 * test are called directly on their classes, without a server; the attachment tests alone touch
 * the disk, in temporary directories. Where a function has a partner ending in _data, Qt Test runs
 * it once for each row of that table, and QFETCH reads the columns by name. The tests share no
 * state, so they may run in any order.
 */
#include "test_registry.h"
#include "transport/email_folder_typing.h"
#include "transport/email_outgoing_message_builder.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>

using namespace orvelle;

// Table columns hold their values as QVariant, so the enum must be known to Qt's metatype system
// before the first addColumn or QFETCH that uses it.
Q_DECLARE_METATYPE(EmailFolderType)

class TestFolderTyping : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArrayList>("attributes");
        QTest::addColumn<EmailFolderType>("expected");
        using T = EmailFolderType;
        // Rows with this empty list can be decided by the name alone.
        const QByteArrayList none;
        QTest::newRow("INBOX") << "INBOX" << none << T::inbox;
        QTest::newRow("inbox lower case") << "inbox" << none << T::inbox;
        QTest::newRow("Sent Messages") << "Sent Messages" << none << T::sent;
        QTest::newRow("Drafts") << "Drafts" << none << T::drafts;
        QTest::newRow("Deleted Messages") << "Deleted Messages" << none << T::trash;
        QTest::newRow("Junk E-mail") << "Junk E-mail" << none << T::spam;
        QTest::newRow("Archive") << "Archive" << none << T::archive;
        QTest::newRow("custom") << "Work" << none << T::custom;
        // An INBOX prefix does not make a folder the inbox. The last part decides, so this row
        // gives drafts and the next one, with an unknown last part, gives custom.
        QTest::newRow("INBOX.Drafts") << "INBOX.Drafts" << none << T::drafts;
        QTest::newRow("INBOX/Receipts") << "INBOX/Receipts" << none << T::custom;
        // The name rules match substrings: "Presentations" contains "sent" after "Pre". Tightening
        // the match to whole words would change this result.
        QTest::newRow("substring Presentations") << "Presentations" << none << T::sent;
        QTest::newRow("gmail sent") << "[Gmail]/Sent Mail" << none << T::sent;
        // \ALL maps to no type, so the name is tried next, and "All Mail" matches no rule either.
        QTest::newRow("gmail all mail") << "[Gmail]/All Mail" << QByteArrayList{"\\ALL"} << T::custom;
        // This name satisfies two rules, so the result depends on their order: sent is tried
        // before spam. The next row fixes drafts before trash in the same way.
        QTest::newRow("sent before spam") << "Sent Spam" << none << T::sent;
        QTest::newRow("draft before trash") << "Draft Trash" << none << T::drafts;
        QTest::newRow("other script") << "已发送" << none << T::custom;
        // Special-use attributes decide before the name.
        QTest::newRow("special sent, other script") << "已发送" << QByteArrayList{"\\SENT"} << T::sent;
        QTest::newRow("special junk, German") << "Unerwünscht" << QByteArrayList{"\\JUNK"} << T::spam;
        // By name this would be sent, but the attribute wins.
        QTest::newRow("special trash over name") << "Sent Items Old" << QByteArrayList{"\\TRASH"} << T::trash;
        // An attribute that says nothing about the type must not end the search; \DRAFTS still has
        // to be found beside it.
        QTest::newRow("special drafts") << "Entwürfe" << QByteArrayList{"\\HASNOCHILDREN", "\\DRAFTS"} << T::drafts;
        QTest::newRow("special archive") << "Alt" << QByteArrayList{"\\ARCHIVE"} << T::archive;
        // Neither attribute selects a type, so the decision falls back to the name.
        QTest::newRow("non special attributes") << "Archive" << QByteArrayList{"\\NOSELECT", "\\HASCHILDREN"}
                                                << T::archive;
    }
    void typing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArrayList, attributes);
        QFETCH(EmailFolderType, expected);
        // The function takes a set, so the order of attributes in a row cannot influence the
        // result.
        const QSet<QByteArray> set(attributes.cbegin(), attributes.cend());
        QCOMPARE(EmailFolderTyping::type(name, set), expected);
    }

    void sentFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sent");
        QTest::newRow("Chinese") << "已发送" << true;
        // The last path part is compared, so the INBOX parent does not matter.
        QTest::newRow("Chinese, nested") << "INBOX/已发送邮件" << true;
        QTest::newRow("Traditional") << "寄件備份" << true;
        QTest::newRow("Japanese") << "送信済みアイテム" << true;
        QTest::newRow("Korean") << "보낸편지함" << true;
        QTest::newRow("German, dotted") << "INBOX.Gesendete Objekte" << true;
        // Case must be folded for accented letters too; folding ASCII alone would leave É
        // unmatched.
        QTest::newRow("French, case") << "ÉLÉMENTS ENVOYÉS" << true;
        QTest::newRow("Russian") << "Отправленные" << true;
        QTest::newRow("unrelated") << "Projects" << false;
        // The last part is "Alt", and a matching parent does not count.
        QTest::newRow("sent only as a parent") << "Gesendet/Alt" << false;
        // Unlike the substring rules of type(), a known word inside a longer name is not enough
        // here.
        QTest::newRow("word inside a name") << "Nicht gesendet" << false;
        QTest::newRow("empty leaf") << "INBOX/" << false;
    }
    void sentFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, sent);
        QCOMPARE(EmailFolderTyping::namesSentFolder(name), sent);
        // Only a hint: the type stays what the name rules give.
        QCOMPARE(EmailFolderTyping::type(name), EmailFolderType::custom);
    }

    void recordsFromListing()
    {
        const QUuid account = QUuid::createUuid();
        // Covers an exact duplicate, a variant in case, and a name that gets its type from the
        // attribute.
        const QList<ImapMailboxListing> listing{{"INBOX", {}}, {"Work", {}}, {"Work", {}}, {"work", {}},
                                                {"Gesendet", {"\\SENT"}}};
        const QList<EmailFolder> first = EmailFolderTyping::folders(listing, account);
        QCOMPARE(first.size(), 4); // the exact duplicate once; a case variant is another mailbox
        QCOMPARE(first[0].type, EmailFolderType::inbox);
        QCOMPARE(first[1].name, QStringLiteral("Work"));
        QCOMPARE(first[2].name, QStringLiteral("work"));
        QCOMPARE(first[3].type, EmailFolderType::sent);
        // A listing carries no counts or sync times, so new records start at zero and without a
        // date.
        for (const EmailFolder &f : first) {
            QCOMPARE(f.accountId, account);
            QCOMPARE(f.path, f.name);
            QCOMPARE(f.unreadCount, 0);
            QCOMPARE(f.totalCount, 0);
            QVERIFY(!f.lastSyncDate);
        }
        const QList<EmailFolder> second = EmailFolderTyping::folders(listing, account);
        // Each call creates new ids, so a folder cannot be matched between two listings by its id.
        QVERIFY(first[0].id != second[0].id);
    }
};

class TestOutgoingMessageBuilder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void threading_data()
    {
        QTest::addColumn<QString>("inReplyTo");
        QTest::addColumn<QString>("references");
        QTest::addColumn<QString>("expectedInReplyTo");
        QTest::addColumn<QString>("expectedReferences");
        // A null string stands for an absent value; threading() turns it into nullopt.
        QTest::newRow("no reply") << QString() << QString() << QString() << QString();
        QTest::newRow("reply without references") << "<a@x>" << QString() << "<a@x>" << "<a@x>";
        QTest::newRow("bare id gets brackets") << "a@x" << QString() << "<a@x>" << "<a@x>";
        QTest::newRow("parent appended") << "<b@x>" << "<a@x>" << "<b@x>" << "<a@x> <b@x>";
        // Removing repeats leaves a and b, and the parent b must then come last, although the
        // input names it first.
        QTest::newRow("parent moved last, duplicates once") << "<b@x>" << "<b@x> <a@x> <a@x>" << "<b@x>"
                                                            << "<a@x> <b@x>";
        // Ids are separated by their angle brackets, so missing blanks do not join two of them.
        QTest::newRow("ids without blanks") << "<c@x>" << "<a@x><b@x>" << "<c@x>" << "<a@x> <b@x> <c@x>";
        // This value is present but blank: it yields no reply id, while the references are kept.
        QTest::newRow("blank reply id") << "  " << "<a@x>" << QString() << "<a@x>";
    }
    void threading()
    {
        QFETCH(QString, inReplyTo);
        QFETCH(QString, references);
        QFETCH(QString, expectedInReplyTo);
        QFETCH(QString, expectedReferences);
        const auto headers = EmailOutgoingMessageBuilder::threadingHeaders(
            inReplyTo.isNull() ? std::nullopt : std::optional<QString>(inReplyTo),
            references.isNull() ? std::nullopt : std::optional<QString>(references));
        QCOMPARE(headers.inReplyTo, expectedInReplyTo);
        QCOMPARE(headers.references, expectedReferences);
    }

    void readsAttachmentsAndKeepsNames()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Holding every byte value, including zero and line breaks, exposes any text conversion on
        // the way.
        QByteArray bytes;
        for (int i = 0; i < 256; ++i)
            bytes.append(char(i));
        const QString path = dir.filePath(QStringLiteral("blob.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing flushes the buffered bytes; otherwise the builder could read a short file.
        f.close();
        EmailSendRequest request;
        request.to = {EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"))};
        request.subject = QStringLiteral("S");
        request.body = QStringLiteral("B");
        EmailAttachment a;
        a.filename = QStringLiteral("blob.bin");
        a.mimeType = QStringLiteral("application/octet-stream");
        a.localPath = path;
        request.attachments = {a};
        const auto built = EmailOutgoingMessageBuilder::build(request);
        QVERIFY(built.ok());
        QCOMPARE(built->to.size(), 1);
        QCOMPARE(built->to[0].address, QStringLiteral("ann@example.org"));
        QCOMPARE(built->to[0].name, QStringLiteral("Ann")); // the To header names the recipient
        QCOMPARE(built->attachments.size(), 1);
        QCOMPARE(*built->attachments[0].data, bytes);
        QVERIFY(built->cc.isEmpty());
        QVERIFY(built->inReplyTo.isEmpty());
    }

    void unreadableAttachmentFails_data()
    {
        // Kind 0 leaves localPath unset, 1 names a file that was never created, and 2 names an
        // existing path that cannot be read as a file.
        QTest::addColumn<int>("kind");
        QTest::newRow("no local path") << 0;
        QTest::newRow("missing file") << 1;
        QTest::newRow("a directory") << 2;
    }
    void unreadableAttachmentFails()
    {
        QFETCH(int, kind);
        QTemporaryDir dir;
        EmailAttachment a;
        a.filename = QStringLiteral("report.pdf");
        a.mimeType = QStringLiteral("application/pdf");
        if (kind == 1)
            a.localPath = dir.filePath(QStringLiteral("gone.pdf"));
        else if (kind == 2)
            a.localPath = dir.path();
        EmailSendRequest request;
        request.to = {EmailContact(std::nullopt, QStringLiteral("ann@example.org"))};
        request.attachments = {a};
        const auto built = EmailOutgoingMessageBuilder::build(request);
        // One unreadable attachment fails the whole build rather than being dropped, and the error
        // text names it.
        QVERIFY(!built.ok());
        QCOMPARE(built.error().code(), EmailServiceError::Code::invalidConfiguration);
        QVERIFY(built.error().localizedDescription().contains(QStringLiteral("report.pdf")));
    }

    void sentCopy()
    {
        EmailAccount account({.emailAddress = QStringLiteral("me@example.org"), .displayName = QStringLiteral("Me")});
        EmailSendRequest request;
        request.to = {EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"))};
        request.subject = QStringLiteral("Re: plan");
        request.body = QStringLiteral("Fine by me.");
        // Given without brackets, to show that the copy normalizes the id just as the threading
        // headers do.
        request.inReplyTo = QStringLiteral("a@x");
        const QUuid folder = QUuid::createUuid();
        // The caller supplies the date, so the copy can be compared exactly instead of against the
        // clock.
        const QDateTime date = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        const EmailMessage copy = EmailOutgoingMessageBuilder::sentCopy(account, request, folder, date);
        QCOMPARE(copy.accountId, account.id);
        QCOMPARE(copy.folderId, std::optional<QUuid>(folder));
        // The IMAP server assigns UIDs, so a copy made locally has none yet.
        QVERIFY(!copy.uid);
        QVERIFY(copy.isRead);
        QCOMPARE(copy.from.email, QStringLiteral("me@example.org"));
        QCOMPARE(copy.inReplyTo, std::optional<QString>(QStringLiteral("<a@x>")));
        QCOMPARE(copy.date, date);
        QCOMPARE(copy.textBody, std::optional<QString>(QStringLiteral("Fine by me.")));
    }
};

// Classes with Q_OBJECT that are defined in a .cpp file need their moc output included after the
// definitions.
ORVELLE_TEST(TestFolderTyping)
ORVELLE_TEST(TestOutgoingMessageBuilder)
#include "test_folder_typing.moc"
