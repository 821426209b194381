// The flow a new user meets first, against the mail rig, offscreen, in fresh XDG folders with the
// process-wide services: onboarding → account manager → provider picker (custom) → account form
// with the rig's IMAP TLS and SMTP STARTTLS servers → test → add → the mail row is ready → Done.
// Then both flags are in defaults.json, the application's own first receive (the background
// service, started as the application starts it) fills INBOX with the fixture's count, and the
// window of a restart, built over the settings file as it is on disk, presents no onboarding.
#include "test_env.h"
#include "test_registry.h"

#include "model/email_provider_catalog.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/email_background_receive_service.h"
#include "receive/email_idle_service.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "ui/app/content_view.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/app_notifications.h"
#include "ui/onboarding/email_provider_picker.h"
#include "ui/onboarding/onboarding_view.h"
#include "ui/settings/account_edit_form_sheet.h"
#include "ui/settings/account_views.h"
#include "ui/settings/settings_view_slots.h"
#include "viewmodel/email_account_view_model.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {
// Runs the rig's fixture tool; its words of output, or nullopt when it failed.
std::optional<QStringList> fixture(const QStringList &args)
{
    QProcess p;
    p.start(qEnvironmentVariable("ORVELLE_RIG_FIXTURE"), args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u' ');
}

template<typename T> T *topLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            if (auto *t = w->findChild<T *>())
                return t;
    return nullptr;
}

void type(QLineEdit *field, const QString &text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// The main window's content of a new process: preferences read from the settings file as it is on
// disk now. Whether it presented the onboarding once its wait after showing is over.
bool launchPresentsOnboarding()
{
    UserDefaults defaults(UserDefaults::standard().filePath());
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    AppNotifications notifications;
    StatusBarManager statusBar([] { return nullptr; });
    EmailView::Dependencies mail{{}, &defaults, &notifications};
    mail.services.testHost = true; // the window's own list, no syncing of its own
    ContentView view(mail, preferences, notifications, statusBar);
    view.resize(900, 700);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        qFatal("the window was never shown");
    QTest::qWait(1000); // the onboarding opens 300 ms after the window shows
    const bool presented = view.onboardingSheet() && view.onboardingSheet()->isVisible();
    if (view.onboardingSheet())
        delete view.onboardingSheet();
    return presented;
}

qint64 storedInboxCount(EmailStore &store, const QUuid &accountId)
{
    return store.database().read([&](SqliteConnection &db) {
        return db
            .scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages m JOIN email_folders f ON f.id = m.folder_id "
                                   "WHERE m.account_id = ? AND f.type = ?"),
                    {uuid::toText(accountId), rawValue(EmailFolderType::inbox)})
            .toInteger();
    });
}
} // namespace

class TestOnboardingScenario : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newUserAddsTheirFirstAccount();
};

