/*
 * Tests the action item store against a real database file: inserting, changing, listing,
 * reloading and waking items. Changes go through the store's own calls or, as another writer would
 * make them, through plain SQL that the store sees after a refresh or a tick. Results are read
 * back from the store's lists, from the tables, from the captured log and from the recorded
 * notifications. The count of publications shows whether a call reloaded the lists or left them
 * alone. Time is virtual, so snoozes end when a test advances the scheduler or names another
 * moment.
 */
#include "../receive/receive_test_support.h"
#include "action_store_fixture.h"
#include "database/action_item_queries_for_followup.h"
#include "database/email_database.h"
#include "model/localized_text.h"
#include "receive/freedesktop_notification_center.h"
#include "test_registry.h"

#include <cmath>

using namespace orvelle;
using namespace orvelle::test;
using namespace std::chrono_literals;

namespace {

// Makes an UPDATE of an action item fail while reads, inserts and deletes still work. A test can
// thus break the wake's write without breaking the load before it, and drop the trigger by name to
// let writes through again.
const QString kRefuseUpdates = QStringLiteral("CREATE TRIGGER refuse_updates BEFORE UPDATE ON email_action_items "
                                              "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END");

qint64 count(ActionStoreFixture &f, const QString &sql, const SqliteArguments &args = {})
{
    return f.store.scalar(sql, args);
}

// Inserts a row as another writer would, bypassing the store.
void insertRow(EmailDatabase &db, const QString &id, const QUuid &message, const QUuid &account, const QString &state,
               const SqliteValue &snoozedUntil = {}, const QString &title = QStringLiteral("Row"))
{
    // The store's list doesn't change by this alone; the caller has to refresh or tick before
    // looking. The key is derived with the store's own normalisation, so the row looks like one
    // the store could have written.
    db.write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, "
                                 "due_at, state, source, snoozed_until, completed_at, created_at, updated_at) "
                                 "VALUES (?, ?, ?, ?, ?, NULL, ?, 'manual', ?, NULL, ?, ?)"),
                  {id, uuid::toText(message), uuid::toText(account), title, EmailActionItem::normalizedTitleKey(title),
                   state, snoozedUntil, 1.0e9, 1.0e9});
    });
}

// Inserts a row with every column given, as another writer would.
void insertFullRow(EmailDatabase &db, const QString &id, const QUuid &message, const QUuid &account,
                   const SqliteValue &title, const SqliteValue &created,
                   const SqliteValue &state = QStringLiteral("open"), const SqliteValue &due = {},
                   const SqliteValue &snoozedUntil = {})
{
    // The SqliteValue parameters let a caller pick NULL or another storage type for a column.
    // updated_at is the same fixed value for each row, so created_at is what tells the rows apart
    // in time.
    db.write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, "
                                 "due_at, state, source, snoozed_until, completed_at, created_at, updated_at) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, 'ai', ?, NULL, ?, 1.5e9)"),
                  {id, uuid::toText(message), uuid::toText(account), title,
                   EmailActionItem::normalizedTitleKey(title.toText()), due, state, snoozedUntil, created});
    });
}

// The ids in list order as a stable sort of the table's order would give them: newest created
// (to the millisecond) first, one moment's rows in the table's order.
QStringList expectedOrder(EmailDatabase &db)
{
    // Rounds created_at to whole milliseconds before comparing: 0.9996 and 1.0004 both become 1000
    // and count as one moment, while 1.0012 becomes 1001. Each row needs a created_at that reads
    // as a number, since the value is dereferenced unchecked.
    QList<QPair<qint64, QString>> rows;
    db.read([&](SqliteConnection &c) {
        for (const SqliteRow &row :
             c.query(QStringLiteral("SELECT id, created_at FROM email_action_items ORDER BY rowid")))
            rows.append({std::llround(*row.value(1).real() * 1000.0), *row.value(0).text()});
    });
    // The sort must be stable: rows with equal keys were read in rowid order and have to stay in
    // it. The ids are read straight from the table, so the result owes nothing to the store's own
    // ordering.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList ids;
    for (const auto &[key, id] : std::as_const(rows))
        ids << id;
    return ids;
}

QStringList idsOf(const QList<EmailActionItem> &items)
{
    QStringList ids;
    for (const EmailActionItem &item : items)
        ids << uuid::toText(item.id);
    return ids;
}

// Two lists of items alike in every field, times to their representation.
void compareExactly(const QList<EmailActionItem> &actual, const QList<EmailActionItem> &expected)
{
    // A failed check here leaves this helper and not the test that called it. The failure is still
    // recorded, but the caller carries on with its next line. The size check comes first so that
    // the loop can index both lists.
    QCOMPARE(actual.size(), expected.size());
    // Two QDateTime values are equal when they name the same instant, even if one is local and the
    // other UTC. The time spec is therefore compared separately, as is whether a value is present
    // at all.
    const auto sameTime = [](const std::optional<QDateTime> &a, const std::optional<QDateTime> &b) {
        return a.has_value() == b.has_value() &&
            (!a ||
             (a->isValid() == b->isValid() && a->timeSpec() == b->timeSpec() &&
              a->toMSecsSinceEpoch() == b->toMSecsSinceEpoch()));
    };
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const EmailActionItem &a = actual.at(i), &e = expected.at(i);
        QCOMPARE(a, e);
        QCOMPARE(a.title.size(), e.title.size());
        QVERIFY(sameTime(a.dueAt, e.dueAt));
        QVERIFY(sameTime(a.snoozedUntil, e.snoozedUntil));
        QVERIFY(sameTime(a.completedAt, e.completedAt));
        QVERIFY(sameTime(a.createdAt, e.createdAt));
        QVERIFY(sameTime(a.updatedAt, e.updatedAt));
    }
}

} // namespace

class TestActionStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Clears the process-wide text lookup, so that the notification texts expected below are the
    // built-in ones.
    void init() { localized::setLookup({}); }

    void aiInsertDropsBlanksAndDuplicates()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        const int before = f.actions.publications();
        const int inserted = await(f.actions.addAIItems(
            {QStringLiteral("Send report"), QStringLiteral("  send report!! "), QString(), QStringLiteral("???")}, m.id,
            m.accountId));
        QCOMPARE(inserted, 1);
        // A batch that inserts something reloads the list once.
        QCOMPARE(f.actions.publications(), before + 1);
        const EmailActionItem item = f.only();
        QCOMPARE(item.title, QStringLiteral("Send report"));
        QCOMPARE(item.titleKey, QStringLiteral("send report"));
        QCOMPARE(item.source, EmailActionItemSource::ai);
        QCOMPARE(item.state, EmailActionItemState::open);
        // The virtual clock stands still between advances, so exact equality with the current time
        // is reliable here.
        QCOMPARE(item.createdAt, clock::now());

        // The same call again inserts nothing and does not refresh.
        QCOMPARE(await(f.actions.addAIItems({QStringLiteral("Send report")}, m.id, m.accountId)), 0);
        QCOMPARE(f.actions.publications(), before + 1);
        // No titles, or only blank ones: no database work at all.
        QCOMPARE(await(f.actions.addAIItems({}, m.id, m.accountId)), 0);
        QCOMPARE(await(f.actions.addAIItems({QStringLiteral("  "), QStringLiteral("!!!")}, m.id, m.accountId)), 0);
        QCOMPARE(f.actions.publications(), before + 1);
    }

    void tombstonesKeepDeletedAiItemsAway()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        QCOMPARE(await(f.actions.addAIItems({QStringLiteral("Send report")}, m.id, m.accountId)), 1);
        // Removing an AI item leaves a tombstone for its message and key, which later AI inserts
        // are checked against.
        await(f.actions.remove(f.only()));
        QVERIFY(f.actions.items().isEmpty());
        const QString tombstones = QStringLiteral("SELECT COUNT(*) FROM email_action_item_tombstones WHERE "
                                                  "message_id = ? AND title_key = 'send report'");
        QCOMPARE(count(f, tombstones, {uuid::toText(m.id)}), 1);
        // "SEND REPORT." normalises to the deleted item's key, so the tombstone blocks it despite
        // the different spelling.
        QCOMPARE(await(f.actions.addAIItems({QStringLiteral("SEND REPORT.")}, m.id, m.accountId)), 0);
        // A tombstone holds back AI suggestions and not the user: the same title added by hand
        // goes in.
        await(f.actions.addManualItem(QStringLiteral("Send report"), m.id, m.accountId, std::nullopt));
        const EmailActionItem manual = f.only();
        QCOMPARE(manual.source, EmailActionItemSource::manual);
        await(f.actions.remove(manual));
        // Deleting the manual item with that key leaves the table at one tombstone.
        QCOMPARE(count(f, QStringLiteral("SELECT COUNT(*) FROM email_action_item_tombstones")), 1);

        // A second deletion of the same key keeps the tombstone's id and moves deleted_at.
        const auto readTombstone = [&] {
            return f.store.db().read([](SqliteConnection &db) {
                const auto row =
                    *db.queryOne(QStringLiteral("SELECT id, deleted_at FROM email_action_item_tombstones"));
                return qMakePair(*row.value(0).text(), *row.value(1).real());
            });
        };
        const auto first = readTombstone();
        // The row has to come in by SQL, because addAIItems would refuse this key while its
        // tombstone exists.
        f.store.db().write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, "
                                      "state, source, created_at, updated_at) VALUES (?, ?, ?, 'Send report', "
                                      "'send report', 'open', 'ai', 1, 1)"),
                       {uuid::toText(uuid::create()), uuid::toText(m.id), uuid::toText(m.accountId)});
        });
        // remove() is given an item from the store's list, so the row just written must be loaded
        // first.
        await(f.actions.refresh());
        // Moves the time on by five seconds, so that a deleted_at left at its old value would show
        // in the last comparison.
        f.scheduler.advance(5000ms);
        await(f.actions.remove(f.only()));
        const auto second = readTombstone();
        // The id stays and the time moves, which shows an update of the existing tombstone and not
        // a second one in its place.
        QCOMPARE(second.first, first.first);
        QCOMPARE(second.second, clock::nowSeconds());
    }

    void manualInsert()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        StoreLogCapture log;
        const QDateTime due = clock::now().addDays(2);
        // The title loses its outer spaces, line break and tab but keeps its punctuation. The key
        // also drops the dash and the colon, closes up the gaps and goes to lower case, ending as
        // "call the team re contract".
        await(f.actions.addManualItem(QStringLiteral("\n  Call the team — re: contract \t"), m.id, m.accountId, due));
        const EmailActionItem item = f.only();
        QCOMPARE(item.title, QStringLiteral("Call the team — re: contract"));
        QCOMPARE(item.titleKey, QStringLiteral("call the team re contract"));
        QCOMPARE(item.dueAt, std::optional(due));

        // A duplicate key adds nothing, prints nothing and still refreshes.
        int before = f.actions.publications();
        // Different capitals and punctuation, same key, so this counts as a duplicate on the same
        // message. Unlike an AI batch that inserts nothing, a manual duplicate still reloads the
        // list.
        await(f.actions.addManualItem(QStringLiteral("CALL the team: re contract!"), m.id, m.accountId, std::nullopt));
        QCOMPARE(f.actions.items().size(), 1);
        QCOMPARE(f.actions.publications(), before + 1);
        QCOMPARE(log.lines(), QStringList());

        // A blank title does nothing at all.
        before = f.actions.publications();
        await(f.actions.addManualItem(QStringLiteral(" \n "), m.id, m.accountId, std::nullopt));
        QCOMPARE(f.actions.publications(), before);

        // Punctuation only is stored with the empty key; a second such title is ignored.
        await(f.actions.addManualItem(QStringLiteral("!!!"), m.id, m.accountId, std::nullopt));
        // Both titles have the empty key, so the second is a duplicate of the first. With the
        // contract item that makes 2. The AI path differs: there, a title with an empty key is
        // dropped outright.
        await(f.actions.addManualItem(QStringLiteral("???"), m.id, m.accountId, std::nullopt));
        QCOMPARE(f.actions.items().size(), 2);
    }

    void unknownMessageIsRefused()
    {
        ActionStoreFixture f;
        StoreLogCapture log;
        const QUuid stranger = uuid::create();
        // The message id has no row in the database. The batch fails as a whole, so two titles
        // give one log line, and the caller gets 0 instead of an error.
        QCOMPARE(await(f.actions.addAIItems({QStringLiteral("A"), QStringLiteral("B")}, stranger, f.account)), 0);
        QCOMPARE(log.count(QStringLiteral("❌ [EmailActionStore] AI 行动项写入失败: ")), 1);
        // The manual path reports the same refusal under its own log text.
        await(f.actions.addManualItem(QStringLiteral("A"), stranger, f.account, std::nullopt));
        QCOMPARE(log.count(QStringLiteral("❌ [EmailActionStore] 插入失败: ")), 1);
        QCOMPARE(count(f, QStringLiteral("SELECT COUNT(*) FROM email_action_items")), 0);
    }

    void rowChanges_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("fromState");
        QTest::addColumn<QString>("state");
        // Whether snoozedUntil, and in the next column completedAt, holds a value after the
        // operation.
        QTest::addColumn<bool>("snoozeEnd");
        QTest::addColumn<bool>("completed");
        QTest::newRow("done from snoozed clears the snooze") << "done"
                                                             << "snoozed"
                                                             << "done" << false << true;
        QTest::newRow("reopen from done clears both") << "reopen"
                                                      << "done"
                                                      << "open" << false << false;
        QTest::newRow("reopen from snoozed") << "reopen"
                                             << "snoozed"
                                             << "open" << false << false;
        // Snoozing doesn't touch completedAt, so an item can be snoozed and still carry the time
        // it was done. Reopening is what clears both times.
        QTest::newRow("snooze of a done item keeps its completion") << "snooze"
                                                                    << "done"
                                                                    << "snoozed" << true << true;
        QTest::newRow("due date keeps the state") << "due"
                                                  << "snoozed"
                                                  << "snoozed" << true << false;
    }

    void rowChanges()
    {
        QFETCH(QString, operation);
        QFETCH(QString, fromState);
        QFETCH(QString, state);
        QFETCH(bool, snoozeEnd);
        QFETCH(bool, completed);
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        await(f.actions.addManualItem(QStringLiteral("Pay invoice"), m.id, m.accountId, std::nullopt));
        const QDateTime later = clock::now().addDays(1);
        // Brings the item into its starting state through the store's own calls, so the times that
        // go with that state are set as well.
        if (fromState == QLatin1String("done"))
            await(f.actions.markDone(f.only()));
        else
            await(f.actions.snooze(f.only(), later));
        // One second passes between setting up and acting; without it, the check on updatedAt
        // would also pass if the operation had left the field alone.
        f.scheduler.advance(1000ms);
        const EmailActionItem before = f.only();
        if (operation == QLatin1String("done"))
            await(f.actions.markDone(before));
        else if (operation == QLatin1String("reopen"))
            await(f.actions.reopen(before));
        else if (operation == QLatin1String("snooze"))
            await(f.actions.snooze(before, later));
        else
            await(f.actions.setDueDate(before, later));
        const EmailActionItem after = f.only();
        // The state is checked twice, in the published list and in the table, so a change made in
        // one place alone would be caught.
        QCOMPARE(rawValue(after.state), state);
        QCOMPARE(bool(after.snoozedUntil), snoozeEnd);
        QCOMPARE(bool(after.completedAt), completed);
        QCOMPARE(after.updatedAt, clock::now());
        QCOMPARE(f.itemState(after.id), state);
        if (operation == QLatin1String("due")) {
            QCOMPARE(after.dueAt, std::optional(later));
            // Passing no date clears the due date; it doesn't mean "leave as it is".
            await(f.actions.setDueDate(after, std::nullopt));
            QCOMPARE(f.only().dueAt, std::nullopt);
        }
    }

    void rename()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        await(f.actions.addManualItem(QStringLiteral("Book flights"), m.id, m.accountId, std::nullopt));
        await(f.actions.addManualItem(QStringLiteral("Pay invoice"), m.id, m.accountId, std::nullopt));
        // Looks the item up afresh for each step, since an item fetched before a rename still
        // carries the old title. A key that isn't found gives a default item, whose title then
        // fails the comparison.
        const auto find = [&](const QString &key) {
            for (const EmailActionItem &i : f.actions.items())
                if (i.titleKey == key)
                    return i;
            return EmailActionItem();
        };
        const int before = f.actions.publications();
        // A title that is blank after trimming ends the call early, with no write and no reload.
        await(f.actions.rename(find("book flights"), QStringLiteral("  ")));
        QCOMPARE(f.actions.publications(), before);

        // The new title has the item's own key, which is no clash with itself, so just the
        // spelling changes.
        await(f.actions.rename(find("book flights"), QStringLiteral("BOOK flights!")));
        QCOMPARE(find("book flights").title, QStringLiteral("BOOK flights!"));

        StoreLogCapture log;
        // "pay invoice" is the key of the other item on this message. The update is refused and
        // logged, and the item keeps its earlier title.
        await(f.actions.rename(find("book flights"), QStringLiteral("pay invoice")));
        QCOMPARE(log.count(QStringLiteral("❌ [EmailActionStore] 更新失败: ")), 1);
        QCOMPARE(find("book flights").title, QStringLiteral("BOOK flights!"));
    }

    void lists_data()
    {
        // state, snooze end relative to now (seconds; "none" for NULL), and the list it belongs to.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("snoozeEnd");
        QTest::addColumn<QString>("list");
        QTest::newRow("open") << "open"
                              << "none"
                              << "active";
        QTest::newRow("snoozed until the future") << "snoozed"
                                                  << "+60"
                                                  << "snoozed";
        QTest::newRow("snoozed until the past") << "snoozed"
                                                << "-60"
                                                << "active";
        // The end itself already counts as passed: a snooze until 12:00:00 is active at 12:00:00.
        // A strict comparison would leave the item hidden for that moment.
        QTest::newRow("snoozed until exactly now") << "snoozed"
                                                   << "0"
                                                   << "active";
        // A snoozed row with no end has nothing to wait for. Listing it as active keeps it from
        // staying out of sight for good.
        QTest::newRow("snoozed without an end") << "snoozed"
                                                << "none"
                                                << "active";
        QTest::newRow("done") << "done"
                              << "none"
                              << "done";
    }

    void lists()
    {
        QFETCH(QString, state);
        QFETCH(QString, snoozeEnd);
        QFETCH(QString, list);
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        // "none" becomes NULL and the others an offset in seconds, so "-60" gives an end one
        // minute ago. The "0" row relies on the virtual clock not moving before the lists are
        // read.
        const SqliteValue end = snoozeEnd == QLatin1String("none")
            ? SqliteValue()
            : SqliteValue(clock::nowSeconds() + snoozeEnd.toDouble());
        insertRow(f.store.db(), uuid::toText(uuid::create()), m.id, m.accountId, state, end);
        await(f.actions.refresh());
        // The row has to appear in the expected list and in neither of the other two.
        QCOMPARE(f.actions.activeItems().size(), list == QLatin1String("active") ? 1 : 0);
        QCOMPARE(f.actions.activeCount(), list == QLatin1String("active") ? 1 : 0);
        QCOMPARE(f.actions.snoozedItems().size(), list == QLatin1String("snoozed") ? 1 : 0);
        QCOMPARE(f.actions.doneItems().size(), list == QLatin1String("done") ? 1 : 0);
        // The items of a message come back whatever their state; an unknown message gives an empty
        // list.
        QCOMPARE(f.actions.items(m.id).size(), 1);
        QCOMPARE(f.actions.items(uuid::create()).size(), 0);
    }

    // The lists of one refresh, read at other moments: each snooze end passed since (or not yet
    // reached) moves its item between the active and snoozed lists, in list order.
    void listsAtOtherMoments_data()
    {
        QTest::addColumn<double>("offset"); // seconds from the refresh
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QStringList>("snoozed");
        // "passed" ends two hours before the refresh. Asked about three hours before it, the lists
        // have to put the item back among the snoozed, although it was already active when they
        // were loaded.
        QTest::newRow("before an end already passed")
            << -3.0 * 3600 << QStringList{"open"} << QStringList{"later", "soon", "passed"};
        // At the exact end the item counts as active, as in lists().
        QTest::newRow("at that end") << -2.0 * 3600 << QStringList{"open", "passed"} << QStringList{"later", "soon"};
        QTest::newRow("the refresh's moment") << 0.0 << QStringList{"open", "passed"} << QStringList{"later", "soon"};
        // "soon" joins ahead of "open" because it was created later. An item that wakes takes its
        // place in creation order and isn't added at the end.
        QTest::newRow("at the next end") << 3600.0 << QStringList{"soon", "open", "passed"} << QStringList{"later"};
        QTest::newRow("after every end") << 4.0 * 3600 << QStringList{"later", "soon", "open", "passed"}
                                         << QStringList{};
    }

    void listsAtOtherMoments()
    {
        QFETCH(double, offset);
        QFETCH(QStringList, active);
        QFETCH(QStringList, snoozed);
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        // Whole seconds, so that the stored ends compare exactly with the moments asked for.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
        // The clock stays fixed through the refresh, so the moment at which the lists are loaded
        // is known and the offsets count from it.
        clock::setFixed(now);
        const double at = clock::toSeconds(now);
        // title, state, snooze end from now; created in this order, so listed newest first.
        const QList<std::tuple<QString, QString, SqliteValue>> rows{
            {QStringLiteral("passed"), QStringLiteral("snoozed"), SqliteValue(at - 2 * 3600)},
            {QStringLiteral("open"), QStringLiteral("open"), SqliteValue()},
            {QStringLiteral("soon"), QStringLiteral("snoozed"), SqliteValue(at + 3600)},
            {QStringLiteral("later"), QStringLiteral("snoozed"), SqliteValue(at + 3 * 3600)},
            {QStringLiteral("finished"), QStringLiteral("done"), SqliteValue()},
        };
        // created_at rises by one second per row, so the list order is the reverse of this one:
        // finished, later, soon, open, passed.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const auto &[title, state, end] = rows[i];
            f.store.db().write([&](SqliteConnection &c) {
                c.execute(
                    QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, "
                                   "state, source, snoozed_until, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
                                   "?, 'manual', ?, ?, ?)"),
                    {uuid::toText(uuid::create()), uuid::toText(m.id), uuid::toText(m.accountId), title, title, state,
                     end, at - 100 + double(i), at});
            });
        }
        await(f.actions.refresh());
        // Takes the fixed time off the shared clock, so it doesn't reach later tests. The checks
        // below pass their moment in and don't depend on the clock.
        clock::setFixed(QDateTime());
        const QDateTime moment = now.addMSecs(qint64(offset * 1000));
        const auto titles = [](const QList<EmailActionItem> &items) {
            QStringList out;
            for (const EmailActionItem &i : items)
                out << i.title;
            return out;
        };
        QCOMPARE(titles(f.actions.activeItems(moment)), active);
        // The count has to agree with the list at the same moment, not with the one at load time.
        QCOMPARE(f.actions.activeCount(moment), int(active.size()));
        QCOMPARE(titles(f.actions.snoozedItems(moment)), snoozed);
        // doneItems() takes no moment, since done items don't depend on a snooze end.
        QCOMPARE(titles(f.actions.doneItems()), QStringList{"finished"});
    }

    void activeKeepsListOrder()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        const double now = clock::nowSeconds();
        // Created one second apart: newest first in items().
        for (int i = 0; i < 4; ++i) {
            // Items 1 and 3 are snoozed with an end one second ago, 0 and 2 are open, and all four
            // count as active. The two kinds alternate, so building the list as "open first, then
            // expired" would give t2, t0, t3, t1 and fail.
            const bool snoozed = i % 2 == 1;
            f.store.db().write([&](SqliteConnection &c) {
                c.execute(
                    QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, "
                                   "state, source, snoozed_until, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
                                   "?, 'ai', ?, ?, ?)"),
                    {uuid::toText(uuid::create()), uuid::toText(m.id), uuid::toText(m.accountId),
                     QStringLiteral("t%1").arg(i), QStringLiteral("t%1").arg(i),
                     snoozed ? QStringLiteral("snoozed") : QStringLiteral("open"),
                     snoozed ? SqliteValue(now - 1) : SqliteValue(), now - 100 + i, now});
            });
        }
        await(f.actions.refresh());
        QStringList titles;
        for (const EmailActionItem &i : f.actions.activeItems())
            titles << i.title;
        QCOMPARE(titles, (QStringList{"t3", "t2", "t1", "t0"}));
    }

    void undecodableRowsAreDropped()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        // A state the program doesn't know. The row is left out of the list; it doesn't fall back
        // to some default state.
        insertRow(f.store.db(), uuid::toText(uuid::create()), m.id, m.accountId, QStringLiteral("archived"), {},
                  QStringLiteral("A"));
        // An id that can't be parsed as a UUID drops the row as well. Neither bad row makes the
        // refresh fail, so the good one after them still loads.
        insertRow(f.store.db(), QStringLiteral("not-a-uuid"), m.id, m.accountId, QStringLiteral("open"), {},
                  QStringLiteral("B"));
        insertRow(f.store.db(), uuid::toText(uuid::create()), m.id, m.accountId, QStringLiteral("open"), {},
                  QStringLiteral("C"));
        await(f.actions.refresh());
        QCOMPARE(f.only().title, QStringLiteral("C"));
    }

    // The column types decide: a title stored as a blob or a timestamp stored as text drops the
    // row, a whole number is a date; a large batch keeps its order.
    void largeBatchKeepsOrderAndDrops()
    {
        ActionStoreFixture f;
        const EmailMessage a = f.addMessage(), b = f.addMessage();
        // Rows 0 to 6000. In each of the six full thousands, the row ending in 007 has a blob
        // title and the one ending in 009 a text timestamp, so 12 rows are dropped and 5989
        // remain.
        constexpr int rows = 6001;
        f.store.db().write([&](SqliteConnection &c) {
            for (int i = 0; i < rows; ++i) {
                const QString title = QStringLiteral("t%1").arg(i);
                const SqliteValue storedTitle = i % 1000 == 7 ? SqliteValue(title.toUtf8()) : SqliteValue(title);
                const SqliteValue created =
                    i % 1000 == 9 ? SqliteValue(QStringLiteral("later")) : SqliteValue(1.0e9 + i);
                // Odd rows get a due date stored as a whole number and even rows get none, so a
                // value slipping over to a neighbouring row would show.
                const SqliteValue due = i % 2 ? SqliteValue(qint64(1'700'000'000 + i)) : SqliteValue();
                c.execute(
                    QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, "
                                   "due_at, state, source, snoozed_until, completed_at, created_at, updated_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?, 'open', 'manual', NULL, NULL, ?, 1e9)"),
                    {uuid::toText(uuid::create()), uuid::toText(i % 3 ? a.id : b.id), uuid::toText(a.accountId),
                     storedTitle, EmailActionItem::normalizedTitleKey(title), due, created});
            }
        });
        await(f.actions.refresh());
        QCOMPARE(f.actions.items().size(), rows - 12);
        // Counts down from the newest row, 6000, alongside the list. Dropped numbers are skipped:
        // after 5010 comes 5008, then 5006. A row missing or out of place breaks the match at
        // once.
        int expected = rows - 1;
        for (const EmailActionItem &item : f.actions.items()) {
            while (expected % 1000 == 7 || expected % 1000 == 9)
                --expected;
            QCOMPARE(item.title, QStringLiteral("t%1").arg(expected));
            QCOMPARE(item.dueAt.has_value(), expected % 2 == 1);
            if (item.dueAt)
                QCOMPARE(clock::toSeconds(*item.dueAt), 1'700'000'000.0 + expected);
            --expected;
        }
        // Per message, in list order.
        const QList<EmailActionItem> ofB = f.actions.items(b.id);
        QVERIFY(f.actions.hasItems(b.id));
        // Message b gets the rows divisible by 3: 2001 of them from 0 to 6000. Four of these are
        // dropped, namely 9, 2007, 3009 and 5007, which leaves 1997.
        QCOMPARE(ofB.size(), 1997);
        // Strictly later, because the creation times are a second apart and no two of these rows
        // tie.
        for (qsizetype i = 1; i < ofB.size(); ++i)
            QVERIFY(ofB.at(i - 1).createdAt > ofB.at(i).createdAt);
        // Each loaded item belongs to one of the two messages, so the two lists together must give
        // the full count.
        QCOMPARE(f.actions.items(a.id).size() + ofB.size(), f.actions.items().size());
    }

    // Whatever the order the rows were stored and created in, items() lists them newest created
    // first and one moment's rows in the table's order, at the first refresh and at the next.
    void listOrder_data()
    {
        // created_at of each row, in the order they are inserted (seconds after 1.6e9).
        QTest::addColumn<QList<double>>("created");
        QTest::newRow("stored as created") << QList<double>{1, 2, 3, 4, 5};
        QTest::newRow("stored newest first") << QList<double>{5, 4, 3, 2, 1};
        QTest::newRow("all at one moment") << QList<double>{7, 7, 7, 7};
        QTest::newRow("batches of one moment") << QList<double>{1, 1, 1, 2, 3, 3, 4, 4, 4, 4};
        // Three rows share moment 3 with others stored between them. They must come first in
        // stored order, t0, t2, t4, followed by t3 and t1.
        QTest::newRow("one moment apart") << QList<double>{3, 1, 3, 2, 3};
        QTest::newRow("shuffled with ties") << QList<double>{4, 2, 9, 2, 4, 1, 9, 9, 0, 4};
        // The first four round to the same millisecond and keep the table's order, although their
        // stored values differ. The last rounds to one millisecond later and comes first, so the
        // order is t4, t0, t1, t2, t3.
        QTest::newRow("within one millisecond") << QList<double>{1.0001, 1.0002, 1.0004, 0.9996, 1.0012};
        // A single early row among rising ones: 0.5 has to move behind 1 to the end of the list,
        // while the rest stay in reverse.
        QTest::newRow("one row out of order") << QList<double>{1, 2, 3, 0.5, 5, 6};
        QTest::newRow("one row") << QList<double>{1};
        QTest::newRow("none") << QList<double>{};
    }

    void listOrder()
    {
        QFETCH(QList<double>, created);
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        // Rows are inserted one at a time in the given order, so their rowids rise with i and the
        // table's order is the order of the data.
        for (qsizetype i = 0; i < created.size(); ++i)
            insertFullRow(f.store.db(), uuid::toText(uuid::create()), m.id, m.accountId, QStringLiteral("t%1").arg(i),
                          1.6e9 + created.at(i));
        await(f.actions.refresh());
        QCOMPARE(idsOf(f.actions.items()), expectedOrder(f.store.db()));
        // The next refresh takes the rows' items again, in the same order.
        await(f.actions.refresh());
        QCOMPARE(idsOf(f.actions.items()), expectedOrder(f.store.db()));
        // A row at the last rowid deleted and its rowid taken again by a new row at an earlier moment.
        if (created.isEmpty())
            return;
        // SQLite gives a new row the highest rowid plus one, so after this deletion the next
        // insert gets the deleted row's number back. The new row has another id, title and time.
        // Recognising an unchanged row by its rowid alone would bring the deleted item back.
        f.store.db().write([](SqliteConnection &c) {
            c.execute(QStringLiteral(
                "DELETE FROM email_action_items WHERE rowid = (SELECT MAX(rowid) FROM email_action_items)"));
        });
        insertFullRow(f.store.db(), uuid::toText(uuid::create()), m.id, m.accountId, QStringLiteral("again"),
                      1.6e9 + created.first());
        await(f.actions.refresh());
        QCOMPARE(idsOf(f.actions.items()), expectedOrder(f.store.db()));
    }

    // The store reads the table backwards without a sort.
    void everyItemNeedsNoSort()
    {
        ActionStoreFixture f;
        const QString plan = f.store.db().read([](SqliteConnection &c) {
            QStringList steps;
            // Takes the SQL from the query that the program builds, so a change to that query is
            // tested here too.
            const QString sql = ActionItemQueries::everyItem(c).sql();
            for (const SqliteRow &row : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
                steps << row.value(QStringLiteral("detail")).toText();
            return steps.join(QStringLiteral("; "));
        });
        // Sorting in SQLite would add a step that uses a temporary B-tree, and reading through an
        // index would name the index. The plan must be this one plain scan. Putting rows of one
        // moment in order is then left to the code that reads them.
        QCOMPARE(plan, QStringLiteral("SCAN email_action_items"));
    }

    // A refresh after any change gives exactly what a first read of the file gives, though it
    // takes again the items of the rows unchanged since the previous refresh.
    void refreshMatchesAFirstRead_data()
    {
        QTest::addColumn<QString>("change"); // SQL run between the two refreshes; %1: another message id
        // An empty statement runs nothing, so the second refresh meets a table that hasn't
        // changed.
        QTest::newRow("nothing") << QString();
        // Many of these statements leave updated_at alone. A refresh that trusted updated_at to
        // tell which rows changed would miss them.
        QTest::newRow("state only") << "UPDATE email_action_items SET state = 'done' WHERE title = 'a'";
        QTest::newRow("source only") << "UPDATE email_action_items SET source = 'manual' WHERE title = 'a'";
        QTest::newRow("account only")
            << "UPDATE email_action_items SET account_id = '6F9619FF-8B86-D011-B42D-00C04FC964FF' WHERE title = 'a'";
        QTest::newRow("completion only") << "UPDATE email_action_items SET completed_at = 1.7e9 WHERE title = 'a'";
        QTest::newRow("snooze end only")
            << "UPDATE email_action_items SET snoozed_until = 1.76e9 WHERE snoozed_until IS NOT NULL";
        QTest::newRow("state and completion")
            << "UPDATE email_action_items SET state = 'done', completed_at = 1.7e9, updated_at = 1.7e9 "
               "WHERE title = 'b'";
        QTest::newRow("title") << "UPDATE email_action_items SET title = 'b again' WHERE title = 'b'";
        QTest::newRow("title in another case") << "UPDATE email_action_items SET title = 'B' WHERE title = 'b'";
        QTest::newRow("key only") << "UPDATE email_action_items SET title_key = 'other' WHERE title = 'b'";
        QTest::newRow("every title") << "UPDATE email_action_items SET title = title || '!'";
        // created_at ends in .25, and .2504 still rounds to 250 ms. updated_at falls from 1.5e9 to
        // just under it, by 0.4 ms, and rounds back to the same millisecond. Cutting off the
        // fraction instead would move it to the millisecond before.
        QTest::newRow("time within its millisecond")
            << "UPDATE email_action_items SET created_at = created_at + 0.0004, updated_at = updated_at - 0.0004";
        QTest::newRow("time by a millisecond") << "UPDATE email_action_items SET updated_at = updated_at + 0.001";
        QTest::newRow("due date set") << "UPDATE email_action_items SET due_at = 1.8e9 WHERE due_at IS NULL";
        QTest::newRow("due date cleared") << "UPDATE email_action_items SET due_at = NULL";
        // The cast removes the .25 that each row is created with, so the time changes as well as
        // the way it is written.
        QTest::newRow("time as a whole number")
            << "UPDATE email_action_items SET created_at = CAST(created_at AS INTEGER)";
        // A time stored as text can't be read as a date, so a row listed by the first refresh has
        // to vanish at the second.
        QTest::newRow("time as text") << "UPDATE email_action_items SET updated_at = 'later' WHERE title = 'c'";
        QTest::newRow("times far off") << "UPDATE email_action_items SET due_at = 1e13, snoozed_until = -1e13";
        // Far too large for a count of milliseconds in 64 bits. Whatever the store makes of such a
        // value, both ways of reading must agree on it.
        QTest::newRow("time beyond any date") << "UPDATE email_action_items SET due_at = 1e300 WHERE title = 'd'";
        // %1 is filled with the other message's id, so the per-message lists have to change even
        // though the titles and times stay.
        QTest::newRow("moved to another message") << "UPDATE email_action_items SET message_id = '%1'";
        QTest::newRow("snoozed") << "UPDATE email_action_items SET state = 'snoozed', snoozed_until = 1.9e9";
        QTest::newRow("unknown state") << "UPDATE email_action_items SET state = 'archived' WHERE title = 'a'";
        QTest::newRow("title as bytes not valid UTF-8")
            << "UPDATE email_action_items SET title = CAST(x'62C3' AS TEXT) WHERE title = 'b'";
        // The title already ends in a replacement character, and decoding the new bytes can yield
        // that same text. The stored bytes differ while the decoded title may not, which is a hard
        // case for a comparison of old and new rows.
        QTest::newRow("replacement character written as bytes not valid UTF-8")
            << "UPDATE email_action_items SET title = CAST(x'5AC3' AS TEXT) WHERE title = 'Z' || char(65533)";
        QTest::newRow("byte-order mark before the title")
            << "UPDATE email_action_items SET title = char(65279) || title";
        // Stored with two marks, the first one dropped by decoding.
        QTest::newRow("one byte-order mark less")
            << "UPDATE email_action_items SET title = substr(title, 2) WHERE title_key = 'f'";
        QTest::newRow("title as a blob") << "UPDATE email_action_items SET title = CAST(title AS BLOB)";
        QTest::newRow("row deleted") << "DELETE FROM email_action_items WHERE title = 'c'";
        QTest::newRow("every row deleted") << "DELETE FROM email_action_items";
        // Copies each row with a fresh id put together from random bytes in UUID form. The key
        // gets " new" added so that it doesn't clash with its source row. The copies share one
        // creation time later than the others, so they come first, in the table's order.
        QTest::newRow("rows added at one moment")
            << "INSERT INTO email_action_items (id, message_id, account_id, title, title_key, state, source, "
               "created_at, updated_at) SELECT upper(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || "
               "substr(hex(randomblob(2)), 2) || '-A' || substr(hex(randomblob(2)), 2) || '-' || "
               "hex(randomblob(6))), message_id, account_id, title || ' new', title_key || ' new', 'open', 'ai', "
               "1.65e9, 1.65e9 FROM email_action_items";
        // REPLACE deletes the old row and inserts a new one, which gets a new rowid at the end of
        // the table. "c" and "d" were created at the same moment, so "c", until now ahead of "d",
        // has to follow it.
        QTest::newRow("row stored again under its id")
            << "INSERT OR REPLACE INTO email_action_items SELECT id, message_id, account_id, 'c anew', 'c anew', "
               "due_at, state, source, snoozed_until, completed_at, created_at, updated_at FROM email_action_items "
               "WHERE title = 'c'";
        // Earlier than the other rows, so "b" has to move to the end of the list although its
        // rowid is unchanged.
        QTest::newRow("created long before") << "UPDATE email_action_items SET created_at = 1e9 WHERE title = 'b'";
    }

    void refreshMatchesAFirstRead()
    {
        QFETCH(QString, change);
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage(), other = f.addMessage();
        const QStringList titles{QStringLiteral("a"),
                                 QStringLiteral("b"),
                                 QStringLiteral("c"),
                                 QStringLiteral("d"),
                                 QStringLiteral("Z\uFFFD"),
                                 QStringLiteral("行动 e\u0301 👨‍👩‍👧"),
                                 QStringLiteral("\uFEFF\uFEFFf")};
        // i / 2 is whole-number division, so neighbouring rows share a creation time: 0 and 1, 2
        // and 3, 4 and 5. Odd rows go to m and even ones to the other message, and every third row
        // has no due date. Row 3 is the snoozed one.
        for (qsizetype i = 0; i < titles.size(); ++i)
            insertFullRow(f.store.db(), uuid::toText(uuid::create()), i % 2 ? m.id : other.id, m.accountId,
                          titles.at(i), 1.6e9 + double(i / 2) + 0.25,
                          i == 3 ? QStringLiteral("snoozed") : QStringLiteral("open"),
                          i % 3 ? SqliteValue(1.7e9 + i) : SqliteValue(), i == 3 ? SqliteValue(1.75e9) : SqliteValue());
        await(f.actions.refresh());
        QCOMPARE(f.actions.items().size(), titles.size());
        // A statement without %1 comes out of arg() unchanged, so one call serves all cases.
        if (!change.isEmpty())
            f.store.db().write([&](SqliteConnection &c) { c.execute(change.arg(uuid::toText(other.id))); });
        // This store still holds the items from its first refresh, so old values wrongly kept
        // would show from here on.
        await(f.actions.refresh());

        // A new store over the same file has no earlier items to reuse. Its lists are the
        // reference, which saves writing out an expected result for each change.
        EmailActionStore first({&f.store.db(), &f.store.store(), &f.gate, &f.center});
        await(first.refresh());
        compareExactly(f.actions.items(), first.items());
        // The lists derived from the items are compared too, since a change of state or snooze end
        // moves an item between them while the full list keeps its length.
        compareExactly(f.actions.activeItems(), first.activeItems());
        compareExactly(f.actions.snoozedItems(), first.snoozedItems());
        compareExactly(f.actions.doneItems(), first.doneItems());
        compareExactly(f.actions.items(m.id), first.items(m.id));
        compareExactly(f.actions.items(other.id), first.items(other.id));
    }

    void deletingTheMessageKeepsTombstones()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        const EmailMessage copy = f.addMessage();
        QCOMPARE(await(f.actions.addAIItems({QStringLiteral("One"), QStringLiteral("Two")}, m.id, m.accountId)), 2);
        // Leaves one live item and one tombstone on m before the message goes.
        await(f.actions.remove(f.actions.items(m.id).first()));
        // A tombstone binds only its own message row.
        QCOMPARE(await(f.actions.addAIItems({QStringLiteral("One"), QStringLiteral("Two")}, copy.id, m.accountId)), 2);
        // Deletes just the message row; what happens to its items and tombstones is up to the
        // database.
        f.store.db().write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("DELETE FROM email_messages WHERE id = ?"), {uuid::toText(m.id)});
        });
        await(f.actions.refresh());
        QCOMPARE(f.actions.items(m.id).size(), 0);
        QCOMPARE(f.actions.items(copy.id).size(), 2);
        // The remaining item went with its message and left no tombstone of its own, while the
        // earlier tombstone outlives the message. Hence still one.
        QCOMPARE(count(f, QStringLiteral("SELECT COUNT(*) FROM email_action_item_tombstones")), 1);
    }

    void failedRefreshKeepsItems()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        await(f.actions.addManualItem(QStringLiteral("Keep"), m.id, m.accountId, std::nullopt));
        StoreLogCapture log;
        // With the table renamed, the next read fails outright, unlike a read that finds no rows.
        // The list must tell these apart: empty for no rows, unchanged after an error.
        f.store.db().write(
            [](SqliteConnection &c) { c.execute(QStringLiteral("ALTER TABLE email_action_items RENAME TO gone")); });
        await(f.actions.refresh());
        QCOMPARE(f.only().title, QStringLiteral("Keep"));
        QCOMPARE(log.count(QStringLiteral("❌ [EmailActionStore] 加载失败: ")), 1);
    }

    void wakeOpensDueItemsInOneWrite()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        const double now = clock::nowSeconds();
        // Three snoozed rows: one past its end, one without an end and one with an hour to go. The
        // wake should take the first two.
        insertRow(f.store.db(), uuid::toText(uuid::create()), m.id, m.accountId, QStringLiteral("snoozed"), now - 10,
                  QStringLiteral("Past"));
        insertRow(f.store.db(), uuid::toText(uuid::create()), m.id, m.accountId, QStringLiteral("snoozed"), {},
                  QStringLiteral("No end"));
        insertRow(f.store.db(), uuid::toText(uuid::create()), m.id, m.accountId, QStringLiteral("snoozed"), now + 3600,
                  QStringLiteral("Later"));
        f.actions.start();
        // start() gives nothing to wait on here, so the test polls until the first load has
        // brought in the three rows.
        QTRY_COMPARE(f.actions.items().size(), 3);
        const int before = f.actions.publications();
        // The tick reports how many items it opened.
        QCOMPARE(f.tick(), 2);
        // Two items woken, but one publication: the list is reloaded after the whole batch and not
        // once per item.
        QCOMPARE(f.actions.publications(), before + 1);
        // Both rows carry the time of the tick and have lost their snooze end. The exact match on
        // updated_at works because the virtual clock hasn't moved since the tick.
        QCOMPARE(count(f,
                       QStringLiteral("SELECT COUNT(*) FROM email_action_items WHERE state = 'open' AND "
                                      "snoozed_until IS NULL AND updated_at = ?"),
                       {clock::nowSeconds()}),
                 2);
        QCOMPARE(f.actions.snoozedItems().size(), 1);
        const QList<NotificationRequest> added = f.center.added();
        QCOMPARE(added.size(), 2);
        QStringList bodies{added[0].content.body, added[1].content.body};
        // Sorted before comparing, so the test doesn't depend on the order in which the two items
        // are announced.
        bodies.sort();
        QCOMPARE(bodies, (QStringList{"「No end」需要继续处理", "「Past」需要继续处理"}));
        QCOMPARE(added[0].content.title, QStringLiteral("行动项到时间了"));
        QVERIFY(added[0].content.sound);
        QVERIFY(added[0].content.categoryIdentifier.isEmpty());
        QVERIFY(uuid::parse(added[0].identifier));

        // The next tick has nothing to wake and announces nothing.
        QCOMPARE(f.tick(), 0);
        QCOMPARE(f.center.added().size(), 2);
    }

    void failedWakeAnnouncesOnce()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        const QString id = uuid::toText(uuid::create());
        insertRow(f.store.db(), id, m.id, m.accountId, QStringLiteral("snoozed"), clock::nowSeconds() - 1);
        // Put in place after the insert and before start(), so loading works and the wake's update
        // is what fails.
        f.store.db().write([](SqliteConnection &c) { c.execute(kRefuseUpdates); });
        f.actions.start();
        QTRY_COMPARE(f.actions.items().size(), 1);
        StoreLogCapture log;
        // Each of the three ticks finds the expired item again, tries the update and fails, which
        // gives 0 opened and one log line per tick.
        QCOMPARE(f.tick(), 0);
        QCOMPARE(f.tick(), 0);
        QCOMPARE(f.tick(), 0);
        QCOMPARE(log.count(QStringLiteral("❌ [EmailActionStore] 更新失败: ")), 3);
        // The user is told even though the write failed, but just once. The store has to remember
        // what it announced, or a database that refuses writes would bring a notification on each
        // tick.
        QCOMPARE(f.center.added().size(), 1);
        QCOMPARE(f.itemState(*uuid::parse(id)), QStringLiteral("snoozed"));

        // Once writes work again the wake goes through, without a second announcement.
        f.store.db().write([](SqliteConnection &c) { c.execute(QStringLiteral("DROP TRIGGER refuse_updates")); });
        // Now the item opens and counts as woken, while the number of notifications stays at one.
        QCOMPARE(f.tick(), 1);
        QCOMPARE(f.itemState(*uuid::parse(id)), QStringLiteral("open"));
        QCOMPARE(f.center.added().size(), 1);
    }

    void resnoozedItemIsAnnouncedAgain()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        await(f.actions.addManualItem(QStringLiteral("Again"), m.id, m.accountId, std::nullopt));
        // Thirty seconds fit within one check interval, so the first tick finds the snooze ended.
        await(f.actions.snooze(f.only(), clock::now().addSecs(30)));
        f.actions.start();
        QCOMPARE(f.tick(), 1);
        // A new snooze is a new promise to remind. The memory that prevents repeated announcements
        // must not swallow the second one for the same item.
        await(f.actions.snooze(f.only(), clock::now().addSecs(30)));
        QCOMPARE(f.tick(), 1);
        QCOMPARE(f.center.added().size(), 2);
    }

    void lockedAccountGetsGenericBody()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        const QUuid locked = f.account;
        // The gate asks this function about an account. It captures the id by value and so doesn't
        // refer back to the fixture.
        f.gate.install([locked](const EmailAccount &a) { return a.id == locked; });
        await(f.actions.addManualItem(QStringLiteral("Secret <b>plan</b>"), m.id, m.accountId, std::nullopt));
        // The end is already in the past, so the next tick wakes the item.
        await(f.actions.snooze(f.only(), clock::now().addSecs(-1)));
        f.actions.start();
        QCOMPARE(f.tick(), 1);
        QCOMPARE(f.center.added().size(), 1);
        // The body must show nothing of the item's title, because a notification can be read
        // without unlocking the account. The heading names no item and stays the same.
        QCOMPARE(f.center.added().first().content.body, QStringLiteral("隐私邮箱中的一项待办需要处理"));
        QCOMPARE(f.center.added().first().content.title, QStringLiteral("行动项到时间了"));
    }

    void titleArrivesEscaped()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        // This server announces that it renders markup in bodies, so a title holding tags would be
        // shown as formatting unless it is escaped.
        MockNotificationServer server(bus, {QStringLiteral("body"), QStringLiteral("body-markup")});
        QVERIFY(server.isRunning());
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        ActionStoreFixture f;
        // A second store over the same database, connected to the real notification centre in
        // place of the recording one.
        EmailActionStore actions({&f.store.db(), &f.store.store(), &f.gate, &center});
        const EmailMessage m = f.addMessage();
        await(actions.addManualItem(QStringLiteral("<b>&x</b>"), m.id, m.accountId, std::nullopt));
        await(actions.snooze(actions.items().first(), clock::now().addSecs(-1)));
        // The spy has to exist before the wake starts, or the signal could be missed.
        QSignalSpy finished(&actions, &EmailActionStore::wakeFinished);
        // Called directly, since this store is never started and has no timer. The returned task
        // is held until the end of the test.
        auto ticking = actions.wakeExpiredSnoozes();
        QVERIFY(finished.wait(10000));
        // The end of the wake doesn't mean that the message has crossed the bus, so the arrival is
        // polled for separately.
        QTRY_COMPARE(server.notifyCalls().size(), 1);
        // The title's angle brackets and ampersand arrive as entities, so the user sees the title
        // as typed.
        QCOMPARE(server.notifyCalls().first().body, QStringLiteral("「&lt;b&gt;&amp;x&lt;/b&gt;」需要继续处理"));
    }

    void otherWritersShowWithinOneTick()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        f.actions.start();
        // The first load has to be over before the other writer adds its row; otherwise that load
        // could pick the row up and the tick would prove nothing.
        QTRY_VERIFY(f.actions.publications() >= 1);
        // A second connection to the same file, as the MCP server process has.
        {
            EmailDatabase other(f.store.db().path());
            insertRow(other, uuid::toText(uuid::create()), m.id, m.accountId, QStringLiteral("open"), {},
                      QStringLiteral("From MCP"));
        }
        // A write through another connection doesn't show by itself; the list stays empty until a
        // tick looks for changes.
        QVERIFY(f.actions.items().isEmpty());
        // Nothing was woken, hence 0, yet the tick still reloads because the file has changed.
        QCOMPARE(f.tick(), 0);
        QCOMPARE(f.only().title, QStringLiteral("From MCP"));
        // Nothing changed since: the next tick does not reload.
        const int publications = f.actions.publications();
        QCOMPARE(f.tick(), 0);
        // An unchanged count means that a quiet tick doesn't publish and gives views no cause to
        // redraw.
        QCOMPARE(f.actions.publications(), publications);
    }

    void startTwiceLeavesOneTimer()
    {
        ActionStoreFixture f;
        f.actions.start();
        f.actions.start();
        QVERIFY(f.actions.isStarted());
        // The second start() must not add a timer, or the checks would run twice per interval and
        // one of them could outlive stop().
        QCOMPARE(f.scheduler.pendingCount(), 1);
        f.actions.stop();
        QVERIFY(!f.actions.isStarted());
        // stop() has to take the pending timer out of the scheduler as well as clear the flag.
        QCOMPARE(f.scheduler.pendingCount(), 0);
    }

    void storeDestroyedMidWrite()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        // Held by pointer so that it can be destroyed mid-test, while the database, gate and
        // notification centre it refers to live on in the fixture.
        auto doomed = std::make_unique<EmailActionStore>(
            EmailActionStore::Dependencies{&f.store.db(), &f.store.store(), &f.gate, &f.center});
        auto adding = doomed->addAIItems({QStringLiteral("Late")}, m.id, m.accountId);
        // The insert has been started but not awaited when its store goes away. The task must
        // therefore not depend on the store still existing once it resumes.
        doomed.reset();
        // The write is not abandoned: its result still reaches the caller who holds the task, with
        // one row inserted.
        QCOMPARE(await(std::move(adding)), 1);
    }
};

ORVELLE_TEST(TestActionStore)

#include "test_action_store.moc"
