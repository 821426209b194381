// Action item benchmark over 100 000 messages and 20 000 action items: the store's refresh (read
// and publish), the derived lists and activeCount as one repaint reads them, and one wake-up tick
// that opens 200 due items, with the longest stretch the main thread was busy during the tick.
// Then the follow-up marks (2 000 marked, 500 noted): the four counts with their query plans, the
// follow-up inbox's three lists, the notes list, and one sender-note write.
// Usage: followup_bench [message count] [item count] [runs]   (database under $XDG_CACHE_HOME)
#include "database/contact_store.h"
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "database/message_queries_for_followup.h"
#include "followup/action_item_lists.h"
#include "followup/email_action_store.h"
#include "followup/email_follow_up_service.h"
#include "followup/email_internal_note_service.h"
#include "platform/clock.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/private_account_gate.h"
#include "receive/recording_notification_center.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {

// messages[i] is the i-th message inserted, with uid i + 1. The item and mark seeding further down
// picks messages by this index.
struct Seeded {
    QUuid account;
    QList<QUuid> messages;
};

// Fills the database with one account, one inbox and count messages, then marks some of them. The
// marking step reads ids that the earlier write lambdas appended to out, so db.write must have run
// its lambda by the time it returns.
Seeded seed(EmailDatabase &db, int count)
{
    Seeded out;
    const EmailAccount account({.emailAddress = QStringLiteral("bench@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .applyPreset = false});
    out.account = account.id;
    const EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, account);
        EmailFolderRow::upsert(c, inbox);
    });
    // Batches of 5 000, with std::min trimming the last one: 12 000 messages are written as 5 000,
    // 5 000 and 2 000.
    for (int start = 0; start < count; start += 5000) {
        db.write([&](SqliteConnection &c) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                EmailMessage m(
                    {.accountId = account.id,
                     .folderId = inbox.id,
                     .uid = quint32(i + 1),
                     .messageId = QStringLiteral("<F%1@bench.example>").arg(i),
                     .subject = QStringLiteral("Subject number %1").arg(i),
                     .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 300)),
                     .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0)});
                EmailMessageRow::upsert(c, m);
                out.messages.append(m.id);
            }
        });
    }
    // Marks the lists show: one message in 100 to reply to later, one in 150 waited on, one in 200
    // snoozed, one in 250 with a note (about 2 400 listed rows over 100 000).
    const double now = clock::nowSeconds();
    db.write([&](SqliteConnection &c) {
        // 100, 150, 200 and 250 are multiples of 50, so the remainders 0, 1, 2 and 3 tested below
        // are also remainders modulo 50. They cannot meet in one index, and no message gets two
        // marks from this loop.
        for (qsizetype i = 0; i < out.messages.size(); ++i) {
            const QString id = uuid::toText(out.messages[i]);
            // Mixes due and pending replies: i = 300 is divisible by 3 and was due an hour ago,
            // while i = 100 comes due in a day and 100 seconds.
            if (i % 100 == 0)
                c.execute(QStringLiteral("UPDATE email_messages SET reply_later_until = ? WHERE id = ?"),
                          {now + (i % 3 == 0 ? -3600.0 : 86400.0 + i), id});
            if (i % 150 == 1)
                c.execute(QStringLiteral("UPDATE email_messages SET waiting_since = ? WHERE id = ?"),
                          {now - 86400.0 * double(1 + i % 9), id});
            if (i % 200 == 2)
                c.execute(QStringLiteral("UPDATE email_messages SET snoozed_until = ? WHERE id = ?"),
                          {now + 3600.0 + double(i), id});
            if (i % 250 == 3)
                c.execute(QStringLiteral("UPDATE email_messages SET internal_note = ? WHERE id = ?"),
                          {QStringLiteral("Note %1: call back about the invoice").arg(i), id});
        }
    });
    return out;
}

