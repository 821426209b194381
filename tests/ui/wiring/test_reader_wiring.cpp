// The reader column inside a real EmailView over a seeded INBOX: the toolbar's reply, forward,
// delete, headers, Q&A, save and rule entries, the contact chips' write-to (also while compose is
// open), the sender profile's order of writes, the conversation cards' reply, the attachment
// button's round trip through the view model, and notes written through the note service.
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "followup/email_internal_note_service.h"
#include "main_view_environment.h"
#include "store/email_store.h"
#include "ui/common/app_notifications.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/reader/conversation_detail_view.h"
#include "ui/reader/detail_contacts.h"
#include "ui/reader/email_detail_pane.h"
#include "ui/reader/email_internal_note_card.h"
#include "ui/wiring/reader_wiring.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;
using mainview::DetailControl;

namespace {
// Hosts an EmailView with the reader wiring, but replaces the actions behind it with recorders.
// Tests press a button, then read calls, replied and rules to see what arrived. The recorders hold
// a pointer to this Rig, so they must not stay registered after it is gone. The view is declared
// after the services and notes it uses.
struct Rig {
    UiTestFixture fixture;
    MainViewEnvironment env{fixture};
    AppNotifications hub;
    QStringList calls;
    QList<EmailMessage> replied;
    QList<RuleComposeContext> rules;
    std::unique_ptr<EmailInternalNoteService> notes;
    std::unique_ptr<EmailView> view;
    QList<EmailMessage> inbox;

    explicit Rig(bool ownNotes = false)
    {
        // Registration comes before the view is built, and starts from an empty set so that
        // nothing from an earlier test takes part.
        resetMainViewCreators();
        installReaderWiring();
        if (ownNotes) {
            notes = std::make_unique<EmailInternalNoteService>(&fixture.database(), &fixture.store());
            // Registered after installReaderWiring, so this creator takes the place of the one for
            // the detail column. The column is then wired to the notes service above, which works
            // on the fixture's own database and store.
            setColumnCreator(MainViewColumn::detail, [this](EmailView &v, QWidget *parent) -> QWidget * {
                auto *column = new EmailDetailColumn(v.viewModel(), v.viewModel().preferences(), parent);
                wireDetailColumn(*column, v, notes.get());
                return column;
            });
        }
        // The rule editor sheet is recorded here; the real screen works on the process's rules.
        setSheetCreator(MainViewSheet::ruleEditor, [this](EmailView &v, QWidget *parent) -> QWidget * {
            // The context can be dereferenced because setting it is what opens this sheet. A plain
            // widget is returned so that the dialog still has content to show.
            rules << *v.state().ruleComposeContext();
            return new QWidget(parent);
        });
        MainViewActions a;
        // The type is recorded as its number, so a reply reads "makeReplyDraft:0", reply all ends
        // in 1 and forward in 2. The message is kept apart in replied, so tests can check which
        // one was answered.
        a.makeReplyDraft = [this](EmailViewModel &, const EmailMessage &m, ReplyDraft::ReplyType type) {
            calls << QStringLiteral("makeReplyDraft:%1").arg(int(type));
            replied << m;
        };
        a.startNewMessage = [this](EmailViewModel &vm) {
            calls << QStringLiteral("startNewMessage");
            // Leaves an empty draft in the view model, as a starting point for the wiring to add
            // the recipient and subject. Without it the tests would find no draft to inspect.
            vm.setComposeDraft(ReplyDraft{});
        };
        // The message is taken by value, so the coroutine has its own copy. Nothing is removed
        // from the store: the call is recorded and the task ends at once.
        a.deleteMessage = [this](EmailViewModel &, EmailMessage m, bool) -> QCoro::Task<> {
            calls << QStringLiteral("deleteMessage:") + m.id.toString();
            co_return;
        };
        setMainViewActions(a);
        setSaveAsEmlHandler([this](EmailViewModel &, EmailMessage m) -> QCoro::Task<> {
            calls << QStringLiteral("saveEml:") + m.id.toString();
            co_return;
        });
        EmailView::Dependencies d;
        d.services = env.services();
        d.defaults = &fixture.defaults();
        d.notifications = &hub;
        view = std::make_unique<EmailView>(d);
        view->resize(1200, 800);
        view->show();
        (void)QTest::qWaitForWindowExposed(view.get());
        // If loading times out, inbox stays empty and the constructor still returns. That is why
        // the tests check inbox.size() before they index into it. Six messages are seeded and
        // three are enough to go on.
        auto loading = env.loadInbox(&view->viewModel(), fixture.seed(6));
        if (waitUntil([&] { return loading.isReady() && view->viewModel().displayedMessages().size() >= 3; }))
            inbox = view->viewModel().displayedMessages();
    }
    ~Rig()
    {
        // The view is destroyed while its handlers are still registered, and the handlers are
        // cleared before the Rig's lists go away. In the other order, the view could outlive what
        // it calls.
        view.reset();
        setMainViewActions({});
        setSaveAsEmlHandler({});
        resetMainViewCreators();
    }
    EmailViewModel &vm() { return view->viewModel(); }
    MainViewState &state() { return view->state(); }
    EmailDetailColumn *column() { return view->findChild<EmailDetailColumn *>(); }
    EmailDetailPane *pane() { return column()->pane(); }
    // Selects the message and waits for the column's message page.
    bool open(const EmailMessage &m)
    {
        vm().selectMessage(m);
        // Checking the page alone is not enough, since it may still show the message opened
        // before. The pane's message must also have the requested id.
        return waitUntil([&] {
            return column()->currentIndex() == EmailDetailColumn::messagePage && pane()->message() &&
                pane()->message()->id == m.id;
        });
    }
    void closeCompose()
    {
        state().setShowComposeWindow(false);
        // Runs the events already queued, so that work waiting for compose to close can start
        // before the test goes on.
        QCoreApplication::processEvents();
    }
};
} // namespace

