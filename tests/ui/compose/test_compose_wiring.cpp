// The compose window reached from the main window: Ctrl+N, a reply and a stored draft open one
// compose window in the compose sheet with the right fields; closing the sheet in any way (Escape,
// the sheet itself, quitting) saves the draft, which reopens with the typed text; a draft already
// open in one main window is raised, never opened twice.
#include "database/contact_store.h"
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/template_store.h"
#include "main_view_environment.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "signatures/email_signature_service.h"
#include "store/email_store.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui/common/ui_text.h"
#include "ui/app/content_view.h"
#include "ui/app/main_window.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/app_notifications.h"
#include "ui/compose/compose_draft_saver.h"
#include "ui/compose/email_compose_window_view.h"
#include "ui/compose/recipient_token_field.h"
#include "ui/compose/selectable_text_editor.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/wiring/compose_wiring.h"
#include "ui_test_fixture.h"

#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "store/folder_message_count_cache.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Walks allWidgets() because a compose view inside a sheet is a child widget and would be missing
// from the top-level list. Hidden views count too, and so do closed ones until they are destroyed.
QList<EmailComposeWindowView *> composeWindows()
{
    QList<EmailComposeWindowView *> out;
    for (QWidget *w : QApplication::allWidgets())
        if (auto *c = qobject_cast<EmailComposeWindowView *>(w))
            out << c;
    return out;
}

// Deleting one window may destroy another in the list, so QPointer turns such entries into null
// and the delete does nothing. Widgets with a parent are skipped, since their parent deletes them.
void deleteTopLevelWidgets()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!w->parentWidget())
            windows.append(w);
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
}

