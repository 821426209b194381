#include "store_fixture.h"
#include "test_registry.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "store/email_receive_pipeline.h"

#include <QTest>
#include <atomic>
#include <cstring>
#include <sqlite3.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Files "to-archive" mail into the archive and records the server moves.
class FilingPipeline : public EmailReceivePipeline
{
public:
    std::optional<QUuid> archive;
    QList<QUuid> moved;
    Result<EmailMessage, QString> matchRules(EmailMessage m) override
    {
        if (archive && m.subject.contains(QLatin1String("to-archive")))
            m.folderId = archive;
        return m;
    }
    void moveOnServer(QUuid, QUuid, QList<EmailMessage> messages, QUuid) override
    {
        for (const EmailMessage &m : messages)
            moved.append(m.id);
    }
};

struct Setup {
    QUuid account;
    EmailFolder inbox, archive;
    std::shared_ptr<FilingPipeline> pipeline = std::make_shared<FilingPipeline>();
};

Setup setUp(StoreFixture &f)
{
    Setup s;
    s.account = f.addAccount();
    s.inbox = f.addFolder(s.account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    s.archive = f.addFolder(s.account, QStringLiteral("Archive"), EmailFolderType::archive);
    s.pipeline->archive = s.archive.id;
    f.store().setReceivePipeline(s.pipeline);
    QCoro::waitFor(f.store().loadAccounts());
    QCoro::waitFor(f.store().loadFolders());
    return s;
}

// The same ids in every fixture, so that two stores can be compared row by row.
QUuid fixedId(int n)
{
    return QUuid::createUuidV5(QUuid(QStringLiteral("{6a1c3f52-93c4-4f0e-8d0a-1b2c3d4e5f60}")), QString::number(n));
}

EmailMessage fetched(const Setup &s, int n, quint32 uid, std::optional<QString> messageId, const QString &subject)
{
    EmailMessage m = StoreFixture::message(s.account, s.inbox.id, n, messageId);
    m.id = fixedId(n);
    m.uid = uid;
    m.subject = subject;
    return m;
}

QList<EmailMessage> newMail(const Setup &s, int first, int count)
{
    QList<EmailMessage> out;
    for (int i = first; i < first + count; ++i)
        out.append(fetched(s, i, quint32(i), QStringLiteral("<new.%1@x>").arg(i), QStringLiteral("new %1").arg(i)));
    return out;
}

// Statements the database runs, without the idle search indexing and without trigger bodies.
std::atomic<int> statements{0};
int countStatement(unsigned, void *, void *, void *sql)
{
    const char *text = static_cast<const char *>(sql);
    if (std::strncmp(text, "--", 2) != 0 && !std::strstr(text, "fts") && !std::strstr(text, "search_slice"))
        ++statements;
    return 0;
}

// Virtual-machine steps the database runs (in units of kStepUnit), the idle search indexing included.
constexpr int kStepUnit = 64;
std::atomic<qint64> steps{0};
int stepTick(void *)
{
    ++steps;
    return 0;
}

void countSteps(StoreFixture &f, bool on)
{
    f.db().write([on](SqliteConnection &c) {
        sqlite3_progress_handler(c.handle(), on ? kStepUnit : 0, on ? stepTick : nullptr, nullptr);
    });
}

void traceStatements(StoreFixture &f, bool on)
{
    f.db().write([on](SqliteConnection &c) {
        sqlite3_trace_v2(c.handle(), on ? SQLITE_TRACE_STMT : 0, on ? countStatement : nullptr, nullptr);
    });
}

// The stored state the save decides: per row its folder, UID, Message-ID, flags, tags and thread
// (a conversation by its root message, since thread ids differ between accounts).
QStringList storedState(StoreFixture &f)
{
    return f.db().read([](SqliteConnection &c) {
        QStringList out;
        for (const SqliteRow &r : c.query(QStringLiteral(
                 "SELECT m.id, f.path, m.uid, m.message_id, m.subject, m.is_read, m.is_starred, m.tags, "
                 "COALESCE((SELECT 'root ' || LOWER(TRIM(t.root_message_id)) FROM email_threads t WHERE t.id = "
                 "m.thread_id), "
                 "m.thread_id) FROM email_messages m JOIN email_folders f ON f.id = m.folder_id ORDER BY m.id"))) {
            QStringList fields;
            for (const SqliteValue &v : r.values())
                fields << (v.isNull() ? QStringLiteral("NULL") : v.toText());
            out << fields.join(QLatin1Char('|'));
        }
        return out;
    });
}

} // namespace

