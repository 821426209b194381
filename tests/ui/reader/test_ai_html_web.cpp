// The reader pane's body in the web engine (Xvfb) with HTML that came from the loopback AI provider:
// the mail's own remote image, the optimised layout and the translation all make no request to
// the recording server while images are blocked, the AI's script never runs, and after "show
// images" exactly the one image of the shown form is requested.
#include "../../core/ai/ai_test_support.h"
#include "../../core/ai/fake_ai_provider.h"
#include "database/email_account_row.h"
#include "loopback_http_server.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "ai/ai_network.h"
#include "ai/ai_service_adapter.h"
#include "ai/chat_ai_service.h"
#include "ai/email_ai_service.h"
#include "database/email_database.h"
#include "database/email_translation_cache_service.h"
#include "platform/sqlite_connection.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "ui/common/mail_web_page.h"
#include "ui/common/web_view_host.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/reader/email_detail_pane.h"
#include "viewmodel/email_view_model.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

namespace {
// The image server sends this one body for any path, so a stray request would succeed and be
// recorded like a wanted one.
const QByteArray png = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

// Keeps duplicates, so comparing with a one-element list also catches the same picture being
// fetched twice.
QStringList paths(const LoopbackHttpServer &server)
{
    QStringList out;
    for (const HttpRequest &r : server.requests())
        out << r.path;
    return out;
}
} // namespace

class TestAiHtmlWeb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aiHtmlMakesNoRequestUntilImagesShown();
};