// Reads the row straight from the database rather than through a view model, so a test sees what
// was really written. Gives nullopt while no row has this id.
std::optional<EmailMessage> storedDraft(EmailDatabase &db, const QUuid &id)
{
    return db.read([&](SqliteConnection &c) -> std::optional<EmailMessage> {
        const auto row = c.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
        if (!row)
            return std::nullopt;
        return EmailMessageRows::decodeMessage(*row, c);
    });
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so each case
// gets its own database, services and windows. The wiring is installed process-wide and has to be
// undone between cases.
class TestComposeWiring : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiTestFixture> m_fixture;
    MailSeedResult m_seed;
    std::unique_ptr<MainViewEnvironment> m_environment;
    std::unique_ptr<AppNotifications> m_notifications;
    std::unique_ptr<StatusBarManager> m_statusBar;
    std::unique_ptr<EmailSignatureService> m_signatures;
    // One saver serves every compose window of a test. It holds a plain pointer to the fixture's
    // store, so it must go before the fixture; tests poll its pendingWrites() to learn when saving
    // is done.
    std::unique_ptr<ComposeDraftSaver> m_saver;
    std::unique_ptr<ContactStore> m_contacts;
    std::unique_ptr<TemplateStore> m_templates;

    // Returns a shown, active window with a filled inbox, or null if it is not exposed or the list
    // does not arrive in time. Callers check the pointer, because QVERIFY cannot be used in a
    // function that returns a value.
    MainWindow *mainWindow()
    {
        EmailView::Dependencies mail;
        mail.services = m_environment->services();
        mail.defaults = &m_fixture->defaults();
        auto *window = new MainWindow(mail, m_fixture->preferences(), *m_notifications, *m_statusBar);
        // Nothing owns the window: closing it deletes it, and otherwise cleanup() does.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return nullptr;
        EmailViewModel *vm = &emailView(window)->viewModel();
        auto loading = m_environment->loadInbox(vm, m_seed);
        // The list is published a turn after the load (its rebuild is coalesced).
        if (!waitUntil([&] { return loading.isReady() && !vm->displayedMessages().isEmpty(); }))
            return nullptr;
        // Shortcuts depend on the active window, so the Ctrl+N a test sends next needs this one to
        // be active.
        QApplication::setActiveWindow(window);
        return window;
    }
    static EmailView *emailView(MainWindow *window) { return window->contentView()->emailView(); }
    // Looks only in this view's own compose sheet, unlike composeWindows(), which covers the whole
    // application. Null means that the view has no sheet or that the sheet holds no compose view.
    static EmailComposeWindowView *composeIn(EmailView *view)
    {
        QDialog *sheet = view->sheetDialog(MainViewSheet::compose);
        return sheet ? sheet->findChild<EmailComposeWindowView *>() : nullptr;
    }

private Q_SLOTS:
    void initTestCase() { StringTables::installLanguage(QStringLiteral("en")); }

    // The fixture comes first, because everything built after it borrows its database, store or
    // preferences. The wiring comes last, once all services exist.
    void init()
    {
        m_fixture = std::make_unique<UiTestFixture>();
        m_seed = m_fixture->seed(12);
        m_fixture->preferences().completeOnboarding();
        m_fixture->preferences().markWelcomeShown();
        m_environment = std::make_unique<MainViewEnvironment>(*m_fixture);
        m_notifications = std::make_unique<AppNotifications>();
        m_statusBar = std::make_unique<StatusBarManager>([] { return nullptr; });
        m_signatures = std::make_unique<EmailSignatureService>(m_fixture->database());
        m_saver = std::make_unique<ComposeDraftSaver>(&m_fixture->store());
        m_contacts = std::make_unique<ContactStore>(m_fixture->database());
        m_templates = std::make_unique<TemplateStore>(m_fixture->database());
        ComposeWiringOptions options;
        // The lambda reads the members when it is called, not when it is installed. It ignores
        // which view asks, so two main windows in one test share the same store and saver.
        options.services = [this](EmailView &) {
            ComposeSession::Services s;
            s.store = &m_fixture->store();
            s.signatures = m_signatures.get();
            s.saver = m_saver.get();
            s.preferences = &m_fixture->preferences();
            s.contacts = m_contacts.get();
            s.templates = m_templates.get();
            return s;
        };
        installComposeWiring(options);
    }
    // Windows go first, because their compose sessions hold raw pointers to the services released
    // below. The services then go in the reverse order of init(), with the fixture last.
    void cleanup()
    {
        deleteTopLevelWidgets();
        // deleteLater() only posts an event. Delivering those events here destroys the objects
        // while the store and saver still exist, not at some later turn of the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Clears the global hooks before the services die, so no callback left from this test can
        // reach freed members.
        setMainViewActions({});
        resetMainViewCreators();
        m_templates.reset();
        m_contacts.reset();
        m_saver.reset();
        m_signatures.reset();
        m_statusBar.reset();
        m_notifications.reset();
        m_environment.reset();
        m_fixture.reset();
    }

    void ctrlNOpensOneBlankComposeWindow()
    {
        MainWindow *window = mainWindow();
        QVERIFY(window);
        EmailView *view = emailView(window);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        // There is no wait before this lookup: the compose view has to exist by the time the key
        // event returns.
        EmailComposeWindowView *compose = composeIn(view);
        QVERIFY(compose);
        QCOMPARE(compose->session().kind(), ComposeSlot::Kind::newMessage);
        QCOMPARE(compose->titleLabel()->text(), ui::text(QStringLiteral("新邮件")));
        QVERIFY(compose->toField()->contacts().isEmpty());
        QVERIFY(compose->subjectField()->text().isEmpty());
        QVERIFY(compose->editor()->bodyText().isEmpty());
        QVERIFY(compose->isVisible());
        QVERIFY(!compose->isWindow()); // inside the sheet, not a second top-level window
        QCOMPARE(compose->session().selectedSenderAccountId(), view->viewModel().selectedAccountId());
        // A second Ctrl+N while it is open waits; the window stays the only one.
        QApplication::setActiveWindow(window);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        // The count alone would also accept a window that was closed and replaced by a new one;
        // the pointer comparison after it rules that out.
        QCOMPARE(composeWindows().size(), 1);
        QCOMPARE(composeIn(view), compose);
    }

    // The kind travels as an int, so the enum needs no meta-type registration. The titles are the
    // keys given to ui::text(), not the English words shown on screen.
    void replyOpensWithTheAnsweredMessage_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("reply") << int(ComposeType::Kind::reply) << QStringLiteral("回复") << QStringLiteral("Re: ");
        QTest::newRow("reply all") << int(ComposeType::Kind::replyAll) << QStringLiteral("回复全部")
                                   << QStringLiteral("Re: ");
        QTest::newRow("forward") << int(ComposeType::Kind::forward) << QStringLiteral("转发") << QStringLiteral("Fw: ");
    }
    void replyOpensWithTheAnsweredMessage()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, prefix);
        MainWindow *window = mainWindow();
        QVERIFY(window);
        EmailView *view = emailView(window);
        // A copy, so the comparisons below do not depend on the displayed list staying unchanged
        // while the compose window opens.
        const EmailMessage answered = view->viewModel().displayedMessages().first();
        view->openCompose(ComposeType::of(ComposeType::Kind(kind), answered));
        EmailComposeWindowView *compose = composeIn(view);
        QVERIFY(compose);
        QCOMPARE(composeWindows().size(), 1);
        QCOMPARE(compose->titleLabel()->text(), ui::text(title));
        QCOMPARE(compose->session().originalMessage()->id, answered.id);
        // The check ignores case: for the subject "Budget", both "Re: Budget" and "RE: Budget"
        // pass, while "Budget" alone fails.
        QVERIFY2(compose->subjectField()->text().startsWith(prefix, Qt::CaseInsensitive),
                 qPrintable(compose->subjectField()->text()));
        QVERIFY(compose->subjectField()->text().contains(answered.subject));
        const QList<EmailContact> to = compose->toField()->contacts();
        if (ComposeType::Kind(kind) == ComposeType::Kind::forward) {
            QVERIFY(to.isEmpty());
        } else {
            QVERIFY(!to.isEmpty());
            // The first reply-to address takes precedence over the sender. Only the first
            // recipient is compared, so the extra ones of a reply to all do not matter.
            const EmailContact expected = answered.replyTo.isEmpty() ? answered.from : answered.replyTo.first();
            QCOMPARE(to.first().email.toLower(), expected.email.toLower());
        }
        // The fields are the view model's reply draft, and the window writes into that slot only.
        QVERIFY(view->viewModel().replyDraft());
        QCOMPARE(compose->subjectField()->text(), view->viewModel().replyDraft()->subject);
    }

    void closingSavesTheDraftThatReopens_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("sheet closed") << QStringLiteral("sheet");
        QTest::newRow("quit") << QStringLiteral("quit");
    }
    void closingSavesTheDraftThatReopens()
    {
        QFETCH(QString, how);
        MainWindow *window = mainWindow();
        QVERIFY(window);
        EmailView *view = emailView(window);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        EmailComposeWindowView *compose = composeIn(view);
        QVERIFY(compose);
        // Taken now, because the compose view may be destroyed once the sheet closes and must not
        // be touched after that.
        const QUuid draftId = compose->session().draftId();
        QTest::keyClicks(compose->subjectField(), QStringLiteral("Plan for Monday"));
        compose->editor()->setFocus();
        QTest::keyClicks(compose->editor(), QStringLiteral("Typed before closing"));
        // Proves that the keystrokes reached the session, so a later mismatch points to saving or
        // loading and not to typing.
        QCOMPARE(compose->session().bodyText(), QStringLiteral("Typed before closing"));
        // Escape goes to a field inside the compose view, so it has to find its way to the sheet.
        // The second way rejects the dialog directly, and the third calls the save used on
        // quitting, which must report success.
        if (how == QLatin1String("escape"))
            QTest::keyClick(compose->subjectField(), Qt::Key_Escape);
        else if (how == QLatin1String("sheet"))
            view->sheetDialog(MainViewSheet::compose)->reject();
        else
            QVERIFY(saveOpenComposeWindows());
        QTRY_VERIFY(!view->state().showComposeWindow());
        // Both conditions are needed: no pending writes is also true before a save has been
        // queued, and a row may exist while a newer write is still waiting.
        QTRY_VERIFY(m_saver->pendingWrites() == 0 && storedDraft(m_fixture->database(), draftId));
        const EmailMessage draft = *storedDraft(m_fixture->database(), draftId);
        QCOMPARE(draft.subject, QStringLiteral("Plan for Monday"));
        QCOMPARE(draft.textBody, std::optional<QString>(QStringLiteral("Typed before closing")));

        // The old view must be gone first, so that the view found after reopening is a new one
        // that took its text from the stored draft.
        QTRY_VERIFY(composeWindows().isEmpty());
        view->openCompose(ComposeType::of(ComposeType::Kind::draft, draft));
        EmailComposeWindowView *reopened = composeIn(view);
        QVERIFY(reopened);
        QCOMPARE(reopened->session().draftId(), draftId);
        QCOMPARE(reopened->titleLabel()->text(), ui::text(QStringLiteral("草稿")));
        // Polled, because the fields may be filled some turns after the window opens.
        QTRY_COMPARE(reopened->subjectField()->text(), QStringLiteral("Plan for Monday"));
        QTRY_COMPARE(reopened->editor()->bodyText(), QStringLiteral("Typed before closing"));
    }

    void draftOpenInOneMainWindowIsNotOpenedTwice()
    {
        MainWindow *first = mainWindow();
        QVERIFY(first);
        EmailView *firstView = emailView(first);
        QTest::keyClick(first, Qt::Key_N, Qt::ControlModifier);
        EmailComposeWindowView *compose = composeIn(firstView);
        QVERIFY(compose);
        const QUuid draftId = compose->session().draftId();
        QTest::keyClicks(compose->subjectField(), QStringLiteral("Only once"));
        // Waits for the write, since the second main window needs a stored row to open.
        QVERIFY(await(compose->session().saveDraft()).ok());
        const std::optional<EmailMessage> draft = storedDraft(m_fixture->database(), draftId);
        QVERIFY(draft);

        MainWindow *second = mainWindow();
        QVERIFY(second);
        EmailView *secondView = emailView(second);
        secondView->openCompose(ComposeType::of(ComposeType::Kind::draft, *draft));
        // The second window's sheet goes again; the open window keeps its state.
        QTRY_VERIFY(!secondView->state().showComposeWindow());
        QCOMPARE(composeWindows().size(), 1);
        QCOMPARE(composeIn(firstView), compose);
        QCOMPARE(compose->subjectField()->text(), QStringLiteral("Only once"));
        // The second view model must not keep this draft in its slot either, or two view models
        // would hold the same draft. An empty slot or one for another draft is fine.
        QVERIFY(!secondView->viewModel().composeDraft() ||
                secondView->viewModel().composeDraft()->draftId != std::optional(draftId));
    }

    void undoBarLivesOverTheMainWindow()
    {
        MainWindow *window = mainWindow();
        QVERIFY(window);
        auto *toast = emailView(window)->findChild<QWidget *>(QStringLiteral("undoToast"));
        QVERIFY(toast);
        // Compares the class by its meta-object name, which needs no header for the toast.
        QVERIFY(toast->inherits("orvelle::ui::UndoSendToast"));
        QVERIFY(!toast->isVisible()); // nothing waits
    }
};