class TestStoreBatchSave : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newMailCostsStatementsPerBatch_data();
    void newMailCostsStatementsPerBatch();
    void batchEqualsOneByOne();
    void batchWorkDoesNotGrowWithTheFolder();
    void openLargeFolderKeepsItsWindow();
    void laterBatchMeetsTheListedCopies_data();
    void laterBatchMeetsTheListedCopies();
    void repliesJoinTheirConversation_data();
    void repliesJoinTheirConversation();
};

void TestStoreBatchSave::newMailCostsStatementsPerBatch_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("50") << 50;
    QTest::newRow("200") << 200;
    QTest::newRow("1000") << 1000;
}

void TestStoreBatchSave::newMailCostsStatementsPerBatch()
{
    QFETCH(int, count);
    StoreFixture f(QStringLiteral("batchcost"));
    Setup s = setUp(f);
    // A batch already stored, so that the lookups meet stored rows.
    const auto first = QCoro::waitFor(f.store().saveFetchedMessages(newMail(s, 1, 20), s.inbox));
    QVERIFY(first);
    QCOMPARE(first.value().size(), 20);

    statements = 0;
    traceStatements(f, true);
    const auto saved = QCoro::waitFor(f.store().saveFetchedMessages(newMail(s, 100, count), s.inbox));
    traceStatements(f, false);
    QVERIFY(saved);
    QCOMPARE(saved.value().size(), count);
    // Three transactions: a handful of lookups and the multi-row inserts (up to 64 rows each), not
    // about eleven statements per message.
    const int perBatch = statements.load();
    QVERIFY2(perBatch <= 32 + count / 32, qPrintable(QStringLiteral("%1 statements").arg(perBatch)));
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), qint64(count + 20));
    // Every new row reached the search index through its trigger.
    f.db().catchUpSearchIndex();
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages_fts")), qint64(count + 20));
}

