// The store behind the mail service against the loopback Dovecot: read state, copies in two
// folders and junk, end to end.
#include "../transport/rig_user.h"
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "store/email_receive_pipeline.h"
#include "transport/email_service.h"
#include "transport/email_store_access.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Junk verdict of the test: a subject that starts with "SPAM" (the real filter is a higher layer).
class SubjectJunkFilter : public EmailReceivePipeline
{
public:
    EmailMessage junkVerdict(EmailMessage m, const QList<EmailFolder> &) override
    {
        if (m.subject.startsWith(QLatin1String("SPAM")))
            m.isSpam = true;
        return m;
    }
};

QByteArray mail(const QString &subject, const QString &messageId)
{
    return "From: sender@example.org\r\nTo: me@example.org\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: " + messageId.toUtf8()
        + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nBody\r\n";
}

// Every column of the folder's rows but those a save stamps (the row's id, synced_at, updated_at),
// in the order saved, each with its search document once the index has caught up.
QStringList savedRows(EmailDatabase &db, const QUuid &folderId)
{
    db.catchUpSearchIndex();
    return db.read([&](SqliteConnection &c) {
        QStringList out;
        const auto rows =
            c.query(QStringLiteral(
                        "SELECT m.*, f.subject AS fts_subject, f.from_email AS fts_from, f.preview AS fts_preview, "
                        "f.text_body AS fts_text FROM email_messages m "
                        "LEFT JOIN email_messages_fts f ON f.rowid = m.rowid WHERE m.folder_id = ? ORDER BY m.rowid"),
                    {uuid::toText(folderId)});
        for (const SqliteRow &row : rows) {
            QStringList cells;
            for (int i = 0; i < row.columnCount(); ++i) {
                const QString name = row.columnName(i);
                if (name == QLatin1String("id") || name == QLatin1String("synced_at") ||
                    name == QLatin1String("updated_at"))
                    continue;
                cells << name + QLatin1Char('=') +
                        (row.value(i).isNull() ? QStringLiteral("NULL") : row.value(i).toText());
            }
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    });
}

std::optional<EmailMessage> withMessageId(const QList<EmailMessage> &list, const QString &messageId)
{
    for (const EmailMessage &m : list)
        if (m.messageId == messageId)
            return m;
    return std::nullopt;
}

} // namespace

class TestStoreRig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Skipped here, not in initTestCase: a skip there makes Qt skip every later class of the run too.
    void init()
    {
        if (m_rigMissing)
            QSKIP("the mail rig is not running (scripts/test-env)");
    }
    void initTestCase();
    void cleanupTestCase();
    void readOnTheServerReachesTheStore();
    void copyInSecondFolderKeepsItsUid();
    void junkIsListedInSpam();
    void syncFolderSavesAndNamesTheFolder();
    void syncFolderOfMissingMailboxFails();
    void syncFolderInPartsSavesWhatOneSaveDoes();
    void syncFolderStopsAtAFailedPart_data();
    void syncFolderStopsAtAFailedPart();
    void remainderSavesWhatOneBatchAtATimeDoes_data();
    void remainderSavesWhatOneBatchAtATimeDoes();

private:
    // A mailbox of the rig user with `count` generated messages, dated where the clock keeps them.
    EmailFolder bigFolder(const QString &name, int count);
    // Syncs the folder through the service and saves what it fetched through the store.
    QList<EmailMessage> sync(const EmailFolder &folder);

    std::unique_ptr<StoreFixture> m_fixture;
    std::unique_ptr<EmailService> m_service;
    RigUser m_user;
    EmailAccount m_account;
    EmailFolder m_inbox, m_archive, m_spam;
    bool m_rigMissing = false;
};

void TestStoreRig::initTestCase()
{
    if (qEnvironmentVariable("ORVELLE_RIG_FIXTURE").isEmpty()) {
        m_rigMissing = true;
        return;
    }
    m_user = newRigUser(QStringLiteral("store"));
    QVERIFY(!m_user.address.isEmpty());
    QVERIFY(createMailbox(m_user, QStringLiteral("Archive")));
    m_fixture = std::make_unique<StoreFixture>(QStringLiteral("rig"));
    m_account = rigAccount(m_user);
    m_inbox = serverFolder(m_account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    m_archive = serverFolder(m_account.id, QStringLiteral("Archive"), EmailFolderType::archive);
    m_spam = serverFolder(m_account.id, QStringLiteral("Junk"), EmailFolderType::spam);
    m_fixture->db().write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, m_account);
        for (const EmailFolder &f : {m_inbox, m_archive, m_spam})
            EmailFolderRow::upsert(c, f);
    });
    EmailStore &store = m_fixture->store();
    store.installAsShared();
    store.setReceivePipeline(std::make_shared<SubjectJunkFilter>());
    await(store.loadAccounts());
    await(store.loadFolders());
    m_service = std::make_unique<EmailService>(rigOptions(m_user));
}

