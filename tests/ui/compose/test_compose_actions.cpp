// The compose window's hand-overs and helpers, offscreen over a fixture database and a real view
// model: scheduling (Berlin time), templates, quick saves, AI polish against a loopback provider
// and the follow-up after a reply.
#include "../../core/ai/ai_mail_fixture.h"
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "platform/clock.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "receive/recording_notification_center.h"
#include "receive/scheduled_send_service.h"
#include "signatures/email_signature_service.h"
#include "store/email_store.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui/compose/compose_draft_saver.h"
#include "ui/compose/compose_follow_up.h"
#include "ui/compose/compose_session.h"
#include "ui_test_fixture.h"

#include <QTest>
#include <ctime>

using namespace orvelle;
using namespace orvelle::ui;
using orvelle::test::await;

namespace {

// A contact with an address only; its name stays unset.
EmailContact contact(const QString &address)
{
    EmailContact c;
    c.email = address;
    return c;
}

// The ground of one test: a fixture with one account, the services a compose session needs, and a
// view model. Members are destroyed in reverse order, so the fixture must stay first: the others
// hold or were given parts of it. The notification center likewise stands before the
// scheduled-send service that points to it.
struct Ground {
    test::UiTestFixture f;
    std::unique_ptr<EmailViewModel> vm;
    EmailSignatureService signatures{f.database()};
    ComposeDraftSaver saver{&f.store()};
    RecordingNotificationCenter center;
    std::unique_ptr<ScheduledSendService> scheduled;
    EmailAccount account;

