/*
 * Checks how messages are written to and read from their table, mostly through saveMessage() and
 * the fixture's load(). A save first has to find its row: the record's own id wins, then a
 * matching Message-ID in the same folder, otherwise a new row is made. Several tests then change
 * columns with raw SQL to create states the writer would not leave behind. Further tests cover
 * which stored values a save may not overwrite, and that the key bound by the writer equals the
 * one SQLite computes.
 */
#include "database/email_message_row.h"
#include "database/email_message_rows.h"
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/clock.h"
#include "platform/uuid.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

class TestMessageRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void allFieldsRoundTrip();
    // A function ending in _data fills the table for the test of the same name, which then runs
    // once per row with a new fixture.
    void listColumnsReadTextAndBlob_data();
    void listColumnsReadTextAndBlob();
    void derivedValuesOnRead_data();
    void derivedValuesOnRead();
    void readFlagNeverLowered_data();
    void readFlagNeverLowered();
    void preservingUserState();
    void resaveKeepsReferringRows();
    void ownRowIsWrittenNotRedirected();
    void recordWithoutRowIsRedirectedInItsFolder();
    void folderFallbackChain_data();
    void folderFallbackChain();
    void missingAccountWritesNothing();
    void loadMessageBodyCompletesOnly();
    void writerBindsTheBadgeKeySqliteComputes_data();
    void writerBindsTheBadgeKeySqliteComputes();
};

