/*
 * Checks the browser login from the request and its addresses, through decoding of the status
 * replies, to the session that polls for the result. In the session tests a loopback server plays
 * the gateway and a virtual scheduler supplies the pauses, while network replies still need the
 * real event loop. Starting a session makes a code and a pair token, and polling sends the token
 * as a bearer header until a connected reply brings a key, which is stored as a service profile.
 * The web base and the text lookup are process-wide, so tests that change them have to consider
 * the tests that follow.
 */
#include "ai/ai_network.h"
#include "aipanels/ai_service_list_state.h"
#include "aipanels/nimbrel_browser_login_connector.h"
#include "aipanels/nimbrel_login_session.h"
#include "loopback_http_server.h"
#include "model/localized_text.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "test_registry.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace orvelle;
using namespace orvelle::test;
namespace Connector = orvelle::NimbrelBrowserLoginConnector;

namespace {

// A predictable source: bytes count up from 0 and go on from call to call, so two login attempts
// in one test get different codes and tokens.
class FixedRandom : public RandomSource
{
public:
    std::optional<QByteArray> bytes(int count) override
    {
        // Stands for a system source that cannot deliver. The caller gets no bytes at all, not a
        // shorter array.
        if (fail)
            return std::nullopt;
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out.append(char(next++));
        return out;
    }
    bool fail = false;
    // The next byte to hand out. After bytes(4) has returned 0 to 3 it is 4, and after 255 it
    // wraps to 0.
    quint8 next = 0;
};

// Records the addresses and starts no browser.
class RecordingOpener : public UrlOpener
{
public:
    void open(const QUrl &url) override { opened.append(url); }
    QList<QUrl> opened;
};

// A gateway whose replies are scripted. While one exists, the connector's web base points at it.
struct Gateway {
    QStringList answers;
    // The handler captures this, so the object must stay where it was built. Answers are used up
    // from the front, and once the list is empty the reply is pending, which lets a test poll as
    // long as it likes.
    LoopbackHttpServer server{[this](const HttpRequest &) {
        const QString body = answers.isEmpty() ? QStringLiteral(R"({"status":"pending"})") : answers.takeFirst();
        return HttpResponse::json(body.toUtf8());
    }};
    Gateway()
    {
        server.listen();
        Connector::setWebBase(server.baseUrl());
    }
    // Puts the usual address back so that later tests do not talk to a server that is gone.
    ~Gateway() { Connector::setWebBase(QStringLiteral("https://www.nimbrel.com")); }
};

// Everything a login session needs, kept in memory or in a temporary directory. The session is
// declared last because it holds on to the members above, so it is destroyed before them.
struct Session {
    timing::VirtualScheduler scheduler;
    QTemporaryDir dir;
    // The defaults file lies in the temporary directory, so the directory has to be declared
    // first.
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    UserPreferences preferences{defaults, secrets};
    AIServiceListState list{preferences};
    QNetworkAccessManager network;
    FixedRandom random;
    RecordingOpener opener;
    NimbrelLoginSession session{{preferences, list, &network, &random, &opener}};
    Session()
    {
        // Starting from an empty list lets a test expect exactly one profile after a login.
        preferences.setAIServiceProfiles({});
        // The failure text becomes the bare placeholder, so a message consists only of its reason.
        // For other keys the lookup finds nothing and the key itself is shown, which is why tests
        // compare messages with key names.
        localized::setLookup([](const QString &key) -> std::optional<QString> {
            if (key == QStringLiteral("ai.nimbrel.connect.failed"))
                return QStringLiteral("%@");
            return std::nullopt;
        });
    }
    // Lets the current request finish, then moves past the 2 s pause.
    void poll(Gateway &g, int requests)
    {
        // The number is the total since the server started and not an increase, so a second call
        // has to pass 2.
        QTRY_COMPARE_WITH_TIMEOUT(g.server.requests().size(), requests, 10000);
        // Runs the event loop so that the reply reaches the session and its pause begins. If the
        // virtual time moved first, the advance would pass before there was a pause to end.
        QTest::qWait(20);
        scheduler.advance(std::chrono::milliseconds(NimbrelLoginSession::pollIntervalMs));
    }
};

} // namespace