void TestStoreRig::cleanupTestCase()
{
    EmailStoreAccess::install(nullptr);
    m_service.reset();
    m_fixture.reset();
}

QList<EmailMessage> TestStoreRig::sync(const EmailFolder &folder)
{
    const auto fetched = await(m_service->syncMessages(m_account, folder));
    if (!fetched) {
        qWarning("sync failed: %s", qPrintable(fetched.error().localizedDescription()));
        return {};
    }
    const auto saved = await(m_fixture->store().saveFetchedMessages(fetched.value(), folder));
    if (!saved)
        qWarning("save failed: %s", qPrintable(saved.error().localizedDescription()));
    return fetched.value();
}

void TestStoreRig::readOnTheServerReachesTheStore()
{
    const QString id = QStringLiteral("<read-elsewhere@rig>");
    QVERIFY(appendMessage(m_user, QStringLiteral("INBOX"), mail(QStringLiteral("Read elsewhere"), id)) > 0);
    await(m_fixture->store().loadMessages(m_inbox.id));
    const auto first = withMessageId(sync(m_inbox), id);
    QVERIFY(first);
    QVERIFY(!first->isRead);
    const auto stored = withMessageId(m_fixture->store().messages().value(m_inbox.id), id);
    QVERIFY(stored && !stored->isRead);

    // A second client (another program, so not through this store) marks it read on the server.
    LibEtPanIMAPSession other(rigSessionConfig(m_user));
    QVERIFY(other.connect() && other.login() && other.selectFolder(QStringLiteral("INBOX")));
    QVERIFY(other.markAsReadWithUID(*first->uid));

    sync(m_inbox);
    QVERIFY(withMessageId(m_fixture->store().messages().value(m_inbox.id), id)->isRead);
    QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT is_read FROM email_messages WHERE message_id = ? AND folder_id = ?"),
                               {id, uuid::toText(m_inbox.id)}),
             1);
    QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE message_id = ?"), {id}), 1);
}

void TestStoreRig::copyInSecondFolderKeepsItsUid()
{
    const QString id = QStringLiteral("<two-folders@rig>");
    const quint32 inboxUid = appendMessage(m_user, QStringLiteral("INBOX"), mail(QStringLiteral("Two folders"), id));
    const quint32 archiveUid = appendMessage(m_user, QStringLiteral("Archive"), mail(QStringLiteral("Two folders"), id));
    QVERIFY(inboxUid > 0 && archiveUid > 0);
    sync(m_inbox);
    sync(m_archive);
    sync(m_inbox); // a later inbox sync neither hides nor merges the inbox copy
    EmailStore fresh(m_fixture->db(), m_fixture->cache());
    await(fresh.loadFolders());
    await(fresh.loadMessages(m_inbox.id));
    await(fresh.loadMessages(m_archive.id));
    const auto inInbox = withMessageId(fresh.messages().value(m_inbox.id), id);
    const auto inArchive = withMessageId(fresh.messages().value(m_archive.id), id);
    QVERIFY(inInbox && inArchive);
    QVERIFY(inInbox->id != inArchive->id);
    QCOMPARE(inInbox->uid, std::optional<quint32>(inboxUid));
    QCOMPARE(inArchive->uid, std::optional<quint32>(archiveUid));
    QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE message_id = ?"), {id}), 2);
}

void TestStoreRig::junkIsListedInSpam()
{
    const QString id = QStringLiteral("<junk@rig>");
    QVERIFY(appendMessage(m_user, QStringLiteral("INBOX"), mail(QStringLiteral("SPAM cheap offer"), id)) > 0);
    sync(m_inbox);
    QVERIFY(!withMessageId(m_fixture->store().messages().value(m_inbox.id), id));
    EmailStore fresh(m_fixture->db(), m_fixture->cache());
    await(fresh.loadFolders());
    await(fresh.loadMessages(m_spam.id));
    await(fresh.loadMessages(m_inbox.id));
    const auto listed = withMessageId(fresh.messages().value(m_spam.id), id);
    QVERIFY(listed);
    QVERIFY(listed->isSpam);
    QVERIFY(!withMessageId(fresh.messages().value(m_inbox.id), id));
}