// items rows over the messages: a quarter done, a tenth snoozed in the future, `due` snoozed and due.
void seedItems(EmailDatabase &db, const Seeded &s, int items, int due)
{
    const double now = clock::nowSeconds();
    db.write([&](SqliteConnection &c) {
        // The first due items are taken out before the done and snoozed shares are dealt, so the
        // order of the branches matters. For 20 000 items, due = 0 gives 5 000 done, 2 000 snoozed
        // and 13 000 open; due = 200 gives 200 due, 4 950 done, 1 980 snoozed for later and 12 870
        // open.
        for (int i = 0; i < items; ++i) {
            QString state = QStringLiteral("open");
            SqliteValue snoozed;
            SqliteValue completed;
            if (i < due) {
                state = QStringLiteral("snoozed");
                snoozed = now - 10;
            } else if (i % 4 == 0) {
                state = QStringLiteral("done");
                completed = now - i;
            } else if (i % 10 == 1) {
                state = QStringLiteral("snoozed");
                snoozed = now + 86400 + i;
            }
            const QString title = QStringLiteral("Action item number %1").arg(i);
            // Item i belongs to message 5i, wrapped at the end of the list: 20 000 items over 100
            // 000 messages use every fifth message once, while with 1 000 messages item 200 is
            // back at message 0. Every third item has a due time, i minutes ahead.
            c.execute(QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, "
                                     "due_at, state, source, snoozed_until, completed_at, created_at, updated_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, 'ai', ?, ?, ?, ?)"),
                      {uuid::toText(uuid::create()), uuid::toText(s.messages[(i * 5) % s.messages.size()]),
                       uuid::toText(s.account), title, EmailActionItem::normalizedTitleKey(title),
                       i % 3 == 0 ? SqliteValue(now + i * 60.0) : SqliteValue(), state, snoozed, completed,
                       now - 1e6 + i, now});
        }
    });
}

// Takes the list by value, so sorting leaves the caller's run order alone. The list must not be
// empty. An even count averages the middle pair: 1, 2, 3, 10 gives 2.5.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The target is text printed beside the figures and is not compared with them. ms needs at least
// one value.
void report(const char *label, const QList<double> &ms, const char *target)
{
    std::printf("  %s: median %.3f ms, min %.3f ms, max %.3f ms over %lld runs (target %s)\n", label, median(ms),
                *std::min_element(ms.cbegin(), ms.cend()), *std::max_element(ms.cbegin(), ms.cend()),
                (long long)ms.size(), target);
}

// Holds the caller until the task is finished while a nested event loop keeps delivering events,
// which longestBlock also needs for its beats.
template<typename T> void run(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    // The lambda has a name because a coroutine lambda reads its captures from the lambda object
    // even after a suspension; a temporary would be gone by then.
    auto body = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    // A QCoro task starts at once, so the body may already be finished here. Its quit() then met a
    // loop that was not running and had no effect, and exec() without the check on done would not
    // return.
    auto running = body();
    if (!done)
        loop.exec();
}

// The longest gap between two turns of the event loop while `work` runs.
template<typename Work> double longestBlock(Work work)
{
    QElapsedTimer gap;
    gap.start();
    double longest = 0;
    QTimer beat;
    // A zero interval fires on each turn of the event loop, so a long time between two beats means
    // something held up the thread.
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    beat.start();
    work();
    beat.stop();
    // Adds the stretch since the last beat. If work returned without turning the event loop, no
    // beat fired and this is its whole duration.
    return std::max(longest, double(gap.nsecsElapsed()) / 1e6);
}

} // namespace