void TestOnboardingScenario::newUserAddsTheirFirstAccount()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    QVERIFY(!qEnvironmentVariable("ORVELLE_EXTRA_CA_FILE").isEmpty());
    const auto created = fixture({QStringLiteral("new-user"), QStringLiteral("--prefix"), QStringLiteral("onboard")});
    QVERIFY(created && created->size() == 2);
    const QStringList user = *created;
    const int inboxCount = 12;
    // Fresh mail (dated now), so the first sync takes all of it.
    QTemporaryDir mailDir;
    QStringList append{QStringLiteral("append"), QStringLiteral("--user"), user.at(0)};
    const QString date =
        QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
        QStringLiteral(" +0000");
    for (int i = 0; i < inboxCount; ++i) {
        const QString path = mailDir.filePath(QStringLiteral("%1.eml").arg(i));
        QFile eml(path);
        QVERIFY(eml.open(QIODevice::WriteOnly));
        eml.write(QStringLiteral("From: welcome@example.org\r\nTo: %1\r\nSubject: Welcome %2\r\nDate: %3\r\n"
                                 "Message-ID: <welcome.%2@example.org>\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: text/plain; charset=UTF-8\r\n\r\nHello %2\r\n")
                      .arg(user.at(0), QString::number(i), date)
                      .toUtf8());
        eml.close();
        append << path;
    }
    QVERIFY(fixture(append));
    settings_slots::installProviderPicker([](std::function<void(EmailServiceType)> onSelect, QWidget *parent) {
        return new EmailProviderPicker(std::move(onSelect), parent);
    });

    UserPreferences &prefs = UserPreferences::shared();
    EmailStore &store = EmailStore::shared();
    // A first launch presents the onboarding (so the check after the restart below can fail).
    QVERIFY(launchPresentsOnboarding());
    // Receiving runs from the start, as in the application, before the accounts are loaded.
    EmailBackgroundReceiveService &receive = EmailBackgroundReceiveService::shared();
    QSignalSpy passes(&receive, &EmailBackgroundReceiveService::passFinished);
    receive.start();
    QCoro::waitFor(store.loadAccounts());
    QVERIFY(store.accounts().isEmpty());
    QVERIFY(!prefs.boolValue(Setting::hasCompletedOnboarding) && !prefs.hasShownWelcome());

    // 1. The onboarding: Next, Next, Add.
    QWidget window;
    window.resize(900, 700);
    window.show();
    bool dismissed = false;
    auto *onboarding = new OnboardingView(
        prefs, store, [&] { dismissed = true; }, &window);
    onboarding->show();
    onboarding->nextButton()->click();
    onboarding->nextButton()->click();
    QCOMPARE(onboarding->currentStep(), 2);
    QVERIFY(!onboarding->isMailReady());
    onboarding->mailButton()->click();

    // 2. The manager, then the picker; the rig's address names no brand: the custom card.
    auto *manager = topLevel<EmailAccountManagementView>();
    QVERIFY(manager);
    manager->addButton()->click();
    auto *picker = topLevel<EmailProviderPicker>();
    QVERIFY(picker);
    QVERIFY(!EmailProviderCatalog::brandForEmail(user.at(0)));
    picker->cards().last()->click();
    QVERIFY(!picker->isVisible() || picker->result() == QDialog::Accepted);

    // 3. The form, with the rig's IMAP TLS and SMTP STARTTLS servers.
    AccountEditFormSheet *form = manager->formSheet();
    QVERIFY(form);
    QCOMPARE(manager->viewModel().serviceType(), EmailServiceType::custom);
    type(form->emailField(), user.at(0));
    type(form->passwordField(), user.at(1));
    type(form->imapHostField(), rigValue("ORVELLE_RIG_IMAP_HOST"));
    type(form->findChild<QLineEdit *>(QStringLiteral("imapPort")), rigValue("ORVELLE_RIG_IMAP_TLS_PORT"));
    type(form->findChild<QLineEdit *>(QStringLiteral("smtpHost")), rigValue("ORVELLE_RIG_SMTP_HOST"));
    type(form->findChild<QLineEdit *>(QStringLiteral("smtpPort")), rigValue("ORVELLE_RIG_SMTP_STARTTLS_PORT"));
    auto *smtpEncryption = form->findChild<QComboBox *>(QStringLiteral("smtpEncryption"));
    const int startTLS = smtpEncryption->findData(int(EmailEncryption::startTLS));
    smtpEncryption->setCurrentIndex(startTLS);
    Q_EMIT smtpEncryption->activated(startTLS);

    // 4. Test, then Add.
    form->testButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!manager->viewModel().isTestingConnection(), 60000);
    QVERIFY(manager->viewModel().connectionTestResult());
    QCOMPARE(manager->viewModel().connectionTestResult()->message, QStringLiteral("IMAP 与 SMTP 均已通过"));
    form->confirmButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(store.accounts().size() == 1, 20000);
    QTRY_VERIFY(!manager->formSheet());

    // 5. The mail row turns ready; Done.
    QVERIFY(onboarding->isMailReady());
    manager->doneButton()->click();
    onboarding->doneButton()->click();
    QVERIFY(dismissed);

    // 6. Both flags in defaults.json; the first sync fills INBOX; no onboarding after a restart.
    QFile file(UserDefaults::standard().filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(stored.value(QStringLiteral("hasCompletedOnboarding")).toBool());
    QVERIFY(stored.value(QStringLiteral("hasShownWelcome")).toBool());
    const EmailAccount account = store.accounts().constFirst();
    QVERIFY(account.isDefault);
    // Nobody syncs here: the background service's pass after the account list changed does.
    const auto passed = [&passes](const QString &reason) {
        for (const QList<QVariant> &p : std::as_const(passes))
            if (p.value(0).toString() == reason)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(passed(QStringLiteral("accounts-changed")), 120000);
    QCOMPARE(storedInboxCount(store, account.id), qint64(inboxCount));
    receive.stop();
    EmailIdleService::shared().stopAll();

    QVERIFY(!launchPresentsOnboarding());
}

ORVELLE_TEST(TestOnboardingScenario)
#include "tst_onboarding_scenario.moc"