// Each field gets a value that differs from an empty record, so a column missing from the write or
// the read makes the final comparison fail.
void TestMessageRows::allFieldsRoundTrip()
{
    StoreFixture f(QStringLiteral("roundtrip"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    EmailAttachment att;
    att.id = uuid::create();
    att.filename = QStringLiteral("a.pdf");
    att.mimeType = QStringLiteral("application/pdf");
    att.size = 1234;
    att.contentId = QStringLiteral("cid1");
    att.isInline = true;
    att.localPath = QStringLiteral("/tmp/x");
    att.partPath = QStringLiteral("1.2");
    att.encoding = QStringLiteral("base64");
    att.charset = QStringLiteral("utf-8");
    // The half second shows that fractions survive storage, and it is exact in binary. The offsets
    // 0 to 7 give each date field its own value, so two swapped date columns would be noticed.
    const auto d = [](double s) { return clock::fromSeconds(1'700'000'000.5 + s); };
    // The UID is the largest 32-bit unsigned value, which a signed 32-bit column reader would turn
    // negative. One contact has no name, to keep "no name" apart from an empty one.
    EmailMessage m({.accountId = account,
                    .folderId = inbox.id,
                    .uid = 4'294'967'295u,
                    .messageId = QStringLiteral("<a@b>"),
                    .inReplyTo = QStringLiteral("<p@b>"),
                    .references = QStringLiteral("<r@b> <p@b>"),
                    .threadId = QStringLiteral("t1"),
                    .subject = QStringLiteral("主题 ✓"),
                    .from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org")),
                    .to = {EmailContact(std::nullopt, QStringLiteral("bo@example.org"))},
                    .cc = {EmailContact(QStringLiteral("Cy"), QStringLiteral("cy@example.org"))},
                    .bcc = {EmailContact(QStringLiteral("Di"), QStringLiteral("di@example.org"))},
                    .replyTo = {EmailContact(QStringLiteral("Ed"), QStringLiteral("ed@example.org"))},
                    .textBody = QStringLiteral("text"),
                    .htmlBody = QStringLiteral("<p>html</p>"),
                    .preview = QStringLiteral("pre"),
                    .date = d(0),
                    .receivedDate = d(1),
                    .isRead = true,
                    .isStarred = true,
                    .isImportant = true,
                    .isNoReply = true,
                    .hasAttachments = true,
                    .isSpam = true,
                    .isDeleted = true,
                    .containsRemoteResources = true,
                    .hasBeenReplied = true,
                    .isDraft = true,
                    .tags = {QStringLiteral("t")},
                    .aiTags = {QStringLiteral("ai")},
                    .aiSummary = QStringLiteral("sum"),
                    .aiPriority = EmailPriority::urgent,
                    .aiActionItems = {QStringLiteral("do")},
                    .aiCategory = EmailCategory::forums,
                    .attachments = {att},
                    .snoozedUntil = d(2),
                    .replyLaterUntil = d(3),
                    .waitingSince = d(4),
                    .internalNote = QStringLiteral("note"),
                    .syncedAt = d(5),
                    .updatedAt = d(6),
                    .isBodyLoaded = true,
                    .bodyCachedAt = d(7)});
    f.save(m);
    const auto back = f.load(m.id);
    QVERIFY(back);
    // Compares the records as a whole, so a field added to the record's equality is checked here
    // without further changes.
    QVERIFY(*back == m);
}

void TestMessageRows::listColumnsReadTextAndBlob_data()
{
    QTest::addColumn<bool>("asBlob");
    QTest::newRow("text") << false;
    QTest::newRow("blob") << true;
}

// The lists are stored as JSON. SQLite keeps text and blob values apart, so the reader has to
// accept the same bytes in either form.
void TestMessageRows::listColumnsReadTextAndBlob()
{
    QFETCH(bool, asBlob);
    StoreFixture f(QStringLiteral("lists"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailMessage m = StoreFixture::message(account, inbox.id, 1);
    f.save(m);
    const QByteArray tags = R"(["a","b"])";
    // The second contact has no name key at all; it must still decode as an entry and not be
    // dropped.
    const QByteArray to = R"([{"name":"N","email":"n@x.org"},{"email":"m@x.org"}])";
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_messages SET tags = ?, to_contacts = ? WHERE id = ?"),
                  {asBlob ? SqliteValue(tags) : SqliteValue(QString::fromUtf8(tags)),
                   asBlob ? SqliteValue(to) : SqliteValue(QString::fromUtf8(to)), uuid::toText(m.id)});
    });
    const auto back = f.load(m.id);
    QVERIFY(back);
    QCOMPARE(back->tags, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(back->to.size(), 2);
    QCOMPARE(back->to[0].name, std::optional<QString>(QStringLiteral("N")));
    QCOMPARE(back->to[1].email, QStringLiteral("m@x.org"));
}

// A message counts as a draft by its folder: either the type is drafts or the path is the local
// drafts path, even when that folder's type is custom.
void TestMessageRows::derivedValuesOnRead_data()
{
    QTest::addColumn<QString>("folderType");
    QTest::addColumn<QString>("folderPath");
    QTest::addColumn<bool>("draft");
    QTest::newRow("inbox") << "inbox" << "INBOX" << false;
    QTest::newRow("drafts type") << "drafts" << "Drafts" << true;
    QTest::newRow("local drafts path") << "custom" << "__LocalDrafts__" << true;
}

void TestMessageRows::derivedValuesOnRead()
{
    QFETCH(QString, folderType);
    QFETCH(QString, folderPath);
    QFETCH(bool, draft);
    StoreFixture f(QStringLiteral("derived"));
    const QUuid account = f.addAccount();
    // The dereference relies on the table above holding only valid raw values; an unknown word
    // would give an empty optional.
    const EmailFolder folder =
        f.addFolder(account, folderPath, *emailFolderTypeFromRawValue(folderType));
    EmailMessage m = StoreFixture::message(account, folder.id, 1);
    f.save(m);
    // Longer than the preview limit, so the cut becomes visible: 250 characters go in and 200 come
    // out.
    const QString body = QString(250, QLatin1Char('x'));
    f.db().write([&](SqliteConnection &c) {
        // Creates a row whose derived columns are missing and whose body flag contradicts the body
        // that is present.
        c.execute(QStringLiteral("UPDATE email_messages SET preview = NULL, received_date = NULL, text_body = ?, "
                                 "is_body_loaded = 0 WHERE id = ?"),
                  {body, uuid::toText(m.id)});
    });
    const auto back = f.load(m.id);
    QVERIFY(back);
    QCOMPARE(back->preview, body.left(200));
    // Without a received date the message's own date is used.
    QCOMPARE(back->receivedDate, std::optional<QDateTime>(back->date));
    // The stored flag is 0, yet the text body exists, and the presence of a body decides.
    QVERIFY(back->isBodyLoaded);
    QCOMPARE(back->isDraft, draft);
}

void TestMessageRows::readFlagNeverLowered_data()
{
    QTest::addColumn<bool>("throughUpdate");
    QTest::newRow("saveMessage") << false;
    QTest::newRow("updateMessageInDatabase") << true;
}

// The row is stored as read, then written again by a record that says unread, as a stale copy
// would. Both write paths must keep it read.
void TestMessageRows::readFlagNeverLowered()
{
    QFETCH(bool, throughUpdate);
    StoreFixture f(QStringLiteral("readguard"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    EmailMessage m = StoreFixture::message(account, inbox.id, 1);
    m.isRead = true;
    f.save(m);
    m.isRead = false;
    // Starts after the first save, so only lines from the second write are counted.
    StoreLogCapture logs;
    f.db().write([&](SqliteConnection &c) {
        if (throughUpdate)
            EmailMessageRows::updateMessage(m, m.id, c);
        else
            EmailMessageRows::saveMessage(m, false, c);
    });
    QVERIFY(f.load(m.id)->isRead);
    // Each time the guard keeps the flag it writes one line with this marker; two lines would mean
    // the check ran twice.
    QCOMPARE(logs.count(QStringLiteral("[readstate]")), 1);
    QCOMPARE(logs.count(m.subject), 0); // the subject stays out of the log
}

// Three saves hit one row: the original, the user's changed version, and an older snapshot saved
// with the preserving flag.
void TestMessageRows::preservingUserState()
{
    StoreFixture f(QStringLiteral("userstate"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
    EmailMessage m = StoreFixture::message(account, inbox.id, 1);
    f.save(m);
    EmailMessage user = m;
    user.folderId = archive.id;
    user.isStarred = true;
    user.tags = {QStringLiteral("mine")};
    user.internalNote = QStringLiteral("n");
    user.snoozedUntil = clock::fromSeconds(1'800'000'000);
    f.save(user);
    // The snapshot is copied from m, not from user, so it still names the inbox and has no star,
    // tags, note or snooze time. A plain save would undo all five.
    EmailMessage snapshot = m; // a fresh snapshot without the user's changes
    snapshot.hasAttachments = true;
    snapshot.aiSummary = QStringLiteral("new summary");
    snapshot.htmlBody = QStringLiteral("<p>b</p>");
    f.save(snapshot, true);
    const auto back = f.load(m.id);
    // The user's side wins for these five values, including the folder: the row stays in the
    // archive although the snapshot says inbox.
    QCOMPARE(back->folderId, std::optional<QUuid>(archive.id));
    QVERIFY(back->isStarred);
    QCOMPARE(back->tags, QStringList{QStringLiteral("mine")});
    QCOMPARE(back->internalNote, user.internalNote);
    QCOMPARE(back->snoozedUntil, user.snoozedUntil);
    // Content and analysis values are taken from the snapshot, so preserving does not mean the row
    // is left unchanged.
    QVERIFY(back->hasAttachments);
    QCOMPARE(back->aiSummary, snapshot.aiSummary);
    QCOMPARE(back->htmlBody, snapshot.htmlBody);
}

void TestMessageRows::resaveKeepsReferringRows()
{
    StoreFixture f(QStringLiteral("referring"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    EmailMessage m = StoreFixture::message(account, inbox.id, 1);
    EmailAttachment a1, a2;
    a1.id = uuid::create();
    a1.filename = QStringLiteral("1");
    a2.id = uuid::create();
    a2.filename = QStringLiteral("2");
    m.attachments = {a1, a2};
    f.save(m);
    const QString label = uuid::toText(uuid::create());
    // Adds a label link that refers to the message, and a rule time set outside the message
    // writer, to see what the next save does to each.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES (?, 'L', 0)"), {label});
        c.execute(QStringLiteral("INSERT INTO email_message_labels (message_id, label_id) VALUES (?, ?)"),
                  {uuid::toText(m.id), label});
        c.execute(QStringLiteral("UPDATE email_messages SET rule_applied_at = 5 WHERE id = ?"), {uuid::toText(m.id)});
    });
    m.subject = QStringLiteral("changed");
    // Drops the first attachment from the record. Saving must make the stored set equal to this
    // list, not merely add to it.
    m.attachments = {a2};
    f.save(m);
    // The link survives only if the message row is updated in place; deleting and reinserting it
    // would lose rows that refer to it.
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_message_labels WHERE message_id = ?"),
                      {uuid::toText(m.id)}),
             1);
    const auto back = f.load(m.id);
    QCOMPARE(back->subject, QStringLiteral("changed"));
    QCOMPARE(back->attachments.size(), 1);
    QCOMPARE(back->attachments[0].id, a2.id);
    // The rule time is not kept: a plain save resets it to NULL. In SQLite "x IS NULL" yields 1
    // when true, hence the 1 expected here.
    QCOMPARE(f.scalar(QStringLiteral("SELECT rule_applied_at IS NULL FROM email_messages WHERE id = ?"),
                      {uuid::toText(m.id)}),
             1);
}

// A record that already has a row is written to that row, even when another row in the target
// folder carries the same Message-ID.
void TestMessageRows::ownRowIsWrittenNotRedirected()
{
    StoreFixture f(QStringLiteral("ownrow"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
    EmailMessage x = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<same@x>"));
    EmailMessage y = x;
    y.id = uuid::create();
    y.folderId = archive.id;
    f.save(x);
    f.save(y);
    // The same Message-ID in two folders makes two rows, because matching stops at the folder.
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 2);
    // Moving x into y's folder moves x; y, the other copy there, is not overwritten.
    x.folderId = archive.id;
    x.isStarred = true;
    f.save(x);
    // After the move both rows are in the archive with equal Message-IDs. If the match by
    // Message-ID came before the match by id, the star would land on y and x would stay in the
    // inbox.
    QCOMPARE(f.load(x.id)->folderId, std::optional<QUuid>(archive.id));
    QVERIFY(f.load(x.id)->isStarred);
    QVERIFY(!f.load(y.id)->isStarred);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"),
                      {uuid::toText(inbox.id)}),
             0);
}

// Here the id is new, so the Message-ID decides. It is compared trimmed and without regard to
// case: "<Mixed@X>" and "  <MIXED@x> " both become "<mixed@x>".
void TestMessageRows::recordWithoutRowIsRedirectedInItsFolder()
{
    StoreFixture f(QStringLiteral("redirect"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
    const EmailMessage stored = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<Mixed@X>"));
    f.save(stored);
    EmailMessage again = stored;
    again.id = uuid::create();
    again.messageId = QStringLiteral("  <MIXED@x> ");
    f.save(again, true);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 1);
    // The existing row keeps its id, so the id of the incoming record cannot be used to load it
    // afterwards.
    QVERIFY(!f.load(again.id));
    // A copy in another folder is its own row.
    EmailMessage copy = stored;
    copy.id = uuid::create();
    copy.folderId = archive.id;
    f.save(copy, true);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 2);
    QCOMPARE(f.load(copy.id)->folderId, std::optional<QUuid>(archive.id));
}

// The expected folder is given as a word because folder ids are random and exist only once the
// test has created the folders.
void TestMessageRows::folderFallbackChain_data()
{
    QTest::addColumn<bool>("withInbox");
    QTest::addColumn<bool>("withOther");
    QTest::addColumn<QString>("expected");
    QTest::newRow("inbox") << true << true << "inbox";
    QTest::newRow("any folder") << false << true << "other";
    QTest::newRow("none") << false << false << "null";
}

void TestMessageRows::folderFallbackChain()
{
    QFETCH(bool, withInbox);
    QFETCH(bool, withOther);
    QFETCH(QString, expected);
    StoreFixture f(QStringLiteral("fallback"));
    const QUuid account = f.addAccount();
    // Each is filled only when its flag is set. The dereferences below are valid because the table
    // expects "inbox" or "other" only in rows that create that folder.
    std::optional<EmailFolder> other, inbox;
    // Created before the inbox on purpose: a fallback that just took the first folder would pick
    // this one, so the first data row shows that the inbox is preferred.
    if (withOther)
        other = f.addFolder(account, QStringLiteral("Other"));
    if (withInbox)
        inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailMessage m = StoreFixture::message(account, uuid::create(), 1); // folder that does not exist
    StoreLogCapture logs;
    f.save(m);
    const auto back = f.load(m.id);
    QVERIFY(back);
    if (expected == QLatin1String("inbox"))
        QCOMPARE(back->folderId, std::optional<QUuid>(inbox->id));
    else if (expected == QLatin1String("other"))
        QCOMPARE(back->folderId, std::optional<QUuid>(other->id));
    else
        QCOMPARE(back->folderId, std::nullopt);
    // Moving the message to a substitute folder is logged with its subject, once. When no folder
    // exists and the column ends up NULL, no line carries the subject.
    QCOMPARE(logs.count(m.subject), expected == QLatin1String("null") ? 0 : 1);
}

// Without the account the save returns normally and stores nothing, so a caller cannot tell from
// an exception that the message was dropped.
void TestMessageRows::missingAccountWritesNothing()
{
    StoreFixture f(QStringLiteral("noaccount"));
    const EmailMessage m = StoreFixture::message(uuid::create(), std::nullopt, 1);
    f.save(m);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 0);
}

void TestMessageRows::loadMessageBodyCompletesOnly()
{
    StoreFixture f(QStringLiteral("body"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    EmailMessage stored = StoreFixture::message(account, inbox.id, 1);
    stored.textBody = QStringLiteral("stored text");
    stored.isBodyLoaded = true;
    stored.bodyCachedAt = clock::fromSeconds(10);
    f.save(stored);
    // Two incomplete copies of the stored message: this one has only an HTML body, the one below
    // has no body at all.
    EmailMessage htmlOnly = stored;
    htmlOnly.textBody.reset();
    htmlOnly.htmlBody = QStringLiteral("<p>h</p>");
    htmlOnly.isBodyLoaded = false;
    EmailMessage bare = htmlOnly;
    bare.htmlBody.reset();
    bare.bodyCachedAt = clock::fromSeconds(20);
    // A failing check inside the lambda leaves only the lambda; the failure is still recorded, but
    // the checks after it do not run.
    f.db().read([&](SqliteConnection &c) {
        const EmailMessage a = EmailMessageRows::loadMessageBody(htmlOnly, stored.id, c);
        // A record that already has one kind of body is not topped up with the other, so stored
        // text is never mixed with newer HTML.
        QCOMPARE(a.textBody, std::nullopt);
        const EmailMessage b = EmailMessageRows::loadMessageBody(bare, stored.id, c);
        // With no body at all the stored one is filled in and the record counts as loaded. Its own
        // cache time, 20, still wins over the stored 10.
        QCOMPARE(b.textBody, stored.textBody);
        QVERIFY(b.isBodyLoaded);
        QCOMPARE(b.bodyCachedAt, bare.bodyCachedAt);
    });
}

ORVELLE_TEST(TestMessageRows)
#include "test_message_rows.moc"

void TestMessageRows::writerBindsTheBadgeKeySqliteComputes_data()
{
    QTest::addColumn<QString>("messageId"); // "-" for none
    QTest::addColumn<qint64>("uid");        // -1 for none
    QTest::addColumn<bool>("inFolder");
    QTest::newRow("upper-case Message-ID") << QStringLiteral("<AbC@Example.ORG>") << qint64(1) << true;
    // The outer spaces go, giving mid:<a@b>.
    QTest::newRow("spaces around") << QStringLiteral("   <a@b>  ") << qint64(1) << true;
    // SQLite's TRIM removes only spaces by default, so the tab and the line break remain in the
    // key. A trim that strips all white space would produce a different key.
    QTest::newRow("tab and line break stay") << QStringLiteral("\t<a@b>\r\n") << qint64(1) << true;
    // SQLite's built-in LOWER changes only ASCII letters. Lower-casing with full Unicode rules
    // would alter these three characters and no longer match.
    QTest::newRow("non-ASCII letters keep their case") << QStringLiteral("<\u00c4\u0130\u03a3@b>") << qint64(1) << true;
    // The key ends in 4294967295; passing the UID through a signed 32-bit number would print -1.
    QTest::newRow("blank falls back to the UID") << QStringLiteral("   ") << qint64(4'294'967'295u) << true;
    // UID 0 still counts as present, since the rule asks for NULL and not for zero. The key ends
    // in ":0" and does not fall through to the row form.
    QTest::newRow("empty falls back to the UID") << QString() << qint64(0) << true;
    // In SQL, joining text with NULL gives NULL. With no folder the expected key is therefore
    // NULL, not "uid:" with a gap and not the row form.
    QTest::newRow("UID without a folder") << QStringLiteral("-") << qint64(9) << false;
    QTest::newRow("neither: the row") << QStringLiteral("-") << qint64(-1) << true;
}

// The writer binds the key the schema's expression gives, so the triggers never write a row twice.
void TestMessageRows::writerBindsTheBadgeKeySqliteComputes()
{
    QFETCH(QString, messageId);
    QFETCH(qint64, uid);
    QFETCH(bool, inFolder);
    StoreFixture f(QStringLiteral("badgekey"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    EmailMessage m =
        StoreFixture::message(account, inFolder ? std::optional<QUuid>(inbox.id) : std::nullopt, 1,
                              messageId == QLatin1String("-") ? std::nullopt : std::optional<QString>(messageId));
    // The column is signed 64-bit so that -1 can mean none while the largest UID still fits.
    m.uid = uid < 0 ? std::nullopt : std::optional<quint32>(quint32(uid));
    // Counts rows whose stored key differs from the expression. IS NOT treats two NULLs as equal
    // and NULL against text as different; with != such a row would never be counted.
    const auto mismatches = [&f] {
        return f.scalar(QStringLiteral(
            "SELECT COUNT(*) FROM email_messages WHERE badge_key IS NOT (CASE WHEN message_id IS NOT NULL AND "
            "TRIM(message_id) != '' THEN 'mid:' || LOWER(TRIM(message_id)) WHEN uid IS NOT NULL THEN 'uid:' || "
            "folder_id || ':' || CAST(uid AS TEXT) ELSE 'row:' || id END)"));
    };
    f.db().write([&m](SqliteConnection &c) {
        // With the triggers in place a wrong key would be corrected right after the write and the
        // test could not see it. Dropping them affects only this fixture's database.
        c.execute(QStringLiteral("DROP TRIGGER email_messages_badge_key_insert"));
        c.execute(QStringLiteral("DROP TRIGGER email_messages_badge_key_update"));
        // Calls the row writer directly, so the folder fallback and the Message-ID matching of
        // saveMessage() play no part.
        EmailMessageRow::upsert(c, m);
    });
    QCOMPARE(mismatches(), qint64(0));
    // Guards the check above, which would also report 0 if no row had been written.
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), qint64(1));
    // The same row written again (the upsert's update) keeps it.
    m.isRead = true;
    // Uses the list form of the upsert, with the same id four times in one call, so the path for
    // several records and the update of an existing row are both covered.
    f.db().write([&m](SqliteConnection &c) { EmailMessageRow::upsert(c, QList<EmailMessage>{m, m, m, m}); });
    QCOMPARE(mismatches(), qint64(0));
}