void TestStoreRig::syncFolderSavesAndNamesTheFolder()
{
    QVERIFY(appendMessage(m_user, QStringLiteral("Archive"), mail(QStringLiteral("First"), "<sync-1@rig>")) > 0);
    QVERIFY(appendMessage(m_user, QStringLiteral("Archive"), mail(QStringLiteral("Second"), "<sync-2@rig>")) > 0);
    EmailStore &store = m_fixture->store();
    await(store.loadMessages(m_archive.id));
    QSignalSpy folderChanges(&store, &EmailStore::folderMessagesChanged);

    const auto first = await(store.syncFolder(m_account, m_archive, std::nullopt, m_service.get()));
    QVERIFY2(first, first ? "" : qPrintable(first.error().localizedDescription()));
    QVERIFY(withMessageId(first->fetched, "<sync-1@rig>") && withMessageId(first->fetched, "<sync-2@rig>"));
    QVERIFY(withMessageId(first->saved, "<sync-1@rig>") && withMessageId(first->saved, "<sync-2@rig>"));
    for (const EmailMessage &m : first->saved)
        QCOMPARE(
            m_fixture->scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE id = ?"), {uuid::toText(m.id)}),
            1);
    QVERIFY(withMessageId(store.messages().value(m_archive.id), "<sync-2@rig>"));
    QVERIFY(!folderChanges.isEmpty());
    QCOMPARE(folderChanges.last().at(0).value<QUuid>(), m_account.id);
    QCOMPARE(folderChanges.last().at(1).value<QUuid>(), m_archive.id);

    // Nothing new the second time: the same path answers what it listed, and saves none again.
    const auto again = await(store.syncFolder(m_account, m_archive, std::nullopt, m_service.get()));
    QVERIFY(again);
    QCOMPARE(again->fetched.size(), first->fetched.size());
    QVERIFY(!withMessageId(again->saved, "<sync-1@rig>") && !withMessageId(again->saved, "<sync-2@rig>"));
    QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE message_id = ?"),
                               {QStringLiteral("<sync-1@rig>")}),
             1);
}

void TestStoreRig::syncFolderOfMissingMailboxFails()
{
    const EmailFolder missing = serverFolder(m_account.id, QStringLiteral("Nowhere"));
    const auto synced = await(m_fixture->store().syncFolder(m_account, missing, std::nullopt, m_service.get()));
    QVERIFY(!synced);
    QCOMPARE(synced.error().domain, EmailStoreError::serviceDomain);
    QVERIFY(!synced.error().localizedDescription().isEmpty());
}

EmailFolder TestStoreRig::bigFolder(const QString &name, int count)
{
    if (!generateMessages(m_user, name, count))
        return EmailFolder();
    const EmailFolder folder = serverFolder(m_account.id, name);
    m_fixture->db().write([&](SqliteConnection &c) { EmailFolderRow::upsert(c, folder); });
    await(m_fixture->store().loadFolders());
    return folder;
}