void TestAiHtmlWeb::aiHtmlMakesNoRequestUntilImagesShown()
{
    // The handler ignores the path: "/mail.png", "/t" and "/script" are told apart only by what
    // the server recorded, which is what the checks read.
    LoopbackHttpServer images([](const HttpRequest &) {
        HttpResponse r;
        r.headers = {{"Content-Type", "image/png"}};
        r.body = png;
        return r;
    });
    QVERIFY(images.listen());
    const QString base = images.baseUrl();
    UiTestFixture f;
    f.preferences().set<Setting::emailReadingThemeMode>(QStringLiteral("classic"));

    // The AI parts on the loopback provider.
    FakeAIProvider fake;
    fake.setKey(kSecretKey);
    fake.setDelayMs(0);
    QNetworkAccessManager network;
    ai::configureNetwork(network);
    AIServiceAdapter adapter(&network);
    ChatAIService chat(&adapter, &network);
    EmailAIService aiService(&chat, &f.preferences());
    AIServiceProfile profile =
        aiProfile(AIProtocolType::openAI, fake.base() + QStringLiteral("/v1"), kSecretKey, QStringLiteral("m"), 30);
    profile.id = QUuid::createUuid();
    profile.isDefault = true;
    f.preferences().setAIScenarioBindings({});
    // With the scenario bindings cleared and a single default profile, the loopback provider is
    // the only one configured for both the layout and the translation.
    f.preferences().setAIServiceProfiles({profile});
    EmailTranslationCacheService cache(f.database());

    EmailAccount account;
    account.id = QUuid::createUuid();
    account.emailAddress = QStringLiteral("me@example.org");
    // The row has to be in the database before loadAccounts() runs, since the store is filled from
    // there and the message below refers to this account by its id.
    f.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    EmailService::Options offline;
    // A successful result holding an empty optional: the lookup does not fail, there is just no
    // password.
    offline.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    offline.proxyProvider = [] { return MailProxySettings{}; };
    EmailService mail(offline);
    // The services are passed as plain pointers to locals. They are declared before the view
    // model, so they are destroyed after it; keep that order.
    EmailViewModel::Services s;
    s.store = &f.store();
    s.mailService = &mail;
    s.preferences = &f.preferences();
    s.testHost = true;
    s.aiService = &aiService;
    s.translationCache = &cache;
    EmailViewModel vm(s);

    EmailMessage m;
    m.id = QUuid::createUuid();
    m.accountId = account.id;
    m.subject = QStringLiteral("Bericht");
    m.from = EmailContact(QStringLiteral("Sender"), QStringLiteral("sender@example.org"));
    m.date = QDateTime::currentDateTimeUtc();
    m.htmlBody =
        QStringLiteral("<p>Der Bericht liegt bei.</p><img src=\"%1/mail.png\" width=\"10\" height=\"10\">").arg(base);
    m.textBody = QStringLiteral("Der Bericht liegt bei. Bitte bis Freitag lesen und Anmerkungen schicken.");
    m.isBodyLoaded = true;
    vm.setMessages({m});
    vm.setSelectedMessageId(m.id);

    EmailDetailPane pane(vm, f.preferences());
    pane.resize(900, 800);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    EmailBodyWebView *body = pane.bodyView();
    QVERIFY(body);
    // The spy is made before the change because renderFinished may be emitted while change() is
    // still running. In that case the count is already above zero and waiting for another signal
    // would only time out. Otherwise it waits up to 30 seconds.
    const auto renderedAfter = [&](const std::function<void()> &change) {
        QSignalSpy rendered(body, &EmailBodyWebView::renderFinished);
        change();
        return rendered.count() > 0 || rendered.wait(30000);
    };

    // The mail itself, images blocked.
    QVERIFY(renderedAfter([&] { pane.setMessage(m); }));
    // The absence of a request cannot be awaited, so the pause gives one that slipped through time
    // to reach the server before the list is compared.
    QTest::qWait(300);
    QCOMPARE(paths(images), QStringList());

    // The optimised layout from the AI: a remote image and a script.
    const QString aiHtml = QStringLiteral("<html><body><h1>Bericht</h1><img src=\"%1/t\" width=\"10\" height=\"10\">"
                                          "<script>document.title='ran'; new Image().src='%1/script';</script>"
                                          "</body></html>")
                               .arg(base);
    // The single arg(base) above fills both places marked %1, so the picture and the script point
    // at the same recording server.
    fake.setPieces({aiHtml});
    vm.toggleOptimization(m);
    QTRY_VERIFY_WITH_TIMEOUT(vm.optimizedHTML(m).has_value(), 30000);
    // Shows that the layout was really asked of the provider and did not come from somewhere else.
    QVERIFY(fake.server.requests().size() >= 1);
    // The pane gets the same message again; what has changed is the form the view model now holds
    // for it.
    QVERIFY(renderedAfter([&] { pane.setMessage(m); }));
    QTest::qWait(300);
    QCOMPARE(paths(images), QStringList());
    // The script would leave two traces, a title and a request. The title gives it away even when
    // the request itself is blocked.
    QVERIFY(body->host()->page()->title() != QLatin1String("ran"));

    // The translation of the AI: shown as text, the same path, still nothing fetched.
    fake.setPieces({aiHtml});
    vm.toggleTranslation(m, QStringLiteral("English"));
    QTRY_VERIFY_WITH_TIMEOUT(vm.translatedBody(m).has_value(), 30000);
    QVERIFY(renderedAfter([&] { pane.setMessage(m); }));
    // Without this check the empty request list below could pass with some other form on screen.
    QVERIFY(pane.translationStrip()->isVisible());
    QTest::qWait(300);
    QCOMPARE(paths(images), QStringList());

    // Back to the optimised layout; "show images" loads its one image, and the script still never ran.
    vm.toggleTranslation(m);
    // The second toggle takes the translation away. The layout was not toggled, so it is the form
    // left to show once this holds.
    QTRY_VERIFY(!vm.translatedBody(m).has_value());
    vm.applyImageDisplayChoice(m, true, false);
    QVERIFY(vm.showImages());
    QVERIFY(renderedAfter([&] { pane.setMessage(m); }));
    // First waits for the one wanted request, then pauses so that any extra one can arrive before
    // the exact comparison.
    QTRY_COMPARE_WITH_TIMEOUT(paths(images).size(), 1, 10000);
    QTest::qWait(500);
    // "/mail.png" here would mean the original body was shown, and "/script" that the AI's script
    // ran.
    QCOMPARE(paths(images), QStringList{QStringLiteral("/t")});
    QVERIFY(body->host()->page()->title() != QLatin1String("ran"));
}

ORVELLE_TEST(TestAiHtmlWeb)
#include "test_ai_html_web.moc"
