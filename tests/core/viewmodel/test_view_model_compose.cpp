// Writing and sending mail: the reply, forward and new-message drafts, the refusals before a send,
// the immediate and the delayed way against the rig's SMTP and IMAP servers, the after-send effects
// and AI polish against a loopback provider.
#include "../ai/ai_mail_fixture.h"
#include "database/contact_store.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "preferences/string_tables.h"
#include "receive/recording_notification_center.h"
#include "receive/undo_send_manager.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"
#include "viewmodel/pending_send_delivery.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// An empty name leaves `c.name` at its default, so an address without a display name equals one
// whose name was never set. The expected contacts in the tables depend on this comparison.
EmailContact contact(const QString &address, const QString &name = QString())
{
    // Starting from a default contact means the address is stored exactly as passed, including the
    // blanks and capitals some rows use on purpose.
    EmailContact c;
    c.email = address;
    if (!name.isEmpty())
        c.name = name;
    return c;
}

using Contacts = QList<EmailContact>;

// The view model with its own undo queue, notification recorder, contacts and delivery.
class ComposeRig
{
public:
    // The default options are for tests that never reach a server. Tests that really deliver pass
    // `rigMailOptions` with the password of their rig user.
    explicit ComposeRig(const QString &name, EmailService::Options mail = offlineMailOptions())
        : fixture(name, true, std::move(mail)), contacts(fixture.data().db())
    {
        // The delivery gets the same contacts and undo queue that `viewModel()` hands to the view
        // model. What the view model queues is therefore what this delivery finishes, and the
        // tests can watch both ends through `undo` and `center`.
        PendingSendDelivery::Services s;
        s.mail = &fixture.mail();
        s.store = &fixture.store();
        s.contacts = &contacts;
        s.preferences = &fixture.preferences();
        s.undoSend = &undo;
        s.notifications = &center;
        delivery = std::make_unique<PendingSendDelivery>(s);
    }

    // The view model borrows everything from the rig, so it must be destroyed before the rig; the
    // tests get this by declaring `vm` after `rig`. Without an `ai` argument the AI service is
    // null, which is enough for drafts, sends and polish requests refused early.
    std::unique_ptr<EmailViewModel> viewModel(EmailAIService *ai = nullptr)
    {
        return fixture.makeViewModel([&](EmailViewModel::Services &s) {
            s.contacts = &contacts;
            s.undoSend = &undo;
            s.delivery = delivery.get();
            s.aiService = ai;
        });
    }

    // Runs the task to its end, moving virtual time in 10 ms steps (at most `limit`; the window's
    // background loop spends virtual time too while a slow machine does the real I/O).
    template<typename T>
    std::optional<T> drive(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::hours(1))
    {
        // Stays empty when the task has not finished in time. Callers therefore test the returned
        // optional before they look at the value inside it.
        std::optional<T> result;
        QCoro::connect(std::move(task), &anchor, [&](T value) { result = std::move(value); });
        // The callback runs from the event loop, so the wait has to spin that loop; blocking here
        // would keep the task from ever finishing.
        settle([&] { return result.has_value(); }, limit);
        return result;
    }
    bool drive(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::hours(1))
    {
        bool done = false;
        QCoro::connect(std::move(task), &anchor, [&] { done = true; });
        settle([&] { return done; }, limit);
        return done;
    }
    // Spins the loop (real I/O) while moving virtual time, at most `limit`, until the condition holds.
    bool settle(const std::function<bool()> &condition, std::chrono::milliseconds limit)
    {
        // Counts the virtual time spent so far. With a limit of 1 s the clock moves at most 100
        // steps; with a limit of 0 it never moves, and the wait covers real I/O alone. Reaching
        // the limit does not end the loop, it just freezes the clock.
        std::chrono::milliseconds moved{0};
        // This timer runs on real time, independent of the fixture's clock. It ends the wait after
        // 90 s, so a condition that never comes true fails the test and does not hang it.
        QElapsedTimer wall;
        wall.start();
        while (!condition() && wall.elapsed() < 90000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Virtual time moves only while something waits on it, not while real I/O runs.
            if (fixture.clock()->pendingCount() == 0)
                QThread::msleep(1);
            else if (moved < limit) {
                // Small steps let the events of one timer be processed, and the condition be
                // checked again, before the next timer falls due. One large jump would fire
                // several timers together and skip the states between them.
                fixture.clock()->advance(std::chrono::milliseconds(10));
                moved += std::chrono::milliseconds(10);
            }
        }
        // The condition is evaluated once more here, after the loop has already seen it hold.
        // Conditions with side effects, such as assigning the spooled bytes, must give the same
        // result when repeated.
        return condition();
    }

    // Declaration order matters here. `contacts` opens on the fixture's database, so the fixture
    // comes first, and `delivery` comes after the objects it points to, so it is destroyed before
    // them.
    ViewModelFixture fixture;
    ContactStore contacts;
    UndoSendManager undo;
    RecordingNotificationCenter center;
    std::unique_ptr<PendingSendDelivery> delivery;
    // Context object for the callbacks. As the last member it is destroyed first, which cuts the
    // connections before the services behind them go away.
    QObject anchor;
};

// The fixed Message-ID is what the threading headers of a sent reply are checked against, and Sam
// is the sender the draft rows expect as recipient and in the attribution. Leaving out a body
// gives a message without that part.
EmailMessage received(const QUuid &accountId, std::optional<QString> text, std::optional<QString> html = std::nullopt)
{
    EmailMessage m = StoreFixture::message(accountId, std::nullopt, 100, QStringLiteral("<orig-1@example.org>"));
    m.subject = QStringLiteral("Plan");
    m.from = contact(QStringLiteral("s@example.org"), QStringLiteral("Sam"));
    m.textBody = std::move(text);
    m.htmlBody = std::move(html);
    return m;
}

// Raw bytes of the spooled message holding the marker, or empty.
QByteArray spooled(const QString &marker)
{
    // The marker is searched in the raw bytes, so it must appear there unencoded; a plain ASCII
    // subject does. Files are visited newest first and the first match wins.
    const QString spool = rigValue("ORVELLE_RIG_SMTP_SPOOL");
    for (const QFileInfo &f : QDir(spool).entryInfoList(QDir::Files, QDir::Time)) {
        QFile file(f.absoluteFilePath());
        // A file that cannot be opened is passed over. Inside a polled condition it gets another
        // chance on the next round.
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.readAll();
            if (data.contains(marker.toUtf8()))
                return data;
        }
    }
    // An empty result means that no message with the marker was found, which tests use both to
    // wait for an arrival and to prove that nothing was sent.
    return {};
}