class TestReaderWiring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toolbarComposeActionsReachTheOpener_data();
    void toolbarComposeActionsReachTheOpener();
    void deleteReachesTheViewModel();
    void sheetsAndSaveFollowTheButtons();
    void ruleEntriesOpenThePrefilledEditor();
    void chipWritesToTheContact();
    void writeToWaitsWhileComposeIsOpen();
    void mailtoUnsubscribeWritesWithTheSubject();
    void profileSetsTheAccountFirst();
    void conversationCardRepliesToItsMessage();
    void attachmentOpenComesBack();
    void noteReachesTheStore();
};

// Each row expects two separate numbers: the reply type handed to the action, which is part of the
// recorded string, and the kind of compose window. They come from different enums, so a wrong
// mapping in either one shows up.
void TestReaderWiring::toolbarComposeActionsReachTheOpener_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("kind");
    QTest::newRow("reply") << int(DetailControl::reply) << QStringLiteral("makeReplyDraft:0")
                           << int(ComposeType::Kind::reply);
    QTest::newRow("reply all") << int(DetailControl::replyAll) << QStringLiteral("makeReplyDraft:1")
                               << int(ComposeType::Kind::replyAll);
    QTest::newRow("forward") << int(DetailControl::forward) << QStringLiteral("makeReplyDraft:2")
                             << int(ComposeType::Kind::forward);
}

void TestReaderWiring::toolbarComposeActionsReachTheOpener()
{
    QFETCH(int, control);
    QFETCH(QString, call);
    QFETCH(int, kind);
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    QVERIFY(r.inbox.size() >= 2);
    // The second message is used, so a wiring that acted on the first in the list would fail.
    const EmailMessage m = r.inbox.at(1);
    QVERIFY(r.open(m));
    QToolButton *button = r.pane()->toolbarButton(DetailControl(control));
    QVERIFY(button);
    button->click();
    // The whole list is compared, so a second call from the same click would fail as well.
    QCOMPARE(r.calls, QStringList{call});
    QCOMPARE(r.replied.constFirst().id, m.id);
    QVERIFY(r.state().showComposeWindow());
    QCOMPARE(int(r.state().composeWindowType()->kind), kind);
    // The compose window has to carry the message too, and not just the right kind.
    QCOMPARE(r.state().composeWindowType()->message->id, m.id);
}

void TestReaderWiring::deleteReachesTheViewModel()
{
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    const EmailMessage m = r.inbox.at(0);
    // A multi-selection elsewhere is not what the toolbar deletes.
    r.vm().setSelectedMessageIds({r.inbox.at(1).id, r.inbox.at(2).id});
    QVERIFY(r.open(m));
    r.pane()->toolbarButton(DetailControl::remove)->click();
    // The button only asks. The message is stored as the one to delete, and the action runs after
    // confirmDelete below.
    QVERIFY(r.state().showDeleteConfirmation());
    QCOMPARE(r.state().messageToDelete()->id, m.id);
    // One and not two: the ids selected before were the second and third messages, while the open
    // message is the first.
    QCOMPARE(r.view->deleteConfirmationCount(), 1);
    r.view->confirmDelete();
    QVERIFY(waitUntil([&] { return r.calls.contains(QStringLiteral("deleteMessage:") + m.id.toString()); }));
}