void TestStoreBatchSave::batchEqualsOneByOne()
{
    StoreFixture batched(QStringLiteral("batched"));
    StoreFixture single(QStringLiteral("single"));
    QList<QUuid> freshBatched;
    QList<QUuid> freshSingle;
    for (StoreFixture *f : {&batched, &single}) {
        const Setup s = setUp(*f);
        // Stored before: one copy the user starred and tagged, one read.
        EmailMessage starred = fetched(s, 1, 1, QStringLiteral("<a@x>"), QStringLiteral("starred"));
        starred.isStarred = true;
        starred.tags = {QStringLiteral("mine")};
        starred.threadId = QStringLiteral("thread-a");
        EmailMessage read = fetched(s, 2, 2, QStringLiteral("<b@x>"), QStringLiteral("read"));
        read.isRead = true;
        QVERIFY(QCoro::waitFor(f->store().saveFetchedMessages({starred, read}, s.inbox)));

        QList<EmailMessage> batch;
        EmailMessage serverRead = starred; // read on another device, fetched under a new id
        serverRead.id = fixedId(101);
        serverRead.isRead = true;
        serverRead.isStarred = false;
        serverRead.tags = {};
        serverRead.threadId.reset();
        batch << serverRead;
        EmailMessage again = read; // unchanged
        again.id = fixedId(102);
        again.isRead = false;
        batch << again;
        EmailMessage threaded = fetched(s, 3, 3, QStringLiteral("<c@x>"), QStringLiteral("threaded"));
        threaded.threadId = QStringLiteral("thread-c");
        batch << threaded;
        EmailMessage copy = fetched(s, 4, 4, QStringLiteral(" <C@x> "), QStringLiteral("threaded")); // same mail
        copy.threadId = QStringLiteral("thread-other");
        batch << copy;
        batch << fetched(s, 5, 5, std::nullopt, QStringLiteral("no message id"));
        batch << fetched(s, 6, 6, QStringLiteral("<e@x>"), QStringLiteral("to-archive"));
        batch << newMail(s, 10, 30);

        QList<QUuid> &fresh = f == &batched ? freshBatched : freshSingle;
        if (f == &batched) {
            const auto saved = QCoro::waitFor(f->store().saveFetchedMessages(batch, s.inbox));
            QVERIFY(saved);
            for (const EmailMessage &m : saved.value())
                fresh << m.id;
        } else {
            for (const EmailMessage &m : std::as_const(batch)) {
                const auto saved = QCoro::waitFor(f->store().saveFetchedMessages({m}, s.inbox));
                QVERIFY(saved);
                for (const EmailMessage &n : saved.value())
                    fresh << n.id;
            }
        }
        QCOMPARE(s.pipeline->moved, QList<QUuid>{fixedId(6)});
    }
    QCOMPARE(freshBatched, freshSingle);
    QCOMPARE(freshBatched.size(), 1 + 1 + 1 + 30); // threaded, no message id, filed, new mail
    const QStringList state = storedState(batched);
    QCOMPARE(state, storedState(single));
    QCOMPARE(state.size(), 2 + 1 + 1 + 1 + 30); // the copy of "threaded" merged into its row
    // The stored copy kept its flags (the server's read comes with the receive's flag report), the
    // user's star, tags and thread.
    const auto starred = batched.load(fixedId(1));
    QVERIFY(!starred->isRead);
    QVERIFY(starred->isStarred);
    QCOMPARE(starred->tags, QStringList{QStringLiteral("mine")});
    QCOMPARE(batched.scalar(QStringLiteral("SELECT COUNT(*) FROM email_threads WHERE id = '%1' AND "
                                           "root_message_id = '<a@x>' AND message_count = 1")
                                .arg(*starred->threadId)),
             qint64(1));
    // New mail joins the conversation of its Message-ID, not the key the fetch gave it.
    const auto threaded = batched.load(fixedId(3));
    QVERIFY(threaded->threadId && uuid::parse(*threaded->threadId));
    QCOMPARE(batched.scalar(QStringLiteral("SELECT COUNT(*) FROM email_threads WHERE id = '%1' AND "
                                           "LOWER(TRIM(root_message_id)) = '<c@x>'")
                                .arg(*threaded->threadId)),
             qint64(1));
    QCOMPARE(threaded->uid, std::optional<quint32>(4));
}

// A background batch of a first sync into a folder that holds little and into one that holds much
// costs the same database work: saving the batch and indexing it for search read the batch's rows,
// not the folder's.
void TestStoreBatchSave::batchWorkDoesNotGrowWithTheFolder()
{
    QList<qint64> work;
    for (const int stored : {200, 8000}) {
        StoreFixture f(QStringLiteral("growth%1").arg(stored));
        Setup s = setUp(f);
        for (int first = 0; first < stored; first += 1000)
            QVERIFY(QCoro::waitFor(
                f.store().saveFetchedMessages(newMail(s, 100000 + first, qMin(1000, stored - first)), s.inbox)));
        f.db().catchUpSearchIndex();
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages_fts")), qint64(stored));

        steps = 0;
        countSteps(f, true);
        const auto saved = QCoro::waitFor(f.store().saveFetchedMessages(newMail(s, 1, 50), s.inbox));
        f.db().catchUpSearchIndex();
        countSteps(f, false);
        QVERIFY(saved);
        QCOMPARE(saved.value().size(), 50);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages_fts")), qint64(stored + 50));
        work << steps.load();
    }
    // Index lookups deepen a little with the folder; a pass over the folder's rows would not fit.
    QVERIFY2(work[1] <= work[0] * 3 / 2, qPrintable(QStringLiteral("%1 and %2 steps").arg(work[0]).arg(work[1])));
}