// Writing the same name again replaces the earlier content, so a test starts from exactly the
// bytes it passes. The returned path is what an attachment refers to.
QString writeFile(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(root() + QStringLiteral("/files"));
    const QString path = root() + QStringLiteral("/files/") + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

// The file must already be on disk, because its size is read here. The attachment carries the path
// and not the bytes, so the file has to stay until the send has read it.
EmailAttachment attachmentFor(const QString &path, const QString &mime)
{
    EmailAttachment a;
    a.filename = QFileInfo(path).fileName();
    a.mimeType = mime;
    a.size = QFileInfo(path).size();
    a.localPath = path;
    return a;
}

QString uniqueSubject(const QString &base)
{
    // `Id128` gives 32 hex digits without braces or dashes, of which ten are kept, for example
    // "Undo 1 3f09ab12cd". The random part keeps a search of the spool from hitting a message of
    // another test or an earlier run.
    return base + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::Id128).left(10);
}

} // namespace

// Makes the enum usable as a column type in the data table. The macro has to stand outside any
// namespace and before the first use with `addColumn` or `QFETCH`.
Q_DECLARE_METATYPE(ReplyDraft::ReplyType)

class TestViewModelCompose : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void replyDrafts_data();
    void replyDrafts();
    void forwardSeparatorInEnglish();
    void replyPublishesInOrder();
    void editDraftClearsTheSelection();
    void updatesWithoutADraftDoNothing();
    void refusals_data();
    void refusals();
    void replyQuotingAttachmentIsQueued();
    void splitReplyBody_data();
    void splitReplyBody();
    void polishSendsOnlyTheWrittenPart();
    void polishReplacesAfterAnEmoji();
    void polishDropsAResultAfterAnEdit();
    void polishRangeOutsideTheBody();
    void polishServerError();
    void immediateReplyWithAttachments();
    void undoSendsTwoDraftsAndUndoSendsNothing();
    void undoFailureKeepsALocalDraft();
    void undoOutlivesTheViewModel();
};

// In these rows an empty `text` or `html` means that the original has no such part. An empty
// `expectedBodyEnd` demands an empty body, and an empty `expectedHtml` demands no HTML; any other
// body value is compared as an ending.
void TestViewModelCompose::replyDrafts_data()
{
    QTest::addColumn<ReplyDraft::ReplyType>("type");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<Contacts>("replyTo");
    QTest::addColumn<Contacts>("to");
    QTest::addColumn<Contacts>("cc");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expectedSubject");
    QTest::addColumn<Contacts>("expectedTo");
    QTest::addColumn<Contacts>("expectedCc");
    QTest::addColumn<QString>("expectedBodyEnd");
    QTest::addColumn<QString>("expectedHtml");

    // Must match the sender that `received()` sets, because rows without a reply-to address expect
    // the answer to go there.
    const EmailContact s = contact(QStringLiteral("s@example.org"), QStringLiteral("Sam"));
    const EmailContact me = contact(QStringLiteral("me@example.org"));
    // Differs from `me` by case, by surrounding blanks and by name. It still has to be recognised
    // as the account's own address.
    const EmailContact meOtherCase = contact(QStringLiteral(" ME@Example.org "), QStringLiteral("Me"));
    const EmailContact b = contact(QStringLiteral("b@example.org"));
    const EmailContact c = contact(QStringLiteral("c@example.org"));
    const EmailContact r = contact(QStringLiteral("r@example.org"), QStringLiteral("Desk"));
    using T = ReplyDraft::ReplyType;

    // A subject that already begins with "Re: " gets no second prefix. The sender becomes the sole
    // recipient and the text is quoted with "> ".
    QTest::newRow("Re: kept") << T::reply << "Re: Plan" << Contacts{} << Contacts{me} << Contacts{} << "hi"
                              << ""
                              << "Re: Plan" << Contacts{s} << Contacts{} << "> hi"
                              << "";
    // The prefix test respects case: "RE: Plan" does not count as prefixed and becomes "Re: RE:
    // Plan".
    QTest::newRow("RE: prefixed") << T::reply << "RE: Plan" << Contacts{} << Contacts{me} << Contacts{} << "hi"
                                  << ""
                                  << "Re: RE: Plan" << Contacts{s} << Contacts{} << "> hi"
                                  << "";
    // A forward starts without recipients and carries the text unquoted below the separator line,
    // which here is in the Chinese wording.
    QTest::newRow("Fw: kept") << T::forward << "Fw: Plan" << Contacts{} << Contacts{me} << Contacts{} << "body"
                              << ""
                              << "Fw: Plan" << Contacts{} << Contacts{} << "\n\n---------- 转发邮件 ----------\nbody"
                              << "";
    // When the original has both parts, the forward takes the text and leaves the HTML out. The
    // subject shows the same case rule as for replies: "FW: " is kept and "Fw: " is put before it.
    QTest::newRow("FW: prefixed, text only")
        << T::forward << "FW: Plan" << Contacts{} << Contacts{me} << Contacts{} << "body"
        << "<p>body</p>"
        << "Fw: FW: Plan" << Contacts{} << Contacts{} << "\n\n---------- 转发邮件 ----------\nbody"
        << "";
    // Without a text part the separator and the original go into the HTML body, with `<br>` in
    // place of line breaks, and the plain body stays empty.
    QTest::newRow("forward HTML only") << T::forward << "Plan" << Contacts{} << Contacts{me} << Contacts{} << ""
                                       << "<p>x</p>"
                                       << "Fw: Plan" << Contacts{} << Contacts{} << ""
                                       << "<br><br>---------- 转发邮件 ----------<br><p>x</p>";
    // A reply-to address replaces the sender; it is not added to it.
    QTest::newRow("replyTo wins") << T::reply << "Plan" << Contacts{r} << Contacts{me} << Contacts{} << "hi"
                                  << ""
                                  << "Re: Plan" << Contacts{r} << Contacts{} << "> hi"
                                  << "";
    // With no text to quote, the body is completely empty; even the attribution line is left out.
    QTest::newRow("HTML only: no quote") << T::reply << "Plan" << Contacts{} << Contacts{me} << Contacts{} << ""
                                         << "<p>x</p>"
                                         << "Re: Plan" << Contacts{s} << Contacts{} << ""
                                         << "";
    // The own address is removed from both To and Cc despite its case and blanks, so To becomes
    // the sender plus b and Cc ends up empty.
    QTest::newRow("own address in another case")
        << T::replyAll << "Plan" << Contacts{} << Contacts{meOtherCase, b} << Contacts{meOtherCase} << "hi"
        << ""
        << "Re: Plan" << Contacts{s, b} << Contacts{} << "> hi"
        << "";
    // The sender joins the remaining To recipients, while the copies stay copies: c is not
    // promoted to To.
    QTest::newRow("To [A,B] Cc [C] from S")
        << T::replyAll << "Plan" << Contacts{} << Contacts{me, b} << Contacts{c} << "hi"
        << ""
        << "Re: Plan" << Contacts{s, b} << Contacts{c} << "> hi"
        << "";
    // A mailbox listed in both To and Cc is kept once, as a copy and with the name from the Cc
    // entry. The match ignores case, so DAVE and dave count as one.
    QTest::newRow("one mailbox in To and Cc, other case and name")
        << T::replyAll << "Plan" << Contacts{} << Contacts{me, contact(QStringLiteral("DAVE@example.net"))}
        << Contacts{contact(QStringLiteral("dave@example.net"), QStringLiteral("Dave"))} << "hi"
        << ""
        << "Re: Plan" << Contacts{s} << Contacts{contact(QStringLiteral("dave@example.net"), QStringLiteral("Dave"))}
        << "> hi"
        << "";
    // The sender is already the recipient, so the same mailbox in capitals is dropped from Cc and
    // c alone remains.
    QTest::newRow("sender also in Cc") << T::replyAll << "Plan" << Contacts{} << Contacts{me}
                                       << Contacts{contact(QStringLiteral("S@example.org")), c} << "hi"
                                       << ""
                                       << "Re: Plan" << Contacts{s} << Contacts{c} << "> hi"
                                       << "";
    // An empty line is quoted as well and becomes "> " with its trailing blank, so the quote is
    // not broken in two.
    QTest::newRow("empty middle line") << T::reply << "Plan" << Contacts{} << Contacts{me} << Contacts{} << "a\n\nc"
                                       << ""
                                       << "Re: Plan" << Contacts{s} << Contacts{} << "> a\n> \n> c"
                                       << "";
}

