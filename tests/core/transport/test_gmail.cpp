/*
 * Drives the Gmail client, the Google OAuth flow and the message conversion against a loopback
 * HTTP server, so requests are really built, sent and parsed without reaching Google. A typical
 * test gives the server a handler with canned replies, points the service at its base address,
 * sets a token where one is needed and blocks on the coroutine with QCoro::waitFor. It then checks
 * the result as well as the requests the server recorded. The JSON constants at the top are
 * shared, and some tests cut or replace pieces of a copy to get variants.
 */
#include "loopback_http_server.h"
#include "platform/memory_secret_store.h"
#include "test_registry.h"
#include "transport/gmail/gmail_api_service.h"
#include "transport/gmail/google_oauth_service.h"
#include "transport/gmail/gmail_message_converter.h"
#include "content/email_content_decoder.h"
#include "model/email_message.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

using namespace orvelle;
using test::HttpRequest;
using test::HttpResponse;
using test::LoopbackHttpServer;

namespace {

// Body data is base64url, where "-" takes the place of "+"; the conversion test expects "Hi" and
// "<b>Hi</b>" from it. Other tests edit copies of this text by exact match, so a change in spacing
// or member order here would make their replacements silently do nothing.
const QByteArray messageJson = R"({"id":"m1","threadId":"t1","labelIds":["INBOX","UNREAD"],"snippet":"Hi",
  "sizeEstimate":1234,"historyId":"99","internalDate":"1700000000000",
  "payload":{"partId":"","mimeType":"multipart/alternative","headers":[{"name":"Subject","value":"Hello"},
    {"name":"From","value":"Ann <ann@example.com>"}],
    "parts":[{"partId":"0","mimeType":"text/plain","headers":[],"body":{"size":2,"data":"SGk"}},
             {"partId":"1","mimeType":"text/html","headers":[],"body":{"size":9,"data":"PGI-SGk8L2I-"}}]}})";

// This must match the end of the header array in messageJson exactly, closing bracket included,
// because it is the search text for swapping in richHeaders.
const QByteArray annFromHeader = "{\"name\":\"From\",\"value\":\"Ann <ann@example.com>\"}]";
// Brings three parsing cases: an encoded display name, a quoted name containing a comma, and a
// message id for the reply. It ends with the same bracket as the text it replaces, so the JSON
// stays well formed.
const QByteArray richHeaders = "{\"name\":\"From\",\"value\":\"=?UTF-8?B?5byg5LiJ?= <zhang@example.com>\"},"
                               "{\"name\":\"To\",\"value\":\"\\\"Doe, John\\\" <john@example.com>, bob@example.com\"},"
                               "{\"name\":\"Message-ID\",\"value\":\"<m1@example.com>\"}]";

// Takes the place of the real browser. It reports success and keeps each address, so a test can
// wait for an entry to appear and then read the state and challenge from it.
class RecordingBrowser : public OAuthBrowserOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

} // namespace

