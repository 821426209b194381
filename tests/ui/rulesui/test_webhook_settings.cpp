// The webhook list and editor offscreen, over the real EmailWebhookService (in-memory secrets) and
// a loopback receiver.
#include "loopback_http_server.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "../../core/automation/webhook_test_support.h"
#include "automation/email_webhook_service.h"
#include "platform/libsecret_secret_store.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "test_env.h"
#include "ui/rulesui/email_webhook_editor.h"
#include "ui/rulesui/email_webhook_settings_view.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Drives the webhook settings view and its editor through their widgets, and compares what they
// show with what the service stored. Section builds the view over a WebhookFixture's service,
// waits for the first listing, and offers a reload that waits for the next one. Tests seed
// webhooks straight through hooks.saveHook, behind the view's back, so they reload before looking
// at rows. After that they click buttons or fill in fields and wait for the signals of the view or
// the editor. The keyring test builds its own service and view instead of a Section.
struct Section {
    UiTestFixture fixture;
    WebhookFixture hooks;
    // Declared last so that it is destroyed first: it was given raw pointers to the service and
    // the store held by the members above.
    std::unique_ptr<EmailWebhookSettingsView> view;
    Section()
    {
        view = std::make_unique<EmailWebhookSettingsView>(hooks.service.get(), &fixture.store());
        // Showing starts a listing; a test starts once it is in, or its late answer passes for a later reload.
        QSignalSpy firstListing(view.get(), &EmailWebhookSettingsView::webhooksReloaded);
        view->show();
        QTest::qWaitForWindowExposed(view.get());
        QTRY_VERIFY(firstListing.count() > 0);
    }
    void reload()
    {
        // The spy exists before the reload is asked for, so a signal sent during the call itself
        // is counted too.
        QSignalSpy reloaded(view.get(), &EmailWebhookSettingsView::webhooksReloaded);
        view->reloadWebhooks();
        QTRY_VERIFY(reloaded.count() > 0);
    }
    // Searched by object name on each call, so no row pointer is kept across a reload.
    QList<QWidget *> rows() const { return view->findChildren<QWidget *>(QStringLiteral("webhookRow")); }
    QToolButton *button(const QString &name) const { return view->findChild<QToolButton *>(name); }
};

// Counts in the table itself, so a refused or repeated save can be judged without relying on the
// view's list.
qint64 rowCount(WebhookFixture &hooks)
{
    return hooks.count(QStringLiteral("SELECT COUNT(*) FROM email_webhooks"));
}

} // namespace

class TestWebhookSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void displayURL_data();
    void displayURL();
    void rowsAndDividers();
    void testDeliveries_data();
    void testDeliveries();
    void testOfADeletedWebhook();
    void editorRefusalsAndSaves();
    void secretKeptOrRemoved();
    void doubleSaveStoresOneRow();
    void secretInTheKeyring();
    void returnPressesNothing();
};

// A query, a fragment and user-info are each cut out and replaced by one ellipsis at the end, even
// for user-info, which stood at the front. A port stays. This keeps tokens and passwords in an
// address off the screen.
void TestWebhookSettings::displayURL_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "https://hooks.example.org/in"
                           << "https://hooks.example.org/in";
    QTest::newRow("query") << "https://hooks.example.org/in?token=abc"
                           << "https://hooks.example.org/in…";
    QTest::newRow("fragment") << "https://hooks.example.org/in#x"
                              << "https://hooks.example.org/in…";
    QTest::newRow("user-info") << "https://me:pw@hooks.example.org/in"
                               << "https://hooks.example.org/in…";
    QTest::newRow("port") << "http://127.0.0.1:8080/hook"
                          << "http://127.0.0.1:8080/hook";
}

void TestWebhookSettings::displayURL()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(EmailWebhookSettingsView::displayURL(url), shown);
}

