/*
 * Checks how account and folder rows are decoded and what a second save does to rows that depend
 * on them. The port and flag readers run on hand-made one-column rows without a database. The
 * tolerant account test damages a stored row with raw SQL and decodes it, while the folder test
 * decodes a hand-made row. The common rule is that odd values fall back to a default, whereas an
 * unreadable account id is an error.
 */
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/uuid.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// Lets SqliteValue travel through Qt Test's data tables, which addColumn and QFETCH need. The
// macro must stand outside any namespace.
Q_DECLARE_METATYPE(orvelle::SqliteValue)

namespace {
// The column name is a parameter so that a test can also ask for a column the row does not have.
SqliteRow oneColumnRow(const QString &name, const SqliteValue &value)
{
    return SqliteRow(QSharedPointer<const QStringList>::create(QStringList{name}), {value});
}
} // namespace

class TestAccountFolderRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void portReader_data();
    void portReader();
    void flagReader_data();
    void flagReader();
    void tolerantAccountRow();
    void resaveKeepsFoldersAndMessages();
    void folderTypeComparedExactly();
};

// The fallback used by the test is 1, so an expected 1 means the value was refused.
void TestAccountFolderRows::portReader_data()
{
    QTest::addColumn<SqliteValue>("value");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("integer") << SqliteValue(qint64(993)) << qint64(993);
    // A stored integer is returned as it is, even above 65535. The range is applied only to text,
    // which is why "99999" further down falls back.
    QTest::newRow("large integer kept") << SqliteValue(qint64(70000)) << qint64(70000);
    QTest::newRow("text with blanks") << SqliteValue(QStringLiteral(" 993 \n")) << qint64(993);
    // Text is read as a number with an optional plus sign, and blanks or a line break around it
    // are ignored.
    QTest::newRow("text plus") << SqliteValue(QStringLiteral("+465")) << qint64(465);
    QTest::newRow("text out of range") << SqliteValue(QStringLiteral("99999")) << qint64(1);
    QTest::newRow("text zero") << SqliteValue(QStringLiteral("0")) << qint64(1);
    QTest::newRow("text garbage") << SqliteValue(QStringLiteral("abc")) << qint64(1);
    QTest::newRow("null") << SqliteValue() << qint64(1);
}

void TestAccountFolderRows::portReader()
{
    QFETCH(SqliteValue, value);
    QFETCH(qint64, expected);
    QCOMPARE(EmailAccountRow::portColumn(oneColumnRow(QStringLiteral("p"), value), QStringLiteral("p"), 1), expected);
    // A column absent from the row gives the fallback too. Using 7 here, not 1, shows that the
    // caller's value is returned and not a constant.
    QCOMPARE(EmailAccountRow::portColumn(oneColumnRow(QStringLiteral("p"), value), QStringLiteral("missing"), 7), 7);
}

// Where the value is recognised, the default is the opposite of the expected result, so a reader
// that ignored the value would not pass. The two "maybe" rows show that unknown text returns
// whichever default was given.
void TestAccountFolderRows::flagReader_data()
{
    QTest::addColumn<SqliteValue>("value");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");
    QTest::newRow("null default true") << SqliteValue() << true << true;
    QTest::newRow("YES") << SqliteValue(QStringLiteral(" YES ")) << false << true;
    QTest::newRow("n") << SqliteValue(QStringLiteral("n")) << true << false;
    QTest::newRow("maybe default true") << SqliteValue(QStringLiteral("maybe")) << true << true;
    QTest::newRow("maybe default false") << SqliteValue(QStringLiteral("maybe")) << false << false;
    // Any non-zero integer should read as true, not just 1.
    QTest::newRow("integer 2") << SqliteValue(qint64(2)) << false << true;
    QTest::newRow("real 0") << SqliteValue(0.0) << true << false;
}

void TestAccountFolderRows::flagReader()
{
    QFETCH(SqliteValue, value);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    QCOMPARE(EmailAccountRow::flagColumn(oneColumnRow(QStringLiteral("f"), value), QStringLiteral("f"), defaultValue),
             expected);
}