class TestGatewayLogin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void codeCharacters()
    {
        // The alphabet has 32 characters, without I, O, 0 and 1, which are easily confused. A byte
        // is taken modulo 32: 32 gives index 0, "A", and 255 gives 31, "9". As 256 is a multiple
        // of 32, each character comes from the same number of byte values.
        QCOMPARE(Connector::codeCharacter(0), QLatin1Char('A'));
        QCOMPARE(Connector::codeCharacter(31), QLatin1Char('9'));
        QCOMPARE(Connector::codeCharacter(32), QLatin1Char('A'));
        QCOMPARE(Connector::codeCharacter(255), QLatin1Char('9'));
    }

    void requestShape()
    {
        // The real random source is used, so the pattern is checked on several requests and not
        // just one.
        for (int i = 0; i < 20; ++i) {
            const auto made = Connector::makeRequest(RandomSource::system());
            QVERIFY(made);
            QVERIFY(QRegularExpression(QStringLiteral("^KX-[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$"))
                        .match(made.value().code)
                        .hasMatch());
            // 64 hexadecimal digits are 32 bytes of token.
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(made.value().pairToken).hasMatch());
        }
        FixedRandom broken;
        // Without random bytes there must be no request at all, since the code and token could
        // then be guessed.
        broken.fail = true;
        const auto failed = Connector::makeRequest(broken);
        QVERIFY(!failed);
        QCOMPARE(failed.error().description(), QStringLiteral("Unable to create a secure Nimbrel login request."));
    }

    void addresses()
    {
        // The base has a path of its own to show that the connector's path replaces it and is not
        // appended to it.
        Connector::setWebBase(QStringLiteral("https://gw.example.com/some/path?x=1"));
        const QUrl login = Connector::loginURL(QStringLiteral("KX-ABCD-EFGH"), QStringLiteral("ab12")).value();
        QCOMPARE(login.path(), QStringLiteral("/customer/login"));
        const QUrlQuery query(login);
        // The next value contains two ampersands. If they were not encoded, the outer query would
        // split there and have seven items in place of five.
        QCOMPARE(query.queryItems().size(), 5);
        QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), QStringLiteral("quessant"));
        // `next` parses back as one value.
        QCOMPARE(
            query.queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded),
            QStringLiteral("/customer?quessant_return=1&quessant_device_code=KX-ABCD-EFGH&quessant_pair_token=ab12"));
        const QUrl status = Connector::statusURL(QStringLiteral("KX-ABCD-EFGH")).value();
        QCOMPARE(status.path(), QStringLiteral("/api/v1/public/client-login/browser-status"));
        // The token must stay out of the status address. Polling sends it in a header, as
        // pendingPendingConnected checks.
        QVERIFY(!status.toString().contains(QStringLiteral("ab12")));
        QCOMPARE(QUrlQuery(status).queryItemValue(QStringLiteral("quessant_device_code")),
                 QStringLiteral("KX-ABCD-EFGH"));
        // Plain http only for a loopback stand-in.
        Connector::setWebBase(QStringLiteral("http://gw.example.com"));
        QVERIFY(!Connector::loginURL(QStringLiteral("c"), QStringLiteral("t")));
        QVERIFY(!Connector::statusURL(QStringLiteral("c")));
        Connector::setWebBase(QStringLiteral("http://127.0.0.1:9"));
        QVERIFY(Connector::statusURL(QStringLiteral("c")));
        // No Gateway object is in use here, so the test puts the address back itself.
        Connector::setWebBase(QStringLiteral("https://www.nimbrel.com"));
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("key");
        // The states travel as int, so the enum need not be known to Qt's type system for a test
        // column.
        const int connected = int(Connector::LoginState::connected), unknown = int(Connector::LoginState::unknown);
        QTest::newRow("capitals, spaces")
            << QByteArray(R"({"status":" CONNECTED ","api_key":" k1\n"})") << true << connected << QStringLiteral("k1");
        // A status of the wrong type is not a decoding error. The reply is accepted and its state
        // is unknown, the same as when the status is missing.
        QTest::newRow("numeric status") << QByteArray(R"({"status":3})") << true << unknown << QString();
        QTest::newRow("no status") << QByteArray(R"({})") << true << unknown << QString();
        // The fields may sit inside a data object and go by other names, here state and apiKey.
        QTest::newRow("wrapped") << QByteArray(R"({"data":{"state":"connected","apiKey":"k2"}})") << true << connected
                                 << QStringLiteral("k2");
        // When data is not an object it is ignored and the outer fields are read.
        QTest::newRow("data not an object")
            << QByteArray(R"({"data":"x","login_status":"connected"})") << true << connected << QString();
        // A key on the top level is preferred to one inside a credentials object.
        QTest::newRow("direct wins") << QByteArray(
                                            R"({"status":"connected","app_api_key":"d","credentials":{"api_key":"n"}})")
                                     << true << connected << QStringLiteral("d");
        // The connector's own order of names decides, not the order in the JSON: apiKey wins
        // although it is written second.
        QTest::newRow("earlier name wins")
            << QByteArray(R"({"status":"connected","quessantApiKey":"late","apiKey":"early"})") << true << connected
            << QStringLiteral("early");
        // The first nested value that is an object ends the search even when it is empty, so the
        // key in credential is not used.
        QTest::newRow("first object decides")
            << QByteArray(R"({"status":"connected","credentials":{},"credential":{"api_key":"x"}})") << true
            << connected << QString();
        // A text is not an object, so here the search does go on to credential.
        QTest::newRow("text skipped") << QByteArray(
                                             R"({"status":"connected","credentials":"t","credential":{"api_key":"y"}})")
                                      << true << connected << QStringLiteral("y");
        // A key of spaces is empty after trimming and counts as no key.
        QTest::newRow("blank key") << QByteArray(R"({"status":"connected","api_key":"   "})") << true << connected
                                   << QString();
        // Valid JSON whose top level is not an object fails to decode. The state and key of this
        // row are fillers, because replies() returns before comparing them.
        QTest::newRow("array") << QByteArray("[1]") << false << 0 << QString();
        QTest::newRow("not JSON") << QByteArray("<html>") << false << 0 << QString();
    }
    void replies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        QFETCH(int, state);
        QFETCH(QString, key);
        const auto decoded = Connector::decodeStatus(body);
        QCOMPARE(bool(decoded), decodes);
        if (!decodes)
            return;
        QCOMPARE(int(Connector::loginState(decoded.value().status)), state);
        // A missing key and an empty one compare equal here.
        QCOMPARE(decoded.value().apiKey.value_or(QString()), key);
    }

    void pendingPendingConnected()
    {
        Gateway g;
        // Two pending replies need two pauses, which the two poll() calls pass. The third reply
        // ends the watch, so no further advance is needed.
        g.answers = {QStringLiteral(R"({"status":"pending"})"), QStringLiteral(R"({"status":"pending"})"),
                     QStringLiteral(R"({"data":{"status":"connected","api_key":"nb-live-key"}})")};
        Session s;
        s.session.start();
        QVERIFY(s.session.isWatching());
        // Copied now because the session drops its request when the watch ends.
        const QString token = s.session.request()->pairToken;
        s.poll(g, 1);
        s.poll(g, 2);
        // The spy has to exist before the event loop delivers the third reply, or the signal would
        // be missed.
        QSignalSpy ended(&s.session, &NimbrelLoginSession::watchEnded);
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 10000);
        QCOMPARE(g.server.requests().size(), 3);
        for (const HttpRequest &r : g.server.requests()) {
            QCOMPARE(r.header("authorization"), (QStringLiteral("Bearer ") + token).toUtf8());
            QVERIFY(!r.target.contains(token.toUtf8()));
        }
        QVERIFY(!s.session.isWatching());
        QVERIFY(!s.session.request());
        const auto profiles = s.preferences.aiServiceProfiles();
        QCOMPARE(profiles.size(), 1);
        QCOMPARE(profiles.first().protocolType, AIProtocolType::nimbrel);
        QCOMPARE(profiles.first().apiKey, QStringLiteral("nb-live-key"));
        // The first profile becomes the default and is also the one selected in the list.
        QVERIFY(profiles.first().isDefault);
        QCOMPARE(s.list.selectedId(), std::optional<QUuid>(profiles.first().id));
        QCOMPARE(s.list.testResult(), std::optional<QString>(QStringLiteral("ai.nimbrel.connect.connected")));
        QVERIFY(s.list.testSucceeded());
    }

    void refusedKeyIsNoConnection()
    {
        Gateway g;
        g.answers = {QStringLiteral(R"({"status":"connected","api_key":"nb-live-key"})")};
        Session s;
        // The gateway reports success, but the secret store refuses to keep the key. A login whose
        // key cannot be saved must be shown as failed, with the reason.
        s.secrets->setFailure(QStringLiteral("the keyring is locked"));
        s.session.start();
        QSignalSpy ended(&s.session, &NimbrelLoginSession::watchEnded);
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 10000);
        QVERIFY(!s.list.testSucceeded());
        QVERIFY(s.list.testResult());
        QVERIFY(s.list.testResult()->contains(QStringLiteral("ai.nimbrel.connect.key_not_saved")));
        // The session's own message must not claim a connection that the list reports as failed.
        QVERIFY(s.session.message() != QStringLiteral("ai.nimbrel.connect.connected"));
    }

    void deadlineExpires()
    {
        Gateway g;
        Session s;
        s.session.start();
        QSignalSpy ended(&s.session, &NimbrelLoginSession::watchEnded);
        // Ten minutes pass in one step; the check after the next pause sees the deadline.
        s.poll(g, 1);
        s.scheduler.advance(std::chrono::milliseconds(NimbrelLoginSession::deadlineMs));
        // Each round waits a little in real time for a reply in flight, then passes one virtual
        // pause. The loop stops as soon as the watch has ended, and three rounds are the limit.
        for (int i = 0; i < 3 && ended.isEmpty(); ++i) {
            QTest::qWait(30);
            s.scheduler.advance(std::chrono::milliseconds(NimbrelLoginSession::pollIntervalMs));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 10000);
        QCOMPARE(s.session.message(), QStringLiteral("ai.nimbrel.connect.expired"));
        QVERIFY(!s.session.isWatching());
        // An expired request is dropped, so its code cannot be offered again.
        QVERIFY(!s.session.request());
    }

    void buttonReusesTheAttemptAndACancelledWatchLeavesTheNewOne()
    {
        Gateway g;
        Session s;
        // Opening the browser without start() begins an attempt by itself, as the request awaited
        // below shows.
        s.session.openInBrowser();
        QCOMPARE(s.opener.opened.size(), 1);
        const QUrl first = s.opener.opened.first();
        s.session.openInBrowser();
        // The same address means the same code and token, so a page opened earlier still belongs
        // to the attempt being watched.
        QCOMPARE(s.opener.opened.last(), first);
        QTRY_COMPARE_WITH_TIMEOUT(g.server.requests().size(), 1, 10000);
        // Leaving and coming back: a new attempt; the old watch ends without a word.
        s.session.stop();
        s.session.start();
        // The random source has counted on, so a new attempt has a different address.
        QVERIFY(s.session.request()->url != first);
        QCOMPARE(s.session.message(), QStringLiteral("ai.nimbrel.connect.waiting_detail"));
        // Passes the pause of the new watch, and that of the old one if it were still waiting. The
        // old watch must not overwrite the new message or end the new watch.
        s.scheduler.advance(std::chrono::milliseconds(NimbrelLoginSession::pollIntervalMs));
        QTest::qWait(50);
        QCOMPARE(s.session.message(), QStringLiteral("ai.nimbrel.connect.waiting_detail"));
        QVERIFY(s.session.isWatching());
        s.session.stop();
    }

    void failuresKeepWatching()
    {
        Gateway g;
        g.server.setHandler([](const HttpRequest &) { return HttpResponse::json("{}", 404); });
        localized::setLookup([](const QString &key) -> std::optional<QString> {
            if (key == QStringLiteral("ai.nimbrel.connect.failed"))
                return QStringLiteral("failed: %@");
            return std::nullopt;
        });
        Session s;
        // The Session constructor installs its own lookup, so this one has to be set after it to
        // take effect.
        localized::setLookup([](const QString &key) -> std::optional<QString> {
            if (key == QStringLiteral("ai.nimbrel.connect.failed"))
                return QStringLiteral("failed: %@");
            return std::nullopt;
        });
        s.session.start();
        QTRY_COMPARE_WITH_TIMEOUT(s.session.message(), QStringLiteral("failed: Nimbrel request failed with HTTP 404."),
                                  10000);
        // An HTTP error is shown to the user but does not end the login, because a later poll may
        // still succeed.
        QVERIFY(s.session.isWatching());
        s.session.stop();
        // Clears the process-wide lookup so that the custom failure text does not reach other
        // tests.
        localized::setLookup({});
    }
};

ORVELLE_TEST(TestGatewayLogin)

#include "test_gateway_login.moc"