// A compose window in its own process: the typed text is in the stored draft 3 s after the last
// keystroke even when the process is killed (SIGKILL) then, and a window for that draft shows it.
namespace {

// What a compose window needs without a main window. The killed child and the checking parent each
// build one over the same database file. Members are initialised in the order declared and refer
// to earlier ones, so reordering them would break construction; the view model is declared last
// and destroyed first.
struct DraftGround {
    // Each instance has its own defaults directory, so the two processes share nothing but the
    // database.
    QTemporaryDir defaultsDir;
    UserDefaults defaults{defaultsDir.path() + QStringLiteral("/defaults.json")};
    UserPreferences preferences{defaults, std::make_shared<MemorySecretStore>()};
    EmailDatabase database;
    FolderMessageCountCache counts{defaults};
    EmailStore store{database, counts};
    EmailSignatureService signatures{database};
    ComposeDraftSaver saver{&store};
    std::unique_ptr<EmailViewModel> vm;

    explicit DraftGround(const QString &path) : database(path)
    {
        // The id is fixed, so the parent's upsert meets the account row the child already wrote
        // instead of adding a second account.
        const EmailAccount account({.id = QUuid(QStringLiteral("{6f1c2a1e-0c55-4b7a-9d7e-3f1e3b2a0a11}")),
                                    .emailAddress = QStringLiteral("me@example.org"),
                                    .imapHost = QStringLiteral("imap.example.org"),
                                    .smtpHost = QStringLiteral("smtp.example.org"),
                                    .passwordKeychainIdentifier = std::nullopt,
                                    .applyPreset = false});
        database.write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
        // The account was written past the store, so the store has to load it before the view
        // model is built on top.
        await(store.loadAccounts());
        EmailViewModel::Services s;
        s.store = &store;
        s.preferences = &preferences;
        s.testHost = true;
        vm = std::make_unique<EmailViewModel>(s);
        vm->setAccounts({account});
        vm->setSelectedAccountId(account.id);
    }
    ComposeSession::Services services()
    {
        ComposeSession::Services s;
        s.store = &store;
        s.signatures = &signatures;
        s.saver = &saver;
        s.preferences = &preferences;
        return s;
    }
};

// Does two jobs: its presence marks the child process, and its value is the path of the database
// to use.
constexpr char killDatabaseVariable[] = "ORVELLE_COMPOSE_KILL_DB";
const QString typedBeforeKill = QStringLiteral("Typed just before the crash");

} // namespace