void TestWebhookSettings::rowsAndDividers()
{
    Section s;
    s.reload();
    QVERIFY(s.view->findChild<QLabel *>(QStringLiteral("webhookEmpty"))->isVisible());
    QCOMPARE(s.rows().size(), 0);
    s.hooks.saveHook(QStringLiteral("https://a.example.org/x?key=secret"));
    s.reload();
    QCOMPARE(s.rows().size(), 1);
    // Dividers stand between rows, so n rows have n - 1 of them: none for one row here, two for
    // the three rows below.
    QCOMPARE(s.view->findChildren<QFrame *>(QStringLiteral("webhookDivider")).size(), 0);
    // The row shows the shortened address, so the key in the query does not appear.
    QCOMPARE(s.view->findChild<QLabel *>(QStringLiteral("webhookRowUrl"))->text(),
             QStringLiteral("https://a.example.org/x…"));
    s.hooks.saveHook(QStringLiteral("https://b.example.org/"));
    s.hooks.saveHook(QStringLiteral("https://c.example.org/"), std::nullopt, std::nullopt, false);
    s.reload();
    QCOMPARE(s.rows().size(), 3);
    QTRY_COMPARE(s.view->findChildren<QFrame *>(QStringLiteral("webhookDivider")).size(), 2);
    QVERIFY(!s.view->findChild<QLabel *>(QStringLiteral("webhookEmpty"))->isVisible());
    // The helper returns the offending buttons as texts, so a failure message can list them.
    const QStringList unnamed = UiTestFixture::buttonsWithoutAccessibleName(s.view.get());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u',')));
    QVERIFY(UiTestFixture::labelsNotPlainText(s.view.get()).isEmpty());
    // Delete at once, without a question.
    s.button(QStringLiteral("webhookDelete"))->click();
    // Only the first delete button found was clicked, so two of three webhooks remain. The view's
    // list is polled, and the table is compared once the list has shrunk.
    QTRY_COMPARE(s.view->webhooks().size(), 2);
    QCOMPARE(rowCount(s.hooks), 2);
}

// Success has its own text, while each of the two error statuses is shown as "HTTP" and its
// number.
void TestWebhookSettings::testDeliveries_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::newRow("200") << 200 << "测试投递成功";
    QTest::newRow("404") << 404 << "HTTP 404";
    QTest::newRow("500") << 500 << "HTTP 500";
}

void TestWebhookSettings::testDeliveries()
{
    QFETCH(int, status);
    QFETCH(QString, expected);
    // The server answers with the row's status, so the text under test comes from a real HTTP
    // exchange on this machine.
    LoopbackHttpServer server([status](const HttpRequest &) { return HttpResponse::text("ok", status); });
    QVERIFY(server.listen());
    Section s;
    const EmailWebhook hook = s.hooks.saveHook(server.baseUrl() + QStringLiteral("/hook"), QStringLiteral("s3cret"));
    s.reload();
    // Created before the click, so the end of the delivery cannot be missed however soon it comes.
    QSignalSpy finished(s.view.get(), &EmailWebhookSettingsView::testFinished);
    s.button(QStringLiteral("webhookTest"))->click();
    // While the delivery runs, its button is off and a busy indicator shows.
    QVERIFY(s.view->isTesting(hook.id));
    QTRY_VERIFY(s.view->findChild<QWidget *>(QStringLiteral("webhookTesting")));
    QVERIFY(!s.button(QStringLiteral("webhookTest"))->isEnabled());
    // The limit covers a whole delivery; QTRY_COMPARE alone would give up after five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCOMPARE(s.view->status(), std::optional<QString>(expected));
    // The button is looked up anew on each try and checked for null first, because a row rebuilt
    // after the test would leave an earlier pointer dangling.
    QTRY_VERIFY(s.button(QStringLiteral("webhookTest")) && s.button(QStringLiteral("webhookTest"))->isEnabled());
    if (status == 200) {
        // Exactly one request is demanded on success. For the error statuses only the texts are
        // checked, not the number of attempts.
        QCOMPARE(server.requests().size(), 1);
        const HttpRequest &r = server.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        // The signature is computed again from the body bytes as received and the saved secret, so
        // this fails if the header was made from other bytes or another secret.
        QCOMPARE(r.header("X-Velmora-Signature"), EmailWebhookService::signature(r.body, QStringLiteral("s3cret")));
        QCOMPARE(r.header("X-Velmora-Event"), QByteArray("email.received"));
        QVERIFY(!r.header("X-Velmora-Delivery").isEmpty());
    } else {
        // A failed delivery is reported in two places: in the view's overall status, checked
        // above, and in a label on the webhook's own row.
        QTRY_VERIFY(s.view->findChild<QLabel *>(QStringLiteral("webhookRowStatus")));
        QCOMPARE(s.view->findChild<QLabel *>(QStringLiteral("webhookRowStatus"))->text(),
                 QStringLiteral("HTTP %1").arg(status));
    }
}