void TestReaderWiring::sheetsAndSaveFollowTheButtons()
{
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    const EmailMessage m = r.inbox.at(0);
    QVERIFY(r.open(m));
    r.pane()->toolbarButton(DetailControl::headers)->click();
    QVERIFY(r.state().showMessageHeaders());
    // Closed again so that the headers sheet is out of the way when the next button is pressed.
    r.state().setShowMessageHeaders(false);
    r.pane()->toolbarButton(DetailControl::qa)->click();
    QVERIFY(r.state().showQAOverlay());
    r.pane()->toolbarButton(DetailControl::saveEml)->click();
    QVERIFY(waitUntil([&] { return r.calls.contains(QStringLiteral("saveEml:") + m.id.toString()); }));
    // The AI notice's button opens the settings on their AI tab.
    auto *aiSettings = r.pane()->findChild<QToolButton *>(QStringLiteral("detailNoticeSettings"));
    QVERIFY(aiSettings);
    // Checked before the click, so that the flag found set afterwards can only come from the
    // button.
    QVERIFY(!r.state().showAISettings());
    aiSettings->click();
    QVERIFY(r.state().showAISettings());
}

void TestReaderWiring::ruleEntriesOpenThePrefilledEditor()
{
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    const EmailMessage m = r.inbox.at(0);
    // The second entry is expected to fill in the subject, so an empty one would make that check
    // meaningless.
    QVERIFY(!m.subject.isEmpty());
    QVERIFY(r.open(m));
    QMenu *menu = r.pane()->toolbarButton(DetailControl::rules)->menu();
    QVERIFY(menu);
    QList<QAction *> entries;
    // Separators are actions too and would upset both the count and the order relied on below.
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            entries << a;
    QCOMPARE(entries.size(), 3);
    for (QAction *a : entries) {
        a->trigger();
        QVERIFY(waitUntil([&] { return r.view->sheetDialog(MainViewSheet::ruleEditor) != nullptr; }));
        // Clearing the context closes the sheet. The wait for the dialog to go away comes before
        // the next entry, so each one opens a sheet of its own and adds exactly one record to
        // rules.
        r.state().setRuleComposeContext(std::nullopt);
        QVERIFY(waitUntil([&] { return r.view->sheetDialog(MainViewSheet::ruleEditor) == nullptr; }));
    }
    QCOMPARE(r.rules.size(), 3);
    for (const RuleComposeContext &c : std::as_const(r.rules))
        QCOMPARE(c.accountId, std::optional(m.accountId));
    // The order of the menu decides what is prefilled: the first entry gives only the sender, the
    // second only the subject, the third neither. All three carry the message's account.
    QCOMPARE(r.rules.at(0).fromContains, std::optional(m.from.email));
    QCOMPARE(r.rules.at(0).subjectContains, std::nullopt);
    QCOMPARE(r.rules.at(1).fromContains, std::nullopt);
    QCOMPARE(r.rules.at(1).subjectContains, std::optional(m.subject));
    QCOMPARE(r.rules.at(2).fromContains, std::nullopt);
    QCOMPARE(r.rules.at(2).subjectContains, std::nullopt);
    // Each entry makes a context with its own id, even for the same message.
    QVERIFY(r.rules.at(0).id != r.rules.at(1).id);
}

void TestReaderWiring::chipWritesToTheContact()
{
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    EmailMessage m = r.inbox.at(0);
    QVERIFY(r.open(m));
    // The reply panel is opened on purpose, so that finding it closed after the click shows that
    // writing to a contact puts it away.
    r.vm().setShowReplyPanel(true);
    // The sender button: the sender, trimmed.
    static_cast<QAbstractButton *>(r.pane()->senderButton())->click();
    QCOMPARE(r.calls, QStringList{QStringLiteral("startNewMessage")});
    QVERIFY(r.vm().composeDraft());
    // The name is kept as it is and only the address is trimmed. The list has one entry, so no
    // other recipient of the message may slip in.
    QCOMPARE(r.vm().composeDraft()->to, QList<EmailContact>{EmailContact(m.from.name, m.from.email.trimmed())});
    QVERIFY(!r.vm().showReplyPanel());
    QVERIFY(!r.vm().showComposePanel());
    QVERIFY(r.state().showComposeWindow());
    QCOMPARE(r.state().composeWindowType()->kind, ComposeType::Kind::newMessage);
}