class TestComposeDraftKill : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Starts this same executable again to run only typeAndWait(), learns the draft id from its
    // output, kills it, and then reads the database the child left behind.
    void draftSurvivesKill()
    {
        if (qEnvironmentVariableIsSet(killDatabaseVariable))
            QSKIP("the child run");
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/email.db");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(killDatabaseVariable), path);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("-class"), QStringLiteral("TestComposeDraftKill"), QStringLiteral("typeAndWait")});
        QVERIFY(child.waitForStarted());
        QUuid draftId;
        QByteArray out;
        QElapsedTimer wall;
        wall.start();
        // Gives up after 60 s or when the child ends. Output is collected and parsed again from
        // the start each time, because a line may arrive in pieces: a cut-off id parses to a null
        // QUuid, and the loop goes on.
        while (draftId.isNull() && wall.elapsed() < 60000 && child.state() == QProcess::Running) {
            child.waitForReadyRead(200);
            out += child.readAllStandardOutput();
            for (const QByteArray &line : out.split('\n'))
                if (line.startsWith("typed "))
                    draftId = QUuid(QString::fromLatin1(line.mid(6).trimmed()));
        }
        QVERIFY2(!draftId.isNull(), out.constData());
        QTest::qWait(3000);
        child.kill(); // SIGKILL: nothing runs on the way out
        QVERIFY(child.waitForFinished(10000));
        // Confirms that the child was killed and did not leave normally, where a save on the way
        // out could have hidden a missing autosave.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        DraftGround g(path);
        const std::optional<EmailMessage> draft = storedDraft(g.database, draftId);
        QVERIFY(draft);
        QCOMPARE(draft->textBody, std::optional<QString>(typedBeforeKill));
        QCOMPARE(draft->subject, QStringLiteral("Before the crash"));
        // Puts the draft into the view model's slot before the window for that slot is built, as
        // startNewMessage() does in the child.
        g.vm->editDraft(*draft);
        EmailComposeWindowView window(*g.vm, ComposeSlot::Kind::draft, *draft, g.services());
        QTRY_COMPARE(window.editor()->bodyText(), typedBeforeKill);
        QCOMPARE(window.subjectField()->text(), QStringLiteral("Before the crash"));
        // Stops the timed save, so none starts while the window and then its services are torn
        // down at the end of this scope.
        window.session().cancelAutoSave();
    }

    // Runs only as the child of draftSurvivesKill: types, reports, and waits to be killed.
    void typeAndWait()
    {
        const QString path = qEnvironmentVariable(killDatabaseVariable);
        if (path.isEmpty())
            return;
        DraftGround g(path);
        g.vm->startNewMessage();
        auto *window = new EmailComposeWindowView(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::keyClicks(window->subjectField(), QStringLiteral("Before the crash"));
        window->editor()->setFocus();
        QTest::keyClicks(window->editor(), typedBeforeKill);
        // Printed only after the last key has been handled, so the parent's 3 s start after the
        // typing. The flush matters because output to a pipe is buffered and would otherwise stay
        // here during the wait.
        std::printf("typed %s\n", qPrintable(window->session().draftId().toString()));
        std::fflush(stdout);
        // Keeps the event loop running so that timers and writes proceed. 120 s outlasts the
        // parent's 60 s search plus its 3 s wait, so the child is still alive when the kill comes.
        QTest::qWait(120000);
    }
};

ORVELLE_TEST(TestComposeWiring)
ORVELLE_TEST(TestComposeDraftKill)
#include "test_compose_wiring.moc"