void TestViewModelCompose::forwardSeparatorInEnglish()
{
    // English wording in the English interface; the polish split still keeps the forwarded text out.
    StringTables::installLanguage(QStringLiteral("en"));
    // The lookup and the default locale belong to the whole process. A failing check returns from
    // the test early, and without the guard the tests after it would run with English wording and
    // miss their Chinese texts.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    ComposeRig rig(QStringLiteral("vm-compose-forward-en"));
    const EmailAccount account = rig.fixture.addAccount();
    auto vm = rig.viewModel();
    vm->setSelectedAccountId(account.id);
    EmailMessage m = received(account.id, QStringLiteral("body"), std::nullopt);
    vm->makeReplyDraft(m, ReplyDraft::ReplyType::forward);
    QVERIFY(vm->replyDraft());
    const QString separator = QStringLiteral("\n\n---------- Forwarded message ----------\n");
    QCOMPARE(vm->replyDraft()->body, separator + QStringLiteral("body"));
    // The text "Hi" is cut off in front of the line breaks, and those breaks go with the quoted
    // part. Joining the two parts gives the input back.
    const EmailViewModel::ReplyBodyParts parts =
        EmailViewModel::splitReplyBody(QStringLiteral("Hi") + separator + u"body");
    QCOMPARE(parts.authored, QStringLiteral("Hi"));
    QCOMPARE(parts.quoted, separator + u"body");
}

void TestViewModelCompose::replyDrafts()
{
    QFETCH(ReplyDraft::ReplyType, type);
    QFETCH(QString, subject);
    QFETCH(Contacts, replyTo);
    QFETCH(Contacts, to);
    QFETCH(Contacts, cc);
    QFETCH(QString, text);
    QFETCH(QString, html);
    QFETCH(QString, expectedSubject);
    QFETCH(Contacts, expectedTo);
    QFETCH(Contacts, expectedCc);
    QFETCH(QString, expectedBodyEnd);
    QFETCH(QString, expectedHtml);

    ComposeRig rig(QStringLiteral("vm-compose-drafts"));
    const EmailAccount account = rig.fixture.addAccount();
    auto vm = rig.viewModel();
    vm->setSelectedAccountId(account.id);
    // The table cannot hold a missing value, so an empty string stands for it. Passing the empty
    // string itself would test a message with an empty part, which is a different case.
    EmailMessage m = received(account.id, text.isEmpty() ? std::nullopt : std::optional<QString>(text),
                              html.isEmpty() ? std::nullopt : std::optional<QString>(html));
    m.subject = subject;
    m.replyTo = replyTo;
    m.to = to;
    m.cc = cc;
    vm->makeReplyDraft(m, type);

    QVERIFY(vm->replyDraft());
    const ReplyDraft &d = *vm->replyDraft();
    QCOMPARE(d.replyType, type);
    QCOMPARE(d.subject, expectedSubject);
    // The order of the To recipients is left open. A set hides duplicates, though, so the size is
    // compared too: [s, b, b] would equal [s, b] as a set, but has three entries against two.
    QCOMPARE(QSet<EmailContact>(d.to.begin(), d.to.end()), QSet<EmailContact>(expectedTo.begin(), expectedTo.end()));
    QCOMPARE(d.to.size(), expectedTo.size());
    QCOMPARE(d.cc, expectedCc);
    QVERIFY(d.bcc.isEmpty());
    // The copies' rows open with a reply that carries copies.
    QCOMPARE(vm->showCcBcc(), !expectedCc.isEmpty());
    // Every string ends with the empty string, so `endsWith` would accept any body here. Rows that
    // expect nothing need their own check.
    if (expectedBodyEnd.isEmpty())
        QVERIFY(d.body.isEmpty());
    else
        QVERIFY2(d.body.endsWith(expectedBodyEnd), qPrintable(d.body));
    // For a reply with a quote the whole body is fixed, not just its end: two line breaks to write
    // above, the attribution, a blank line, then the quote.
    if (type != ReplyDraft::ReplyType::forward && !expectedBodyEnd.isEmpty()) {
        const QString head =
            QStringLiteral("\n\n") + EmailViewModel::replyAttribution(m.date, m.from) + QStringLiteral("\n\n");
        QCOMPARE(d.body, head + expectedBodyEnd);
        QVERIFY(head.contains(QStringLiteral("Sam <s@example.org> 写道：")));
    }
    // Treats a missing HTML body and an empty one as equal, since the table has a single way to
    // write both.
    QCOMPARE(d.htmlBody.value_or(QString()), expectedHtml);
    QVERIFY(d.attachments.isEmpty());
    // A fresh reply is not tied to any stored draft; that link is made later, as
    // `immediateReplyWithAttachments` does by hand.
    QVERIFY(!d.draftId);
    QVERIFY(vm->showReplyPanel());
}