void TestReaderWiring::writeToWaitsWhileComposeIsOpen()
{
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    const EmailMessage m = r.inbox.at(0);
    QVERIFY(r.open(m));
    // Stands for a message the user is still writing. Both parts are needed: the draft that must
    // survive, and the flag that says compose is open.
    ReplyDraft inUse;
    inUse.body = QStringLiteral("half-written");
    r.vm().setComposeDraft(inUse);
    r.state().setShowComposeWindow(true);
    const QList<ContactChip *> chips = r.pane()->findChildren<ContactChip *>();
    QVERIFY(!chips.isEmpty());
    // Copied before the click, since the contact is compared only after compose has closed and
    // opened again.
    const EmailContact to = chips.first()->contact();
    chips.first()->click();
    // The draft in use is left alone until compose closes.
    QVERIFY(r.calls.isEmpty());
    QCOMPARE(r.vm().composeDraft()->body, QStringLiteral("half-written"));
    r.closeCompose();
    // The held request runs once compose has closed, and only once. It then starts a new draft and
    // opens the compose window again.
    QVERIFY(waitUntil([&] { return r.calls == QStringList{QStringLiteral("startNewMessage")}; }));
    QCOMPARE(r.vm().composeDraft()->to, QList<EmailContact>{EmailContact(to.name, to.email.trimmed())});
    QVERIFY(r.state().showComposeWindow());
}

void TestReaderWiring::mailtoUnsubscribeWritesWithTheSubject()
{
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    QVERIFY(r.open(r.inbox.at(0)));
    // Answers yes in place of a question to the user, which would otherwise hold up the test.
    r.pane()->setLinkConfirmation([](const QUrl &) { return true; });
    // The leading %20 decodes to a space, which must be trimmed from the recipient. The %20 in the
    // subject decodes to a space that must stay, giving "Stop please".
    r.pane()->openUnsubscribeLink(QUrl(QStringLiteral("mailto:%20unsub@shop.example?subject=Stop%20please")));
    QCOMPARE(r.calls, QStringList{QStringLiteral("startNewMessage")});
    // A mailto link carries no display name, so the contact's name is nullopt and not an empty
    // string.
    QCOMPARE(r.vm().composeDraft()->to,
             QList<EmailContact>{EmailContact(std::nullopt, QStringLiteral("unsub@shop.example"))});
    QCOMPARE(r.vm().composeDraft()->subject, QStringLiteral("Stop please"));
    QVERIFY(r.state().showComposeWindow());
}

void TestReaderWiring::profileSetsTheAccountFirst()
{
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    const EmailMessage m = r.inbox.at(0);
    QVERIFY(r.open(m));
    QStringList order;
    QObject::connect(&r.state(), &MainViewState::senderProfileAccountIdChanged, &r.state(),
                     [&] { order << QStringLiteral("account"); });
    // The comparison inside runs at the moment of the signal, which a check after the trigger
    // could not do. When it fails it leaves only the lambda, but the test is still marked as
    // failed.
    QObject::connect(&r.state(), &MainViewState::senderProfileContactChanged, &r.state(), [&] {
        order << QStringLiteral("contact");
        // The sheet opens on the contact and already sees the account.
        QCOMPARE(r.state().senderProfileAccountId(), std::optional(m.accountId));
    });
    // The menu is made without a parent, so the unique_ptr is what deletes it.
    std::unique_ptr<QMenu> menu(r.pane()->contactMenu(m.from, nullptr));
    QAction *profile = nullptr;
    // The entry is found by its text, looked up with a key and a default through text(), so the
    // comparison follows the language in use.
    for (QAction *a : menu->actions())
        if (a->text() == text(QStringLiteral("sender.profile.menu.show"), QStringLiteral("查看发件人画像")))
            profile = a;
    QVERIFY(profile);
    profile->trigger();
    // Exact list: the account first, then the contact, each announced once.
    QCOMPARE(order, (QStringList{QStringLiteral("account"), QStringLiteral("contact")}));
    QCOMPARE(r.state().senderProfileContact()->contact, m.from);
}

