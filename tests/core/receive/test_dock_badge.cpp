#include "../preferences/preferences_fixture.h"
#include "../store/database_hold.h"
#include "../store/store_fixture.h"
#include "database/email_message_rows.h"
#include "database/message_queries_for_receive.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "receive/badge_sink.h"
#include "receive/email_dock_badge_service.h"
#include "receive/launcher_entry_badge_sink.h"
#include "receive/private_account_gate.h"
#include "receive_test_support.h"
#include "store/email_store_upkeep.h"
#include "test_registry.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace std::chrono_literals;

namespace {

class RecordingBadgeSink final : public BadgeSink
{
public:
    void setBadgeCount(qint64 count) override { counts.append(count); }
    QList<qint64> counts;
};

struct BadgeFixture {
    StoreFixture store{QStringLiteral("badge")};
    PrefsFixture prefsFiles;
    std::unique_ptr<UserPreferences> prefs = prefsFiles.start();
    RecordingBadgeSink sink;
    PrivateAccountGate gate;
    std::unique_ptr<EmailDockBadgeService> service = std::make_unique<EmailDockBadgeService>(
        EmailDockBadgeService::Dependencies{&store.db(), &store.store(), prefs.get(), &sink, &gate});

    // Recounts once and answers what it wrote.
    qint64 recount()
    {
        QSignalSpy written(service.get(), &EmailDockBadgeService::badgeWritten);
        service->scheduleRefresh();
        if (written.isEmpty() && !written.wait(10000))
            return -1;
        return written.last().first().toLongLong();
    }
};

// The count with the key computed per row, as the launcher badge's count is specified.
const QString kComputedKeyCount =
    QStringLiteral("    SELECT COUNT(*)\n"
                   "    FROM (\n"
                   "        SELECT\n"
                   "            m.account_id,\n"
                   "            CASE\n"
                   "                WHEN m.message_id IS NOT NULL AND TRIM(m.message_id) != ''\n"
                   "                    THEN 'mid:' || LOWER(TRIM(m.message_id))\n"
                   "                WHEN m.uid IS NOT NULL\n"
                   "                    THEN 'uid:' || m.folder_id || ':' || CAST(m.uid AS TEXT)\n"
                   "                ELSE 'row:' || m.id\n"
                   "            END AS logical_key\n"
                   "        FROM email_messages AS m\n"
                   "        JOIN email_folders AS f ON m.folder_id = f.id\n"
                   "        WHERE m.is_deleted = 0\n"
                   "          AND m.is_spam = 0\n"
                   "          AND m.is_draft = 0\n"
                   "          AND f.type = 'inbox'\n"
                   "        GROUP BY m.account_id, logical_key\n"
                   "        HAVING MAX(m.is_read) = 0\n"
                   "    ) AS unread_messages");

const QString kComputedKey = QStringLiteral(
    "(CASE WHEN message_id IS NOT NULL AND TRIM(message_id) != '' THEN 'mid:' || LOWER(TRIM(message_id)) "
    "WHEN uid IS NOT NULL THEN 'uid:' || folder_id || ':' || CAST(uid AS TEXT) ELSE 'row:' || id END)");

EmailMessage unread(const QUuid &account, const QUuid &folder, double seconds, std::optional<QString> messageId,
                    std::optional<quint32> uid)
{
    EmailMessage m = StoreFixture::message(account, folder, seconds, std::move(messageId));
    m.uid = uid;
    return m;
}

} // namespace