// More than one part (and a last part that is not full): the rows, their order and their search
// notes are those of the whole slice fetched first and saved at once.
void TestStoreRig::syncFolderInPartsSavesWhatOneSaveDoes()
{
    // The generated mail spans two years; a sync without a date keeps its last 30 days.
    clock::setFixed(QDateTime::currentDateTimeUtc().addDays(-2 * 365 - 2));
    const int count = EmailService::savedSlicePart * 2 + 137;
    const EmailFolder folder = bigFolder(QStringLiteral("Parts"), count);
    QVERIFY(!folder.id.isNull());
    EmailService::Options options = rigOptions(m_user);
    options.initialLoadLimit = count;
    EmailService service(options);
    await(m_fixture->store().loadMessages(folder.id)); // the folder is open (empty so far)

    QSignalSpy folderChanges(&m_fixture->store(), &EmailStore::folderMessagesChanged);
    const auto synced = await(m_fixture->store().syncFolder(m_account, folder, count, &service));
    QVERIFY2(synced, synced ? "" : qPrintable(synced.error().localizedDescription()));
    QCOMPARE(synced->fetched.size(), count);
    QCOMPARE(synced->saved.size(), count);
    QVERIFY(!folderChanges.isEmpty());

    // The same slice through the one-save path, into a database of its own.
    StoreFixture serial(QStringLiteral("serial"));
    serial.db().write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, m_account);
        EmailFolderRow::upsert(c, folder);
    });
    await(serial.store().loadAccounts());
    await(serial.store().loadFolders());
    await(serial.store().loadMessages(folder.id));
    const auto listed = await(service.syncMessages(m_account, folder, std::nullopt, count));
    QVERIFY(listed);
    QCOMPARE(listed->size(), count);
    const auto saved = await(serial.store().saveFetchedMessages(listed.value(), folder));
    QVERIFY(saved);
    clock::reset();

    QCOMPARE(synced->fetched.size(), listed->size());
    for (qsizetype i = 0; i < listed->size(); ++i)
        QCOMPARE(synced->fetched[i].uid, listed->at(i).uid);
    const QStringList inParts = savedRows(m_fixture->db(), folder.id);
    const QStringList atOnce = savedRows(serial.db(), folder.id);
    QCOMPARE(inParts.size(), count);
    QCOMPARE(inParts, atOnce);
    QVERIFY(!inParts.first().contains(QLatin1String("fts_subject=NULL")));
    // The open folder lists the same mail in the same order.
    const QList<EmailMessage> shown = m_fixture->store().messages().value(folder.id);
    const QList<EmailMessage> shownAtOnce = serial.store().messages().value(folder.id);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.size(), shownAtOnce.size());
    for (qsizetype i = 0; i < shown.size(); ++i)
        QCOMPARE(shown[i].uid, shownAtOnce[i].uid);
}

// A part whose save fails stops the sync with the store's error: the parts before stay saved
// whole, the failing part leaves no row, a later part that would save leaves none either (its
// write was queued before the failure was known), and the next sync brings the rest once.
void TestStoreRig::syncFolderStopsAtAFailedPart_data()
{
    const int part = EmailService::savedSlicePart;
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("every part from the second")
        << part * 2 + 10
        << QStringLiteral("(SELECT COUNT(*) FROM email_messages WHERE folder_id = NEW.folder_id) >= %1").arg(part);
    // The sync's UIDs are 1..count, newest or oldest first: the middle part either way.
    QTest::newRow("the second of three") << part * 3
                                         << QStringLiteral("NEW.uid BETWEEN %1 AND %2").arg(part + 1).arg(2 * part);
}

void TestStoreRig::syncFolderStopsAtAFailedPart()
{
    QFETCH(int, count);
    QFETCH(QString, refusal);
    clock::setFixed(QDateTime::currentDateTimeUtc().addDays(-2 * 365 - 2));
    const EmailFolder folder = bigFolder(QStringLiteral("Failing%1").arg(count), count);
    QVERIFY(!folder.id.isNull());
    EmailService::Options options = rigOptions(m_user);
    options.initialLoadLimit = count;
    EmailService service(options);
    const QString scope = uuid::toText(folder.id);
    const int part = EmailService::savedSlicePart;
    m_fixture->db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("CREATE TEMP TRIGGER refuse_second_part BEFORE INSERT ON email_messages "
                                 "WHEN NEW.folder_id = '%1' AND %2 BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                      .arg(scope, refusal));
    });
    const auto failed = await(m_fixture->store().syncFolder(m_account, folder, count, &service));
    QVERIFY(!failed);
    QCOMPARE(failed.error().domain, EmailStoreError::databaseDomain);
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?");
    QCOMPARE(m_fixture->scalar(rows, {scope}), qint64(part));

    m_fixture->db().write(
        [](SqliteConnection &c) { c.execute(QStringLiteral("DROP TRIGGER temp.refuse_second_part")); });
    const auto again = await(m_fixture->store().syncFolder(m_account, folder, count, &service));
    clock::reset();
    QVERIFY2(again, again ? "" : qPrintable(again.error().localizedDescription()));
    QCOMPARE(m_fixture->scalar(rows, {scope}), qint64(count));
    QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT COUNT(DISTINCT uid) FROM email_messages WHERE folder_id = ?"),
                               {scope}),
             qint64(count));
}

