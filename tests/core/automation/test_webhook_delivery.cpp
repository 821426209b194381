// Webhook delivery against a real HTTP receiver on loopback: the signed body, retries and their
// waits, the outcome records, the privacy gates and the scope of new-mail deliveries.
#include "webhook_test_support.h"

#include "loopback_http_server.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkProxy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Answers with the listed statuses in turn (0 = stall until the client gives up); the last
// entry repeats. Records when each request arrived.
struct ScriptedReceiver {
    explicit ScriptedReceiver(QList<int> statuses) : script(std::move(statuses))
    {
        // The handler captures this, so the receiver must stay at one address while its server can
        // still take requests. Each call notes the arrival before it picks an answer, so stalled
        // requests are timed too.
        server.setHandler([this](const HttpRequest &) {
            arrivals.append(clock.elapsed());
            // The index stops at the last entry: with {500, 500, 200} the requests get entries 0,
            // 1, 2, and a fourth would get entry 2 again. The script must hold at least one
            // status, because an empty list would give index -1.
            const int status = script.at(std::min<qsizetype>(served++, script.size() - 1));
            HttpResponse r;
            // Zero is never sent as a status. It sets the stall flag, which leaves the client to
            // run into its own request timeout.
            if (status == 0)
                r.stall = true;
            else
                r.status = status;
            return r;
        });
        // Started before the server listens, so elapsed() is valid for the very first request.
        clock.start();
        QVERIFY(server.listen());
    }
    QString url() const { return server.baseUrl() + QStringLiteral("/hook"); }

    LoopbackHttpServer server;
    QList<int> script;
    int served = 0;
    QElapsedTimer clock;
    // Milliseconds since construction. The retry test uses only the differences between entries,
    // so the starting point does not matter.
    QList<qint64> arrivals;
};

// Computes the expected signature from the received bytes, apart from the service's own
// signature(). The result is bare lower-case hex, so callers put "sha256=" in front before
// comparing.
QByteArray hmacHex(const QByteArray &body, const QByteArray &secret)
{
    return QMessageAuthenticationCode::hash(body, secret, QCryptographicHash::Sha256).toHex();
}