class TestGmail : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // No access token is set, so each of the four calls must fail by itself.
    void withoutTokenNothingIsSent()
    {
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::json("{}"); });
        QVERIFY(server.listen());
        GmailAPIService gmail(server.baseUrl() + QStringLiteral("/gmail/v1"));
        const auto list = QCoro::waitFor(gmail.listMessages(QStringLiteral("me"), 10, std::nullopt));
        const auto get = QCoro::waitFor(gmail.getMessage(QStringLiteral("me"), QStringLiteral("x")));
        const auto send = QCoro::waitFor(gmail.sendMessage(QStringLiteral("me"), QStringLiteral("raw")));
        const auto labels = QCoro::waitFor(gmail.listLabels(QStringLiteral("me")));
        for (const GmailAPIError &e : {list.error(), get.error(), send.error(), labels.error()}) {
            QCOMPARE(e.kind, GmailAPIError::Kind::missingToken);
            QCOMPARE(e.description(), QStringLiteral("缺少访问令牌"));
        }
        // The handler would have answered, so an empty record proves that the token is checked
        // before anything goes out.
        QVERIFY(server.requests().isEmpty());
    }

    void listAddresses_data()
    {
        QTest::addColumn<qint64>("max");
        QTest::addColumn<std::optional<QString>>("pageToken");
        QTest::addColumn<QByteArray>("target");
        // An absent page token leaves the parameter out, whereas the present but empty one in the
        // next row is written as "pageToken=".
        QTest::newRow("no token") << qint64(20) << std::optional<QString>() << QByteArray("/gmail/v1/users/me/messages?maxResults=20");
        QTest::newRow("empty token") << qint64(5) << std::optional<QString>(QString())
                                     << QByteArray("/gmail/v1/users/me/messages?maxResults=5&pageToken=");
        // The count is passed on without clamping. In the token, "&", "=" and "/" must be escaped,
        // or "b=c/d" would be read as a parameter of its own.
        QTest::newRow("negative, escaped token") << qint64(-3) << std::optional<QString>(QStringLiteral("a&b=c/d"))
                                                 << QByteArray("/gmail/v1/users/me/messages?maxResults=-3&pageToken=a%26b%3Dc%2Fd");
    }
    void listAddresses()
    {
        QFETCH(qint64, max);
        QFETCH(std::optional<QString>, pageToken);
        QFETCH(QByteArray, target);
        // The reply has neither messages nor a next token; both must come back as absent, not as
        // an error or an empty list.
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::json(R"({"resultSizeEstimate":0})"); });
        QVERIFY(server.listen());
        GmailAPIService gmail(server.baseUrl() + QStringLiteral("/gmail/v1"));
        gmail.setAccessToken(QStringLiteral("tok"));
        // The user id is null here, yet the expected targets contain "users/me", so the service
        // falls back to "me".
        const auto page = QCoro::waitFor(gmail.listMessages(QString(), max, pageToken));
        // The condition inside the message keeps error() from being read on a successful result.
        QVERIFY2(page.ok(), qPrintable(page.ok() ? QString() : page.error().description()));
        QVERIFY(!page->messages.has_value());
        QVERIFY(!page->nextPageToken.has_value());
        // The count is checked first, because first() may not be called on an empty list.
        QCOMPARE(server.requests().size(), 1);
        const HttpRequest &r = server.requests().first();
        QCOMPARE(r.target, target);
        QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
    }

    void listGetAndLabels()
    {
        // Replies are chosen by the end of the path. "/messages/m1" does not end in "/messages",
        // so it reaches the last return and gets the full message.
        LoopbackHttpServer server([](const HttpRequest &r) {
            if (r.path.endsWith(QLatin1String("/messages")))
                return HttpResponse::json(R"({"messages":[{"id":"m1","threadId":"t1"}],"nextPageToken":"p2"})");
            if (r.path.endsWith(QLatin1String("/labels")))
                return HttpResponse::json(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})");
            return HttpResponse::json(messageJson);
        });
        QVERIFY(server.listen());
        GmailAPIService gmail(server.baseUrl() + QStringLiteral("/gmail/v1"));
        gmail.setAccessToken(QStringLiteral("tok"));
        const auto page = QCoro::waitFor(gmail.listMessages(QStringLiteral("me"), 1, std::nullopt));
        QVERIFY(page.ok());
        QCOMPARE(page->messages->size(), 1);
        QCOMPARE(*page->nextPageToken, QStringLiteral("p2"));
        // The id comes from the listing, as in real use, where a listing gives ids and the content
        // needs a second call.
        const auto message = QCoro::waitFor(gmail.getMessage(QStringLiteral("me"), page->messages->first().id));
        QVERIFY(message.ok());
        QCOMPARE(server.requests().last().target, QByteArray("/gmail/v1/users/me/messages/m1?format=full"));
        // Unlike the listing request, fetching a single message sends no content type.
        QVERIFY(server.requests().last().header("content-type").isEmpty());
        QCOMPARE(message->labelIds, (QStringList{"INBOX", "UNREAD"}));
        // The stored header is "Subject", so the lookup must ignore case.
        QCOMPARE(message->payload.header(QStringLiteral("subject")).value_or(QString()), QStringLiteral("Hello"));
        QCOMPARE(message->payload.parts->size(), size_t(2));
        // The service hands the data on still encoded; decoding is left to GmailMessageConverter.
        QCOMPARE(*message->payload.parts->at(0).body->data, QStringLiteral("SGk"));
        const auto labels = QCoro::waitFor(gmail.listLabels(QStringLiteral("me")));
        QVERIFY(labels.ok());
        QCOMPARE(labels->first().type, QStringLiteral("system"));
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // The body is a valid message, so this failure comes from the status alone: 201 and 204
        // are refused although both are success codes in HTTP.
        QTest::newRow("201") << 201 << messageJson << int(GmailAPIError::Kind::requestFailed) << QStringLiteral("请求失败，状态码: 201");
        QTest::newRow("204") << 204 << QByteArray() << int(GmailAPIError::Kind::requestFailed) << QStringLiteral("请求失败，状态码: 204");
        QTest::newRow("500") << 500 << QByteArray("oops") << int(GmailAPIError::Kind::requestFailed) << QStringLiteral("请求失败，状态码: 500");
        // Editing the copy leaves the shared constant unchanged. The cut takes the trailing comma
        // along, so the JSON stays valid and the error is about the missing member, not the
        // syntax.
        QByteArray noLabels = messageJson;
        noLabels.replace(R"("labelIds":["INBOX","UNREAD"],)", "");
        QTest::newRow("missing labelIds") << 200 << noLabels << int(GmailAPIError::Kind::decodingFailed)
                                          << QStringLiteral("GmailMessage.labelIds: missing");
        QByteArray noHeaders = messageJson;
        // The size of 2 singles out the first part, so the expected error path points to parts[0].
        noHeaders.replace(R"("headers":[],"body":{"size":2)", R"("body":{"size":2)");
        QTest::newRow("part without headers") << 200 << noHeaders << int(GmailAPIError::Kind::decodingFailed)
                                              << QStringLiteral("GmailMessage.payload: GmailMessagePayload.parts[0]: GmailMessagePayload.headers: missing");
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The handler refers to the row's variables, which are declared before the server and
        // therefore outlive it.
        LoopbackHttpServer server([&](const HttpRequest &) { return HttpResponse::json(body, status); });
        QVERIFY(server.listen());
        GmailAPIService gmail(server.baseUrl() + QStringLiteral("/gmail/v1"));
        gmail.setAccessToken(QStringLiteral("tok"));
        const auto message = QCoro::waitFor(gmail.getMessage(QStringLiteral("me"), QStringLiteral("m1")));
        QVERIFY(!message.ok());
        // The kind travels through the table as an int, which needs no metatype for the enum.
        QCOMPARE(int(message.error().kind), kind);
        QCOMPARE(message.error().description(), text);
    }

    void sendCarriesOnlyRaw()
    {
        LoopbackHttpServer server([](const HttpRequest &) {
            // A send reply has just these three members, so parsing it must not demand a snippet
            // or payload.
            return HttpResponse::json(R"({"id":"s1","threadId":"t9","labelIds":["SENT"]})");
        });
        QVERIFY(server.listen());
        GmailAPIService gmail(server.baseUrl() + QStringLiteral("/gmail/v1"));
        gmail.setAccessToken(QStringLiteral("tok"));
        const QString raw = QStringLiteral("RnJvbTogYUBiLmMNCg");
        const auto sent = QCoro::waitFor(gmail.sendMessage(QStringLiteral("me"), raw));
        QVERIFY(sent.ok());
        QCOMPARE(sent->labelIds, QStringList{"SENT"});
        const HttpRequest &r = server.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QStringLiteral("/gmail/v1/users/me/messages/send"));
        // Comparing the whole object makes any member besides "raw" a failure, and also shows that
        // the text is passed on unchanged.
        QCOMPARE(QJsonDocument::fromJson(r.body).object(), (QJsonObject{{"raw", raw}}));
    }

    void unauthorizedRefreshesOnceAndRetries()
    {
        // The handler judges by the token alone, so success is possible only if the repeated
        // request carries the refreshed one.
        LoopbackHttpServer server([](const HttpRequest &r) {
            if (r.header("authorization") == "Bearer fresh")
                return HttpResponse::json(R"({"labels":[]})");
            return HttpResponse::json(R"({"error":"expired"})", 401);
        });
        QVERIFY(server.listen());
        GmailAPIService gmail(server.baseUrl() + QStringLiteral("/gmail/v1"));
        gmail.setAccessToken(QStringLiteral("stale"));
        int refreshes = 0;
        // A coroutine lambda reaches its captures through the closure object, not its own frame,
        // so the stored refresher must stay alive until its task has finished.
        gmail.setTokenRefresher([&refreshes]() -> QCoro::Task<std::optional<QString>> {
            ++refreshes;
            co_return QStringLiteral("fresh");
        });
        const auto labels = QCoro::waitFor(gmail.listLabels(QStringLiteral("me")));
        QVERIFY(labels.ok());
        QCOMPARE(refreshes, 1);
        // One refused request and one repeat.
        QCOMPARE(server.requests().size(), 2);
        // The service keeps the new token, so later calls start with it instead of failing first.
        QCOMPARE(*gmail.accessToken(), QStringLiteral("fresh"));

        // A refreshed token that is refused too is reported, not retried again.
        gmail.setAccessToken(QStringLiteral("stale"));
        gmail.setTokenRefresher([&refreshes]() -> QCoro::Task<std::optional<QString>> {
            ++refreshes;
            co_return QStringLiteral("also-stale");
        });
        // Clears the record so that the next count covers this round alone. The refresh counter is
        // not reset, which is why 2 is expected below: one refresh from each round.
        server.clearRequests();
        const auto again = QCoro::waitFor(gmail.listLabels(QStringLiteral("me")));
        QVERIFY(!again.ok());
        QCOMPARE(again.error().statusCode, 401);
        // The refused request and a single repeat; without that limit a token that is never
        // accepted would loop forever.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(refreshes, 2);
    }

    void authorizationAddress()
    {
        GoogleOAuthService oauth(GoogleOAuthSettings{}, std::make_shared<MemorySecretStore>());
        const auto url = oauth.authorizationUrl(QStringLiteral("st"), QStringLiteral("ch"));
        QVERIFY(url);
        QCOMPARE(url->host(), QStringLiteral("accounts.google.com"));
        QCOMPARE(url->path(), QStringLiteral("/o/oauth2/v2/auth"));
        const QUrlQuery q(*url);
        // Presence is tested separately, because queryItemValue returns an empty string for a
        // missing parameter as well as for one without a value.
        QVERIFY(q.hasQueryItem(QStringLiteral("client_id")));
        QCOMPARE(q.queryItemValue(QStringLiteral("client_id")), QString());
        // Full decoding is requested because the default form may leave some escapes in place, and
        // the comparison would then depend on how the address was encoded.
        QCOMPARE(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), QStringLiteral("com.pellor:/oauth/callback"));
        QCOMPARE(q.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
                 QStringLiteral("https://www.googleapis.com/auth/gmail.readonly https://www.googleapis.com/auth/gmail.send "
                                "https://www.googleapis.com/auth/gmail.modify"));
        // Offline access asks Google for a refresh token, and the consent prompt makes it issue
        // one again to a user who has already agreed.
        QCOMPARE(q.queryItemValue(QStringLiteral("access_type")), QStringLiteral("offline"));
        QCOMPARE(q.queryItemValue(QStringLiteral("prompt")), QStringLiteral("consent"));
        QCOMPARE(q.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        // RFC 7636 appendix B test vector.
        QCOMPARE(GoogleOAuthService::codeChallengeFor(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void fullFlowWithPkceAndState()
    {
        // Overwritten by each request, so it holds the body of the latest one: first the code
        // exchange, later the refresh.
        QByteArray tokenBody;
        LoopbackHttpServer server([&](const HttpRequest &r) {
            tokenBody = r.body;
            return HttpResponse::json(
                R"({"access_token":"at1","expires_in":3599,"refresh_token":"rt1","scope":"s","token_type":"Bearer"})");
        });
        QVERIFY(server.listen());
        GoogleOAuthSettings settings;
        settings.authorizationEndpoint = server.baseUrl() + QStringLiteral("/o/oauth2/v2/auth");
        settings.tokenEndpoint = server.baseUrl() + QStringLiteral("/token");
        settings.clientId = QStringLiteral("client-1");
        auto secrets = std::make_shared<MemorySecretStore>();
        auto browser = std::make_shared<RecordingBrowser>();
        GoogleOAuthService oauth(settings, secrets);
        oauth.setBrowserOpener(browser);

        // A redirect carrying another state is refused and ends the flow.
        {
            // The task is kept in a variable and not awaited yet, because it can finish only after
            // handleRedirect has been called. The time limit keeps a broken flow from hanging the
            // test.
            auto task = oauth.authorize(std::chrono::seconds(20));
            // Runs the event loop until the flow has opened the browser; a redirect delivered
            // earlier might find no flow waiting.
            QTRY_COMPARE(browser->opened.size(), 1);
            QUrl redirect(QStringLiteral("com.pellor:/oauth/callback?code=abc&state=forged"));
            // A false return alone would not show that the flow has ended, so the task is awaited
            // too and must report the mismatch.
            QVERIFY(!oauth.handleRedirect(redirect));
            const auto result = QCoro::waitFor(task);
            QVERIFY(!result.ok());
            QCOMPARE(result.error().kind, OAuthError::Kind::stateMismatch);
            // The code from the refused redirect never reached the token endpoint.
            QVERIFY(server.requests().isEmpty());
        }

        auto task = oauth.authorize(std::chrono::seconds(20));
        // The address from the refused flow is still in the list, so the second flow brings the
        // count to 2.
        QTRY_COMPARE(browser->opened.size(), 2);
        const QUrlQuery sent(browser->opened.last());
        // The state is read from the opened address, the way the real redirect would get it back.
        const QString state = sent.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        const QString challenge = sent.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
        QVERIFY(state.size() >= 32);
        QUrl redirect(QStringLiteral("com.pellor:/oauth/callback"));
        QUrlQuery back;
        // QUrlQuery does not escape delimiters inside a value, so this is done beforehand:
        // "4/a&b=c+d/e" becomes "4%2Fa%26b%3Dc%2Bd%2Fe". Left bare, the "&" would end the code
        // after "4/a".
        back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("4/a&b=c+d/e"))));
        back.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
        redirect.setQuery(back);
        QVERIFY(oauth.handleRedirect(redirect));
        const auto result = QCoro::waitFor(task);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
        QCOMPARE(result->accessToken, QStringLiteral("at1"));

        const QUrlQuery form(QString::fromUtf8(tokenBody));
        // The code must survive both decoding from the redirect and encoding into the form.
        QCOMPARE(form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), QStringLiteral("4/a&b=c+d/e"));
        QCOMPARE(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
        QVERIFY(form.hasQueryItem(QStringLiteral("client_secret")));
        const QString verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded);
        // The verifier first appears in the token request; hashing it must give the challenge sent
        // to the browser earlier, or the server could not link the two steps.
        QCOMPARE(GoogleOAuthService::codeChallengeFor(verifier), challenge);
        QCOMPARE(server.requests().last().header("content-type"), QByteArray("application/x-www-form-urlencoded"));

        // Read straight from the store that was handed to the service, to show that a successful
        // flow saves the refresh token under these two keys.
        const auto stored = secrets->read(QLatin1String(GoogleOAuthService::secretService),
                                          QLatin1String(GoogleOAuthService::refreshTokenAccount));
        QVERIFY(stored.found());
        QCOMPARE(stored.text(), QStringLiteral("rt1"));

        // The stored refresh token buys a new access token.
        const auto refreshed = QCoro::waitFor(oauth.refreshAccessToken());
        QVERIFY(refreshed.ok());
        // The refresh request has replaced the body captured earlier, so these checks see the
        // second request.
        QCOMPARE(QUrlQuery(QString::fromUtf8(tokenBody)).queryItemValue(QStringLiteral("refresh_token")), QStringLiteral("rt1"));
        QCOMPARE(QUrlQuery(QString::fromUtf8(tokenBody)).queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    }

    void tokenExchangeFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        // The body holds a token, to show that a failing status decides before the body is looked
        // at.
        QTest::newRow("400") << 400 << QByteArray(R"({"access_token":"x"})") << int(OAuthError::Kind::tokenExchangeFailed);
        QTest::newRow("401") << 401 << QByteArray("{}") << int(OAuthError::Kind::tokenExchangeFailed);
        // The status is fine here, but a response without scope is rejected; a missing refresh
        // token, by contrast, is accepted.
        QTest::newRow("no scope") << 200 << QByteArray(R"({"access_token":"a","expires_in":1,"token_type":"Bearer"})")
                                  << int(OAuthError::Kind::decodingFailed);
    }
    void tokenExchangeFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        LoopbackHttpServer server([&](const HttpRequest &) { return HttpResponse::json(body, status); });
        QVERIFY(server.listen());
        GoogleOAuthSettings settings;
        settings.tokenEndpoint = server.baseUrl() + QStringLiteral("/token");
        auto secrets = std::make_shared<MemorySecretStore>();
        GoogleOAuthService oauth(settings, secrets);
        // The exchange is called directly, without a browser or an authorize() call before it.
        const auto result = QCoro::waitFor(oauth.exchangeCodeForToken(QStringLiteral("c")));
        QVERIFY(!result.ok());
        QCOMPARE(int(result.error().kind), kind);
        if (status != 200)
            QCOMPARE(result.error().description(), QStringLiteral("令牌交换失败"));
        // A failed exchange must leave nothing in the store, whether the status or the decoding
        // failed.
        QCOMPARE(secrets->itemCount(), 0);
    }

    void messagesBecomeRecordsAndRecordsGoOut()
    {
        QByteArray received;
        LoopbackHttpServer server([&](const HttpRequest &r) {
            // Sending is the one POST in this test, so the method is enough to tell it from the
            // two reads.
            if (r.method == "POST") {
                received = r.body;
                return HttpResponse::json(R"({"id":"s1","threadId":"t1","labelIds":["SENT"]})");
            }
            if (r.path.endsWith(QLatin1String("/messages")))
                return HttpResponse::json(R"({"messages":[{"id":"m1","threadId":"t1"}]})");
            QByteArray full = messageJson;
            // Swaps the plain sender for the richer headers; Subject stays, since it precedes the
            // replaced text.
            full.replace(annFromHeader, richHeaders);
            return HttpResponse::json(full);
        });
        QVERIFY(server.listen());
        GmailAPIService gmail(server.baseUrl() + QStringLiteral("/gmail/v1"));
        gmail.setAccessToken(QStringLiteral("tok"));
        const auto page = QCoro::waitFor(gmail.listMessages(QStringLiteral("me"), 10, std::nullopt));
        QVERIFY(page.ok());
        const auto fetched = QCoro::waitFor(gmail.getMessage(QStringLiteral("me"), page->messages->first().id));
        QVERIFY(fetched.ok());
        const QUuid account = QUuid::createUuid();
        const EmailMessage m = GmailMessageConverter::toEmailMessage(*fetched, account);
        QCOMPARE(m.accountId, account);
        QCOMPARE(m.subject, QStringLiteral("Hello"));
        QCOMPARE(m.from.name.value_or(QString()), QStringLiteral("张三"));
        // The comma in the quoted name "Doe, John" must not split the list, which would give three
        // entries instead of two.
        QCOMPARE(m.to.size(), 2);
        QCOMPARE(m.to.at(0).email, QStringLiteral("john@example.com"));
        QCOMPARE(m.textBody.value_or(QString()), QStringLiteral("Hi"));
        QCOMPARE(m.htmlBody.value_or(QString()), QStringLiteral("<b>Hi</b>"));
        // Read state is derived from the labels: UNREAD is present, so the message is not read.
        QVERIFY(!m.isRead);
        QCOMPARE(m.threadId.value_or(QString()), QStringLiteral("t1"));
        // The JSON has no Date header, so the date comes from internalDate, which is a string of
        // milliseconds.
        QCOMPARE(m.date, QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC));

        // The copy keeps the bodies of the received message, which is why "Hi" is expected again
        // at the end.
        EmailMessage reply = m;
        // Written out unchanged, the line break would start a separate Bcc header.
        reply.subject = QStringLiteral("Re: Hello\r\nBcc: x@example.com");
        reply.inReplyTo = m.messageId;
        const auto sent = QCoro::waitFor(gmail.sendMessage(QStringLiteral("me"), GmailMessageConverter::rawForSending(reply)));
        QVERIFY(sent.ok());
        const QString raw = QJsonDocument::fromJson(received).object().value("raw").toString();
        // Without the abort flag Qt skips invalid characters, so text in the standard alphabet
        // could pass unnoticed. With it, "+" or "/" makes the result false.
        const auto bytes = QByteArray::fromBase64Encoding(raw.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(bytes);
        QVERIFY(bytes.decoded.contains("In-Reply-To: <m1@example.com>\r\n"));
        // The text may remain within the subject, but no line may begin with it.
        QVERIFY(!bytes.decoded.contains("\r\nBcc:"));
        // Decoding the sent bytes again checks the body from end to end; trimming allows for line
        // breaks added around it.
        QCOMPARE(EmailContentDecoder::decodeBody(bytes.decoded).textBody.value_or(QString()).trimmed(), QStringLiteral("Hi"));
    }

    // An unknown member such as "x" is ignored. An absent refresh token stays absent when written
    // back, so the key is left out instead of appearing with an empty value.
    void tokenResponseWithoutRefreshToken()
    {
        const auto t = OAuthTokenResponse::fromJson(
            QJsonDocument::fromJson(R"({"access_token":"a","expires_in":5,"scope":"s","token_type":"Bearer","x":1})").object());
        QVERIFY(t);
        QVERIFY(!t->refreshToken);
        QVERIFY(!t->toJson().contains(QStringLiteral("refresh_token")));
    }
};

// The moc output has to follow the class, which is defined here and not in a header.
ORVELLE_TEST(TestGmail)
#include "test_gmail.moc"