// A panel may be visible only while its draft exists. So the old panel is hidden before its draft
// is cleared, and the new draft is set before its panel is shown. A view that reacts to one signal
// at a time depends on this.
void TestViewModelCompose::replyPublishesInOrder()
{
    ComposeRig rig(QStringLiteral("vm-compose-order"));
    const EmailAccount account = rig.fixture.addAccount();
    auto vm = rig.viewModel();
    vm->setSelectedAccountId(account.id);
    // Opens the new-message panel before the listeners are attached, so that the reply has
    // something to close and the opening itself is not recorded.
    vm->startNewMessage();
    QStringList order;
    QObject probe;
    QObject::connect(vm.get(), &EmailViewModel::showComposePanelChanged, &probe, [&] { order << "showComposePanel"; });
    QObject::connect(vm.get(), &EmailViewModel::composeDraftChanged, &probe, [&] { order << "composeDraft"; });
    QObject::connect(vm.get(), &EmailViewModel::replyDraftChanged, &probe, [&] { order << "replyDraft"; });
    QObject::connect(vm.get(), &EmailViewModel::showReplyPanelChanged, &probe, [&] { order << "showReplyPanel"; });
    QObject::connect(vm.get(), &EmailViewModel::showCcBccChanged, &probe, [&] { order << "showCcBcc"; });
    QSignalSpy replies(vm.get(), &EmailViewModel::replyDraftChanged);
    vm->makeReplyDraft(received(account.id, QStringLiteral("x")), ReplyDraft::ReplyType::reply);
    // Comparing the full list also catches a signal that comes twice or one that should not come,
    // not just a wrong order.
    QCOMPARE(order, (QStringList{"showComposePanel", "composeDraft", "replyDraft", "showReplyPanel", "showCcBcc"}));
    QCOMPARE(replies.count(), 1);
    QVERIFY(!vm->composeDraft());

    order.clear();
    vm->startNewMessage();
    // The mirror image of the reply case: the reply panel and its draft go first, then the new
    // draft and its panel come.
    QCOMPARE(order, (QStringList{"showReplyPanel", "replyDraft", "composeDraft", "showComposePanel", "showCcBcc"}));
    QCOMPARE(*vm->composeDraft(), ReplyDraft{});

    // No account selected: nothing moves.
    vm->setSelectedAccountId(std::nullopt);
    // Cleared after the account is deselected, so that signals caused by the deselection cannot be
    // mistaken for those of `makeReplyDraft`.
    order.clear();
    vm->makeReplyDraft(received(account.id, QStringLiteral("x")), ReplyDraft::ReplyType::replyAll);
    QVERIFY(order.isEmpty());
    QVERIFY(vm->composeDraft());
}

void TestViewModelCompose::editDraftClearsTheSelection()
{
    ComposeRig rig(QStringLiteral("vm-compose-edit"));
    const EmailAccount account = rig.fixture.addAccount();
    auto vm = rig.viewModel();
    // The message is never saved to the store; `editDraft` builds the compose draft from the
    // object it is given.
    EmailMessage stored = received(account.id, QStringLiteral("draft text"));
    stored.isDraft = true;
    stored.bcc = {contact(QStringLiteral("x@example.org"))};
    EmailAttachment a;
    a.filename = QStringLiteral("a.txt");
    stored.attachments = {a};
    // Both the single and the multiple selection are filled first, otherwise finding them empty
    // afterwards would prove nothing.
    vm->setSelectedMessageId(stored.id);
    vm->setSelectedMessageIds({stored.id});
    vm->editDraft(stored);
    QVERIFY(!vm->selectedMessageId());
    QVERIFY(vm->selectedMessageIds().isEmpty());
    // The draft remembers the id of the message it came from, which links further work on it to
    // the stored one.
    QCOMPARE(vm->composeDraft()->draftId, std::optional<QUuid>(stored.id));
    QCOMPARE(vm->composeDraft()->body, QStringLiteral("draft text"));
    QCOMPARE(vm->composeDraft()->attachments.size(), 1);
    // The original has a blind copy here, and the rows for copies must open so that this recipient
    // is not hidden from the writer.
    QVERIFY(vm->showCcBcc());
    QVERIFY(vm->showComposePanel());
    // Removing an id that is not there still writes the draft once.
    QSignalSpy drafts(vm.get(), &EmailViewModel::composeDraftChanged);
    vm->removeComposeAttachment(QUuid::createUuid());
    QCOMPARE(drafts.count(), 1);
    // The attachment inside the draft is a copy that kept the id of `a`, so it can be found and
    // removed by that id.
    vm->removeComposeAttachment(a.id);
    QVERIFY(vm->composeDraft()->attachments.isEmpty());
}

// With an empty slot the updates must neither create a draft nor emit a change. Otherwise a late
// edit could bring a closed draft back.
void TestViewModelCompose::updatesWithoutADraftDoNothing()
{
    ComposeRig rig(QStringLiteral("vm-compose-noslot"));
    auto vm = rig.viewModel();
    QSignalSpy state(vm.get(), &EmailViewModel::stateChanged);
    vm->updateComposeDraft(Contacts{contact(QStringLiteral("a@b.c"))}, {}, {}, QStringLiteral("s"), {});
    vm->addComposeAttachment(EmailAttachment{});
    vm->updateReplyDraft({}, {}, {}, {}, QStringLiteral("b"));
    vm->addReplyAttachment(EmailAttachment{});
    QCOMPARE(state.count(), 0);
    QVERIFY(!vm->composeDraft());
    QVERIFY(!vm->replyDraft());
}

// Each row breaks one condition and meets the others, so the expected message shows which check
// refused the send.
void TestViewModelCompose::refusals_data()
{
    QTest::addColumn<bool>("withDraft");
    QTest::addColumn<bool>("withAccount");
    QTest::addColumn<Contacts>("to");
    QTest::addColumn<Contacts>("cc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected");
    const Contacts good{contact(QStringLiteral("a@example.org"))};
    QTest::newRow("no draft") << false << true << good << Contacts{} << "s"
                              << "配置无效: 编写草稿不存在";
    QTest::newRow("no account") << true << false << good << Contacts{} << "s"
                                << "配置无效: 未选择账号";
    // A valid address in Cc does not replace a recipient in To.
    QTest::newRow("only Cc") << true << true << Contacts{} << good << "s"
                             << "配置无效: 请填写收件人";
    // The copies are checked as well as To, and the message names the address that has to be
    // changed.
    QTest::newRow("address with a space")
        << true << true << good << Contacts{contact(QStringLiteral("b c@example.org"))} << "s"
        << "配置无效: “b c@example.org”不是有效的邮箱地址，请修改后重试。";
    // The word stands in the subject and in capitals, while the body is harmless. The check
    // therefore reads the subject and ignores case.
    QTest::newRow("attachment in capitals")
        << true << true << good << Contacts{} << "See ATTACHMENT"
        << "配置无效: 您提到了附件，但还没有添加任何附件。请添加附件后再发送，或修改邮件内容。";
}