// The store to the mail service, saving each background batch whole before the next one starts
// (the access's default for saves in turn).
class OneBatchAtATime : public EmailStoreAccess
{
public:
    explicit OneBatchAtATime(EmailStore &store) : m_store(store) {}
    QList<EmailFolder> folders(const QUuid &accountId) override { return m_store.folders(accountId); }
    QCoro::Task<Status<QString>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder) override
    {
        auto saving = m_store.saveFetchedMessages(std::move(messages), std::move(folder));
        const auto saved = co_await std::move(saving);
        if (!saved)
            co_return Status<QString>(saved.error().localizedDescription());
        co_return success<QString>();
    }

private:
    EmailStore &m_store;
};

// A first sync whose remainder is saved batch after batch in the background, each batch's steps
// starting while the one before is written, stores the rows (in their order) that saving each
// batch whole before the next stores, lists the same mail and counts the folder the same.
void TestStoreRig::remainderSavesWhatOneBatchAtATimeDoes_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("folder not open") << false;
    // The open list fills up to its room; the batches after it only count what they leave out.
    QTest::newRow("folder open") << true;
}

void TestStoreRig::remainderSavesWhatOneBatchAtATimeDoes()
{
    QFETCH(bool, open);
    clock::setFixed(QDateTime::currentDateTimeUtc().addDays(-2 * 365 - 2));
    const int room = EmailStore::firstPageSize + EmailStore::backgroundRestSize;
    const int count = room + 3 * 97 + 41;
    const EmailFolder folder = bigFolder(QStringLiteral("Remainder%1").arg(open ? "Open" : "Closed"), count);
    QVERIFY(!folder.id.isNull());
    EmailService::Options options = rigOptions(m_user);
    options.initialLoadLimit = 60;
    options.remainderBatchSize = 97;
    options.remainderPause = std::chrono::milliseconds(0);
    // Each into a database of its own that holds only the account and the folder.
    auto syncInto = [&](StoreFixture &fixture, EmailService &service) {
        fixture.db().write([&](SqliteConnection &c) {
            EmailAccountRow::upsert(c, m_account);
            EmailFolderRow::upsert(c, folder);
        });
        await(fixture.store().loadAccounts());
        await(fixture.store().loadFolders());
        if (open)
            await(fixture.store().loadMessages(folder.id));
        QSignalSpy finished(&service, &EmailService::backgroundSyncFinished);
        const auto synced = await(fixture.store().syncFolder(m_account, folder, count, &service));
        QVERIFY2(synced, synced ? "" : qPrintable(synced.error().localizedDescription()));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().at(2).toInt(), count - options.initialLoadLimit);
        QVERIFY(finished.first().at(3).value<QList<quint32>>().isEmpty());
    };
    StoreFixture pipelined(QStringLiteral("remainder-in-turn"));
    pipelined.store().setReceivePipeline(std::make_shared<SubjectJunkFilter>());
    pipelined.store().installAsShared(); // the service saves its remainder through the shared store
    EmailService inTurn(options);
    syncInto(pipelined, inTurn);
    m_fixture->store().installAsShared();

    StoreFixture serial(QStringLiteral("remainder-one-at-a-time"));
    serial.store().setReceivePipeline(std::make_shared<SubjectJunkFilter>());
    auto access = std::make_shared<OneBatchAtATime>(serial.store());
    options.store = [access] { return access; };
    EmailService oneAtATime(options);
    syncInto(serial, oneAtATime);
    clock::reset();

    const QStringList rows = savedRows(pipelined.db(), folder.id);
    QCOMPARE(rows.size(), count);
    QCOMPARE(rows, savedRows(serial.db(), folder.id));
    const QList<EmailMessage> shown = pipelined.store().messages().value(folder.id);
    const QList<EmailMessage> shownSerial = serial.store().messages().value(folder.id);
    QCOMPARE(shown.size(), shownSerial.size());
    for (qsizetype i = 0; i < shown.size(); ++i)
        QCOMPARE(shown[i].uid, shownSerial[i].uid);
    QCOMPARE(pipelined.cache().count(folder.id), serial.cache().count(folder.id));
    if (open) {
        QCOMPARE(shown.size(), room);
        QCOMPARE(pipelined.cache().count(folder.id), std::optional<qint64>(count));
    }
}

ORVELLE_TEST(TestStoreRig)
#include "test_store_rig.moc"