// Invalid JSON or a body that is not an object yields an empty object, so a broken payload shows
// up as a failed comparison in the caller and not as a crash.
QJsonObject bodyOf(const HttpRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests that need a database or service build their own WebhookFixture, so
// rows and settings do not carry over from one test to the next.
class TestWebhookDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins the production values, since other tests run with shorter ones from fastOptions(). With
    // a unit of 1000 ms, the waits of 1 and 4 units between three attempts come to 1 s and 4 s.
    void defaults()
    {
        const EmailWebhookService::Options o;
        QCOMPARE(o.maximumAttempts, 3);
        QCOMPARE(o.requestTimeoutMs, 15000);
        QCOMPARE(o.backoffUnitMs, 1000);
    }

    void signedNewMailDelivery()
    {
        WebhookFixture f;
        ScriptedReceiver rx({200});
        const EmailAccount a = f.addAccount();
        const EmailFolder inbox = f.addInbox(a);
        const EmailMessage m = f.addMessage(a, inbox, QStringLiteral("hello"));
        // The outer spaces show that the secret is trimmed before use, and the Cyrillic letters
        // show that it is turned into UTF-8 bytes for the HMAC key.
        const QString secret = QStringLiteral("  top-secret-ключ ");
        // Capturing starts before the webhook is saved, so the check at the end also covers log
        // lines written while the secret is being stored.
        LogCapture logs;
        const EmailWebhook w = f.saveHook(rx.url(), secret);
        await(f.service->deliverEmailReceived({m}, a, inbox));

        QCOMPARE(rx.server.requests().size(), 1);
        const HttpRequest &r = rx.server.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QStringLiteral("/hook"));
        QCOMPARE(r.header("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(r.header("x-velmora-event"), QByteArray("email.received"));
        const QJsonObject body = bodyOf(r);
        // The header and the body must carry the same id, so a receiver can recognise a delivery
        // without parsing the JSON.
        QCOMPARE(r.header("x-velmora-delivery"), body.value("deliveryId").toString().toLatin1());
        QVERIFY(uuid::parse(body.value("deliveryId").toString()));
        // The id travels in upper case. Parsing alone would not prove this, so the text is
        // compared with its own upper-case form.
        QCOMPARE(body.value("deliveryId").toString(), body.value("deliveryId").toString().toUpper());
        // Signed with the trimmed secret over exactly the bytes received.
        QCOMPARE(r.header("x-velmora-signature"), "sha256=" + hmacHex(r.body, QByteArrayLiteral("top-secret-ключ")));
        // 7 characters for "sha256=" and 64 for the hex form of a 32-byte SHA-256 digest.
        QCOMPARE(r.header("x-velmora-signature").size(), 7 + 64);

        // Compact, sorted keys, top level in the documented order.
        QCOMPARE(r.body, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // QJsonObject hands out its keys sorted, so this list proves which keys exist but not
        // their order on the wire. The order is covered by the byte comparison above and the raw
        // prefix check below.
        QCOMPARE(body.keys(), (QStringList{"account", "createdAt", "deliveryId", "event", "folder", "message", "test"}));
        QVERIFY(r.body.startsWith("{\"account\":{\"email\":\"me@example.org\",\"id\":\""));
        QCOMPARE(body.value("event").toString(), QStringLiteral("email.received"));
        // The fallback is true, so a missing or non-boolean "test" fails here and does not pass as
        // false.
        QCOMPARE(body.value("test").toBool(true), false);
        // Whole seconds in UTC with a literal Z: fractions of a second or a numeric offset would
        // not match.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(body.value("createdAt").toString()).hasMatch());
        QCOMPARE(body.value("folder").toObject(),
                 (QJsonObject{{"id", uuid::toText(inbox.id)}, {"name", "Inbox"}, {"path", "INBOX"}}));
        const QJsonObject msg = body.value("message").toObject();
        // textBody and htmlBody are absent because this webhook does not ask for bodies;
        // bodiesOnlyWhenAsked covers the other case.
        QCOMPARE(msg.keys(), (QStringList{"cc", "date", "from", "hasAttachments", "id", "messageId", "preview",
                                          "subject", "to"}));
        QCOMPARE(msg.value("id").toString(), uuid::toText(m.id));
        QCOMPARE(msg.value("messageId").toString(), QStringLiteral("<hello@example.org>"));
        // This is 1700000000 seconds after the Unix epoch, written in the same format as
        // createdAt.
        QCOMPARE(msg.value("date").toString(), QStringLiteral("2023-11-14T22:13:20Z"));
        QCOMPARE(msg.value("from").toObject(), (QJsonObject{{"name", "Ann"}, {"email", "ann@example.org"}}));
        // A recipient without a name still gets a "name" key, with an empty string, so receivers
        // can rely on both keys being there.
        QCOMPARE(msg.value("to").toArray(), (QJsonArray{QJsonObject{{"name", ""}, {"email", "me@example.org"}},
                                                        QJsonObject{{"name", "Bo"}, {"email", "bo@example.org"}}}));
        // toArray() would also give an empty array for a missing key. Together with the key list
        // above, this shows that an empty cc list is sent as [] and not left out.
        QCOMPARE(msg.value("cc").toArray(), QJsonArray());
        QCOMPARE(msg.value("preview").toString(), m.preview);

        // Outcome on the webhook and in the log.
        const auto hook = await(f.service->listWebhooks()).first();
        // The webhook was read again after the delivery; the copy in w was taken before it and
        // cannot show the outcome.
        QCOMPARE(hook.lastStatusCode, std::optional<qint64>(200));
        QVERIFY(hook.lastDeliveryAt && !hook.lastError);
        const auto row = f.row(QStringLiteral("SELECT status, status_code, error, delivered_at, event FROM "
                                              "email_webhook_deliveries WHERE webhook_id = ? AND message_id = ?"),
                               {uuid::toText(w.id), uuid::toText(m.id)});
        QVERIFY(row);
        QCOMPARE(row->value(0).toText(), QStringLiteral("delivered"));
        QCOMPARE(row->value(1).toInteger(), 200);
        QVERIFY(row->value(2).isNull());
        QVERIFY(!row->value(3).isNull());
        QCOMPARE(row->value(4).toText(), QStringLiteral("email.received"));

        // Delivered once: a second call with the same message sends nothing.
        await(f.service->deliverEmailReceived({m}, a, inbox));
        // The row with status "delivered" for this webhook and message blocks the repeat. A
        // "failed" row does not, as transportFailures shows.
        QCOMPARE(rx.server.requests().size(), 1);

        // The secret is in no record, row or log line.
        QVERIFY(!f.webhookTablesText().contains(QStringLiteral("top-secret")));
        QVERIFY(!logs.joined().contains(QStringLiteral("top-secret")));
    }

    // The rows sit on both sides of the 2xx range: 199 and 300 fail, 200 and 299 succeed. A
    // success ends after one request, while a failure uses up all three attempts.
    void statusJudgement_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("requests");
        QTest::newRow("200") << 200 << true << 1;
        QTest::newRow("204") << 204 << true << 1;
        QTest::newRow("299") << 299 << true << 1;
        QTest::newRow("199") << 199 << false << 3;
        QTest::newRow("300") << 300 << false << 3;
        QTest::newRow("302 not followed") << 302 << false << 3;
        // Client errors are retried just like server errors; no failing status here ends the
        // attempts early.
        QTest::newRow("404") << 404 << false << 3;
        QTest::newRow("500") << 500 << false << 3;
    }
    void statusJudgement()
    {
        QFETCH(int, status);
        QFETCH(bool, success);
        QFETCH(int, requests);
        WebhookFixture f;
        ScriptedReceiver rx({status});
        // The scripted receiver cannot add headers, so this case swaps in a handler that sends a
        // Location. If the redirect were followed, the result would no longer carry 302 from this
        // receiver. The arrival value is a filler, as this test reads no times.
        if (status == 302) {
            rx.server.setHandler([&rx](const HttpRequest &) {
                rx.arrivals.append(0);
                HttpResponse r;
                r.status = 302;
                r.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.1:1/elsewhere")));
                return r;
            });
        }
        const EmailWebhook w = f.saveHook(rx.url());
        const EmailWebhookDeliveryResult result = await(f.service->sendTest(w.id));
        QCOMPARE(result.webhookId, w.id);
        QCOMPARE(result.success, success);
        QCOMPARE(result.statusCode, std::optional<qint64>(status));
        // A failed status is reported as text built from the code, for example "HTTP 404", and a
        // success leaves the error unset.
        QCOMPARE(result.error, success ? std::nullopt : std::optional<QString>(QStringLiteral("HTTP %1").arg(status)));
        QCOMPARE(rx.server.requests().size(), requests);
    }

    // 500, 500, 200: delivered on the third attempt after waits of 1 and 4 units; every attempt
    // sends the same delivery id and the same bytes.
    void retriesWithGrowingWaits()
    {
        EmailWebhookService::Options o = WebhookFixture::fastOptions();
        // A unit of 150 ms gives waits of 150 ms and 4 x 150 = 600 ms, long enough to measure and
        // still quick to run.
        o.backoffUnitMs = 150;
        WebhookFixture f(o);
        ScriptedReceiver rx({500, 500, 200});
        const EmailAccount a = f.addAccount();
        const EmailFolder inbox = f.addInbox(a);
        const EmailMessage m = f.addMessage(a, inbox, QStringLiteral("retry"));
        const EmailWebhook w = f.saveHook(rx.url(), QStringLiteral("k"));
        const auto result = await(f.service->deliver(w, m, a, inbox, false));
        QVERIFY(result.success);
        QCOMPARE(result.statusCode, std::optional<qint64>(200));
        QCOMPARE(rx.server.requests().size(), 3);
        // Coarse timers may fire up to 5 % early.
        QVERIFY2(rx.arrivals[1] - rx.arrivals[0] >= 140, qPrintable(QString::number(rx.arrivals[1] - rx.arrivals[0])));
        // 95 % of 600 ms is 570 ms; for the first wait 95 % of 150 ms is 142.5 ms, checked as 140.
        // Only lower bounds are tested, so a slow machine cannot fail the test.
        QVERIFY2(rx.arrivals[2] - rx.arrivals[1] >= 570, qPrintable(QString::number(rx.arrivals[2] - rx.arrivals[1])));
        const auto &reqs = rx.server.requests();
        // The id and the body, createdAt included, are fixed before the first attempt. Building
        // them anew for each attempt would make a retry look like a different delivery.
        for (const HttpRequest &r : reqs) {
            QCOMPARE(r.body, reqs[0].body);
            QCOMPARE(r.header("x-velmora-delivery"), reqs[0].header("x-velmora-delivery"));
            QCOMPARE(r.header("x-velmora-signature"), "sha256=" + hmacHex(r.body, "k"));
        }
        // The row describes the delivery as a whole: after the final 200 it holds no trace of the
        // two earlier 500 answers.
        const auto row = f.row(QStringLiteral("SELECT status, status_code, error FROM email_webhook_deliveries"));
        QCOMPARE(row->value(0).toText(), QStringLiteral("delivered"));
        QCOMPARE(row->value(1).toInteger(), 200);
        QVERIFY(row->value(2).isNull());
    }

    // Three refused connections: failed without status; the log says failed and a later call tries again.
    void transportFailures()
    {
        WebhookFixture f;
        const EmailAccount a = f.addAccount();
        const EmailFolder inbox = f.addInbox(a);
        const EmailMessage m = f.addMessage(a, inbox, QStringLiteral("down"));
        // Nothing accepts connections on this port, so each attempt ends before any HTTP status
        // exists. That is why status_code is NULL in the row and lastStatusCode is unset on the
        // webhook.
        const EmailWebhook w = f.saveHook(QStringLiteral("http://127.0.0.1:%1/hook").arg(refusedPort()));
        await(f.service->deliverEmailReceived({m}, a, inbox));
        const auto row = f.row(QStringLiteral("SELECT status, status_code, error, delivered_at FROM email_webhook_deliveries"));
        QCOMPARE(row->value(0).toText(), QStringLiteral("failed"));
        QVERIFY(row->value(1).isNull());
        QVERIFY(!row->value(2).toText().isEmpty());
        QVERIFY(row->value(3).isNull());
        const auto hook = await(f.service->listWebhooks()).first();
        QVERIFY(!hook.lastStatusCode);
        // The webhook and the log row must carry the same error text.
        QCOMPARE(hook.lastError, std::optional<QString>(row->value(2).toText()));

        // The endpoint is back: the failed row does not stop the next call.
        ScriptedReceiver rx({200});
        // Saving under the existing id changes the URL but keeps the webhook's identity, so the
        // next call meets the failed row for the same webhook and message.
        await(f.service->saveWebhook(w.id, w.name, rx.url(), std::nullopt, true, false, std::nullopt));
        await(f.service->deliverEmailReceived({m}, a, inbox));
        QCOMPARE(rx.server.requests().size(), 1);
        QCOMPARE(f.row(QStringLiteral("SELECT status FROM email_webhook_deliveries"))->value(0).toText(),
                 QStringLiteral("delivered"));
        // The later success replaces the failed row, so there is still one row for this webhook
        // and message.
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM email_webhook_deliveries")), 1);
    }

    // 503, then two timeouts: failed with the earlier status and the text of the last failure.
    void statusSurvivesLaterTransportErrors()
    {
        WebhookFixture f;
        // The first attempt gets 503. The second and third both stall, because the last entry
        // repeats.
        ScriptedReceiver rx({503, 0});
        const EmailWebhook w = f.saveHook(rx.url());
        const auto result = await(f.service->sendTest(w.id));
        QVERIFY(!result.success);
        QCOMPARE(result.statusCode, std::optional<qint64>(503));
        // The text means "request timed out". It comes from the last attempt, while the status
        // above is the one kept from the first.
        QCOMPARE(result.error, std::optional<QString>(QStringLiteral("请求超时")));
        QCOMPARE(rx.server.requests().size(), 3);
    }

    void signatureNeedsAStoredSecret_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("no secret") << "none";
        QTest::newRow("secret removed") << "removed";
    }
    void signatureNeedsAStoredSecret()
    {
        QFETCH(QString, how);
        WebhookFixture f;
        ScriptedReceiver rx({200});
        // The "removed" case first stores the secret "x" and then saves again with a single space.
        // A blank secret counts as removal, so both cases reach the delivery with nothing to sign
        // with.
        EmailWebhook w = f.saveHook(rx.url(), how == "removed" ? std::optional<QString>("x") : std::nullopt);
        if (how == "removed")
            w = await(f.service->saveWebhook(w.id, w.name, w.url, std::nullopt, true, false, QStringLiteral(" ")));
        const auto result = await(f.service->sendTest(w.id));
        QCOMPARE(rx.server.requests().size(), 1);
        // The header must be missing altogether, not present with an empty value. The delivery
        // itself still goes out and succeeds.
        QVERIFY(!rx.server.requests().first().headers.contains("x-velmora-signature"));
        QVERIFY(result.success);
    }

    void signsWhateverTheSecretStoreHolds()
    {
        // Signing follows the Secret Service, not hasSecret.
        WebhookFixture f;
        ScriptedReceiver rx({200});
        const EmailWebhook w = f.saveHook(rx.url());
        QVERIFY(!w.hasSecret);
        // The secret is put straight into the store under the webhook's id, bypassing saveWebhook,
        // so hasSecret is still false when the test delivery looks the secret up.
        f.secrets->store(QStringLiteral("com.pellor.email.webhook"), uuid::toText(w.id), QStringLiteral("late"));
        await(f.service->sendTest(w.id));
        const HttpRequest &r = rx.server.requests().first();
        QCOMPARE(r.header("x-velmora-signature"), "sha256=" + hmacHex(r.body, "late"));
    }

    void unreadableSecretSendsNothing()
    {
        WebhookFixture f;
        ScriptedReceiver rx({200});
        const EmailWebhook w = f.saveHook(rx.url(), QStringLiteral("abc"));
        // The order matters: the secret is saved while the store still works, then the credential
        // store is replaced, then the service is rebuilt on the new one, and only then does the
        // store start failing.
        f.credentials = std::make_unique<EmailCredentialStore>(f.secrets); // no cached copy
        f.service = std::make_unique<EmailWebhookService>(*f.database, *f.credentials, WebhookFixture::fastOptions());
        f.secrets->setFailure(QStringLiteral("keyring locked"));
        const auto result = await(f.service->sendTest(w.id));
        QVERIFY(!result.success);
        QVERIFY(!result.statusCode);
        QCOMPARE(result.error, std::optional<QString>(QStringLiteral("读取密钥失败: keyring locked")));
        // An unreadable secret stops the delivery before the first attempt. It differs from having
        // no secret, where the request goes out unsigned.
        QCOMPARE(rx.server.requests().size(), 0);
        // Although nothing was sent, the failure is recorded on the webhook, so it can be seen
        // there later.
        QCOMPARE(await(f.service->listWebhooks()).first().lastError, result.error);
    }

    void bodiesOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("includeBody");
        QTest::addColumn<bool>("withBodies");
        QTest::newRow("not included") << false << true;
        QTest::newRow("included") << true << true;
        QTest::newRow("included, message without bodies") << true << false;
    }
    void bodiesOnlyWhenAsked()
    {
        QFETCH(bool, includeBody);
        QFETCH(bool, withBodies);
        EmailWebhook w;
        w.includeBody = includeBody;
        EmailMessage m({.subject = QStringLiteral("s"), .from = EmailContact(std::nullopt, QStringLiteral("x@y.z"))});
        if (withBodies) {
            m.textBody = QStringLiteral("plain");
            m.htmlBody = QStringLiteral("<p>html</p>");
        }
        // The payload is built directly, without a server or database. The two nullopt arguments
        // stand for the account and the folder.
        const QJsonObject p = EmailWebhookService::buildPayload(uuid::create(), clock::now(), w, m, std::nullopt,
                                                                std::nullopt, false);
        const QJsonObject msg = p.value("message").toObject();
        // Whether the keys exist depends on includeBody alone. A message without bodies still gets
        // both keys, and their text then reads as empty.
        QCOMPARE(msg.contains("textBody"), includeBody);
        QCOMPARE(msg.contains("htmlBody"), includeBody);
        if (includeBody) {
            QCOMPARE(msg.value("textBody").toString(), withBodies ? QStringLiteral("plain") : QString());
            QCOMPARE(msg.value("htmlBody").toString(), withBodies ? QStringLiteral("<p>html</p>") : QString());
        }
        QCOMPARE(msg.value("from").toObject(), (QJsonObject{{"name", ""}, {"email", "x@y.z"}}));
        QCOMPARE(msg.value("messageId").toString(), QString());
        QCOMPARE(msg.value("to").toArray(), QJsonArray());
        // An absent account or folder leaves its key out of the top level.
        QCOMPARE(p.keys(), (QStringList{"createdAt", "deliveryId", "event", "message", "test"}));
    }

    void testPayloadAndRecords()
    {
        WebhookFixture f;
        ScriptedReceiver rx({200});
        const EmailAccount a = f.addAccount();
        // Disabled and scoped to an account: a test still goes out.
        const EmailWebhook w = f.saveHook(rx.url(), std::nullopt, a.id, false);
        // Super privacy holds back new-mail deliveries but not a test, whose payload carries no
        // account, folder or message.
        f.superPrivacy = true;
        const auto result = await(f.service->sendTest(w.id));
        QVERIFY(result.success);
        const QJsonObject body = bodyOf(rx.server.requests().first());
        QCOMPARE(body.keys(), (QStringList{"createdAt", "deliveryId", "event", "test"}));
        QCOMPARE(body.value("test").toBool(), true);
        // A test delivery leaves no row in the delivery log, yet its outcome is still stored on
        // the webhook.
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM email_webhook_deliveries")), 0);
        const auto hook = await(f.service->listWebhooks()).first();
        QCOMPARE(hook.lastStatusCode, std::optional<qint64>(200));
        QVERIFY(hook.lastDeliveryAt);

        // An unknown id ends the call with an error, not with a result whose success is false,
        // hence awaitError. The text says that the webhook does not exist.
        QCOMPARE(awaitError(f.service->sendTest(uuid::create())), QStringLiteral("Webhook 不存在"));
    }

    void unusableStoredUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("not a url") << "http://exa mple/";
        QTest::newRow("empty") << "";
        // Plain http works for the loopback address used throughout these tests, but not for
        // another host.
        QTest::newRow("plain http elsewhere") << "http://example.com/hook";
    }
    void unusableStoredUrl()
    {
        QFETCH(QString, url);
        WebhookFixture f;
        const EmailWebhook w = f.saveHook(QStringLiteral("https://h.example/x"));
        // The URL is written straight into the table, so the test does not depend on what
        // saveWebhook accepts and reaches the check made at sending time.
        f.database->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_webhooks SET url = ? WHERE id = ?"), {url, uuid::toText(w.id)});
        });
        const auto result = await(f.service->sendTest(w.id));
        QVERIFY(!result.success);
        QVERIFY(!result.statusCode);
        QCOMPARE(result.error, std::optional<QString>(QStringLiteral("无法构造 webhook 请求")));
        // No request could be built, so the webhook keeps neither a delivery time nor an error;
        // the caller learns of the failure from the result alone.
        const auto hook = await(f.service->listWebhooks()).first();
        QVERIFY(!hook.lastDeliveryAt && !hook.lastError);
    }

    // Which webhooks a new-mail call reaches.
    void scopeAndPrivacy_data()
    {
        QTest::addColumn<QString>("hook");    // all | same | other | disabled
        QTest::addColumn<bool>("privateAccount");
        QTest::addColumn<bool>("superPrivacy");
        // Two messages are offered to one webhook, so the expected count is 2 when the webhook is
        // reached and 0 when it is held back.
        QTest::addColumn<int>("posts");
        QTest::newRow("all accounts") << "all" << false << false << 2;
        QTest::newRow("this account") << "same" << false << false << 2;
        QTest::newRow("other account") << "other" << false << false << 0;
        QTest::newRow("disabled") << "disabled" << false << false << 0;
        QTest::newRow("private account") << "all" << true << false << 0;
        QTest::newRow("super privacy") << "all" << false << true << 0;
    }
    void scopeAndPrivacy()
    {
        QFETCH(QString, hook);
        QFETCH(bool, privateAccount);
        QFETCH(bool, superPrivacy);
        QFETCH(int, posts);
        WebhookFixture f;
        ScriptedReceiver rx({200});
        const EmailAccount a = f.addAccount(privateAccount);
        const EmailAccount other = f.addAccount();
        const EmailFolder inbox = f.addInbox(a);
        const QList<EmailMessage> messages{f.addMessage(a, inbox, "one"), f.addMessage(a, inbox, "two")};
        // Left empty for "all" and "disabled", which makes the webhook apply to every account.
        std::optional<QUuid> scope;
        if (hook == "same")
            scope = a.id;
        if (hook == "other")
            scope = other.id;
        f.saveHook(rx.url(), std::nullopt, scope, hook != "disabled");
        f.superPrivacy = superPrivacy;
        await(f.service->deliverEmailReceived(messages, a, inbox));
        QCOMPARE(rx.server.requests().size(), posts);
        // A delivery that is held back leaves no row, so the log does not reveal that the message
        // existed.
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM email_webhook_deliveries")), posts);
        if (posts == 2) {
            // Messages go out in the order in which they were passed in.
            QCOMPARE(bodyOf(rx.server.requests()[0]).value("message").toObject().value("subject").toString(), "one");
            QCOMPARE(bodyOf(rx.server.requests()[1]).value("message").toObject().value("subject").toString(), "two");
        }
    }

    void everyWebhookInListOrder()
    {
        WebhookFixture f;
        // One endpoint accepts at once and the other keeps failing. The failing one uses its three
        // attempts and gets a failed row, without keeping the other from its single successful
        // delivery.
        ScriptedReceiver first({200}), second({500});
        const EmailAccount a = f.addAccount();
        const EmailFolder inbox = f.addInbox(a);
        const EmailMessage m = f.addMessage(a, inbox, "m");
        // The fixed clock sets the two saves 100 seconds apart, so their creation times differ
        // however fast the test runs. The real clock is back before the delivery starts.
        clock::setFixed(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
        f.saveHook(second.url());
        clock::setFixed(QDateTime::fromSecsSinceEpoch(1700000100, Qt::UTC));
        f.saveHook(first.url());
        clock::reset();
        await(f.service->deliverEmailReceived({m}, a, inbox));
        QCOMPARE(first.server.requests().size(), 1);
        QCOMPARE(second.server.requests().size(), 3);
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM email_webhook_deliveries WHERE status = 'failed'")), 1);
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM email_webhook_deliveries WHERE status = 'delivered'")), 1);
    }

    void failingWebhookListIsLogged()
    {
        WebhookFixture f;
        const EmailAccount a = f.addAccount();
        const EmailFolder inbox = f.addInbox(a);
        const EmailMessage m = f.addMessage(a, inbox, "m");
        f.database->write([](SqliteConnection &c) { c.execute(QStringLiteral("DROP TABLE email_webhook_deliveries")); });
        f.database->write([](SqliteConnection &c) { c.execute(QStringLiteral("DROP TABLE email_webhooks")); });
        // Capturing starts after the tables are dropped, so the single expected line can only come
        // from the delivery call.
        LogCapture logs;
        await(f.service->deliverEmailReceived({m}, a, inbox));
        // The call finishes normally and reports the failure as one log line. Only the start is
        // compared, because the rest is the database's own error text.
        QVERIFY2(logs.lines().size() == 1
                     && logs.lines().first().startsWith(QStringLiteral("❌ [EmailWebhookService] 读取 webhook 失败: ")),
                 qPrintable(logs.joined()));
    }

    // A message that is not a stored row cannot be logged: the delivery result stands and the
    // failed record leaves a warning.
    void unrecordableDeliveryIsReported()
    {
        WebhookFixture f;
        ScriptedReceiver rx({200});
        const EmailAccount a = f.addAccount();
        const EmailFolder inbox = f.addInbox(a);
        // The message names a stored account but was never inserted itself, so a log row for it
        // has no message to refer to.
        EmailMessage unsaved({.accountId = a.id, .subject = "x", .from = EmailContact(std::nullopt, "x@y.z")});
        const EmailWebhook w = f.saveHook(rx.url());
        LogCapture logs;
        const auto result = await(f.service->deliver(w, unsaved, a, inbox, false));
        QVERIFY(result.success);
        QVERIFY(logs.joined().contains(QStringLiteral("记录 webhook 投递结果失败")));
        // The outcome on the webhook is missing as well: when the log row cannot be written,
        // neither record is kept.
        QVERIFY(!await(f.service->listWebhooks()).first().lastDeliveryAt);
    }

    // Webhook traffic never goes through a proxy, whatever the application sets.
    void noProxy()
    {
        WebhookFixture f;
        ScriptedReceiver rx({200});
        const QNetworkProxy before = QNetworkProxy::applicationProxy();
        // The proxy points at a port that refuses connections, so a request sent through it would
        // fail and not reach the receiver.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), refusedPort()));
        const EmailWebhook w = f.saveHook(rx.url());
        const auto result = await(f.service->sendTest(w.id));
        // The application proxy is shared by the whole process. It is restored before the checks
        // because a failing QVERIFY returns at once and would leave it set for later tests.
        QNetworkProxy::setApplicationProxy(before);
        QVERIFY(result.success);
        QCOMPARE(rx.server.requests().size(), 1);
        // A plain HTTP request sent through a proxy would name the full URL in its request line; a
        // bare path shows a direct connection.
        QCOMPARE(rx.server.requests().first().target, QByteArray("/hook"));
    }

    // The expected value is a fixed constant, so this check does not rest on hmacHex, which the
    // other signature tests use.
    void signatureValue()
    {
        // RFC 4231 test case 2.
        QCOMPARE(EmailWebhookService::signature("what do ya want for nothing?", QStringLiteral("Jefe")),
                 QByteArray("sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    }
};

// The class is defined in a .cpp file and uses Q_OBJECT, so the generated .moc file has to be
// included below, after the class definition.
ORVELLE_TEST(TestWebhookDelivery)
#include "test_webhook_delivery.moc"