void TestViewModelCompose::refusals()
{
    QFETCH(bool, withDraft);
    QFETCH(bool, withAccount);
    QFETCH(Contacts, to);
    QFETCH(Contacts, cc);
    QFETCH(QString, subject);
    QFETCH(QString, expected);
    ComposeRig rig(QStringLiteral("vm-compose-refusals"));
    const EmailAccount account = rig.fixture.addAccount();
    auto vm = rig.viewModel();
    // A draft can be started without an account; the missing account is noticed when sending.
    vm->setSelectedAccountId(withAccount ? std::optional<QUuid>(account.id) : std::nullopt);
    if (withDraft) {
        vm->startNewMessage();
        vm->updateComposeDraft(to, cc, {}, subject, QStringLiteral("body"));
    }
    // The spies are attached after the draft is filled, so the zero counts below speak for the
    // send alone. A refusal is reported through the returned outcome and publishes nothing.
    QSignalSpy state(vm.get(), &EmailViewModel::stateChanged);
    QSignalSpy succeeded(vm.get(), &EmailViewModel::sendSucceeded);
    const auto outcome = rig.drive(vm->sendCompose(std::nullopt, false));
    QVERIFY(outcome);
    QVERIFY(!outcome->ok());
    QCOMPARE(outcome->error().localizedDescription(), expected);
    QCOMPARE(state.count(), 0);
    QCOMPARE(succeeded.count(), 0);
    // A refused message must not reach the undo queue, from where it would go out once the delay
    // is over.
    QVERIFY(!rig.undo.pendingSend());
}

void TestViewModelCompose::replyQuotingAttachmentIsQueued()
{
    ComposeRig rig(QStringLiteral("vm-compose-quote-attachment"));
    const EmailAccount account = rig.fixture.addAccount();
    auto vm = rig.viewModel();
    vm->setSelectedAccountId(account.id);
    // The original's text mentions an attachment in Chinese. Since the writer's own "Thanks!" does
    // not, the reply must pass: the attachment check may look at the written part but not at the
    // quote.
    const EmailMessage original = received(account.id, QStringLiteral("见附件"));
    vm->makeReplyDraft(original, ReplyDraft::ReplyType::reply);
    // The new text is put in front of the existing body, which keeps the attribution and quote
    // needed for this case.
    vm->updateReplyDraft({}, {}, {}, {}, QStringLiteral("Thanks!") + vm->replyDraft()->body);
    QStringList statuses;
    QObject::connect(vm.get(), &EmailViewModel::sendStatusTextChanged, &rig.anchor,
                     [&] { statuses << vm->sendStatusText(); });
    QSignalSpy succeeded(vm.get(), &EmailViewModel::sendSucceeded);
    // The task ends once the message is queued. One second of virtual time is enough for that and
    // too short for the undo delay, so the message is still pending below.
    const auto outcome = rig.drive(vm->sendReply(std::nullopt, false), std::chrono::seconds(1));
    QVERIFY(outcome && outcome->ok());
    // The last entry is the empty text: the status line is cleared when the send is done, not left
    // on its final step.
    QCOMPARE(statuses,
             (QStringList{"准备发送...", "正在连接邮件服务器...", "send.status.scheduled", "send.status.queued", ""}));
    QCOMPARE(succeeded.count(), 1);
    QCOMPARE(succeeded.at(0).at(0).value<EmailViewModel::SendChannel>(), EmailViewModel::SendChannel::reply);
    QVERIFY(!vm->replyDraft());
    QVERIFY(!vm->showReplyPanel());
    const std::optional<PendingSend> pending = rig.undo.pendingSend();
    QVERIFY(pending);
    // The queued entry keeps the kind of reply and the original message itself, because the view
    // model has already dropped its draft by then.
    QCOMPARE(pending->replyType, std::optional<ReplyDraftReplyType>(ReplyDraftReplyType::reply));
    QCOMPARE(pending->originalMessageForReply->id, original.id);
    // Takes the message back, so the queue does not end the test with a send still waiting.
    QVERIFY(rig.undo.undo());
}

// Two ways of cutting are covered. Before a separator or an attribution, the line breaks belong to
// the quoted part. Before a line that starts with ">" or "|", the single break is in neither part.
void TestViewModelCompose::splitReplyBody_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("authored");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("original marker") << "Hi\n\n--- 原始邮件 ---\nold"
                                     << "Hi"
                                     << "\n\n--- 原始邮件 ---\nold";
    QTest::newRow("forward separator") << "Look\n\n---------- 转发邮件 ----------\nsecret"
                                       << "Look"
                                       << "\n\n---------- 转发邮件 ----------\nsecret";
    // The English wording is recognised although the interface is not switched to English for this
    // row, so the split does not depend on the current language.
    QTest::newRow("English forward separator") << "Look\n\n---------- Forwarded message ----------\nsecret"
                                               << "Look"
                                               << "\n\n---------- Forwarded message ----------\nsecret";
    // The cut falls before the attribution and not at the first ">". Otherwise the name and
    // address of the other person would count as written text.
    QTest::newRow("English attribution stays with its quote")
        << "Thanks, see you then.\n\nOn Mon, 3 Mar 2025 at 09:00, Ann <ann@example.org> wrote:\n\n> q"
        << "Thanks, see you then."
        << "\n\nOn Mon, 3 Mar 2025 at 09:00, Ann <ann@example.org> wrote:\n\n> q";
    QTest::newRow("Chinese attribution stays with its quote") << "好的\n\n在 2025年3月3日，Ann 写道：\n\n> q"
                                                              << "好的"
                                                              << "\n\n在 2025年3月3日，Ann 写道：\n\n> q";
    // Here the separator decides: the line beginning with 在 has no quote directly below it and
    // stays with the written text.
    QTest::newRow("original after attribution") << "A\n\n在 x\n\n--- 原始邮件 ---\nq"
                                                << "A\n\n在 x"
                                                << "\n\n--- 原始邮件 ---\nq";
    // Leading blanks before ">" do not hide a quote. From that line on everything counts as
    // quoted, even "more", which has no mark of its own.
    QTest::newRow("indented >") << "Hello\nthere\n  > quoted\nmore"
                                << "Hello\nthere"
                                << "  > quoted\nmore";
    QTest::newRow("| line") << "Hi\n| old"
                            << "Hi"
                            << "| old";
    // When the body begins with a quote the written part is empty, not missing.
    QTest::newRow("only quote") << "> a\n> b"
                                << ""
                                << "> a\n> b";
    // Without a quote the body comes back unchanged, including its blanks at both ends.
    QTest::newRow("no quote, untrimmed") << "  Hi  "
                                         << "  Hi  "
                                         << "";
}

void TestViewModelCompose::splitReplyBody()
{
    QFETCH(QString, body);
    QFETCH(QString, authored);
    QFETCH(QString, quoted);
    const EmailViewModel::ReplyBodyParts parts = EmailViewModel::splitReplyBody(body);
    QCOMPARE(parts.authored, authored);
    QCOMPARE(parts.quoted, quoted);
}

