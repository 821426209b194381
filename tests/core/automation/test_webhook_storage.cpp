// Webhook definitions: the URL rule, saving with the three secret cases, upserts, ordering,
// deleting and row decoding, on a real database file and an in-memory secret store.
#include "webhook_test_support.h"

#include "mcp/mcp_error.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// The tests compare these texts with the service's error for full equality, so changing a single
// character of a message in the service breaks the rows that use it.
const QString kInvalid = QStringLiteral("Webhook URL 无效");
const QString kNeedsHttps = QStringLiteral("Webhook 必须使用 HTTPS；仅本机地址允许 HTTP");
const QString kUserInfo = QStringLiteral("Webhook URL 不能包含用户名或密码");
// Service name of the webhook items in the secret store; the account part of the key is the
// webhook id as written by uuid::toText. It has to equal the name the service uses, or the direct
// reads below look at the wrong items.
const QString kService = QStringLiteral("com.pellor.email.webhook");
} // namespace

// Each slot builds its own WebhookFixture, so every data row starts with an empty webhook table
// and an empty secret store. What the slots do share is the clock, which is global.
class TestWebhookStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this after every test function and every data row, also after a failed one.
    // Without it, a time fixed by one test would still be in force in the next.
    void cleanup() { clock::reset(); }

    void urlRule_data()
    {
        // A row has either an error or a stored form, never both. The accepted rows come first,
        // then wrong scheme or host, then text that gives no usable URL, then user info.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");   // empty: accepted
        QTest::addColumn<QString>("stored");  // the stored absolute form when accepted
        QTest::newRow("https any host") << "https://hooks.example.com/in?x=1" << "" << "https://hooks.example.com/in?x=1";
        // The stored form comes from the parsed URL and not from the typed text: the capital
        // scheme is written back in lower case.
        QTest::newRow("https capital scheme") << "HTTPS://hooks.example.com/a" << "" << "https://hooks.example.com/a";
        QTest::newRow("http localhost") << "http://localhost:8080/hook" << "" << "http://localhost:8080/hook";
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:9/h" << "" << "http://127.0.0.1:9/h";
        QTest::newRow("http [::1]") << "http://[::1]:9/h" << "" << "http://[::1]:9/h";
        // White space around the URL, line breaks and tabs included, is dropped before parsing.
        // White space inside the host is an error, as the "not a url" row shows.
        QTest::newRow("surrounding spaces") << "  \n https://a.example/h \t" << "" << "https://a.example/h";
        QTest::newRow("http other host") << "http://example.com/hook" << kNeedsHttps << "";
        QTest::newRow("http 127.0.0.2") << "http://127.0.0.2/hook" << kNeedsHttps << "";
        // The whole host has to match. A test on the beginning of the text would let this one
        // through, since it also starts with "localhost".
        QTest::newRow("http localhost lookalike") << "http://localhost.example.com/" << kNeedsHttps << "";
        QTest::newRow("ftp") << "ftp://files.example.com/x" << kNeedsHttps << "";
        // A local host does not help a scheme other than http; the exception needs both.
        QTest::newRow("file") << "file://localhost/etc/passwd" << kNeedsHttps << "";
        QTest::newRow("no scheme") << "hooks.example.com/in" << kInvalid << "";
        QTest::newRow("no host") << "https:///in" << kInvalid << "";
        // This row fixes the order of the checks. The scheme is not HTTPS, but the URL has no host
        // either, and the missing host is what gets reported. The ftp and file rows do have a host
        // and so reach the scheme message.
        QTest::newRow("mailto") << "mailto:a@example.com" << kInvalid << "";
        QTest::newRow("empty") << "" << kInvalid << "";
        QTest::newRow("not a url") << "https://exa mple.com/" << kInvalid << "";
        QTest::newRow("user and password") << "https://user:pw@hooks.example.com/" << kUserInfo << "";
        // Scheme and host would be accepted here, so the user name alone, without a password, is
        // enough for a refusal.
        QTest::newRow("user only") << "http://user@127.0.0.1/" << kUserInfo << "";
    }
    void urlRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(QString, stored);
        WebhookFixture f;
        const QUuid id = uuid::create();
        // The name is valid and no secret is given, so only the URL can make the save fail.
        // awaitError gives an empty text when nothing was thrown, which lets one comparison serve
        // both kinds of row.
        const QString failure = awaitError(f.service->saveWebhook(id, QStringLiteral("n"), text, std::nullopt, true,
                                                                  false, std::nullopt));
        QCOMPARE(failure, error);
        if (error.isEmpty()) {
            // The URL is read back through the list and not taken from the returned record, so the
            // check covers what was written to the database.
            const auto hooks = await(f.service->listWebhooks());
            QCOMPARE(hooks.size(), 1);
            QCOMPARE(hooks.first().url, stored);
        } else {
            QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM email_webhooks")), 0);
        }
    }

    void nameIsTestedFirst_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        // Name and URL are both wrong in this row, and the single error is about the name. With
        // only one of them wrong the order of the two checks would not show.
        QTest::newRow("blank name, bad url") << " \n\t " << "nope" << "Webhook 名称不能为空";
        QTest::newRow("empty name") << "" << "https://a.example/" << "Webhook 名称不能为空";
        QTest::newRow("name, no url") << "n" << "" << "Webhook URL 无效";
    }
    void nameIsTestedFirst()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, error);
        WebhookFixture f;
        QCOMPARE(awaitError(f.service->saveWebhook(uuid::create(), name, url, std::nullopt, true, false, QStringLiteral("s"))),
                 error);
        // Each row passes the secret "s", so an empty store means that validation ends the call
        // before anything is written to the secret store.
        QCOMPARE(f.secrets->itemCount(), 0);
    }

    void savedRecord()
    {
        WebhookFixture f;
        const EmailAccount account = f.addAccount();
        // A fixed time makes the creation and update times exact values to compare with, instead
        // of a range around now.
        clock::setFixed(QDateTime::fromSecsSinceEpoch(1710000000, Qt::UTC));
        const QUuid id = uuid::create();
        // The two flags get opposite values, enabled false and body true, and both are the reverse
        // of what the tool tests see as defaults. A swap of the two arguments or an ignored one
        // would therefore show up.
        const EmailWebhook w = await(f.service->saveWebhook(id, QStringLiteral("  My hook \n"),
                                                            QStringLiteral("https://h.example/x"), account.id, false,
                                                            true, std::nullopt));
        QCOMPARE(w.id, id);
        QCOMPARE(w.name, QStringLiteral("My hook"));
        // The event is not an argument of saveWebhook; a new row gets this value from the service.
        QCOMPARE(w.event, QStringLiteral("email.received"));
        QCOMPARE(w.accountId, std::optional<QUuid>(account.id));
        QCOMPARE(w.isEnabled, false);
        QCOMPARE(w.includeBody, true);
        QCOMPARE(w.hasSecret, false);
        QVERIFY(!w.lastDeliveryAt && !w.lastStatusCode && !w.lastError);
        QCOMPARE(w.createdAt, QDateTime::fromSecsSinceEpoch(1710000000, Qt::UTC));
        QCOMPARE(w.updatedAt, w.createdAt);
        // Looks at the raw columns because the text form matters: the other tests bind ids in SQL
        // through uuid::toText, and a row written in another letter case would not match them.
        const auto row = f.row(QStringLiteral("SELECT id, account_id FROM email_webhooks"));
        QCOMPARE(row->value(0).toText(), uuid::toText(id));
        QCOMPARE(row->value(1).toText(), uuid::toText(account.id));
    }

    // The three cases of the secret argument, on an existing webhook that holds "old".
    void secretCases_data()
    {
        // Stands for the difference between no argument and an empty one, which a QString column
        // alone cannot express. When it is false the secret column is not used.
        QTest::addColumn<bool>("given");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("hasSecret");
        QTest::addColumn<QString>("stored"); // empty: no item
        QTest::newRow("absent keeps") << false << "" << true << "old";
        QTest::newRow("empty removes") << true << "" << false << "";
        // Trimming comes before the test for empty: " \n\t" becomes "" and then counts as a
        // removal, so a secret made of blanks cannot be stored.
        QTest::newRow("blank removes") << true << " \n\t" << false << "";
        QTest::newRow("padded replaces trimmed") << true << "  new-secret \n" << true << "new-secret";
    }
    void secretCases()
    {
        QFETCH(bool, given);
        QFETCH(QString, secret);
        QFETCH(bool, hasSecret);
        QFETCH(QString, stored);
        WebhookFixture f;
        const QUuid id = uuid::create();
        const QString url = QStringLiteral("https://h.example/x");
        // Puts "old" in place and proves that it is there. Without this check the two rows that
        // remove the secret could pass on a webhook that never had one.
        QVERIFY(await(f.service->saveWebhook(id, QStringLiteral("n"), url, std::nullopt, true, false, QStringLiteral("old")))
                    .hasSecret);
        const EmailWebhook w = await(f.service->saveWebhook(id, QStringLiteral("n"), url, std::nullopt, true, false,
                                                            given ? std::optional<QString>(secret) : std::nullopt));
        QCOMPARE(w.hasSecret, hasSecret);
        // Reads the store directly, since hasSecret is a flag of the record. Flag and item have to
        // agree: true goes with an item that can be found, false with none.
        const SecretReadResult item = f.secrets->read(kService, uuid::toText(id));
        if (stored.isEmpty()) {
            QVERIFY(item.notFound());
        } else {
            QVERIFY(item.found());
            QCOMPARE(item.text(), stored);
        }
    }

    void secretNeverStoredOutsideTheSecretStore()
    {
        WebhookFixture f;
        // Capturing starts before the save, so log lines written while the secret is being stored
        // are included.
        LogCapture logs;
        const QString secret = QStringLiteral("s3cr3t-value-4711");
        const EmailWebhook w = f.saveHook(QStringLiteral("https://h.example/x"), secret);
        QVERIFY(w.hasSecret);
        QVERIFY(!QJsonDocument(w.toJson()).toJson().contains(secret.toUtf8()));
        QVERIFY(!f.webhookTablesText().contains(secret));
        // Searches the raw bytes of the file, so the result does not depend on knowing which table
        // or column could hold the secret.
        QFile file(f.database->path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(secret.toUtf8()));
        QVERIFY(!logs.joined().contains(secret));
        // The counterpart of the searches above: the secret was really saved, under exactly one
        // account, the id of the webhook. If it had simply been lost, every search would pass.
        QCOMPARE(f.secrets->accounts(kService), QStringList{uuid::toText(w.id)});
    }

    void failedSecretStoreLeavesRowUnchanged()
    {
        WebhookFixture f;
        const EmailWebhook w = f.saveHook(QStringLiteral("https://h.example/x"));
        // From here on the secret store reports an error. The webhook was saved before that,
        // without a secret and under the fixture's name "Hook", which are the values expected
        // again at the end.
        f.secrets->setFailure(QStringLiteral("keyring locked"));
        const QString error = awaitError(f.service->saveWebhook(w.id, QStringLiteral("changed"), w.url, std::nullopt,
                                                                true, false, QStringLiteral("abc")));
        // Only the beginning is compared, so the text may go on with details from the store. It
        // must not repeat the secret, which the next check looks for.
        QVERIFY(error.startsWith(QStringLiteral("保存密钥失败")));
        QVERIFY(!error.contains(QStringLiteral("abc")));
        // The failed call carried both a new name and a secret. Finding "Hook" and no secret means
        // that neither half was kept: a row must not claim a secret that the store does not hold.
        const auto hooks = await(f.service->listWebhooks());
        QCOMPARE(hooks.size(), 1);
        QCOMPARE(hooks.first().name, QStringLiteral("Hook"));
        QCOMPARE(hooks.first().hasSecret, false);
    }

    void upsertKeepsCreationEventAndLastDelivery()
    {
        WebhookFixture f;
        clock::setFixed(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
        const EmailWebhook w = f.saveHook(QStringLiteral("https://h.example/x"));
        // These columns are set by SQL because saveWebhook has no arguments for them. The event
        // 'legacy' differs from the value given to new rows, so a save that writes the event again
        // would be noticed.
        f.database->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_webhooks SET event = 'legacy', last_delivery_at = 1700000500, "
                                     "last_status_code = 500, last_error = 'HTTP 500' WHERE id = ?"),
                      {uuid::toText(w.id)});
        });
        // The second save is 1000 seconds after the first, with the delivery at 500 in between.
        // All three times differ, so a column filled from the wrong one cannot go unnoticed.
        clock::setFixed(QDateTime::fromSecsSinceEpoch(1700001000, Qt::UTC));
        const EmailWebhook again = await(f.service->saveWebhook(w.id, QStringLiteral("renamed"),
                                                                QStringLiteral("https://other.example/y"), std::nullopt,
                                                                false, true, std::nullopt));
        QCOMPARE(again.name, QStringLiteral("renamed"));
        QCOMPARE(again.url, QStringLiteral("https://other.example/y"));
        QCOMPARE(again.event, QStringLiteral("legacy"));
        QCOMPARE(again.createdAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
        QCOMPARE(again.updatedAt, QDateTime::fromSecsSinceEpoch(1700001000, Qt::UTC));
        QCOMPARE(again.lastDeliveryAt, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(1700000500, Qt::UTC)));
        QCOMPARE(again.lastStatusCode, std::optional<qint64>(500));
        QCOMPARE(again.lastError, std::optional<QString>(QStringLiteral("HTTP 500")));
        // Saving under a known id changes the row in place; a second row would make this 2.
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM email_webhooks")), 1);
    }

    void listOrder()
    {
        WebhookFixture f;
        QList<QUuid> ids;
        // Creation times run from ids[0] to ids[3]. The enabled ones are 0 and 2, the disabled
        // ones 1 and 3, so neither sorting by time alone nor by flag alone gives the expected
        // list.
        const bool enabled[] = {true, false, true, false};
        for (int i = 0; i < 4; ++i) {
            // Steps of ten seconds keep the times distinct even though they are set in whole
            // seconds; equal times would leave the order within a group open.
            clock::setFixed(QDateTime::fromSecsSinceEpoch(1700000000 + i * 10, Qt::UTC));
            ids.append(f.saveHook(QStringLiteral("https://h.example/%1").arg(i), std::nullopt, std::nullopt, enabled[i]).id);
        }
        QList<QUuid> order;
        for (const EmailWebhook &w : await(f.service->listWebhooks()))
            order.append(w.id);
        // Enabled first, newest first in each group; the disabled newest is still after the enabled oldest.
        QCOMPARE(order, (QList<QUuid>{ids[2], ids[0], ids[3], ids[1]}));
    }

    void deleteWithoutRowStillDeletesSecret()
    {
        WebhookFixture f;
        const QUuid orphan = uuid::create();
        // Puts an item into the store for an id that has no row, a state that saving through the
        // service is not used to create here.
        f.secrets->store(kService, uuid::toText(orphan), QStringLiteral("x"));
        const EmailWebhook kept = f.saveHook(QStringLiteral("https://h.example/x"), QStringLiteral("keep"));
        // Deleting an id without a row is no error and still clears its item. The second webhook
        // shows that the deletion goes by id and leaves other items alone.
        await(f.service->deleteWebhook(orphan));
        QVERIFY(f.secrets->read(kService, uuid::toText(orphan)).notFound());
        QVERIFY(f.secrets->read(kService, uuid::toText(kept.id)).found());

        await(f.service->deleteWebhook(kept.id));
        QVERIFY(f.secrets->read(kService, uuid::toText(kept.id)).notFound());
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM email_webhooks")), 0);
    }

    void deleteCascadesToDeliveryLog()
    {
        WebhookFixture f;
        const EmailAccount a = f.addAccount();
        const EmailFolder inbox = f.addInbox(a);
        const EmailMessage m = f.addMessage(a, inbox, QStringLiteral("one"));
        const EmailWebhook w = f.saveHook(QStringLiteral("https://h.example/x"));
        // The log row refers to a webhook and a message that both exist, so it would satisfy
        // foreign keys on either column.
        f.database->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_webhook_deliveries (id, webhook_id, message_id, event, status, "
                                     "created_at, updated_at) VALUES (?, ?, ?, 'email.received', 'delivered', 0, 0)"),
                      {uuid::toText(uuid::create()), uuid::toText(w.id), uuid::toText(m.id)});
        });
        // Account, folder and message stay in place, so the log row can only have gone along with
        // the webhook.
        await(f.service->deleteWebhook(w.id));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM email_webhook_deliveries")), 0);
    }

    void rowDecoding_data()
    {
        // A SELECT of plain literals has no table behind it, so no column type converts them: '1'
        // stays text and 1.0 stays a real number. That makes it possible to give the decoder
        // values of the wrong type.
        QTest::addColumn<QString>("values"); // the SELECT list standing in for a row
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QString>("json");   // compact JSON of selected fields
        // The id goes in front and the other twelve columns are filled by one call of arg, which
        // replaces all markers in a single pass and reads %10 as marker ten, not as %1 followed by
        // a zero.
        const QString cols = QStringLiteral(" AS id, %1 AS name, %2 AS url, %3 AS event, %4 AS account_id, %5 AS is_enabled, "
                                            "%6 AS include_body, %7 AS has_secret, %8 AS last_delivery_at, "
                                            "%9 AS last_status_code, %10 AS last_error, %11 AS created_at, %12 AS updated_at");
        const QString good = QStringLiteral("'6F9619FF-8B86-D011-B42D-00C04FC964FF'");
        // With a valid id, NULL everywhere else still decodes: texts become empty, flags false,
        // the creation time 0, and the event falls back to "email.received".
        QTest::newRow("nulls")
            << good + cols.arg("NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL")
            << true << R"({"account":"","created":0,"enabled":false,"event":"email.received","hasSecret":false,"last":"","name":"","status":null,"url":""})";
        // The id is in lower case here and is accepted. The account differs from it in the last
        // digit, FE against FF, so mixing up the two columns would show.
        QTest::newRow("values")
            << QStringLiteral("'6f9619ff-8b86-d011-b42d-00c04fc964ff'")
                   + cols.arg("'n'", "'https://x/'", "'e'", "'6F9619FF-8B86-D011-B42D-00C04FC964FE'", "1", "1", "1",
                              "10.5", "204", "'boom'", "100", "200")
            << true << R"({"account":"6F9619FF-8B86-D011-B42D-00C04FC964FE","created":100,"enabled":true,"event":"e","hasSecret":true,"last":"boom","name":"n","status":204,"url":"https://x/"})";
        // A flag is true only for the integer 1; the integer 2, the text '1' and the real 1.0 all
        // give false. Numbers in text columns count as missing, so 7 gives an empty name and 3 the
        // default event. A malformed account is dropped and does not reject the row.
        QTest::newRow("flags only exactly 1, bad account")
            << good + cols.arg("7", "'u'", "3", "'not-a-uuid'", "2", "'1'", "1.0", "NULL", "NULL", "NULL", "5", "5")
            << true << R"({"account":"","created":5,"enabled":false,"event":"email.received","hasSecret":false,"last":"","name":"","status":null,"url":"u"})";
        // The other columns are fine in this row and the next, so the id alone causes the
        // rejection. A webhook without a usable id could not be updated or deleted.
        QTest::newRow("bad id") << QStringLiteral("'nope'") + cols.arg("'n'", "'u'", "'e'", "NULL", "1", "0", "0", "NULL", "NULL", "NULL", "0", "0")
                                << false << "";
        QTest::newRow("null id") << QStringLiteral("NULL") + cols.arg("'n'", "'u'", "'e'", "NULL", "1", "0", "0", "NULL", "NULL", "NULL", "0", "0")
                                 << false << "";
    }
    void rowDecoding()
    {
        QFETCH(QString, values);
        QFETCH(bool, decoded);
        QFETCH(QString, json);
        WebhookFixture f;
        // A SELECT without FROM gives exactly one row, so the result can be dereferenced without a
        // check.
        const auto row = f.row(QStringLiteral("SELECT ") + values);
        const auto w = EmailWebhookService::decodeWebhook(*row);
        QCOMPARE(w.has_value(), decoded);
        if (!w)
            return;
        // QJsonObject keeps its keys sorted, so the compact text has a fixed alphabetical order
        // whatever the order here. A missing status becomes null and not 0, which keeps it apart
        // from a number.
        const QJsonObject o{{"name", w->name},
                            {"url", w->url},
                            {"event", w->event},
                            {"account", w->accountId ? uuid::toText(*w->accountId) : QString()},
                            {"enabled", w->isEnabled},
                            {"hasSecret", w->hasSecret},
                            {"status", w->lastStatusCode ? QJsonValue(*w->lastStatusCode) : QJsonValue()},
                            {"last", w->lastError.value_or(QString())},
                            {"created", clock::toSeconds(w->createdAt)}};
        QCOMPARE(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)), json);
    }
};

ORVELLE_TEST(TestWebhookStorage)
#include "test_webhook_storage.moc"