void TestStoreBatchSave::openLargeFolderKeepsItsWindow()
{
    StoreFixture f(QStringLiteral("window"));
    Setup s = setUp(f);
    QVERIFY(QCoro::waitFor(f.store().saveFetchedMessages(newMail(s, 1000, 1000), s.inbox)));
    QCoro::waitFor(f.store().loadMessages(s.inbox.id));
    const int window = EmailStore::firstPageSize + EmailStore::backgroundRestSize;
    QTRY_COMPARE(f.store().messages().value(s.inbox.id).size(), window);
    QCOMPARE(f.store().countCache().count(s.inbox.id), std::optional<qint64>(1000));

    // Older mail of a first sync is saved and counted, but stays out of the open list until paged.
    QVERIFY(QCoro::waitFor(f.store().saveFetchedMessages(newMail(s, 1, 50), s.inbox)));
    QCOMPARE(f.store().messages().value(s.inbox.id).size(), window);
    QCOMPARE(f.store().countCache().count(s.inbox.id), std::optional<qint64>(1050));
    // New mail joins the list at once.
    QVERIFY(QCoro::waitFor(f.store().saveFetchedMessages(newMail(s, 5000, 1), s.inbox)));
    QCOMPARE(f.store().messages().value(s.inbox.id).size(), window + 1);
    QCOMPARE(f.store().messages().value(s.inbox.id).first().id, fixedId(5000));
    QCOMPARE(f.store().countCache().count(s.inbox.id), std::optional<qint64>(1051));
    // Paging lists the older mail after the window, none twice.
    QCoro::waitFor(f.store().loadMessages(s.inbox.id, true));
    const QList<EmailMessage> listed = f.store().messages().value(s.inbox.id);
    QCOMPARE(listed.size(), 1051);
    QCOMPARE(listed.last().id, fixedId(1));
}

void TestStoreBatchSave::laterBatchMeetsTheListedCopies_data()
{
    QTest::addColumn<bool>("markBetween");
    QTest::newRow("list unchanged since the last batch") << false;
    QTest::newRow("list changed by a mark between batches") << true;
}

// Batches of a first sync that pass a full window leave it as it is; a later batch that brings a
// listed message again still merges into the listed copy, whether or not the list changed between.
void TestStoreBatchSave::laterBatchMeetsTheListedCopies()
{
    QFETCH(bool, markBetween);
    StoreFixture f(QStringLiteral("listed"));
    Setup s = setUp(f);
    QVERIFY(QCoro::waitFor(f.store().saveFetchedMessages(newMail(s, 1000, 1000), s.inbox)));
    QCoro::waitFor(f.store().loadMessages(s.inbox.id));
    const int window = EmailStore::firstPageSize + EmailStore::backgroundRestSize;
    QTRY_COMPARE(f.store().messages().value(s.inbox.id).size(), window);
    const QList<EmailMessage> listed = f.store().messages().value(s.inbox.id);

    QVERIFY(QCoro::waitFor(f.store().saveFetchedMessages(newMail(s, 1, 50), s.inbox)));
    QVERIFY(f.store().messages().value(s.inbox.id).isSharedWith(listed));
    if (markBetween)
        QVERIFY(QCoro::waitFor(f.store().setReadStateForMessageCopies(listed.first(), true)));

    // The same mail again, read on another device, with more older mail.
    QList<EmailMessage> batch = newMail(s, 51, 20);
    EmailMessage again = fetched(s, 1500, 1500, QStringLiteral("<new.1500@x>"), QStringLiteral("new 1500"));
    again.isRead = true;
    batch.insert(10, again);
    const auto saved = QCoro::waitFor(f.store().saveFetchedMessages(batch, s.inbox));
    QVERIFY(saved);
    QCOMPARE(saved.value().size(), 20);
    const QList<EmailMessage> after = f.store().messages().value(s.inbox.id);
    QCOMPARE(after.size(), window);
    // Its flags stay as listed and stored: the server's read comes with the receive's flag report.
    for (qsizetype i = 0; i < after.size(); ++i) {
        QCOMPARE(after[i].id, listed[i].id);
        const bool read = markBetween && i == 0;
        QCOMPARE(after[i].isRead, read);
    }
    QCOMPARE(f.store().countCache().count(s.inbox.id), std::optional<qint64>(1070));
    QVERIFY(!f.load(fixedId(1500))->isRead);
}