void TestViewModelCompose::polishSendsOnlyTheWrittenPart()
{
    AIMailFixture ai(QStringLiteral("vm-polish-ai"));
    ai.fake.setPieces({QStringLiteral("Polished.")});
    ComposeRig rig(QStringLiteral("vm-polish-forward"));
    const EmailAccount account = rig.fixture.addAccount();
    auto vm = rig.viewModel(&ai.ai());
    vm->setSelectedAccountId(account.id);
    // A forward puts the foreign text directly in the body, so this is the case where a wrong
    // split would pass it on to the provider.
    vm->makeReplyDraft(received(account.id, QStringLiteral("forwarded secret")), ReplyDraft::ReplyType::forward);
    vm->updateReplyDraft({}, {}, {}, {}, QStringLiteral("see below") + vm->replyDraft()->body);
    // With a limit of zero the virtual clock stands still; the wait covers just the real exchange
    // with the loopback provider.
    const auto result =
        rig.drive(vm->polishReplyWithAI(EmailAIService::PolishMode::englishEmail, std::nullopt, std::nullopt),
                  std::chrono::seconds(0));
    // Two levels are checked: the outer optional says that the task has finished, the inner one
    // that polishing gave a text.
    QVERIFY(result && *result);
    QCOMPARE(ai.requestCount(), 1);
    QVERIFY(ai.lastUserText().contains(QStringLiteral("see below")));
    QVERIFY(!ai.lastUserText().contains(QStringLiteral("forwarded secret")));
    // The polished text, "\n\n", then the quote with its own leading line breaks.
    QCOMPARE(**result, QStringLiteral("Polished.\n\n\n\n---------- 转发邮件 ----------\nforwarded secret"));
    // The returned text and the text written into the draft must be the same, quote included.
    QCOMPARE(vm->replyDraft()->body, **result);
    QVERIFY(!vm->isPolishingReply());
}

void TestViewModelCompose::polishReplacesAfterAnEmoji()
{
    AIMailFixture ai(QStringLiteral("vm-polish-emoji-ai"));
    ai.fake.setPieces({QStringLiteral("world")});
    ComposeRig rig(QStringLiteral("vm-polish-emoji"));
    auto vm = rig.viewModel(&ai.ai());
    vm->startNewMessage();
    // No account is selected in this test; polishing a new message does not need one.
    const QString body = QStringLiteral("😀 hello!");
    vm->updateComposeDraft({}, {}, {}, {}, body);
    const qsizetype at = body.indexOf(QStringLiteral("hello"));
    QCOMPARE(at, 3); // the emoji is two UTF-16 units
    // The range counts in UTF-16 units like `QString` does. Replacing 5 units from position 3
    // keeps the emoji, the blank and the "!" around the new word; counting characters would start
    // at 2 and damage the text.
    const auto result = rig.drive(vm->polishComposeWithAI(EmailAIService::PolishMode::englishEmail,
                                                          QStringLiteral("hello"), EmailViewModel::TextRange{at, 5}),
                                  std::chrono::seconds(0));
    QVERIFY(result && *result);
    QCOMPARE(vm->composeDraft()->body, QStringLiteral("😀 world!"));
}

void TestViewModelCompose::polishDropsAResultAfterAnEdit()
{
    AIMailFixture ai(QStringLiteral("vm-polish-edit-ai"));
    ai.fake.setPieces({QStringLiteral("Better.")});
    // The delay keeps the answer away long enough for the edit below to come first.
    ai.fake.setDelayMs(200);
    ComposeRig rig(QStringLiteral("vm-polish-edit"));
    auto vm = rig.viewModel(&ai.ai());
    vm->startNewMessage();
    vm->updateComposeDraft({}, {}, {}, {}, QStringLiteral("draft"));
    // The outer optional turns filled when the task ends, the inner one stays empty when the
    // result was dropped. A single level could not tell "still running" from "dropped".
    std::optional<std::optional<QString>> result;
    // Connected directly and not through `drive`, because the test has to act while the request is
    // still under way.
    QCoro::connect(vm->polishComposeWithAI(EmailAIService::PolishMode::chineseFormal, std::nullopt, std::nullopt),
                   &rig.anchor, [&](std::optional<QString> r) { result = r; });
    QVERIFY(vm->isPolishingCompose());
    vm->updateComposeDraft({}, {}, {}, {}, QStringLiteral("draft, edited"));
    QVERIFY(rig.settle([&] { return result.has_value(); }, std::chrono::seconds(0)));
    QVERIFY(!*result);
    QCOMPARE(vm->composeDraft()->body, QStringLiteral("draft, edited"));
    // The busy flag must also fall when the result is thrown away, or the panel would stay marked
    // as polishing.
    QVERIFY(!vm->isPolishingCompose());

    // A new draft in the slot with the same text is another draft.
    result.reset();
    // By the time the answer arrives the body again equals the text that was sent. Comparing texts
    // alone would accept the result, so the draft itself must be recognised as replaced.
    QCoro::connect(vm->polishComposeWithAI(EmailAIService::PolishMode::chineseFormal, std::nullopt, std::nullopt),
                   &rig.anchor, [&](std::optional<QString> r) { result = r; });
    vm->startNewMessage();
    vm->updateComposeDraft({}, {}, {}, {}, QStringLiteral("draft, edited"));
    QVERIFY(rig.settle([&] { return result.has_value(); }, std::chrono::seconds(0)));
    QVERIFY(!*result);
    QCOMPARE(vm->composeDraft()->body, QStringLiteral("draft, edited"));
}

void TestViewModelCompose::polishRangeOutsideTheBody()
{
    ComposeRig rig(QStringLiteral("vm-polish-range"));
    // No AI service is passed, so the refusals below have to come before the service is needed.
    auto vm = rig.viewModel();
    vm->startNewMessage();
    vm->updateComposeDraft({}, {}, {}, {}, QStringLiteral("short"));
    // Two bad cases: selected text without a range, and a range past the end. "short" has 5 units,
    // while {3, 10} would reach to 13.
    for (const std::optional<EmailViewModel::TextRange> &range :
         {std::optional<EmailViewModel::TextRange>(), std::optional(EmailViewModel::TextRange{3, 10})}) {
        const auto result =
            rig.drive(vm->polishComposeWithAI(EmailAIService::PolishMode::chineseFormal, QStringLiteral("ort"), range));
        QVERIFY(result && !*result);
        QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("选中范围无效")));
        QVERIFY(!vm->isPolishingCompose());
    }
    // Now the body and the selection are both blank. The missing range is not what gets reported
    // this time; the message about the empty body comes instead.
    vm->updateComposeDraft({}, {}, {}, {}, QStringLiteral(" \n "));
    const auto blank = rig.drive(
        vm->polishComposeWithAI(EmailAIService::PolishMode::chineseFormal, QStringLiteral("  "), std::nullopt));
    QVERIFY(blank && !*blank);
    QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("正文内容为空，无法美化")));
}