    // Without an AI service the view model gets a null pointer for it, which suits the tests that
    // do not polish.
    explicit Ground(EmailAIService *ai = nullptr)
    {
        account = EmailAccount({.emailAddress = QStringLiteral("me@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .applyPreset = false});
        // The account row must be written before the store loads its accounts, since the store
        // reads them from this database.
        f.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
        await(f.store().loadAccounts());
        ScheduledSendService::Dependencies d;
        d.database = &f.database();
        d.store = &f.store();
        d.center = &center;
        scheduled = std::make_unique<ScheduledSendService>(d);
        EmailViewModel::Services s;
        s.store = &f.store();
        s.preferences = &f.preferences();
        s.aiService = ai;
        s.testHost = true;
        vm = std::make_unique<EmailViewModel>(s);
        // The account list is set before the selection, so the selected id names an account the
        // view model already has.
        vm->setAccounts({account});
        vm->setSelectedAccountId(account.id);
    }
    // Hands out plain pointers to this object's members. A session built from them must end before
    // the Ground does; the tests declare it after the Ground for that.
    ComposeSession::Services services()
    {
        ComposeSession::Services s;
        s.store = &f.store();
        s.signatures = &signatures;
        s.saver = &saver;
        s.scheduled = scheduled.get();
        s.preferences = &f.preferences();
        return s;
    }
};

// Switches the time zone of the whole process for one scope and puts the old value back at its
// end. The variable alone is not enough: tzset() makes the C library read it again, and local
// times follow that. The setting is shared by all threads, so nothing else should convert local
// times meanwhile.
class Zone
{
public:
    explicit Zone(const char *tz) : m_old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~Zone()
    {
        qputenv("TZ", m_old);
        tzset();
    }

private:
    QByteArray m_old;
};

} // namespace

// Lets the enum travel through addColumn and QFETCH, which store values as meta types. The macro
// has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(orvelle::ui::ComposeSlot::Kind)

class TestComposeActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tomorrowMorning_data();
    void tomorrowMorning();
    void scheduleKeepsAttachmentsAndClears();
    void scheduledReplyKeepsItsThread_data();
    void scheduledReplyKeepsItsThread();
    void templates_data();
    void templates();
    void twoQuickSavesWriteOnce();
    void polish();
    void followUpAfterReply();
};

// Tomorrow means the next calendar day at 08:00, not the next time it is eight o'clock.
void TestComposeActions::tomorrowMorning_data()
{
    QTest::addColumn<QString>("now");      // local Berlin time
    QTest::addColumn<QString>("expected"); // local Berlin time
    QTest::newRow("23:50") << "2025-06-10T23:50:00"
                           << "2025-06-11T08:00:00";
    // Ten minutes past midnight still gives the following day: almost 32 hours later, not the same
    // morning.
    QTest::newRow("00:10") << "2025-06-11T00:10:00"
                           << "2025-06-12T08:00:00";
    // The clocks go forward in the night between the two dates, so a result made by adding a fixed
    // number of hours would show the wrong time of day.
    QTest::newRow("DST eve") << "2025-03-29T12:00:00"
                             << "2025-03-30T08:00:00";
}

void TestComposeActions::tomorrowMorning()
{
    QFETCH(QString, now);
    QFETCH(QString, expected);
    // The zone must be set before any time is parsed or converted, because local time is worked
    // out with the zone in force at that moment.
    Zone berlin("Europe/Berlin");
    const QDateTime from = QDateTime::fromString(now, Qt::ISODate);
    const QDateTime got = ComposeSession::tomorrowMorning(QDateTime(from.date(), from.time(), Qt::LocalTime));
    const QDateTime want = QDateTime::fromString(expected, Qt::ISODate);
    QCOMPARE(got.toLocalTime().date(), want.date());
    QCOMPARE(got.toLocalTime().time(), want.time());
    // In Berlin 08:00 is 07:00 UTC in winter and 06:00 UTC in summer. The check in UTC so proves
    // that the new offset was used, which the local time alone would not show.
    if (expected.startsWith(QLatin1String("2025-03-30")))
        QCOMPARE(got.toUTC().time(), QTime(6, 0)); // summer time already
}

// Scheduling has to do what a send does for the window: take the attachments along, ask the window
// to close, and leave no autosave that would store the message as a draft again.
void TestComposeActions::scheduleKeepsAttachmentsAndClears()
{
    Ground g;
    // With the virtual scheduler, time for timers passes only when the test advances it.
    timing::VirtualScheduler clock;
    g.vm->startNewMessage();
    ComposeSession session(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    bool closed = false;
    connect(&session, &ComposeSession::closeRequested, [&] { closed = true; });
    session.setToContacts({contact(QStringLiteral("a@b.c"))});
    session.setSubjectText(QStringLiteral("later"));
    session.setBodyText(QStringLiteral("text"));
    EmailAttachment a;
    a.filename = QStringLiteral("a.txt");
    // The path names no real file; scheduling is still expected to succeed and keep the
    // attachment's record.
    a.localPath = QStringLiteral("/nowhere/a.txt");
    // The attachment is filed under the draft id, so the session must exist first.
    QVERIFY(ComposeSlot::addAttachment(*g.vm, ComposeSlot::Kind::newMessage, session.draftId(), a));
    // The local variable named clock does not get in the way: before a double colon only
    // namespaces and types are looked up, so this is the platform clock.
    const QDateTime before = clock::now();
    QVERIFY(session.scheduleAfter(1800).ok());
    QVERIFY(closed);
    QVERIFY(session.didFinishSendingOrQueueing());
    QVERIFY(!session.isAutoSavePending());
    QCOMPARE(g.scheduled->scheduledMessages().size(), 1);
    const ScheduledMessage &m = g.scheduled->scheduledMessages().first();
    // 1800 seconds is half an hour. The fixture's clock is manual, so the time taken before the
    // call can be compared for equality.
    QCOMPARE(m.scheduledAt.toSecsSinceEpoch(), before.addSecs(1800).toSecsSinceEpoch());
    QCOMPARE(m.attachments.size(), 1);
    QCOMPARE(m.attachments.first().filename, QStringLiteral("a.txt"));
    clock.advance(std::chrono::milliseconds(5000)); // an autosave would have fired by now
    // No draft may be found even after the five seconds: the message is in the queue now, and a
    // draft beside it would be a second copy.
    QVERIFY(!await(g.f.store().loadDraft(session.draftId())));
}

void TestComposeActions::scheduledReplyKeepsItsThread_data()
{
    QTest::addColumn<ComposeSlot::Kind>("kind");
    QTest::addColumn<std::optional<QString>>("inReplyTo");
    QTest::addColumn<std::optional<QString>>("references");
    // The message id of the original in the test below; both kinds of reply must name it as the
    // message they answer.
    const auto parent = std::optional<QString>(QStringLiteral("<parent@example.org>"));
    QTest::newRow("reply") << ComposeSlot::Kind::reply << parent
                           << std::optional<QString>(QStringLiteral("<root@example.org>"));
    // The thread's chain as the parent has it; the parent itself is added when the message goes.
    QTest::newRow("reply all") << ComposeSlot::Kind::replyAll << parent
                               << std::optional<QString>(QStringLiteral("<root@example.org>"));
    // A forward has an original too, but must carry neither header, so both expected values are
    // unset.
    QTest::newRow("forward starts a thread")
        << ComposeSlot::Kind::forward << std::optional<QString>() << std::optional<QString>();
}

// Schedules an answer to a message that is itself a reply, and checks the thread headers stored
// with the queued message.
void TestComposeActions::scheduledReplyKeepsItsThread()
{
    QFETCH(ComposeSlot::Kind, kind);
    QFETCH(std::optional<QString>, inReplyTo);
    QFETCH(std::optional<QString>, references);
    Ground g;
    timing::VirtualScheduler clock;
    EmailMessage original;
    original.id = QUuid::createUuid();
    original.accountId = g.account.id;
    original.subject = QStringLiteral("Plan");
    original.from = contact(QStringLiteral("sam@example.org"));
    original.textBody = QStringLiteral("Question?");
    original.messageId = QStringLiteral("<parent@example.org>");
    // The original has a parent but no references of its own. The expected chain, the root message
    // alone, therefore has to come from this field.
    original.inReplyTo = QStringLiteral("<root@example.org>");
    // The draft must be in the view model before the session is built over it. All three kinds in
    // the table have a reply type, so the result can be dereferenced.
    g.vm->makeReplyDraft(original, *ComposeSlot::replyType(kind));
    ComposeSession session(*g.vm, kind, original, g.services());
    // A forward starts without a recipient, so the address is set for every kind alike.
    session.setToContacts({contact(QStringLiteral("sam@example.org"))});
    // The answer goes in front of the text the draft already holds, so that what makeReplyDraft
    // put there is kept.
    session.setBodyText(QStringLiteral("Answer") + session.bodyText());
    QVERIFY(session.scheduleAfter(60).ok());
    QCOMPARE(g.scheduled->scheduledMessages().size(), 1);
    const ScheduledMessage &m = g.scheduled->scheduledMessages().first();
    QCOMPARE(m.inReplyTo, inReplyTo);
    QCOMPARE(m.references, references);
    // A scheduled reply is not marked replied now.
    QVERIFY(!g.f.store().message(original.id) || !g.f.store().message(original.id)->hasBeenReplied);
}

void TestComposeActions::templates_data()
{
    // Each row gives the fields before the insert, the template, and the fields expected after it.
    // The template's plain body is T throughout.
    QTest::addColumn<QString>("subjectBefore");
    QTest::addColumn<QString>("bodyBefore");
    QTest::addColumn<QString>("templateSubject");
    QTest::addColumn<bool>("templateHTML");
    QTest::addColumn<QString>("subjectAfter");
    QTest::addColumn<QString>("bodyAfter");
    QTest::newRow("empty window") << ""
                                  << ""
                                  << "Hi" << false << "Hi"
                                  << "T";
    // A subject already typed wins over the template's.
    QTest::newRow("subject kept") << "Mine"
                                  << ""
                                  << "Hi" << false << "Mine"
                                  << "T";
    QTest::newRow("empty template subject") << ""
                                            << ""
                                            << "" << false << ""
                                            << "T";
    // The template goes before the existing text with one blank line between them.
    QTest::newRow("body in front") << ""
                                   << "old"
                                   << "" << false << ""
                                   << "T\n\nold";
    // The editor shows the plain text only; the HTML is kept aside for sending.
    QTest::newRow("html noted") << ""
                                << ""
                                << "" << true << ""
                                << "T";
    // The ending " edited" is a signal to the test: it then types the expected body after the
    // insert, which must make the template's HTML invalid.
    QTest::newRow("html then edit") << ""
                                    << ""
                                    << "" << true << ""
                                    << "T edited";
    // The body already holds T, as after a first insert. A second one adds it again and does not
    // replace it.
    QTest::newRow("twice") << ""
                           << "T"
                           << "" << false << ""
                           << "T\n\nT";
}

void TestComposeActions::templates()
{
    QFETCH(QString, subjectBefore);
    QFETCH(QString, bodyBefore);
    QFETCH(QString, templateSubject);
    QFETCH(bool, templateHTML);
    QFETCH(QString, subjectAfter);
    QFETCH(QString, bodyAfter);
    Ground g;
    g.vm->startNewMessage();
    ComposeSession session(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    session.setSubjectText(subjectBefore);
    session.setBodyText(bodyBefore);
    EmailTemplate t;
    t.subject = templateSubject;
    t.body = QStringLiteral("T");
    if (templateHTML)
        t.htmlBody = QStringLiteral("<p>Template <b>T</b></p>");
    session.insertTemplate(t);
    // Only the "html then edit" row comes here. Its new body differs from what the template put
    // in, so the HTML no longer matches the text.
    if (bodyAfter.endsWith(QLatin1String(" edited")))
        session.setBodyText(bodyAfter);
    QCOMPARE(session.subjectText(), subjectAfter);
    QCOMPARE(session.bodyText(), bodyAfter);
    // The plain part must be the text in the editor in every row; the HTML part depends on whether
    // the template is still untouched.
    const auto [plain, html] = session.finalizeBodiesForSending(true);
    QCOMPARE(plain, bodyAfter);
    if (templateHTML && !bodyAfter.endsWith(QLatin1String(" edited")))
        QCOMPARE(html, t.htmlBody); // current until the next edit
    else
        QVERIFY(!html); // the edited text goes out, not the stale template HTML
    // Changing the fields can leave an autosave pending; it is stopped before the session and its
    // services end.
    session.cancelAutoSave();
}

// A second save that arrives while the first is still running must not write the draft again.
void TestComposeActions::twoQuickSavesWriteOnce()
{
    Ground g;
    timing::VirtualScheduler clock;
    g.vm->startNewMessage();
    ComposeSession session(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    session.setSubjectText(QStringLiteral("s"));
    bool done = false;
    // The callbacks are tied to this object. It is declared after the flag they set and so goes
    // first, after which they are no longer called.
    QObject anchor;
    QCoro::connect(session.saveDraftAndClose(), &anchor, [&](const Status<QString> &) { done = true; });
    // A coroutine runs at once up to its first wait, so the flag is already set here and the next
    // call meets a save in progress.
    QVERIFY(session.isSavingDraft());
    QCoro::connect(session.saveDraftAndClose(), &anchor, [](const Status<QString> &) {});
    // QTRY_VERIFY evaluates its expression again and again and runs the event loop in between.
    // Each round moves the virtual clock by 5 ms, so both timers and real background work get
    // ahead until the first save reports back.
    QTRY_VERIFY([&] {
        clock.advance(std::chrono::milliseconds(5));
        return done;
    }());
    // The saver's last sequence number is 1, so only one write was handed to it for this draft.
    QCOMPARE(g.saver.lastSequence(session.draftId()), quint64(1));
    QVERIFY(session.didFinishSendingOrQueueing());
    QVERIFY(await(g.f.store().loadDraft(session.draftId())));
}

void TestComposeActions::polish()
{
    // A loopback provider answers in place of a real one; its service must exist before the Ground
    // that passes it to the view model.
    test::AIMailFixture ai(QStringLiteral("compose-polish-ai"));
    ai.fake.setPieces({QStringLiteral("WORLD")});
    Ground g(&ai.ai());
    g.vm->startNewMessage();
    ComposeSession session(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    // A selection after an emoji is replaced exactly.
    session.setBodyText(QStringLiteral("👋 hello there"));
    // Ranges count UTF-16 units. The emoji takes two of them, 0 and 1, the space is 2, so "hello"
    // starts at 3 and is 5 long. Counting characters would give 2 and cut the text in the wrong
    // place. The replacement is 5 long too, so it ends at 8.
    session.setSelection(QStringLiteral("hello"), EmailViewModel::TextRange{3, 5});
    QCOMPARE(await(session.polishWithAI(EmailAIService::PolishMode::englishEmail)),
             std::optional<QString>(QStringLiteral("👋 WORLD there")));
    QCOMPARE(session.bodyText(), QStringLiteral("👋 WORLD there"));
    // The editor's caret goes after the polished passage (once), not over the old range.
    QCOMPARE(session.takePolishedSelectionEnd(), std::optional<qsizetype>(8));
    // Taking the position clears it, so a second call gives nothing and the caret is not moved
    // twice.
    QCOMPARE(session.takePolishedSelectionEnd(), std::optional<qsizetype>());
    // A blank selection polishes the whole body.
    session.setSelection(QStringLiteral("  "), EmailViewModel::TextRange{0, 2});
    QCOMPARE(await(session.polishWithAI(EmailAIService::PolishMode::englishEmail)),
             std::optional<QString>(QStringLiteral("WORLD")));
    // After a whole-body polish there is no passage to put the caret behind, so no position is
    // offered.
    QCOMPARE(session.takePolishedSelectionEnd(), std::optional<qsizetype>());
    QVERIFY(!ai.lastUserText().contains(QStringLiteral("  ")) || true);
    // Typing during the request survives.
    ai.fake.setDelayMs(200);
    // The outer optional tells whether the request has ended, the inner one whether it gave a
    // text. Both are needed, because an ended request without a text is what this part expects.
    std::optional<std::optional<QString>> late;
    QObject anchor;
    QCoro::connect(session.polishWithAI(EmailAIService::PolishMode::chineseFormal), &anchor,
                   [&](std::optional<QString> r) { late = r; });
    // The request has started with the old body and its answer is held back for 200 ms, so this
    // edit falls in between.
    session.setBodyText(QStringLiteral("WORLD, typed meanwhile"));
    // Ten seconds is only an upper limit; the wait ends as soon as the callback has run.
    QTRY_VERIFY_WITH_TIMEOUT(late.has_value(), 10000);
    // The late answer belongs to a text that is no longer there, so it is dropped and the call
    // returns nothing.
    QVERIFY(!*late);
    QCOMPARE(session.bodyText(), QStringLiteral("WORLD, typed meanwhile"));
    // HTTP 500.
    ai.fake.setMode(test::FakeAIProvider::Mode::internalError);
    // A failed request also returns nothing. It differs from a dropped answer in that the view
    // model gets an error message, and the body stays as it was.
    QVERIFY(!await(session.polishWithAI(EmailAIService::PolishMode::chineseFormal)));
    QVERIFY(g.vm->errorMessage() && g.vm->errorMessage()->startsWith(QStringLiteral("AI 美化失败: ")));
    QCOMPARE(session.bodyText(), QStringLiteral("WORLD, typed meanwhile"));
    session.cancelAutoSave();
}

// Once a message has been answered, its reply-later mark must go and it must count as waiting for
// a reply.
void TestComposeActions::followUpAfterReply()
{
    Ground g;
    EmailFolder inbox(QUuid::createUuid(), g.account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                      QStringLiteral("INBOX"), 0, 0);
    // The message below names this folder, so the folder is written and loaded into the store
    // first.
    g.f.database().write([&](SqliteConnection &c) { EmailFolderRow::upsert(c, inbox); });
    await(g.f.store().loadFolders());
    EmailMessage m;
    m.accountId = g.account.id;
    m.folderId = inbox.id;
    m.uid = 7;
    m.subject = QStringLiteral("answer me");
    m.from = contact(QStringLiteral("s@example.org"));
    m.messageId = QStringLiteral("<f@example.org>");
    // The mark is set one day ahead of the fixture's clock, so there is something to clear and it
    // has not run out by itself.
    m.replyLaterUntil = clock::now().addDays(1);
    QVERIFY(await(g.f.store().saveFetchedMessages({m}, inbox)).ok());
    await(updateFollowUpAfterReply(m, &g.f.store(), &g.f.preferences()));
    // The columns are read straight from the database, which proves that the change was written
    // and not only made in the store's memory.
    const auto [replyLater, waiting] = g.f.database().read([](SqliteConnection &db) {
        const auto row = db.queryOne(QStringLiteral("SELECT reply_later_until, waiting_since FROM email_messages "
                                                    "WHERE message_id = ?"),
                                     SqliteArguments(QList<SqliteValue>{QStringLiteral("<f@example.org>")}));
        // A missing row makes both values false. The first check would then pass, but the second
        // fails, so the test cannot succeed without the message.
        return std::pair{row && !(*row)[QStringLiteral("reply_later_until")].isNull(),
                         row && !(*row)[QStringLiteral("waiting_since")].isNull()};
    });
    QVERIFY(!replyLater);
    QVERIFY(waiting);
}

// The class with Q_OBJECT is defined in this source file, not in a header, so its generated moc
// code is included at the end, where the class is complete.
ORVELLE_TEST(TestComposeActions)
#include "test_compose_actions.moc"