class TestDockBadge : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The count groups by the stored key; its text keeps the shape of the computed-key statement,
    // and a locked account's line goes right after the inbox test.
    void statementReadsTheStoredKey()
    {
        const QString sql = MessageQueries::unreadInboxCountSql();
        QVERIFY(sql.startsWith(QStringLiteral("    SELECT COUNT(*)\n    FROM (\n")));
        QVERIFY(sql.contains(QStringLiteral("        WHERE m.is_read = 0\n")));
        QVERIFY(sql.contains(QStringLiteral("        HAVING NOT EXISTS (")));
        QVERIFY(sql.endsWith(QStringLiteral("    ) AS unread_messages")));
        QVERIFY(sql.contains(QStringLiteral("m.badge_key AS logical_key")));
        QVERIFY(!sql.contains(QStringLiteral("TRIM")));
        QCOMPARE(MessageQueries::unreadInboxCountSql(0), sql);
        const QString locked = MessageQueries::unreadInboxCountSql(2);
        QVERIFY(locked.contains(QStringLiteral(
            "          AND +m.folder_id IN (SELECT f.id FROM email_folders AS f WHERE f.type = 'inbox')\n"
            "          AND m.account_id NOT IN (?, ?)\n"
            "        GROUP BY")));
    }

    // The count walks the unread copies' index in key order (no sort of its own, no visit of the
    // table) and probes each key's read copies through the index of every copy.
    void countIsServedByItsIndex()
    {
        BadgeFixture f;
        const QString plan = f.store.db().read([](SqliteConnection &c) {
            QStringList out;
            for (const SqliteRow &r :
                 c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + MessageQueries::unreadInboxCountSql()))
                out << r[QStringLiteral("detail")].toText();
            return out.join(QLatin1Char(';'));
        });
        QVERIFY2(plan.contains(QStringLiteral("COVERING INDEX idx_messages_badge_unread")), qPrintable(plan));
        QVERIFY2(plan.contains(QStringLiteral("INDEX idx_messages_badge_key (account_id=? AND badge_key=? AND "
                                              "is_read>?)")),
                 qPrintable(plan));
        QVERIFY2(!plan.contains(QStringLiteral("TEMP B-TREE")), qPrintable(plan));
    }

    // The stored key counts exactly what the statement that computes the key per row counts,
    // whichever statement wrote or changed the rows: the store's writer, a plain INSERT that
    // leaves the key out (an older build sharing the file), updates of the key's columns.
    void storedKeyCountsAsTheComputedKey_data()
    {
        QTest::addColumn<QStringList>("messageIds"); // "-" for none
        QTest::addColumn<QString>("change");
        const QStringList tricky{QStringLiteral("<Same@Example.org>"),
                                 QStringLiteral("  <same@example.org> "),
                                 QStringLiteral("\t<same@example.org>"),
                                 QStringLiteral("<\u00c4BC@x>"),
                                 QStringLiteral("<\u00e4bc@x>"),
                                 QStringLiteral("<\u00e4BC@x>"),
                                 QStringLiteral("   "),
                                 QString(),
                                 QStringLiteral("-"),
                                 QStringLiteral("-"),
                                 QStringLiteral("uid:x"),
                                 QStringLiteral("<I@X>"),
                                 QStringLiteral("<\u0130@x>")};
        for (const char *change : {"none", "plain insert", "move", "new message ids", "uids dropped", "ids changed"})
            QTest::newRow(change) << tricky << QString::fromLatin1(change);
    }

    void storedKeyCountsAsTheComputedKey()
    {
        QFETCH(QStringList, messageIds);
        QFETCH(QString, change);
        BadgeFixture f;
        const QUuid a = f.store.addAccount();
        const QUuid b = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder inbox2 = f.store.addFolder(a, QStringLiteral("Team/INBOX"), EmailFolderType::inbox);
        const EmailFolder archive = f.store.addFolder(a, QStringLiteral("Archive"), EmailFolderType::archive);
        const EmailFolder inboxB = f.store.addFolder(b, QStringLiteral("INBOX"), EmailFolderType::inbox);
        QList<EmailMessage> rows;
        for (qsizetype i = 0; i < messageIds.size(); ++i) {
            const std::optional<QString> id =
                messageIds[i] == QLatin1String("-") ? std::nullopt : std::optional<QString>(messageIds[i]);
            const QUuid account = i % 5 == 4 ? b : a;
            const QUuid folder = account == b ? inboxB.id
                                              : (i % 3 == 0       ? inbox.id
                                                     : i % 3 == 1 ? inbox2.id
                                                                  : archive.id);
            // Two rows without a Message-ID share a UID (in two folders), one has none at all.
            EmailMessage m = unread(account, folder, double(i), id, i == 9 ? std::nullopt : std::optional<quint32>(7));
            m.isRead = i % 4 == 1;
            rows << m;
        }
        if (change == QLatin1String("plain insert")) {
            f.store.db().write([&rows](SqliteConnection &c) {
                for (const EmailMessage &m : rows)
                    c.execute(QStringLiteral("INSERT INTO email_messages (id, account_id, folder_id, uid, message_id, "
                                             "subject, from_email, date, is_read, synced_at, updated_at) "
                                             "VALUES (?, ?, ?, ?, ?, 's', 'f@x', 0, ?, 0, 0)"),
                              SqliteArguments(QList<SqliteValue>{
                                  uuid::toText(m.id), uuid::toText(m.accountId), uuid::toText(*m.folderId),
                                  m.uid ? SqliteValue(qint64(*m.uid)) : SqliteValue(),
                                  m.messageId ? SqliteValue(*m.messageId) : SqliteValue(), m.isRead}));
            });
        } else {
            f.store.saveMany(rows);
        }
        const QString newIdentity = uuid::toText(QUuid::createUuid());
        f.store.db().write([&](SqliteConnection &c) {
            if (change == QLatin1String("move"))
                c.execute(QStringLiteral("UPDATE email_messages SET folder_id = ? WHERE folder_id = ?"),
                          {uuid::toText(inbox.id), uuid::toText(archive.id)});
            if (change == QLatin1String("new message ids"))
                c.execute(QStringLiteral("UPDATE email_messages SET message_id = UPPER(message_id) || ' ' "
                                         "WHERE rowid % 2 = 0"));
            if (change == QLatin1String("uids dropped"))
                c.execute(QStringLiteral("UPDATE email_messages SET uid = NULL WHERE message_id IS NULL "
                                         "OR TRIM(message_id) = ''"));
            if (change == QLatin1String("ids changed"))
                c.execute(QStringLiteral("UPDATE email_messages SET id = ? WHERE message_id IS NULL AND uid IS NULL"),
                          {newIdentity});
        });
        const auto counts = [&](const QList<QUuid> &locked) {
            SqliteArguments args;
            for (const QUuid &id : locked)
                args.positional.append(uuid::toText(id));
            QString computed = kComputedKeyCount;
            if (!locked.isEmpty()) {
                const QString inboxLine = QStringLiteral("          AND f.type = 'inbox'\n");
                QStringList marks(locked.size(), QStringLiteral("?"));
                computed.insert(computed.indexOf(inboxLine) + inboxLine.size(),
                                QStringLiteral("          AND m.account_id NOT IN (") +
                                    marks.join(QStringLiteral(", ")) + QStringLiteral(")\n"));
            }
            return f.store.db().read([&](SqliteConnection &c) {
                return qMakePair(c.scalar(MessageQueries::unreadInboxCountSql(locked.size()), args).toInteger(),
                                 c.scalar(computed, args).toInteger());
            });
        };
        QCOMPARE(QString(kComputedKeyCount).toUtf8().size(), 715);
        const auto all = counts({});
        QCOMPARE(all.first, all.second);
        QVERIFY(all.first > 0);
        const auto leftOut = counts({b});
        QCOMPARE(leftOut.first, leftOut.second);
        QVERIFY(leftOut.first < all.first);
        // Every row carries the key the expression gives.
        QCOMPARE(f.store.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE badge_key IS NOT ") +
                                kComputedKey),
                 qint64(0));
    }

    void counts_data()
    {
        QTest::addColumn<int>("fixture");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("copies differing in case or blanks count once") << 0 << qint64(1);
        QTest::newRow("one read copy makes the message read") << 1 << qint64(0);
        QTest::newRow("no Message-ID and no UID counts by row") << 2 << qint64(2);
        QTest::newRow("same UID in two folders counts twice") << 3 << qint64(2);
        QTest::newRow("spam, drafts, deleted and other folders excluded") << 4 << qint64(1);
        QTest::newRow("same Message-ID in two accounts counts twice") << 5 << qint64(2);
        QTest::newRow("blank Message-ID falls back to the UID") << 6 << qint64(2);
    }

    void counts()
    {
        QFETCH(int, fixture);
        QFETCH(qint64, expected);
        BadgeFixture f;
        const QUuid a = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder inbox2 = f.store.addFolder(a, QStringLiteral("Team/INBOX"), EmailFolderType::inbox);
        const EmailFolder archive = f.store.addFolder(a, QStringLiteral("Archive"), EmailFolderType::archive);
        QList<EmailMessage> rows;
        switch (fixture) {
        case 0:
            rows << unread(a, inbox.id, 1, QStringLiteral("<Same@Example.org>"), 1)
                 << unread(a, inbox2.id, 2, QStringLiteral("  <same@example.org> "), 2);
            break;
        case 1: {
            rows << unread(a, inbox.id, 1, QStringLiteral("<Same@Example.org>"), 1);
            EmailMessage read = unread(a, inbox2.id, 2, QStringLiteral(" <same@example.org>"), 2);
            read.isRead = true;
            rows << read;
            break;
        }
        case 2:
            rows << unread(a, inbox.id, 1, std::nullopt, std::nullopt)
                 << unread(a, inbox.id, 2, std::nullopt, std::nullopt);
            break;
        case 3:
            rows << unread(a, inbox.id, 1, std::nullopt, 7) << unread(a, inbox2.id, 2, std::nullopt, 7);
            break;
        case 4: {
            rows << unread(a, inbox.id, 1, QStringLiteral("<counted@x>"), 1);
            EmailMessage spam = unread(a, inbox.id, 2, QStringLiteral("<spam@x>"), 2);
            spam.isSpam = true;
            EmailMessage draft = unread(a, inbox.id, 3, QStringLiteral("<draft@x>"), 3);
            draft.isDraft = true;
            EmailMessage deleted = unread(a, inbox.id, 4, QStringLiteral("<deleted@x>"), 4);
            deleted.isDeleted = true;
            rows << spam << draft << deleted << unread(a, archive.id, 5, QStringLiteral("<archived@x>"), 5);
            break;
        }
        case 5: {
            const QUuid b = f.store.addAccount();
            const EmailFolder inboxB = f.store.addFolder(b, QStringLiteral("INBOX"), EmailFolderType::inbox);
            rows << unread(a, inbox.id, 1, QStringLiteral("<both@x>"), 1)
                 << unread(b, inboxB.id, 1, QStringLiteral("<both@x>"), 1);
            break;
        }
        case 6:
            rows << unread(a, inbox.id, 1, QStringLiteral("  "), 1) << unread(a, inbox.id, 2, QStringLiteral(""), 2);
            break;
        }
        f.store.saveMany(rows);
        QCOMPARE(f.recount(), expected);
    }

    void lockedAccountsAreLeftOut()
    {
        BadgeFixture f;
        const QUuid open = f.store.addAccount();
        const QUuid locked = f.store.addAccount();
        const EmailFolder inboxOpen = f.store.addFolder(open, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder inboxLocked = f.store.addFolder(locked, QStringLiteral("INBOX"), EmailFolderType::inbox);
        f.store.saveMany({unread(open, inboxOpen.id, 1, QStringLiteral("<a@x>"), 1),
                          unread(locked, inboxLocked.id, 1, QStringLiteral("<b@x>"), 1),
                          unread(locked, inboxLocked.id, 2, QStringLiteral("<c@x>"), 2)});
        QCOMPARE(f.recount(), qint64(3));

        f.service->start();
        QSignalSpy written(f.service.get(), &EmailDockBadgeService::badgeWritten);
        bool isLocked = true;
        f.gate.install([&](const EmailAccount &account) { return isLocked && account.id == locked; });
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty() && written.last().first().toLongLong() == 1, 10000);
        // Unlocked: the lock change alone recounts.
        isLocked = false;
        f.gate.notifyLockStateChanged();
        QTRY_VERIFY_WITH_TIMEOUT(written.last().first().toLongLong() == 3, 10000);
    }

    // A recount over the rows the last count read answers that count without counting again;
    // any write to the messages counts again.
    void unchangedRowsAreNotCountedAgain()
    {
        BadgeFixture f;
        const QUuid a = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailMessage first = unread(a, inbox.id, 1, QStringLiteral("<1@x>"), 1);
        f.store.save(first);
        QTRY_VERIFY_WITH_TIMEOUT(!f.store.store().isAwaitingFirstPage(), 10000);
        QCOMPARE(f.recount(), qint64(1));
        const int counted = f.service->countsRun();
        QCOMPARE(f.recount(), qint64(1));
        QCOMPARE(f.recount(), qint64(1));
        QCOMPARE(f.service->countsRun(), counted);

        f.store.save(unread(a, inbox.id, 2, QStringLiteral("<2@x>"), 2));
        QCOMPARE(f.recount(), qint64(2));
        QCOMPARE(f.service->countsRun(), counted + 1);
        f.store.db().write([id = first.id](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE id = ?"), {uuid::toText(id)});
        });
        QCOMPARE(f.recount(), qint64(1));
        QCOMPARE(f.service->countsRun(), counted + 2);
        QCOMPARE(f.recount(), qint64(1));
        QCOMPARE(f.service->countsRun(), counted + 2);
    }

    void onlyTheNewestRecountWrites()
    {
        BadgeFixture f;
        const QUuid a = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        f.store.save(unread(a, inbox.id, 1, QStringLiteral("<1@x>"), 1));
        // Past the start-up's wait for the first page, which holds every count until it ends.
        QTRY_VERIFY_WITH_TIMEOUT(!f.store.store().isAwaitingFirstPage(), 10000);
        QSignalSpy written(f.service.get(), &EmailDockBadgeService::badgeWritten);
        // The database's queue is held until both counts were asked for, so the first one's
        // answer cannot come (and write) before the second replaced it: [hold, 1, save, 2].
        QSemaphore holding;
        QSemaphore release;
        auto held = f.store.db().readAsync([&](SqliteConnection &) {
            holding.release();
            release.acquire();
        });
        QVERIFY(holding.tryAcquire(1, 10000));
        const int counted = f.service->countsRun();
        f.service->scheduleRefresh(); // counts 1
        QVERIFY(f.sink.counts.isEmpty());
        const EmailMessage second = unread(a, inbox.id, 2, QStringLiteral("<2@x>"), 2);
        auto saving =
            f.store.db().writeAsync([second](SqliteConnection &c) { EmailMessageRows::saveMessage(second, false, c); });
        f.service->scheduleRefresh(); // counts 2
        release.release();
        await(std::move(held));
        await(std::move(saving));
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 10000);
        // The first count's answer came before the second's (one queue) and wrote nothing.
        QCOMPARE(f.sink.counts, QList<qint64>{2});
        // The replaced one did not count; the next, over the same rows, neither.
        QCOMPARE(f.service->countsRun(), counted + 1);
        QCOMPARE(f.recount(), qint64(2));
        QCOMPARE(f.sink.counts, (QList<qint64>{2, 2}));
        QCOMPARE(f.service->countsRun(), counted + 1);
    }

    void settingOffClearsAtOnceAndOnRecounts()
    {
        BadgeFixture f;
        const QUuid a = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        f.store.save(unread(a, inbox.id, 1, QStringLiteral("<1@x>"), 1));
        f.service->start();
        QTRY_COMPARE_WITH_TIMEOUT(f.sink.counts, QList<qint64>{1}, 10000);
        f.prefs->set<Setting::emailNotifyBadgeEnabled>(false);
        QCOMPARE(f.sink.counts, (QList<qint64>{1, 0})); // at once, no database round
        f.prefs->set<Setting::emailNotifyBadgeEnabled>(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.sink.counts, (QList<qint64>{1, 0, 1}), 10000);
        // Other settings do not recount.
        f.prefs->set<Setting::emailNotifySoundEnabled>(false);
        QCOMPARE(f.recount(), qint64(1));
        QCOMPARE(f.sink.counts.size(), 4);
    }

    void databaseErrorClearsTheBadge()
    {
        BadgeFixture f;
        const QUuid a = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        f.store.save(unread(a, inbox.id, 1, QStringLiteral("<1@x>"), 1));
        QCOMPARE(f.recount(), qint64(1));
        StoreLogCapture logs;
        f.store.db().write([](SqliteConnection &c) {
            c.execute(QStringLiteral("ALTER TABLE email_folders RENAME TO email_folders_gone"));
        });
        QCOMPARE(f.recount(), qint64(0));
        QCOMPARE(logs.count(QStringLiteral("❌ [EmailDockBadgeService] 读取未读数失败: ")), 1);
        f.store.db().write([](SqliteConnection &c) {
            c.execute(QStringLiteral("ALTER TABLE email_folders_gone RENAME TO email_folders"));
        });
        QCOMPARE(f.recount(), qint64(1));
    }

    void triggersOfStoreTimerAndHook()
    {
        timing::VirtualScheduler time;
        BadgeFixture f;
        f.service->start();
        QTRY_COMPARE_WITH_TIMEOUT(f.service->recountsStarted(), 1, 10000);
        QVERIFY(f.service->isTimerActive());

        // A burst of store changes: the first at once, the latest when 350 ms have passed.
        for (int i = 0; i < 50; ++i)
            Q_EMIT f.store.store().changed();
        QCOMPARE(f.service->recountsStarted(), 2);
        time.advance(349ms);
        QCOMPARE(f.service->recountsStarted(), 2);
        time.advance(1ms);
        QCOMPARE(f.service->recountsStarted(), 3);

        time.advance(60s);
        QCOMPARE(f.service->recountsStarted(), 4);

        // The store's own hook.
        QVERIFY(bool(f.store.store().services().scheduleBadgeRefresh));
        f.store.store().services().scheduleBadgeRefresh();
        QCOMPARE(f.service->recountsStarted(), 5);

        // start again arms nothing twice.
        f.service->start();
        QCOMPARE(f.service->recountsStarted(), 6);
        Q_EMIT f.store.store().changed();
        time.advance(1s);
        QCOMPARE(f.service->recountsStarted(), 7);

        f.service->stop();
        QVERIFY(!f.service->isTimerActive());
        QCOMPARE(f.sink.counts.last(), qint64(0));
        time.advance(120s);
        QCOMPARE(f.service->recountsStarted(), 7);
    }

    // A count that costs the database more than a hundredth of the store's throttle (a large
    // inbox) spaces the recounts that the store's changes start by a hundred times that cost: a first
    // sync's stream of saves does not recount the growing inbox after every one of them.
    void costlyCountsAreSpacedByTheirCost()
    {
        timing::VirtualScheduler time;
        BadgeFixture f;
        const QUuid a = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        f.store.db().write([&](SqliteConnection &c) {
            c.execute(
                QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
                               "INSERT INTO email_messages (id, account_id, folder_id, uid, message_id, subject, "
                               "from_email, date, synced_at, updated_at) "
                               "SELECT printf('M%06d', i), ?, ?, i, printf('<%d@x>', i), 's', 'a@x', i, 0, 0 FROM n"),
                {uuid::toText(a), uuid::toText(inbox.id)});
        });
        QCOMPARE(f.service->storeSpacing(), EmailDockBadgeService::storeThrottle);
        QCOMPARE(f.recount(), qint64(60000));
        const timing::Milliseconds spacing = f.service->storeSpacing();
        QVERIFY2(spacing > EmailDockBadgeService::storeThrottle,
                 qPrintable(QStringLiteral("a count of 60 000 rows set a spacing of %1 ms").arg(spacing.count())));

        f.service->start();
        QSignalSpy written(f.service.get(), &EmailDockBadgeService::badgeWritten);
        const int started = f.service->recountsStarted();
        f.store.db().write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_messages (id, account_id, folder_id, uid, message_id, subject, "
                                     "from_email, date, synced_at, updated_at) "
                                     "VALUES ('N1', ?, ?, 70001, '<n1@x>', 's', 'a@x', 70001, 0, 0)"),
                      {uuid::toText(a), uuid::toText(inbox.id)});
        });
        Q_EMIT f.store.store().changed();
        QCOMPARE(f.service->recountsStarted(), started + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 10000);
        const timing::Milliseconds after = f.service->storeSpacing();
        Q_EMIT f.store.store().changed();
        time.advance(EmailDockBadgeService::storeThrottle);
        QCOMPARE(f.service->recountsStarted(), started + 1);
        time.advance(after - EmailDockBadgeService::storeThrottle);
        QCOMPARE(f.service->recountsStarted(), started + 2);
        QTRY_COMPARE_WITH_TIMEOUT(written.last().first().toLongLong(), qint64(60001), 10000);
    }

    // The spacing is four hundred times the count's cost, within the store's throttle and 30 s.
    void storeSpacingFollowsTheCountsCost_data()
    {
        QTest::addColumn<qint64>("costUs");
        QTest::addColumn<qint64>("spacingMs");
        QTest::newRow("free") << qint64(0) << qint64(350);
        QTest::newRow("under the throttle") << qint64(800) << qint64(350);
        QTest::newRow("1 ms") << qint64(1000) << qint64(400);
        QTest::newRow("12.5 ms") << qint64(12500) << qint64(5000);
        QTest::newRow("75 ms") << qint64(75000) << qint64(30000);
        QTest::newRow("a second") << qint64(1000000) << qint64(30000);
    }
    void storeSpacingFollowsTheCountsCost()
    {
        QFETCH(qint64, costUs);
        QFETCH(qint64, spacingMs);
        QCOMPARE(EmailDockBadgeService::storeSpacingFor(std::chrono::microseconds(costUs)),
                 timing::Milliseconds(spacingMs));
    }

    // During a first sync the recounts that the store's changes start wait four hundred times the
    // last count's cost: a change a hundred times that cost after a recount starts none, and the
    // last change is counted once the spacing has passed.
    void recountsOfAGrowingInboxWaitFourHundredTimesTheirCost()
    {
        timing::VirtualScheduler time;
        BadgeFixture f;
        const QUuid a = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const auto insert = [&](int from, int to) {
            f.store.db().write([&](SqliteConnection &c) {
                c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                         "INSERT INTO email_messages (id, account_id, folder_id, uid, message_id, "
                                         "subject, from_email, date, synced_at, updated_at) "
                                         "SELECT printf('M%06d', i), ?, ?, i, printf('<%d@x>', i), 's', 'a@x', i, 0, "
                                         "0 FROM n"),
                          {from, to, uuid::toText(a), uuid::toText(inbox.id)});
            });
        };
        insert(1, 20000);
        f.service->start();
        QSignalSpy written(f.service.get(), &EmailDockBadgeService::badgeWritten);
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 10000);
        QCOMPARE(written.last().first().toLongLong(), qint64(20000));
        const std::chrono::microseconds cost = f.service->lastCountCost();
        const timing::Milliseconds spacing = f.service->storeSpacing();
        QCOMPARE(spacing, EmailDockBadgeService::storeSpacingFor(cost));
        const auto hundredTimes = std::chrono::duration_cast<timing::Milliseconds>(cost * 100);
        // Only on a machine so busy that a hundred times the count passes the upper bound.
        if (hundredTimes >= EmailDockBadgeService::storeThrottleMax - 10ms)
            QSKIP("the count took too long here to tell the spacings apart");
        QVERIFY2(
            spacing > hundredTimes && spacing > EmailDockBadgeService::storeThrottle,
            qPrintable(
                QStringLiteral("a count costing %1 us set a spacing of %2 ms").arg(cost.count()).arg(spacing.count())));

        // A batch saved: the throttle has been quiet, so this recount starts at once.
        const int started = f.service->recountsStarted();
        insert(20001, 20050);
        Q_EMIT f.store.store().changed();
        QCOMPARE(f.service->recountsStarted(), started + 1);
        QTRY_COMPARE_WITH_TIMEOUT(written.last().first().toLongLong(), qint64(20050), 10000);
        const timing::Milliseconds after = f.service->storeSpacing();
        QCOMPARE(after, EmailDockBadgeService::storeSpacingFor(f.service->lastCountCost()));

        // The next batches come on; past a hundred times the cost, no recount has started yet.
        insert(20051, 20100);
        Q_EMIT f.store.store().changed();
        const auto early = std::max(EmailDockBadgeService::storeThrottle,
                                    std::chrono::duration_cast<timing::Milliseconds>(f.service->lastCountCost() * 100));
        time.advance(early + 1ms);
        QCOMPARE(f.service->recountsStarted(), started + 1);
        insert(20101, 20150);
        Q_EMIT f.store.store().changed();
        time.advance(after - early - 2ms);
        QCOMPARE(f.service->recountsStarted(), started + 1);
        // Then one recount counts the last of them: the badge is exact.
        time.advance(1ms);
        QCOMPARE(f.service->recountsStarted(), started + 2);
        QTRY_COMPARE_WITH_TIMEOUT(written.last().first().toLongLong(), qint64(20150), 10000);
    }

    // At start the list's first page is read before the count, and the count still comes (once),
    // also when it was asked for directly, with the service's own timer not running.
    void startupCountFollowsTheFirstPage_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("started") << true;
        QTest::newRow("asked directly") << false;
    }
    void startupCountFollowsTheFirstPage()
    {
        QFETCH(bool, started);
        timing::VirtualScheduler time;
        BadgeFixture f;
        EmailStore::Services services = f.store.store().services();
        services.defaults = &f.store.defaults();
        services.preloadPause = 1h;
        services.maintenanceDelay = 1h;
        services.cleanupDelay = 1h;
        f.store.store().setServices(services);
        const QUuid account = f.store.addAccount(true);
        const EmailFolder inbox = f.store.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        f.store.save(unread(account, inbox.id, 1, QStringLiteral("<a@x>"), 1));
        f.store.save(unread(account, inbox.id, 2, QStringLiteral("<b@x>"), 2));

        int recountsAtPage = -1;
        connect(&f.store.store(), &EmailStore::firstPageRead, this,
                [&] { recountsAtPage = f.service->recountsStarted(); });
        // The start-up sequence's preload reads the inbox's first page; until the asks below are
        // made, it cannot have read it.
        DatabaseHold hold(f.store.db());
        f.store.store().upkeep().startStartupSequence();
        if (started) {
            f.service->start();
            QVERIFY(f.service->isTimerActive());
        }
        for (int i = 0; i < 5; ++i)
            Q_EMIT f.store.store().changed();
        f.service->scheduleRefresh();
        QCOMPARE(f.service->recountsStarted(), 0);
        hold.release();

        QTRY_COMPARE_WITH_TIMEOUT(f.sink.counts, QList<qint64>{2}, 10000);
        QCOMPARE(recountsAtPage, 0);
        QCOMPARE(f.service->recountsStarted(), 1);
        QCOMPARE(f.store.store().messages().value(inbox.id).size(), 2);
    }

    void launcherEntryUpdate()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        LauncherEntryListener listener(bus.connect(QStringLiteral("dock")));
        LauncherEntryBadgeSink sink(bus.connect(QStringLiteral("app")));
        sink.setBadgeCount(1234);
        QTRY_COMPARE_WITH_TIMEOUT(listener.updates.size(), 1, 10000);
        sink.setBadgeCount(0);
        QTRY_COMPARE_WITH_TIMEOUT(listener.updates.size(), 2, 10000);
        QCOMPARE(listener.updates[0].first, QStringLiteral("application://orvelle.desktop"));
        QCOMPARE(listener.updates[0].second.value("count").typeId(), QMetaType::LongLong);
        QCOMPARE(listener.updates[0].second.value("count").toLongLong(), 1234);
        QCOMPARE(listener.updates[0].second.value("count-visible").toBool(), true);
        QCOMPARE(listener.updates[1].second.value("count").toLongLong(), 0);
        QCOMPARE(listener.updates[1].second.value("count-visible").toBool(), false);
    }
};

ORVELLE_TEST(TestDockBadge)
#include "test_dock_badge.moc"