void TestViewModelCompose::polishServerError()
{
    AIMailFixture ai(QStringLiteral("vm-polish-500-ai"));
    ai.fake.setMode(FakeAIProvider::Mode::internalError);
    ComposeRig rig(QStringLiteral("vm-polish-500"));
    auto vm = rig.viewModel(&ai.ai());
    vm->startNewMessage();
    vm->updateComposeDraft({}, {}, {}, {}, QStringLiteral("text"));
    const auto result =
        rig.drive(vm->polishComposeWithAI(EmailAIService::PolishMode::chineseFormal, std::nullopt, std::nullopt),
                  std::chrono::seconds(0));
    QVERIFY(result && !*result);
    QVERIFY(vm->errorMessage());
    QVERIFY2(vm->errorMessage()->startsWith(QStringLiteral("AI 美化失败: ")), qPrintable(*vm->errorMessage()));
    // The prefix alone would tell the user nothing, so some detail from the failure has to follow
    // it.
    QVERIFY(vm->errorMessage()->size() > QStringLiteral("AI 美化失败: ").size());
    // A failed request leaves the written text untouched.
    QCOMPARE(vm->composeDraft()->body, QStringLiteral("text"));
    QVERIFY(!vm->isPolishingCompose());
}

void TestViewModelCompose::immediateReplyWithAttachments()
{
    // Real delivery needs the local servers. Without them the test is skipped, so a machine that
    // lacks the rig does not report a failure.
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmsend"));
    ComposeRig rig(QStringLiteral("vm-compose-immediate"), rigMailOptions(user.password));
    // The rig's account replaces all fields, but the id assigned by the fixture is put back.
    // Otherwise the account would no longer be found under the id the fixture prepared.
    const EmailAccount account = rig.fixture.addAccount([&](EmailAccount &a) {
        const QUuid id = a.id;
        a = rigAccount(user);
        a.id = id;
        a.displayName = QStringLiteral("Me Rig");
    });
    // The folder must exist before the send, since the copy is expected in it and the lookup
    // further down is dereferenced directly.
    QVERIFY(await(rig.fixture.store().ensureLocalSentFolder(account.id)).ok());
    const EmailFolder inbox = rig.fixture.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    rig.fixture.publishFolders();
    EmailMessage original = received(account.id, QStringLiteral("Question?"));
    original.folderId = inbox.id;
    // Gives the original a parent. The reply must then list the parent and the original, in that
    // order, in `References`, and the original alone in `In-Reply-To`.
    original.inReplyTo = QStringLiteral("<root-0@example.org>");
    // The reply goes to the sender of the original, so that sender has to be an address the rig
    // can deliver to.
    original.from = contact(user.address);
    rig.fixture.data().save(original);
    rig.fixture.loadFolderIntoStore(inbox.id, 1);

    auto vm = rig.viewModel();
    vm->setSelectedAccountId(account.id);
    vm->setMessages({original});
    vm->makeReplyDraft(original, ReplyDraft::ReplyType::reply);
    const QString subject = uniqueSubject(QStringLiteral("Immediate"));
    const QByteArray pdf = QByteArray("%PDF-1.4 one ") + QByteArray(3000, 'x');
    // The hex escape ends at "P", which is no hex digit, so the literal is 9 bytes long, as the
    // given length says.
    const QByteArray png = QByteArray("\x89PNG two ", 9) + QByteArray(2000, '\x01');
    vm->addReplyAttachment(attachmentFor(writeFile(QStringLiteral("one.pdf"), pdf), QStringLiteral("application/pdf")));
    vm->addReplyAttachment(attachmentFor(writeFile(QStringLiteral("two.png"), png), QStringLiteral("image/png")));
    // A stored draft the reply continues.
    const QUuid draftId = QUuid::createUuid();
    // The saved draft carries the old text. It must be gone after the send, or the user would find
    // an outdated draft of a message that already went out.
    QVERIFY(await(rig.fixture.store().saveDraft(draftId, account.id, {contact(user.address)}, {}, {}, subject,
                                                QStringLiteral("old"), std::nullopt, {}))
                .ok());
    // Sets the link directly in the draft, which exists because `makeReplyDraft` has filled the
    // slot above.
    vm->modifyReplyDraft([&](std::optional<ReplyDraft> &d) { d->draftId = draftId; });
    vm->updateReplyDraft({}, {}, {}, subject, QStringLiteral("Answer with files") + vm->replyDraft()->body);

    QStringList statuses;
    QObject::connect(vm.get(), &EmailViewModel::sendStatusTextChanged, &rig.anchor,
                     [&] { statuses << vm->sendStatusText(); });
    // Looks into the database at the moment the sending status appears. The replied mark must
    // still be absent then, because a send that fails later would leave a false mark behind.
    bool repliedBeforeAccepted = false;
    QObject::connect(vm.get(), &EmailViewModel::sendStatusTextChanged, &rig.anchor, [&] {
        if (vm->sendStatusText() == QLatin1String("send.status.sending"))
            repliedBeforeAccepted = rig.fixture.data().load(original.id)->hasBeenReplied;
    });
    QSignalSpy succeeded(vm.get(), &EmailViewModel::sendSucceeded);
    // Must happen before `sendReply`: with undo switched off the message takes the immediate way
    // and the task lasts until the server has accepted it.
    rig.fixture.preferences().setBool(Setting::undoSendEnabled, false);
    const auto outcome = rig.drive(vm->sendReply(std::nullopt, false));
    QVERIFY(outcome);
    // The error is read only on failure, because a successful outcome has none to describe.
    QVERIFY2(outcome->ok(), outcome->ok() ? "" : qPrintable(outcome->error().localizedDescription()));
    // Unlike the delayed way there is no scheduled or queued step; attachments are prepared and
    // the message is sent within the same call.
    QCOMPARE(statuses,
             (QStringList{"准备发送...", "正在连接邮件服务器...", "send.status.preparing.attachments",
                          "send.status.sending", "send.status.success", ""}));
    QCOMPARE(succeeded.count(), 1);
    QVERIFY(!repliedBeforeAccepted);

    // What the server accepted.
    QByteArray raw;
    QVERIFY(rig.settle([&] { return !(raw = spooled(subject)).isEmpty(); }, std::chrono::seconds(0)));
    QVERIFY(raw.contains("In-Reply-To: <orig-1@example.org>"));
    QVERIFY(raw.contains("References: <root-0@example.org> <orig-1@example.org>"));
    QVERIFY(raw.contains("one.pdf"));
    QVERIFY(raw.contains("two.png"));
    // The first 12 base64 characters encode the first 9 bytes, "%PDF-1.4 " with its blank. This
    // short piece at the start stays clear of line folding, and it shows that file content and not
    // just the name was sent.
    QVERIFY(raw.contains(pdf.left(12).toBase64().left(12)));
    QVERIFY(!raw.contains("Disposition-Notification-To"));

    // The Sent copy.
    const EmailFolder sentFolder = *rig.fixture.store().localSentFolder(account.id);
    // The copy may be stored after the send has returned, so the count is polled. Asking for
    // exactly one also fails on a copy stored twice.
    QVERIFY(rig.settle(
        [&] {
            return rig.fixture.data().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"),
                                             SqliteArguments(QList<SqliteValue>{uuid::toText(sentFolder.id)})) == 1;
        },
        std::chrono::seconds(0)));
    // Notification, contacts, draft, replied mark.
    QCOMPARE(rig.center.added().size(), 1);
    QCOMPARE(rig.center.added().at(0).content.title, QStringLiteral("邮件已发送"));
    QCOMPARE(rig.center.added().at(0).content.body, QStringLiteral("「") + subject + QStringLiteral("」已发送"));
    QCOMPARE(rig.center.added().at(0).content.soundName, QStringLiteral("message-sent-email"));
    // The stored draft that this reply continued has been removed after the send.
    QVERIFY(!rig.fixture.data().load(draftId));
    QVERIFY(rig.fixture.data().load(original.id)->hasBeenReplied);
    QVERIFY(!vm->replyDraft());
}