void TestReaderWiring::conversationCardRepliesToItsMessage()
{
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    ConversationGroup g;
    g.id = QStringLiteral("wired-thread");
    g.subject = QStringLiteral("Thread");
    // A hand-made thread of two messages, with the first of the inbox as its latest. The second is
    // the card under test, because replying to the latest would not show whose message the card
    // uses.
    g.messages = {r.inbox.at(1), r.inbox.at(0)};
    g.latestMessage = r.inbox.at(0);
    r.vm().setViewMode(EmailViewModel::ViewMode::thread);
    r.vm().setConversationGroups({g});
    r.vm().setSelectedMessageId(r.inbox.at(0).id);
    QVERIFY(waitUntil([&] { return r.column()->currentIndex() == EmailDetailColumn::conversationPage; }));
    // The wait above ran the event loop, so other work on the view model may have run in between.
    // Setting the group again makes the steps below rest on this thread; the same is done after
    // the tap.
    r.vm().setConversationGroups({g});
    ConversationDetailView *conversation = r.column()->conversationView();
    QVERIFY(waitUntil([&] { return conversation->card(r.inbox.at(1).id) != nullptr; }));
    conversation->tap(r.inbox.at(1).id);
    r.vm().setConversationGroups({g});
    r.vm().setSelectedMessageId(r.inbox.at(0).id);
    // The card is looked up again on each try and must be expanded before its buttons are used.
    QVERIFY(waitUntil([&] { return conversation->card(r.inbox.at(1).id)->isExpanded(); }));
    // The older card answers for its own message.
    conversation->card(r.inbox.at(1).id)->replyButton()->click();
    QCOMPARE(r.calls, QStringList{QStringLiteral("makeReplyDraft:0")});
    QCOMPARE(r.replied.constFirst().id, r.inbox.at(1).id);
    r.closeCompose();
    // Cleared so that the next comparison sees only the forward.
    r.calls.clear();
    conversation->card(r.inbox.at(1).id)->forwardButton()->click();
    QCOMPARE(r.calls, QStringList{QStringLiteral("makeReplyDraft:2")});
}

void TestReaderWiring::attachmentOpenComesBack()
{
    Rig r;
    QVERIFY(r.inbox.size() >= 3);
    EmailMessage m = r.inbox.at(0);
    EmailAttachment a;
    a.id = QUuid::createUuid();
    a.filename = QStringLiteral("report.pdf");
    a.mimeType = QStringLiteral("application/pdf");
    a.size = 1000;
    m.attachments = {a};
    m.hasAttachments = true;
    // The attachment is written to the store as well as set on the local copy, and the save is
    // awaited before the message is opened. Both then agree on the one attachment.
    auto saving = r.fixture.store().updateMessage(m);
    QVERIFY(waitUntil([&] { return saving.isReady(); }));
    QVERIFY(r.open(m));
    QVERIFY(waitUntil([&] { return r.pane()->attachmentButtons().size() == 1; }));
    QToolButton *button = r.pane()->attachmentButtons().constFirst();
    button->click();
    // The view model tries (offline, so it fails and says so) and the button is usable again.
    QVERIFY(waitUntil([&] { return button->isEnabled(); }));
    // The failed attempt must leave an error on the view model, which shows that the click got
    // that far and back.
    QVERIFY(r.vm().errorMessage().has_value());
}

void TestReaderWiring::noteReachesTheStore()
{
    // With true, the Rig wires its own notes service over the fixture's database, so the note ends
    // up in the same store that is read below.
    Rig r(true);
    QVERIFY(r.inbox.size() >= 3);
    const EmailMessage m = r.inbox.at(0);
    QVERIFY(r.open(m));
    auto *card = r.pane()->findChild<EmailInternalNoteCard *>();
    QVERIFY(card);
    card->setExpanded(true);
    // The spaces at both ends and the line break are there to be trimmed: the stored note must be
    // exactly "call back on Monday".
    card->editor()->setPlainText(QStringLiteral("  call back on Monday \n"));
    card->flushDraft();
    // The write may finish after flushDraft returns, so the store is read again until it holds the
    // note. A message not found counts as not yet saved.
    QVERIFY(waitUntil([&] {
        const std::optional<EmailMessage> stored = r.fixture.store().message(m.id);
        return stored && stored->internalNote == std::optional<QString>(QStringLiteral("call back on Monday"));
    }));
}

ORVELLE_TEST(TestReaderWiring)
#include "test_reader_wiring.moc"