void TestAccountFolderRows::tolerantAccountRow()
{
    StoreFixture f(QStringLiteral("accountrow"));
    const QUuid id = f.addAccount();
    // Puts hand-edited text into the row, including words in number and flag columns, which the
    // typed upsert would not produce.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_accounts SET service_type = 'Gmail', imap_host = 'edited.example', "
                                 "display_name = '', imap_port = ' 993 ', smtp_port = 'abc', is_enabled = 'maybe', "
                                 "imap_encryption = 'TLS', smtp_encryption = 'tls', connection_status = 'weird' "
                                 "WHERE id = ?"),
                  {uuid::toText(id)});
    });
    const EmailAccount a = f.db().read([&](SqliteConnection &c) {
        return EmailAccountRow::decode(
            *c.queryOne(QStringLiteral("SELECT * FROM email_accounts WHERE id = ?"), {uuid::toText(id)}));
    });
    // The service type matches despite the capital letter, and recognising it does not overwrite
    // the edited host with a preset one.
    QCOMPARE(a.serviceType, EmailServiceType::gmail);
    QCOMPARE(a.imapHost, QStringLiteral("edited.example"));
    // An empty display name is replaced by the address on reading.
    QCOMPARE(a.displayName, a.emailAddress);
    QCOMPARE(a.imapPort, 993);
    // The text "abc" is no number, so the port falls back to 587, while ' 993 ' above is trimmed
    // and accepted.
    QCOMPARE(a.smtpPort, 587);
    QVERIFY(a.isEnabled);
    // The same word ends differently in the two columns: 'TLS' for IMAP reads as ssl, 'tls' for
    // SMTP as startTLS. Keep both checks when changing how encryption is read.
    QCOMPARE(a.imapEncryption, EmailEncryption::ssl);
    QCOMPARE(a.smtpEncryption, EmailEncryption::startTLS);
    QCOMPARE(a.connectionStatus, ConnectionStatus::disconnected);

    // Only two columns are present; the missing ones must not stop the decoding.
    const SqliteRow custom = SqliteRow(QSharedPointer<const QStringList>::create(
                                           QStringList{QStringLiteral("id"), QStringLiteral("service_type")}),
                                       {uuid::toText(id), QStringLiteral("custom")});
    QCOMPARE(EmailAccountRow::decode(custom).serviceType, EmailServiceType::custom);
    // The id has no usable default, so text that is not a UUID throws instead of falling back.
    QVERIFY_THROWS_EXCEPTION(EmailDatabaseError,
                             EmailAccountRow::decode(oneColumnRow(QStringLiteral("id"), QStringLiteral("nope"))));
}

void TestAccountFolderRows::resaveKeepsFoldersAndMessages()
{
    StoreFixture f(QStringLiteral("resave"));
    const QUuid id = f.addAccount();
    EmailFolder inbox = f.addFolder(id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.save(StoreFixture::message(id, inbox.id, 1));
    // The account is read back so that the second save carries the same id and updates the
    // existing row.
    EmailAccount a = f.db().read([&](SqliteConnection &c) {
        return EmailAccountRow::decode(
            *c.queryOne(QStringLiteral("SELECT * FROM email_accounts WHERE id = ?"), {uuid::toText(id)}));
    });
    a.displayName = QStringLiteral("New name");
    inbox.unreadCount = 4;
    inbox.totalCount = 9;
    // An upsert that deleted and reinserted the rows would trigger the delete rules of the tables
    // that refer to them. The message must still be in its folder afterwards, with the new name
    // and counts stored.
    f.db().write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, a);
        EmailFolderRow::upsert(c, inbox);
    });
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"), {uuid::toText(inbox.id)}), 1);
    QCOMPARE(f.scalar(QStringLiteral("SELECT total_count FROM email_folders WHERE id = ?"), {uuid::toText(inbox.id)}), 9);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_accounts WHERE display_name = 'New name'")), 1);
}

// "Inbox" with a capital is not the raw value "inbox", so the folder becomes custom, unlike the
// lenient service type of accounts. The id is still read from lower-case text, and a NULL count
// becomes 0.
void TestAccountFolderRows::folderTypeComparedExactly()
{
    const QUuid id = uuid::create(), account = uuid::create();
    const SqliteRow row(QSharedPointer<const QStringList>::create(QStringList{
                            QStringLiteral("id"), QStringLiteral("account_id"), QStringLiteral("type"),
                            QStringLiteral("unread_count")}),
                        {uuid::toText(id).toLower(), uuid::toText(account), QStringLiteral("Inbox"), SqliteValue()});
    const EmailFolder folder = EmailFolderRow::decode(row);
    QCOMPARE(folder.id, id);
    QCOMPARE(folder.type, EmailFolderType::custom);
    QCOMPARE(folder.unreadCount, 0);
}

ORVELLE_TEST(TestAccountFolderRows)
#include "test_account_folder_rows.moc"
