// The stores over single tables: threads, translation cache, statistics, contacts, labels, templates.
#include "database/contact_store.h"
#include "database/email_message_row.h"
#include "database/email_stats_service.h"
#include "database/email_thread_service.h"
#include "database/email_translation_cache_service.h"
#include "database/label_store.h"
#include "database/template_store.h"
#include "database_test_support.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QCoroTask>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// Each slot opens its own database file, builds one store or service on it, and checks what the
// store returns; several also read the table with plain SQL, so a value that lives only in memory
// would show. The asynchronous calls are run to their end with test::await before the next step.
// Time-dependent slots pin the shared clock and reset it before their first check, because a
// failing QCOMPARE returns at once and would skip a later reset. The order of steps inside a slot
// matters, since later numbers build on the rows and counters left by earlier ones.
class TestRecordStores : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void threadCountsDoNotInflate()
    {
        auto db = openFreshDatabase(QStringLiteral("threads"));
        const QUuid account = insertAccount(*db);
        const QUuid inbox = insertFolder(*db, account);
        const QUuid archive = insertFolder(*db, account, QStringLiteral("Archive"));
        EmailThreadService threads(*db, nullptr);

        EmailMessage m = makeMessage(account, inbox, QStringLiteral("<t@x>"));
        m.uid = 7;
        m.to = {EmailContact(std::nullopt, QStringLiteral("ann@example.org"))}; // sender also in To
        storeMessage(*db, m);
        // Without a Message-ID there is nothing to thread by, so the result is empty and no thread
        // is opened.
        QVERIFY(!test::await(threads.assignThread(makeMessage(account, inbox, std::nullopt))));

        // The first assignment opens the thread, so the counters start at one message and one
        // unread.
        const auto id = test::await(threads.assignThread(m));
        QVERIFY(id);
        auto t = test::await(threads.thread(*id));
        QCOMPARE(t->messageCount, 1);
        QCOMPARE(t->unreadCount, 1);
        QCOMPARE(t->participantEmails.size(), 2);
        QCOMPARE(t->rootMessageId, m.messageId);

        // The store writes the thread id onto the copy; a re-sync hands a new record of the same copy.
        db->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET thread_id = ? WHERE id = ?"),
                      {uuid::toText(*id), uuid::toText(m.id)});
        });
        // The refetched record shares account, folder, uid 7 and Message-ID with the first. If
        // assignThread took it for a new copy, the three rounds would bring the count from 1 to 4.
        EmailMessage refetched = makeMessage(account, inbox, QStringLiteral("<t@x>"));
        refetched.uid = 7;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(test::await(threads.assignThread(refetched)), id);
        // The original record, whose row now carries the thread id, is just as well known and must
        // not be counted again.
        QCOMPARE(test::await(threads.assignThread(m)), id);
        t = test::await(threads.thread(*id));
        QCOMPARE(t->messageCount, 1);
        QCOMPARE(t->unreadCount, 1);

        // Another copy in another folder is counted once.
        EmailMessage copy = makeMessage(account, archive, QStringLiteral("<t@x>"));
        // A read copy raises messageCount to 2 and leaves unreadCount at 1. Its date is ten
        // seconds older, so lastMessageDate has to stay the newest date rather than take that of
        // the last assigned copy.
        copy.isRead = true;
        copy.date = m.date.addSecs(-10);
        QCOMPARE(test::await(threads.assignThread(copy)), id);
        t = test::await(threads.thread(*id));
        QCOMPARE(t->messageCount, 2);
        QCOMPARE(t->unreadCount, 1);
        QCOMPARE(t->lastMessageDate, m.date);

        // Case variants open their own thread; loadThreads lists newest first.
        EmailMessage variant = makeMessage(account, inbox, QStringLiteral("<T@x>"));
        // A hundred seconds newer than the first mail, so the variant's thread has to come first
        // in the list.
        variant.date = m.date.addSecs(100);
        const auto other = test::await(threads.assignThread(variant));
        QVERIFY(other && *other != *id);
        const auto list = test::await(threads.loadThreads(account));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.first().id, *other);
    }

    void threadAssignmentsAtOnce()
    {
        auto db = openFreshDatabase(QStringLiteral("threads-at-once"));
        const QUuid account = insertAccount(*db);
        const QUuid inbox = insertFolder(*db, account);
        const QUuid archive = insertFolder(*db, account, QStringLiteral("Archive"));
        const QUuid sent = insertFolder(*db, account, QStringLiteral("Sent"));
        // Held by pointer so that the service can be destroyed in mid-flight at the end of the
        // slot.
        auto threads = std::make_unique<EmailThreadService>(*db, nullptr);
        // The first copy opens the thread; three more arrive together and each is counted.
        const auto id = test::await(threads->assignThread(makeMessage(account, inbox, QStringLiteral("<c@x>"))));
        QVERIFY(id);
        // QCoro tasks start when the coroutine is called, so collecting them first lets the three
        // jobs overlap. Awaiting each one inside the loop would run them one after another and
        // prove nothing about concurrent counting.
        std::vector<QCoro::Task<std::optional<QUuid>>> pending;
        for (const QUuid &folder : {archive, sent, inbox}) {
            EmailMessage copy = makeMessage(account, folder, QStringLiteral("<c@x>"));
            // The third copy lies in the inbox like the first one; its uid 40 marks it as a
            // separate copy, not a re-sync of that one.
            copy.uid = 40;
            storeMessage(*db, copy);
            pending.push_back(threads->assignThread(copy));
        }
        // A task can only be moved, hence the std::move; whatever order the jobs finish in, each
        // has to yield the thread opened above.
        for (auto &task : pending)
            QCOMPARE(test::await(std::move(task)), id);
        // One copy from the start plus three makes 4. If two jobs read the same old count and both
        // wrote it back plus one, the number would be lower.
        QCOMPARE(test::await(threads->thread(*id))->messageCount, 4);

        // A service gone before the database answers: the job still finishes, nothing touches it.
        auto orphan = threads->assignThread(makeMessage(account, inbox, QStringLiteral("<gone@x>")));
        // The service is destroyed while its task is still held. The task must nevertheless end
        // with a thread id, so the code that resumes after the database work may not use members
        // of the service.
        threads.reset();
        QVERIFY(test::await(std::move(orphan)));
    }

    void updateThreadRecounts()
    {
        auto db = openFreshDatabase(QStringLiteral("recount"));
        const QUuid account = insertAccount(*db);
        EmailThreadService threads(*db, nullptr);
        // This message is handed to assignThread without being saved by storeMessage; the thread
        // row is opened all the same.
        const auto id = test::await(threads.assignThread(makeMessage(account, std::nullopt, QStringLiteral("<r@x>"))));
        // The thread is loaded without its messages, and that is what makes the update below count
        // zero.
        auto t = *test::await(threads.thread(*id));
        test::await(threads.updateThread(t)); // no messages in memory
        const auto after = *test::await(threads.thread(*id));
        QCOMPARE(after.messageCount, 0);
        QCOMPARE(after.unreadCount, 0);
        QVERIFY(after.participantEmails.isEmpty());
        // With no message to take a date from, the stored last date is kept instead of being
        // cleared.
        QCOMPARE(after.lastMessageDate, t.lastMessageDate);
        test::await(threads.deleteThread(*id));
        // The value t outlives the row it came from. Updating a deleted thread must change
        // nothing; an upsert here would bring the thread back.
        test::await(threads.updateThread(t));
        QVERIFY(!test::await(threads.thread(*id)));
    }

    void translationCache()
    {
        auto db = openFreshDatabase(QStringLiteral("translation"));
        const QUuid account = insertAccount(*db);
        EmailMessage m = makeMessage(account, std::nullopt, std::nullopt);
        // The message has to be stored first, because a cache row refers to it by foreign key.
        storeMessage(*db, m);
        EmailTranslationCacheService cache(*db);
        // Storing and looking up both take the fingerprint from the caller, so it has to be
        // stable. Comparing with a literal shows any change of the hash, which would leave
        // existing cache rows unmatched.
        QCOMPARE(EmailTranslationCacheService::sourceFingerprint(QString()),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        // A trailing blank gives another fingerprint: the text is hashed as it is, without
        // trimming.
        QVERIFY(EmailTranslationCacheService::sourceFingerprint(QStringLiteral("a"))
                != EmailTranslationCacheService::sourceFingerprint(QStringLiteral("a ")));
        const QString fp = EmailTranslationCacheService::sourceFingerprint(QStringLiteral("Hallo"));
        // The two writes happen at second 1000 and second 2000, so created_at and updated_at can
        // be told apart afterwards.
        clock::setFixed(QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
        test::await(cache.storeTranslation(m.id, QStringLiteral("en"), fp, std::nullopt, QStringLiteral("Hello")));
        clock::setFixed(QDateTime::fromSecsSinceEpoch(2000, Qt::UTC));
        // Same message, target language and fingerprint as before, so this replaces the text and
        // fills in the source language, while the row keeps its creation time of 1000.
        test::await(cache.storeTranslation(m.id, QStringLiteral("en"), fp, QStringLiteral("de"), QStringLiteral("Hi")));
        clock::reset();
        const auto hit = test::await(cache.cachedTranslation(m.id, QStringLiteral("en"), fp));
        QCOMPARE(hit->translatedText, QStringLiteral("Hi"));
        QCOMPARE(hit->sourceLanguage, std::optional<QString>(QStringLiteral("de")));
        // count() returns the single value of the statement, here a time in seconds. It also
        // relies on the two writes having left one row.
        QCOMPARE(count(*db, QStringLiteral("SELECT created_at FROM email_translation_cache")), 1000);
        QCOMPARE(count(*db, QStringLiteral("SELECT updated_at FROM email_translation_cache")), 2000);
        // The target language is part of the key: message and fingerprint match, yet French has no
        // entry.
        QVERIFY(!test::await(cache.cachedTranslation(m.id, QStringLiteral("fr"), fp)));
        LogCapture log; // unknown message: the foreign key refuses, the failure is logged
        test::await(cache.storeTranslation(uuid::create(), QStringLiteral("en"), fp, std::nullopt, QStringLiteral("x")));
        // The failure does not reach the caller as an exception; the one log line is its sole
        // trace here. The text is matched literally, so rewording the message in the service
        // breaks this check.
        QCOMPARE(log.lines().filter(QStringLiteral("⚠️ [EmailTranslationCacheService] 写入翻译缓存失败: ")).size(), 1);
    }

    void statistics()
    {
        auto db = openFreshDatabase(QStringLiteral("stats"));
        EmailStatsService stats(*db);
        // Loading from a database without accounts or mail must give zeros and empty lists.
        const EmailStats empty = test::await(stats.loadStats());
        QCOMPARE(empty.totalEmails, 0);
        QVERIFY(empty.topSenders.isEmpty() && empty.dailyVolume.isEmpty());

        const QUuid account = insertAccount(*db);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Test and service measure from the same instant; otherwise the margins of 60 seconds
        // around the week's edge could shift while the slot runs.
        clock::setFixed(now);
        auto add = [&](const QDateTime &date, const QString &from, bool draft) {
            EmailMessage m = makeMessage(account, std::nullopt, std::nullopt);
            m.date = date;
            m.from.email = from;
            m.isDraft = draft;
            storeMessage(*db, m);
        };
        // Exactly local midnight, the earliest instant that still counts as today. The day is the
        // user's local day, converted to UTC for storage.
        add(now.toLocalTime().date().startOfDay().toUTC(), QStringLiteral("a@x.org"), false);
        // One minute outside the seven-day window, and the next one a minute inside it, so the
        // pair pins down where the window begins.
        add(now.addDays(-7).addSecs(-60), QStringLiteral("A@x.org"), false);
        add(now.addDays(-7).addSecs(60), QStringLiteral("b@x.org"), false);
        // A draft dated now. It belongs to the totals but not to anything received.
        add(now, QStringLiteral("c@x.org"), true);
        const EmailStats s = test::await(stats.loadStats());
        clock::reset();
        // Four rows are stored and none is read, so total and unread are both 4. Of the three that
        // are not drafts, the midnight one is from today, that one and b@ fall within the week,
        // and A@ joins them for the month.
        QCOMPARE(s.totalEmails, 4);
        QCOMPARE(s.unreadCount, 4);
        QCOMPARE(s.receivedToday, 1);
        QCOMPARE(s.receivedThisWeek, 2);
        QCOMPARE(s.receivedThisMonth, 3);
        QCOMPARE(s.topSenders.size(), 3); // a@ and A@ are two senders; the draft is left out
        // The daily volume starts with its oldest day, given as a local date. That day belongs to
        // b@, the oldest mail inside the window.
        QCOMPARE(s.dailyVolume.first().date, now.addDays(-7).addSecs(60).toLocalTime().date().toString(Qt::ISODate));
    }

    void contactUpsertKeepsStoredState()
    {
        auto db = openFreshDatabase(QStringLiteral("contacts"));
        // 500 busier contacts fill the loaded list; the VIP one is beyond it.
        db->write([](SqliteConnection &c) {
            for (int i = 0; i < 500; ++i)
                c.execute(QStringLiteral("INSERT INTO contacts (id, email, frequency, last_used) VALUES (?, ?, 100, 0)"),
                          {uuid::toText(uuid::create()), QStringLiteral("busy%1@x.org").arg(i)});
            // The id is a fixed literal so that it can be recognised later. Category, note and
            // trained_at are the state that recording must not lose.
            c.execute(QStringLiteral("INSERT INTO contacts (id, email, frequency, last_used, category, note, trained_at) "
                                     "VALUES ('C0000000-0000-0000-0000-000000000001', 'vip@x.org', 3, 0, 'vip', 'boss', 5)"));
        });
        ContactStore store(*db);
        QCOMPARE(store.recentContacts().size(), 500);
        // Blanks, capitals and a line break must still lead to the stored address. As the contact
        // is not in the loaded list, the store has to look in the table; treating it as new would
        // replace the id, category and note.
        store.recordContact(QStringLiteral("Vip"), QStringLiteral("  VIP@X.org\n"), StoredContact::Source::sent);
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM contacts WHERE email = 'vip@x.org'")), 1);
        const auto vip = store.contactForEmail(QStringLiteral("vip@x.org"));
        QVERIFY(vip);
        QCOMPARE(vip->id, uuid::parse(QStringLiteral("C0000000-0000-0000-0000-000000000001")).value());
        QCOMPARE(vip->category, std::optional<SenderCategory>(SenderCategory::vip));
        QCOMPARE(vip->note, std::optional<QString>(QStringLiteral("boss")));
        // The stored 3 plus this one use gives 4, in memory and in the table alike.
        QCOMPARE(vip->frequency, 4);
        QCOMPARE(count(*db, QStringLiteral("SELECT frequency FROM contacts WHERE email = 'vip@x.org'")), 4);
        // The expression is 1 when both columns have kept their values.
        QCOMPARE(count(*db, QStringLiteral("SELECT category = 'vip' AND note = 'boss' FROM contacts WHERE email = 'vip@x.org'")), 1);
    }

    void categoriesForManyAddresses()
    {
        auto db = openFreshDatabase(QStringLiteral("categories"));
        db->write([](SqliteConnection &c) {
            for (int i = 0; i < 500; ++i)
                c.execute(
                    QStringLiteral("INSERT INTO contacts (id, email, frequency, last_used) VALUES (?, ?, 100, 0)"),
                    {uuid::toText(uuid::create()), QStringLiteral("busy%1@x.org").arg(i)});
            // busy7 gets a category inside the loaded list; vip and quiet, inserted next with
            // frequencies 3 and 2, fall beyond the 500 busier rows.
            c.execute(QStringLiteral("UPDATE contacts SET category = 'newsletter' WHERE email = 'busy7@x.org'"));
            c.execute(QStringLiteral("INSERT INTO contacts (id, email, frequency, last_used, category) "
                                     "VALUES (?, 'vip@x.org', 3, 0, 'vip'), (?, 'quiet@x.org', 2, 0, 'lowPriority')"),
                      {uuid::toText(uuid::create()), uuid::toText(uuid::create())});
        });
        // Covers the cases side by side: in the list with and without a category, beyond the list,
        // not stored at all, and an empty address.
        const QStringList addresses{QStringLiteral(" Busy7@X.org"), QStringLiteral("busy8@x.org"),
                                    QStringLiteral("VIP@x.org"),    QStringLiteral("quiet@x.org"),
                                    QStringLiteral("nobody@x.org"), QString()};
        // One by one, as the reference.
        ContactStore single(*db);
        // Keys are trimmed and lower-cased. An address without a category still has a key, with an
        // empty value, while the empty address has none; the batch result must match in both
        // respects.
        QHash<QString, std::optional<SenderCategory>> expected;
        for (const QString &a : addresses)
            if (!a.isEmpty())
                expected.insert(a.trimmed().toLower(), single.categoryForEmail(a));
        // Makes sure the reference holds a real category, as two equally empty results would also
        // compare equal.
        QCOMPARE(expected.value(QStringLiteral("vip@x.org")), std::optional<SenderCategory>(SenderCategory::vip));
        // Together, with or without the rows of some addresses read before.
        ContactStore together(*db);
        QCOMPARE(together.categoriesForEmails(addresses), expected);
        // 500 loaded rows plus vip and quiet make 502; the unknown address adds no contact.
        QCOMPARE(together.recentContacts().size(), 502); // the two beyond the list were adopted
        ContactStore ahead(*db);
        // The rows are read on the caller's connection, apart from the store. An entry without a
        // contact tells that nobody@ was looked up and is not there, while vip@ is left out on
        // purpose, so the store has to find that one itself.
        const ContactStore::ReadContacts before = db->read([](SqliteConnection &c) {
            return ContactStore::readContacts(c, {QStringLiteral("quiet@x.org"), QStringLiteral("nobody@x.org")});
        });
        QVERIFY(before.value(QStringLiteral("quiet@x.org")));
        QVERIFY(!before.value(QStringLiteral("nobody@x.org")));
        QCOMPARE(ahead.categoriesForEmails(addresses, before), expected);
        // The row that was handed over has become a contact of the store.
        QCOMPARE(ahead.contactForEmail(QStringLiteral("quiet@x.org"))->category,
                 std::optional<SenderCategory>(SenderCategory::lowPriority));
    }

    void contactRecording_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("capitals and blanks") << " New@Example.ORG \n" << true;
        // From here on the rows hold no usable address: nothing is left after trimming, or there
        // is no at sign.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks") << "   " << false;
        QTest::newRow("no at") << "nobody" << false;
    }

    void contactRecording()
    {
        QFETCH(QString, address);
        QFETCH(bool, recorded);
        auto db = openFreshDatabase(QStringLiteral("record"));
        ContactStore store(*db);
        store.recordContact(std::nullopt, address, StoredContact::Source::received);
        // Same address in capitals, now with a name. It must land on the same contact, giving
        // frequency 2, and fill in the name the first call did not have.
        store.recordContact(QStringLiteral("Name"), address.toUpper(), StoredContact::Source::received);
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM contacts")), recorded ? 1 : 0);
        if (recorded) {
            QCOMPARE(store.recentContacts().first().email, QStringLiteral("new@example.org"));
            QCOMPARE(store.recentContacts().first().frequency, 2);
            QCOMPARE(store.recentContacts().first().name, std::optional<QString>(QStringLiteral("Name")));
            // The address is passed in its raw form, so the setters have to normalise it just as
            // recording does.
            store.setCategory(SenderCategory::newsletter, address);
            // A note of nothing but blanks counts as no note.
            store.setNote(QStringLiteral("  \n"), address);
            // Reading through a second store shows that the changes reached the table, not just
            // the first store's list.
            ContactStore reloaded(*db);
            QCOMPARE(reloaded.recentContacts().first().category, std::optional<SenderCategory>(SenderCategory::newsletter));
            // Setting a category by hand also stamps the time of training.
            QVERIFY(reloaded.recentContacts().first().trainedAt);
            QCOMPARE(reloaded.recentContacts().first().note, std::nullopt);
            // The search ignores case and matches part of the name; in the next line a limit of 0
            // returns nothing, even though an empty query matches freely.
            QCOMPARE(reloaded.searchContacts(QStringLiteral("NAM")).size(), 1);
            QCOMPARE(reloaded.searchContacts(QString(), 0).size(), 0);
        }
    }

    void labels()
    {
        auto db = openFreshDatabase(QStringLiteral("labels"));
        const QUuid account = insertAccount(*db);
        EmailMessage m = makeMessage(account, std::nullopt, std::nullopt);
        storeMessage(*db, m);
        LabelStore store(*db);
        const auto label = test::await(store.createLabel(QStringLiteral("b"), QStringLiteral("#FF0000"), QStringLiteral("tag.fill")));
        QVERIFY(label);
        test::await(store.addLabel(*label, m.id));
        // The second call adds no second link but still counts as a use: one row in
        // email_message_labels, usage_count 2.
        test::await(store.addLabel(*label, m.id));
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_message_labels")), 1);
        QCOMPARE(count(*db, QStringLiteral("SELECT usage_count FROM email_labels")), 2);
        QCOMPARE(store.labels().first().usageCount, 2);
        test::await(store.removeLabel(*label, m.id));
        // Taking a label off a mail does not take back its uses.
        QCOMPARE(count(*db, QStringLiteral("SELECT usage_count FROM email_labels")), 2);
        // Linked again so that deleting the label below has a link to clear away.
        test::await(store.addLabel(*label, m.id));
        QCOMPARE(test::await(store.labelsForMessage(m.id)).size(), 1);
        test::await(store.createLabel(QStringLiteral("B"), QStringLiteral("#000000"), QStringLiteral("tag.fill")));
        test::await(store.createLabel(QStringLiteral("a"), QStringLiteral("#000000"), QStringLiteral("tag.fill")));
        // After creating, the list in memory is sorted without regard to case, so "a" stands
        // before "b" and "B".
        QCOMPARE(store.labels().first().name, QStringLiteral("a"));
        // Deleting the label also removes its links, otherwise the mail would keep a label that no
        // longer exists.
        test::await(store.deleteLabel(*label));
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_message_labels")), 0);
        QVERIFY(test::await(store.labelsForMessage(m.id)).isEmpty());
        test::await(store.loadLabels());
        QCOMPARE(store.labels().size(), 2);
        // A list read from the table is in another order than the one kept while creating:
        // capitals come first, so "B" precedes "a".
        QCOMPARE(store.labels().first().name, QStringLiteral("B"));

        // No database can be opened under this path, so every access of the store fails.
        EmailDatabase closed(QStringLiteral("/proc/none/email.db"));
        LabelStore none(closed);
        // Capturing begins after the store is built, so what is checked is that createLabel itself
        // fails quietly, with an empty result and no log line.
        LogCapture log;
        QVERIFY(!test::await(none.createLabel(QStringLiteral("x"), QStringLiteral("#000000"), QStringLiteral("tag.fill"))));
        QVERIFY(log.lines().isEmpty());
    }

    void templateSeeding()
    {
        // Both blocks below use this one file. The first database is closed at the end of its
        // block before the second opens it, as after a restart.
        const QString path = freshDatabasePath(QStringLiteral("templates"));
        {
            EmailDatabase db(path);
            TemplateStore first(db);
            // An empty table is filled with four default templates; their names are translation
            // keys, not display text.
            QCOMPARE(first.templates().size(), 4);
            QCOMPARE(first.templates().first().name, QStringLiteral("template.default.ack.name"));
            QCOMPARE(first.templates().at(2).category, EmailTemplate::Category::followUp);
            first.incrementUsage(first.templates().at(1));
            // Passing at(1) twice relies on the list keeping its order after an increment. If it
            // were sorted anew, the second use could go to another template and the count of 2
            // below would fail.
            first.incrementUsage(first.templates().at(1));
        }
        {
            EmailDatabase db(path);
            TemplateStore again(db);
            // Still four and not eight: a table that already has rows is not seeded again.
            QCOMPARE(again.templates().size(), 4);
            // On loading, the most used template comes first. The acknowledgement, first right
            // after seeding, is now at the end.
            QCOMPARE(again.templates().first().usageCount, 2);
            QCOMPARE(again.templates().at(1).name, QStringLiteral("template.default.ooo.name"));
            QCOMPARE(again.templates().last().name, QStringLiteral("template.default.ack.name"));
            QCOMPARE(again.searchTemplates(QString()).size(), 4);
            // Only rows it cannot decode: the table is not empty, so nothing is seeded.
            db.write([](SqliteConnection &c) {
                c.execute(QStringLiteral("DELETE FROM email_templates"));
                c.execute(QStringLiteral("INSERT INTO email_templates (id, name, body, created_at, updated_at) "
                                         "VALUES ('not-a-uuid', 'n', 'b', 0, 0)"));
            });
            TemplateStore undecodable(db);
            QVERIFY(undecodable.templates().isEmpty());
            // The row that cannot be decoded stays where it is, neither removed nor joined by
            // defaults.
            QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_templates")), 1);
        }
        // A failed read seeds nothing (the defaults would land in a table that may hold templates).
        EmailDatabase closed(QStringLiteral("/proc/none/email.db"));
        TemplateStore failed(closed);
        QVERIFY(failed.templates().isEmpty());
    }
};

ORVELLE_TEST(TestRecordStores)
#include "test_record_stores.moc"