void TestWebhookSettings::testOfADeletedWebhook()
{
    Section s;
    const EmailWebhook hook = s.hooks.saveHook(QStringLiteral("https://gone.example.org/"));
    s.reload();
    // Deleted through the service and not through the view, so nothing here tells the view about
    // it. The test is then run with the copy taken before the deletion.
    await(s.hooks.service->deleteWebhook(hook.id));
    QSignalSpy finished(s.view.get(), &EmailWebhookSettingsView::testFinished);
    s.view->runTest(hook);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(s.view->status(), std::optional<QString>(QStringLiteral("测试投递失败")));
    // The view must also have dropped the stale webhook by the time the test is reported as
    // finished.
    QVERIFY(s.view->webhooks().isEmpty());
}

void TestWebhookSettings::editorRefusalsAndSaves()
{
    Section s;
    EmailWebhookEditor *editor = s.view->openCreateSheet();
    QCOMPARE(editor->windowTitle(), QStringLiteral("添加 Webhook"));
    QVERIFY(editor->enabledToggle()->isChecked());
    QVERIFY(!editor->includeBodyToggle()->isChecked());
    QCOMPARE(editor->secretField()->echoMode(), QLineEdit::Password);
    QCOMPARE(editor->secretField()->placeholderText(), QStringLiteral("签名密钥（可选）"));
    QCOMPARE(editor->width(), 520);
    // saveFinished comes for a refused save as well as for a stored one, so the count goes to 1
    // and then to 2, and the bool argument tells the two apart.
    QSignalSpy saved(editor, &EmailWebhookEditor::saveFinished);
    editor->nameField()->setText(QStringLiteral("Hook"));
    editor->urlField()->setText(QStringLiteral("http://example.org"));
    editor->saveButton()->click();
    QTRY_COMPARE(saved.count(), 1);
    QCOMPARE(editor->errorLabel()->text(), QStringLiteral("Webhook 必须使用 HTTPS；仅本机地址允许 HTTP"));
    QCOMPARE(editor->errorLabel()->textFormat(), Qt::PlainText);
    // After a refusal the sheet stays open and no row is written, so the user can correct the
    // address and save again from the same sheet.
    QVERIFY(editor->isVisible());
    QCOMPARE(rowCount(s.hooks), 0);
    // Placed after the refusal and before the second save, so it counts only the listing that
    // follows from here on.
    QSignalSpy reloaded(s.view.get(), &EmailWebhookSettingsView::webhooksReloaded);
    // Plain HTTP is accepted for the local machine, so the same scheme that was refused for
    // example.org now passes.
    editor->urlField()->setText(QStringLiteral("http://localhost:9/hook"));
    editor->saveButton()->click();
    QTRY_COMPARE(saved.count(), 2);
    QCOMPARE(saved.last().first().toBool(), true);
    QTRY_VERIFY(reloaded.count() > 0);
    QCOMPARE(s.view->webhooks().size(), 1);
    QCOMPARE(s.view->webhooks().first().url, QStringLiteral("http://localhost:9/hook"));
}

void TestWebhookSettings::secretKeptOrRemoved()
{
    Section s;
    const EmailWebhook hook = s.hooks.saveHook(QStringLiteral("https://a.example.org/"), QStringLiteral("keep-me"));
    s.reload();
    // Opens a new edit sheet for the first webhook, saves it with the given text in the secret
    // field, and reloads so that hasSecret below reflects what was stored.
    auto save = [&](const QString &secret) {
        EmailWebhookEditor *editor = s.view->openEditSheet(s.view->webhooks().first());
        QCOMPARE(editor->secretField()->text(), QString()); // never read back
        QSignalSpy saved(editor, &EmailWebhookEditor::saveFinished);
        editor->secretField()->setText(secret);
        editor->saveButton()->click();
        QTRY_COMPARE(saved.count(), 1);
        QVERIFY(saved.first().first().toBool());
        s.reload();
    };
    QCOMPARE(s.view->openEditSheet(s.view->webhooks().first())->secretField()->placeholderText(),
             QStringLiteral("签名密钥（留空则保持不变）"));
    // An empty field means "leave unchanged", since the editor never shows the stored secret:
    // "keep-me" must survive this save.
    save(QString());
    QCOMPARE(s.hooks.credentials->webhookSecret(hook.id), std::optional<QString>(QStringLiteral("keep-me")));
    QVERIFY(s.view->webhooks().first().hasSecret);
    // Blanks are not the same as an empty field. Three spaces remove the secret, and both the
    // credential store and the reloaded webhook must say so.
    save(QStringLiteral("   "));
    QVERIFY(!s.hooks.credentials->webhookSecret(hook.id));
    QVERIFY(!s.view->webhooks().first().hasSecret);
}