namespace {

// The three steps build on each other: refresh fills the store, the repaint step reads what was
// published, and the wake-up step then replaces the table's rows. The items of its last round stay
// in the table.
void timeActionItems(EmailDatabase &db, const Seeded &seeded, EmailActionStore &actions,
                     RecordingNotificationCenter &center, int itemCount, int runs)
{
    std::printf("\n== refresh (read + publish) ==\n");
    QList<double> refresh;
    double refreshBlock = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        refreshBlock = std::max(refreshBlock, longestBlock([&] { run(actions.refresh()); }));
        refresh << double(t.nsecsElapsed()) / 1e6;
    }
    std::printf("  items: %lld\n", (long long)actions.items().size());
    QList<double> rawQuery;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        db.read([](SqliteConnection &c) {
            return c
                .query(QStringLiteral("SELECT id, message_id, account_id, title, title_key, due_at, state, source, "
                                      "snoozed_until, completed_at, created_at, updated_at FROM "
                                      "email_action_items"))
                .size();
        });
        rawQuery << double(t.nsecsElapsed()) / 1e6;
    }
    report("the rows alone (no order, no decoding)", rawQuery, "none");
    report("refresh", refresh, "< 50 ms");
    std::printf("  longest main-thread stretch: %.3f ms\n", refreshBlock);

    std::printf("\n== one repaint: the three lists and activeCount ==\n");
    QList<double> lists;
    QList<double> sorted;
    // seedItems puts item 1 on message 5, so this lookup is for a message that has an item.
    const QUuid someMessage = seeded.messages[5];
    for (int i = 0; i < runs * 10; ++i) {
        QElapsedTimer t;
        t.start();
        // One now for these calls, so an item whose snooze runs out in between is judged at the
        // same moment by each.
        const QDateTime now = clock::now();
        const auto a = actions.activeItems(now);
        const auto s = actions.snoozedItems(now);
        const auto d = actions.doneItems();
        const int c = actions.activeCount(now);
        const auto m = actions.items(someMessage);
        lists << double(t.nsecsElapsed()) / 1e6;
        Q_UNUSED(a);
        Q_UNUSED(s);
        Q_UNUSED(d);
        Q_UNUSED(c);
        Q_UNUSED(m);
        QElapsedTimer u;
        u.start();
        const auto open = actionInboxItems(actions, ActionInboxSegment::open, now);
        sorted << double(u.nsecsElapsed()) / 1e6;
        Q_UNUSED(open);
    }
    report("store lists + activeCount", lists, "< 2 ms");
    report("open segment sorted for the inbox", sorted, "none");

    std::printf("\n== tick waking 200 items ==\n");
    QList<double> tick;
    double tickBlock = 0;
    // Five rounds at most, since each one deletes and reseeds the item table. The reseeding is
    // needed because a tick uses up the due items, and the next round would have nothing to wake.
    for (int i = 0; i < std::min(runs, 5); ++i) {
        db.write([](SqliteConnection &c) { c.execute(QStringLiteral("DELETE FROM email_action_items")); });
        seedItems(db, seeded, itemCount, 200);
        // The store has to take in the new rows before the clock starts; it would otherwise still
        // hold the items just deleted.
        run(actions.refresh());
        QElapsedTimer t;
        t.start();
        tickBlock = std::max(tickBlock, longestBlock([&] { run(actions.wakeExpiredSnoozes()); }));
        tick << double(t.nsecsElapsed()) / 1e6;
        // An item that is not done should be counted once, as snoozed or as active. With the
        // default sizes that is 20 000 - 4 950 = 15 050: 1 980 snoozed and 13 070 active once the
        // 200 are awake. A mismatch is printed and the run goes on.
        if (actions.snoozedItems().size() + actions.activeCount() !=
            actions.items().size() - actions.doneItems().size())
            std::printf("  unexpected lists\n");
    }
    report("wakeExpiredSnoozes", tick, "< 300 ms");
    std::printf("  longest main-thread stretch: %.3f ms (target < 16 ms)\n", tickBlock);
    std::printf("  notifications: %lld\n", (long long)center.added().size());
}