void TestStoreBatchSave::repliesJoinTheirConversation_data()
{
    // Each message: Message-ID, In-Reply-To, References, folder ("sent" or the inbox); saved in this
    // order, one save each, or all in one batch.
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("oneBatch");
    QTest::newRow("parent, then reply") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false;
    QTest::newRow("reply, then parent") << QStringList{QStringLiteral("b"), QStringLiteral("a")} << false;
    QTest::newRow("reply and parent in one batch") << QStringList{QStringLiteral("b"), QStringLiteral("a")} << true;
    QTest::newRow("the copy in Sent first") << QStringList{QStringLiteral("sent-b"), QStringLiteral("a")} << false;
    // c answers b with In-Reply-To only; b arrives last and links the two conversations.
    QTest::newRow("grandchild, root, then middle")
        << QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")} << false;
}

void TestStoreBatchSave::repliesJoinTheirConversation()
{
    QFETCH(QStringList, order);
    QFETCH(bool, oneBatch);
    StoreFixture f(QStringLiteral("replies"));
    Setup s = setUp(f);
    const EmailFolder sent = f.addFolder(s.account, QStringLiteral("Sent"), EmailFolderType::sent);
    QCoro::waitFor(f.store().loadFolders());
    QCoro::waitFor(f.store().loadMessages(s.inbox.id));

    auto make = [&](const QString &name, int n) {
        const bool inSent = name.startsWith(QLatin1String("sent-"));
        const QString key = inSent ? name.mid(5) : name;
        EmailMessage m = fetched(s, n, quint32(n), QStringLiteral("<%1@x>").arg(key),
                                 key == QLatin1String("a") ? QStringLiteral("Plan") : QStringLiteral("Re: Plan"));
        m.date = clock::fromSeconds(1000 + key.at(0).unicode());
        if (key == QLatin1String("b")) {
            m.inReplyTo = QStringLiteral("<a@x>");
            m.references = QStringLiteral("<a@x>");
        } else if (key == QLatin1String("c")) {
            m.inReplyTo = QStringLiteral("<b@x>");
        }
        // What the fetch gives: the subject's key, which the save replaces.
        m.threadId = QStringLiteral("plan");
        if (inSent)
            m.folderId = sent.id;
        return std::make_pair(m, inSent ? sent : s.inbox);
    };
    QList<std::pair<EmailMessage, EmailFolder>> messages;
    for (qsizetype i = 0; i < order.size(); ++i)
        messages << make(order.at(i), int(i) + 1);
    if (oneBatch) {
        QList<EmailMessage> batch;
        for (const auto &m : std::as_const(messages))
            batch << m.first;
        QVERIFY(QCoro::waitFor(f.store().saveFetchedMessages(batch, s.inbox)));
    } else {
        for (const auto &m : std::as_const(messages))
            QVERIFY(QCoro::waitFor(f.store().saveFetchedMessages({m.first}, m.second)));
    }

    // One conversation: every row carries one thread, whose row counts them all.
    const qint64 n = order.size();
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(DISTINCT thread_id) FROM email_messages")), qint64(1));
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE thread_id IN (SELECT id FROM "
                                     "email_threads)")),
             n);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_threads")), qint64(1));
    QCOMPARE(f.scalar(QStringLiteral("SELECT message_count FROM email_threads")), n);
    const QString thread = f.db().read([](SqliteConnection &c) {
        return c.query(QStringLiteral("SELECT thread_id FROM email_messages LIMIT 1")).first().value(0).toText();
    });
    // The listed copies carry it too, and the list shows one conversation.
    const QList<EmailMessage> listed = f.store().messages().value(s.inbox.id);
    QVERIFY(!listed.isEmpty());
    for (const EmailMessage &m : listed)
        QCOMPARE(m.threadId, std::optional<QString>(thread));
}

ORVELLE_TEST(TestStoreBatchSave)
#include "test_store_batch_save.moc"