void TestWebhookSettings::secretInTheKeyring()
{
    // Works on a real keyring service, so it runs only where the test rig provides one.
    if (!rigAvailable())
        QSKIP("needs the test keyring (scripts/test-env)");
    UiTestFixture fixture;
    // Supplies only the database here. Secrets go through the keyring store created below, not
    // through this fixture's in-memory one.
    WebhookFixture memory;
    auto keyring = std::make_shared<LibsecretSecretStore>();
    // Credentials, service and view are created in the order in which each uses the one before, so
    // they are destroyed in the reverse order.
    EmailCredentialStore credentials(keyring);
    EmailWebhookService service(*memory.database, credentials, WebhookFixture::fastOptions());
    EmailWebhookSettingsView view(&service, &fixture.store());
    // Asks the secret-tool program, a separate process, so the answer shows what really reached
    // the keyring and not what this process remembers. A removed secret is expected to give empty
    // output.
    auto lookup = [](const QUuid &id) {
        QProcess p;
        p.start(QStringLiteral("secret-tool"),
                {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("com.pellor.email.webhook"),
                 QStringLiteral("account"), uuid::toText(id)});
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // Without a webhook this fills in a create sheet; with one it edits that webhook and changes
    // nothing but the secret field. The id is returned so that the caller can look the secret up.
    auto saveWith = [&](std::optional<EmailWebhook> hook, const QString &secret) {
        EmailWebhookEditor *editor = hook ? view.openEditSheet(*hook) : view.openCreateSheet();
        if (!hook) {
            editor->nameField()->setText(QStringLiteral("Keyring"));
            editor->urlField()->setText(QStringLiteral("https://k.example.org/"));
        }
        QSignalSpy saved(editor, &EmailWebhookEditor::saveFinished);
        // A saved sheet closes and is deleted: its id is read as it reports the save.
        QUuid id;
        QObject::connect(editor, &EmailWebhookEditor::saveFinished, editor, [&id, editor] { id = editor->webhookId(); });
        editor->secretField()->setText(secret);
        editor->saveButton()->click();
        // On failure the macro runs a plain return, which does not compile in a lambda that
        // returns a QUuid, so it is wrapped in one that returns nothing.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000); }();
        return id;
    };
    const QUuid id = saveWith(std::nullopt, QStringLiteral("first-secret"));
    QCOMPARE(lookup(id), QStringLiteral("first-secret"));
    EmailWebhook hook = await(service.listWebhooks()).first();
    QVERIFY(hook.hasSecret);
    // The same three steps as with in-memory secrets: a new secret is stored, an empty field keeps
    // it, and a blank one removes it.
    saveWith(hook, QString());
    QCOMPARE(lookup(id), QStringLiteral("first-secret"));
    saveWith(hook, QStringLiteral("  "));
    QCOMPARE(lookup(id), QString());
    QVERIFY(!await(service.listWebhooks()).first().hasSecret);
}

void TestWebhookSettings::doubleSaveStoresOneRow()
{
    Section s;
    EmailWebhookEditor *editor = s.view->openCreateSheet();
    editor->nameField()->setText(QStringLiteral("Twice"));
    editor->urlField()->setText(QStringLiteral("https://twice.example.org/"));
    QSignalSpy saved(editor, &EmailWebhookEditor::saveFinished);
    // A double click and a direct call to save() follow each other without a wait, so the later
    // requests can arrive while the first save is still running.
    QTest::mouseDClick(editor->saveButton(), Qt::LeftButton);
    editor->save();
    // Two outcomes are allowed, depending on speed: the save is still running and its button is
    // off, or it has already reported.
    QVERIFY(!editor->saveButton()->isEnabled() || saved.count() > 0);
    QTRY_VERIFY(saved.count() >= 1);
    // The number of reports is left open above; what counts is that one row is stored.
    QTRY_COMPARE(rowCount(s.hooks), 1);
}

void TestWebhookSettings::returnPressesNothing()
{
    Section s;
    EmailWebhookEditor *editor = s.view->openCreateSheet();
    // Focus and key events need a window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    editor->nameField()->setFocus();
    QTest::keyClicks(editor->nameField(), QStringLiteral("Hook"));
    // Return in a text field must neither close the sheet nor store anything. Escape, below, does
    // close it.
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    QVERIFY(editor->isVisible());
    QCOMPARE(rowCount(s.hooks), 0);
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!editor->isVisible());
}

ORVELLE_TEST(TestWebhookSettings)
#include "test_webhook_settings.moc"