void timeFollowUpsAndNotes(EmailDatabase &db, EmailStore &store, EmailFollowUpService &followUp,
                           EmailInternalNoteService &notes, double now, int runs)
{
    std::printf("\n== follow-up: four counts ==\n");
    // The plans are printed so that a lost index shows as a table scan and not just as a slower
    // figure.
    for (const QString &sql : MessageQueries::followUpCountStatements()) {
        const auto plan = db.read([&](SqliteConnection &c) {
            QStringList steps;
            // The bound values have to match the statement: now where it has a placeholder,
            // nothing where it has none.
            const bool withArgument = sql.count(QLatin1Char('?')) > 0;
            for (const SqliteRow &row : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql,
                                                withArgument ? SqliteArguments{now} : SqliteArguments{}))
                steps << row.value(QStringLiteral("detail")).text().value_or(QString());
            return steps.join(QStringLiteral("; "));
        });
        std::printf("  plan: %s\n", qPrintable(plan));
    }
    QList<double> counts;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        run(followUp.refreshCounts());
        counts << double(t.nsecsElapsed()) / 1e6;
    }
    std::printf("  due %d, overdue %d, reply later %d, waiting %d\n", followUp.replyLaterDueCount(),
                followUp.waitingOnOverdueCount(), followUp.replyLaterPendingCount(), followUp.waitingOnPendingCount());
    report("refreshCounts", counts, "< 10 ms");

    std::printf("\n== follow-up inbox: three lists ==\n");
    QList<double> inbox;
    qsizetype listed = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // QCoro tasks run as soon as they are created, so the three fetches have started before
        // the first co_await. The figure covers them in flight together, not one after another.
        auto load = [&]() -> QCoro::Task<> {
            auto a = followUp.fetchReplyLaterMessages();
            auto b = followUp.fetchWaitingMessages();
            auto c = followUp.fetchSnoozedMessages();
            const auto ra = co_await a;
            const auto rb = co_await b;
            const auto rc = co_await c;
            listed = ra.size() + rb.size() + rc.size();
        };
        run(load());
        inbox << double(t.nsecsElapsed()) / 1e6;
    }
    std::printf("  messages held in memory: %lld, listed: %lld\n", (long long)store.recentMessages(-1).size(),
                (long long)listed);
    report("inbox load", inbox, "< 50 ms");

    std::printf("\n== notes ==\n");
    QList<double> noted;
    qsizetype notedCount = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        auto listing = [&]() -> QCoro::Task<> {
            auto reading = notes.notedMessages();
            notedCount = (co_await reading).size();
        };
        run(listing());
        noted << double(t.nsecsElapsed()) / 1e6;
    }
    std::printf("  listed: %lld\n", (long long)notedCount);
    report("notedMessages", noted, "< 50 ms");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // std::atoi gives 0 for text that is not a number, so such an argument ends at the lower
    // bound, not at the default. The bound of 400 items leaves room for the 200 due ones, and
    // median needs at least one run.
    const int count = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100'000;
    const int itemCount = argc > 2 ? std::max(400, std::atoi(argv[2])) : 20'000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
        QStringLiteral("/orvelle-bench/followup");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/email.db");
    // The -wal and -shm files go together with the database, as SQLite could otherwise apply a log
    // left by an earlier run to the new file.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));

    EmailDatabase db(path);
    QElapsedTimer seeding;
    seeding.start();
    const Seeded seeded = seed(db, count);
    seedItems(db, seeded, itemCount, 0);
    // The search index of the seeded mail is built first: its slices would otherwise hold the
    // database thread during the timed reads.
    db.catchUpSearchIndex();
    std::printf("seeded %d messages and %d action items in %.1f s\n", count, itemCount, seeding.elapsed() / 1000.0);

    UserDefaults defaults(folder + QStringLiteral("/defaults.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    PrivateAccountGate gate;
    RecordingNotificationCenter center;
    EmailActionStore actions({&db, &store, &gate, &center});

    timeActionItems(db, seeded, actions, center, itemCount, runs);

    // ---- Follow-up marks and notes ----
    const double now = clock::nowSeconds();
    // With 100 000 messages the step of 37 reaches 2 000 different ones. Odd i sets a reply time
    // between 999 minutes ago and 999 minutes ahead, half of them past; even i sets a waiting
    // start up to 19 980 minutes back, nearly 14 days. The notes fall on multiples of 4, so on
    // waiting messages. Marks from seed() stay unless the same column is overwritten here.
    db.write([&](SqliteConnection &c) {
        for (int i = 0; i < 2000; ++i) {
            const QString id = uuid::toText(seeded.messages[(i * 37) % seeded.messages.size()]);
            if (i % 2)
                c.execute(QStringLiteral("UPDATE email_messages SET reply_later_until = ? WHERE id = ?"),
                          {now + (i - 1000) * 60.0, id});
            else
                c.execute(QStringLiteral("UPDATE email_messages SET waiting_since = ? WHERE id = ?"),
                          {now - i * 600.0, id});
            if (i % 4 == 0)
                c.execute(QStringLiteral("UPDATE email_messages SET internal_note = ?, updated_at = ? WHERE id = ?"),
                          {QStringLiteral("note %1").arg(i), now - i, id});
        }
    });
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    EmailFollowUpService followUp({&db, &store, &preferences, &actions, &gate, &center});
    EmailInternalNoteService notes(&db, &store);
    // Each load finishes before the next begins; the loop below takes its folder ids from what
    // loadFolders() put in the store.
    run(store.loadAccounts());
    run(store.loadFolders());
    for (const auto &list : store.folders())
        for (const EmailFolder &f : list)
            run(store.loadMessages(f.id));

    timeFollowUpsAndNotes(db, store, followUp, notes, now, runs);

    ContactStore contacts(db);
    QList<double> noteWrites;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // Timed as a plain call, so work that is put off until after setNote returns would not
        // count. The address is one of the 300 seeded senders, and the text changes with each run
        // so that no write repeats the one before.
        contacts.setNote(QStringLiteral("typed so far %1").arg(i), QStringLiteral("s5@example.org"),
                         QStringLiteral("Sender"));
        noteWrites << double(t.nsecsElapsed()) / 1e6;
    }
    report("sender note write (one keystroke)", noteWrites, "< 5 ms");
    return 0;
}