void TestViewModelCompose::undoSendsTwoDraftsAndUndoSendsNothing()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmundo"));
    ComposeRig rig(QStringLiteral("vm-compose-undo"), rigMailOptions(user.password));
    const EmailAccount account = rig.fixture.addAccount([&](EmailAccount &a) {
        const QUuid id = a.id;
        a = rigAccount(user);
        a.id = id;
    });
    auto vm = rig.viewModel();
    vm->setSelectedAccountId(account.id);
    QStringList subjects;
    for (int i = 0; i < 3; ++i) {
        subjects << uniqueSubject(QStringLiteral("Undo %1").arg(i));
        vm->startNewMessage();
        vm->modifyComposeDraft([](std::optional<ReplyDraft> &d) { d->draftId = QUuid::createUuid(); });
        vm->updateComposeDraft(Contacts{contact(user.address)}, {}, {}, subjects.last(), QStringLiteral("body"));
        // Success here means queued, not delivered. The short limit keeps the undo delay from
        // running out while the other messages are still being written.
        const auto outcome = rig.drive(vm->sendCompose(std::nullopt, false), std::chrono::seconds(1));
        QVERIFY(outcome && outcome->ok());
    }
    // All three are still waiting, so a later message does not replace or push out an earlier one.
    QCOMPARE(rig.undo.queue().size(), 3);
    QVERIFY(rig.undo.undo()); // the newest
    QCOMPARE(rig.undo.queue().size(), 2);
    // An empty queue alone would not be enough, since an entry can leave it before its delivery is
    // over. The two notifications show that both remaining sends have ended.
    QVERIFY(rig.settle([&] { return rig.undo.queue().isEmpty() && rig.center.added().size() == 2; },
                       std::chrono::seconds(12)));
    QVERIFY(!spooled(subjects.at(0)).isEmpty());
    QVERIFY(!spooled(subjects.at(1)).isEmpty());
    // Meaningful because it is checked after the other two have arrived: the newest message was
    // really withdrawn and is not merely late.
    QVERIFY(spooled(subjects.at(2)).isEmpty());
}

void TestViewModelCompose::undoFailureKeepsALocalDraft()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmfail"));
    ComposeRig rig(QStringLiteral("vm-compose-undo-fail"), rigMailOptions(user.password));
    const EmailAccount account = rig.fixture.addAccount([&](EmailAccount &a) {
        const QUuid id = a.id;
        a = rigAccount(user);
        a.id = id;
    });
    auto vm = rig.viewModel();
    vm->setSelectedAccountId(account.id);
    const QString subject = uniqueSubject(QStringLiteral("Refused"));
    vm->startNewMessage();
    const QString file = writeFile(QStringLiteral("kept.txt"), "kept bytes");
    vm->addComposeAttachment(attachmentFor(file, QStringLiteral("text/plain")));
    // The recipient is the address that the rig's server refuses. The body mentions an attachment,
    // which passes the check because a file has been added above.
    vm->updateComposeDraft(Contacts{contact(rigValue("ORVELLE_RIG_SMTP_REJECT_RCPT"))}, {}, {}, subject,
                           QStringLiteral("see the attachment"));
    const auto outcome = rig.drive(vm->sendCompose(std::nullopt, false), std::chrono::seconds(1));
    // The send still reports success, because the refusal comes after the delay. From then on the
    // failure can show up only through the notification, the view model's error and the draft.
    QVERIFY(outcome && outcome->ok());
    QVERIFY(rig.settle([&] { return rig.undo.queue().isEmpty() && !rig.center.added().isEmpty(); },
                       std::chrono::seconds(12)));
    QCOMPARE(rig.center.added().at(0).content.title, QStringLiteral("邮件发送失败"));
    QCOMPARE(rig.center.added().at(0).content.urgency, std::optional<int>(2));
    QCOMPARE(rig.center.added().at(0).content.soundName, QStringLiteral("dialog-error"));
    QVERIFY(vm->errorMessage());
    QList<EmailMessage> drafts;
    // This message never had a stored draft, so the one found here was made by the failure
    // handling. It may be written after the notification, hence the polling.
    QVERIFY(rig.settle(
        [&] {
            drafts = await(rig.fixture.store().listDrafts(account.id));
            return drafts.size() == 1;
        },
        std::chrono::seconds(0)));
    QCOMPARE(drafts.at(0).subject, subject);
    // The attachment has to survive too; a draft with the text alone would lose part of what the
    // user wrote.
    QCOMPARE(drafts.at(0).attachments.size(), 1);
    QCOMPARE(drafts.at(0).attachments.at(0).filename, QStringLiteral("kept.txt"));
}

void TestViewModelCompose::undoOutlivesTheViewModel()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmgone"));
    ComposeRig rig(QStringLiteral("vm-compose-undo-gone"), rigMailOptions(user.password));
    const EmailAccount account = rig.fixture.addAccount([&](EmailAccount &a) {
        const QUuid id = a.id;
        a = rigAccount(user);
        a.id = id;
    });
    auto vm = rig.viewModel();
    vm->setSelectedAccountId(account.id);
    const QString subject = uniqueSubject(QStringLiteral("Orphan"));
    vm->startNewMessage();
    vm->updateComposeDraft(Contacts{contact(user.address)}, {}, {}, subject, QStringLiteral("body"));
    const auto outcome = rig.drive(vm->sendCompose(std::nullopt, false), std::chrono::seconds(1));
    QVERIFY(outcome && outcome->ok());
    // Destroys the view model while the message is still waiting. The queue and the delivery
    // belong to the rig and live on, so the send must complete without touching the view model.
    vm.reset();
    QVERIFY(rig.settle([&] { return rig.undo.queue().isEmpty() && !rig.center.added().isEmpty(); },
                       std::chrono::seconds(12)));
    QCOMPARE(rig.center.added().at(0).content.title, QStringLiteral("邮件已发送"));
    QVERIFY(!spooled(subject).isEmpty());
}

// The class with `Q_OBJECT` is defined in this source file, so its moc output has to be included
// here, after the class, for the slots to be found and run.
ORVELLE_TEST(TestViewModelCompose)
#include "test_view_model_compose.moc"
