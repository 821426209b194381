/*
 * Checks how scheduled messages pass between the ScheduledMessage struct, rows of the
 * scheduled_messages table and JSON. One group of tests feeds hand-built rows straight to the
 * decoder, with no database involved. Another saves through ScheduledSendService into a store made
 * for that test, then inspects the raw row with SQL or loads it back through the service. The rest
 * pin the SQL text, the raw status names and the JSON form. Tests share helpers but no state, so
 * they can run in any order.
 */
#include "database/scheduled_message_queries_for_receive.h"
#include "../store/store_fixture.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "receive/recording_notification_center.h"
#include "receive/scheduled_send_service.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// QTest data tables carry cell values through the meta-type system, and decodeRow_data has a
// column of this type. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(orvelle::SqliteValue)

namespace {

// Order matters here: validRow lists its values in this same sequence, and decodeRow_data
// addresses cells by position, for example 2 for to_contacts, 9 for scheduled_at and 11 for
// status. Inserting a name in the middle shifts those numbers.
const QStringList kColumns{"id",         "account_id", "to_contacts",   "cc_contacts",      "bcc_contacts",
                           "subject",    "body",       "html_body",     "attachments_json", "scheduled_at",
                           "created_at", "status",     "error_message", "in_reply_to",      "message_references"};

// Baseline that must decode successfully, so that a test changing one cell can blame the outcome
// on that cell. It has one recipient, an HTML body and empty cc, bcc and attachment lists, which
// decodeRow relies on. The last three values are NULL: error_message, in_reply_to and
// message_references.
QList<SqliteValue> validRow()
{
    return {uuid::toText(uuid::create()),
            uuid::toText(uuid::create()),
            QStringLiteral(R"([{"email":"bo@example.org","name":"Bo"}])"),
            QStringLiteral("[]"),
            QStringLiteral("[]"),
            QStringLiteral("Subject"),
            QStringLiteral("Body"),
            QStringLiteral("<p>Body</p>"),
            QStringLiteral("[]"),
            1759305600.5,
            1759305000.0,
            QStringLiteral("pending"),
            SqliteValue(),
            SqliteValue(),
            SqliteValue()};
}

// Pairs the values with kColumns by position, so the list needs one value per column name.
SqliteRow makeRow(const QList<SqliteValue> &values)
{
    return SqliteRow(QSharedPointer<const QStringList>::create(kColumns), values);
}

// Member order is significant. The service is given pointers to the store and the center, so both
// are declared before it: they are built first and, as members are destroyed in reverse, outlive
// it.
struct RowsFixture {
    StoreFixture store{QStringLiteral("scheduled-rows")};
    RecordingNotificationCenter center;
    ScheduledSendService service{{&store.db(), &store.store(), nullptr, &center}};
};

// Sample message that covers the optional parts: one recipient without a name and one with, an
// empty bcc list and no HTML body. The fractions .25 and .75 are exact in binary floating point,
// so times can be compared with equality after a round trip. The account id must belong to an
// existing account if the message is to be saved, because the table has a foreign key on it.
ScheduledMessage record(const QUuid &accountId)
{
    return ScheduledMessage{uuid::create(),
                            accountId,
                            {EmailContact(std::nullopt, QStringLiteral("nameless@example.org")),
                             EmailContact(QStringLiteral("Bo Li"), QStringLiteral("bo@example.org"))},
                            {EmailContact(QStringLiteral("Cy"), QStringLiteral("cy@example.org"))},
                            {},
                            QStringLiteral("Quarterly report"),
                            QStringLiteral("See attached."),
                            std::nullopt,
                            {EmailAttachment{.filename = QStringLiteral("report.pdf"),
                                             .mimeType = QStringLiteral("application/pdf"),
                                             .size = 1234,
                                             .localPath = QStringLiteral("/home/u/report.pdf")}},
                            clock::fromSeconds(1759305600.25),
                            clock::fromSeconds(1759300000.75),
                            ScheduledMessage::Status::pending};
}

} // namespace

class TestScheduledMessageRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statementsAreKeptAsWritten()
    {
        // The comparison is literal, including line breaks and indentation, so even reformatting a
        // statement fails here.
        QCOMPARE(ScheduledMessageQueries::loadSql(),
                 QStringLiteral("SELECT * FROM scheduled_messages WHERE status IN ('pending', 'sending')\n"
                                "    ORDER BY scheduled_at ASC"));
        // Fourteen columns match fourteen placeholders. The column left out is error_message,
        // which is written through the status update instead.
        QCOMPARE(
            ScheduledMessageQueries::insertSql(),
            QStringLiteral("INSERT INTO scheduled_messages (id, account_id, to_contacts, cc_contacts, bcc_contacts,\n"
                           "        subject, body, html_body, attachments_json, scheduled_at, created_at, status,\n"
                           "        in_reply_to, message_references)\n"
                           "    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        QCOMPARE(ScheduledMessageQueries::updateStatusSql(),
                 QStringLiteral("UPDATE scheduled_messages SET status = ?, error_message = ? WHERE id = ?"));
        QCOMPARE(ScheduledMessageQueries::deleteSql(), QStringLiteral("DELETE FROM scheduled_messages WHERE id = ?"));
    }

    void statusRawValues()
    {
        for (auto s : {ScheduledMessage::Status::pending, ScheduledMessage::Status::sending,
                       ScheduledMessage::Status::sent, ScheduledMessage::Status::failed})
            QCOMPARE(scheduledMessageStatusFromRawValue(rawValue(s)), std::optional(s));
        // Matching is case-sensitive, and an unknown or empty name gives no value rather than a
        // default status.
        QCOMPARE(scheduledMessageStatusFromRawValue(QStringLiteral("Sent")), std::nullopt);
        QCOMPARE(scheduledMessageStatusFromRawValue(QString()), std::nullopt);
    }

    void decodeRow_data()
    {
        // Index of the cell in validRow to replace; -1 leaves the row untouched.
        QTest::addColumn<int>("column");
        QTest::addColumn<SqliteValue>("value");
        QTest::addColumn<bool>("decoded");
        // The expectations in this column and the next two count only for rows that decode, since
        // decodeRow returns early for rejected ones. The 0 and false given there are fillers.
        QTest::addColumn<int>("toCount");
        QTest::addColumn<bool>("hasHtml");
        QTest::addColumn<QString>("subject");
        const QString s = QStringLiteral("Subject");
        QTest::newRow("valid row") << -1 << SqliteValue() << true << 1 << true << s;
        // Damage to the id, account id, status or either time rejects the whole row, whereas the
        // later cases show bad contacts or attachments merely yielding an empty list.
        QTest::newRow("status not one of the four") << 11 << SqliteValue("Pending") << false << 0 << false << s;
        QTest::newRow("status NULL") << 11 << SqliteValue() << false << 0 << false << s;
        QTest::newRow("id not UUID text") << 0 << SqliteValue("not-a-uuid") << false << 0 << false << s;
        QTest::newRow("id a number") << 0 << SqliteValue(7) << false << 0 << false << s;
        // Ids are written in upper case, but reading accepts lower case too.
        QTest::newRow("id in lower case")
            << 0 << SqliteValue(uuid::toText(uuid::create()).toLower()) << true << 1 << true << s;
        QTest::newRow("account_id not UUID text") << 1 << SqliteValue("x") << false << 0 << false << s;
        QTest::newRow("scheduled_at NULL") << 9 << SqliteValue() << false << 0 << false << s;
        QTest::newRow("created_at text") << 10 << SqliteValue("yesterday") << false << 0 << false << s;
        // A time held as an integer is accepted just like a real one.
        QTest::newRow("whole-second date") << 9 << SqliteValue(1759305600) << true << 1 << true << s;
        QTest::newRow("to_contacts not JSON") << 2 << SqliteValue("{broken") << true << 0 << true << s;
        // The JSON parses, but a contact lacking an email is dropped, leaving zero recipients in a
        // row that still decodes.
        QTest::newRow("to_contacts entry without email")
            << 2 << SqliteValue(R"([{"name":"x"}])") << true << 0 << true << s;
        // Bytes holding JSON are read like text, so the column's storage type does not matter when
        // decoding.
        QTest::newRow("to_contacts as a blob")
            << 2 << SqliteValue(QByteArray(R"([{"email":"b@x.org"}])")) << true << 1 << true << s;
        QTest::newRow("to_contacts NULL") << 2 << SqliteValue() << true << 0 << true << s;
        QTest::newRow("html_body NULL") << 7 << SqliteValue() << true << 1 << false << s;
        // A NULL subject does not reject the row; it reads as an empty string. A NULL html_body
        // differs, since it stays absent.
        QTest::newRow("subject NULL") << 5 << SqliteValue() << true << 1 << true << QString();
        QTest::newRow("attachments not JSON") << 8 << SqliteValue("[{") << true << 1 << true << s;
    }

    void decodeRow()
    {
        QFETCH(int, column);
        QFETCH(SqliteValue, value);
        QFETCH(bool, decoded);
        QFETCH(int, toCount);
        QFETCH(bool, hasHtml);
        QFETCH(QString, subject);
        QList<SqliteValue> values = validRow();
        if (column >= 0)
            values[column] = value;
        const auto m = ScheduledSendService::decodeScheduledMessage(makeRow(values));
        // Compared before the early return, so a row that wrongly fails to decode is reported
        // instead of being skipped.
        QCOMPARE(m.has_value(), decoded);
        if (!m)
            return;
        QCOMPARE(m->to.size(), toCount);
        QCOMPARE(m->htmlBody.has_value(), hasHtml);
        QCOMPARE(m->subject, subject);
        QVERIFY(m->cc.isEmpty());
        QVERIFY(m->attachments.isEmpty());
        QCOMPARE(m->status, ScheduledMessage::Status::pending);
    }

    void writtenRowReadsBackWithFractions()
    {
        RowsFixture f;
        const QUuid account = f.store.addAccount();
        const ScheduledMessage m = record(account);
        QVERIFY(f.service.saveScheduledMessage(m).ok());
        // The query result is dereferenced without a check, which relies on the successful save
        // just before it.
        const auto row = f.store.db().read([&](SqliteConnection &c) {
            return *c.queryOne(QStringLiteral("SELECT * FROM scheduled_messages WHERE id = ?"), {uuid::toText(m.id)});
        });
        QCOMPARE(*row[QStringLiteral("id")].text(), uuid::toText(m.id).toUpper());
        QCOMPARE(*row[QStringLiteral("account_id")].text(), uuid::toText(account).toUpper());
        QCOMPARE(row[QStringLiteral("to_contacts")].type(), SqliteValue::Type::text);
        const auto to = json::parseArray(row[QStringLiteral("to_contacts")].text()->toUtf8());
        QVERIFY(to);
        // A contact without a name is written with no name key at all, neither null nor an empty
        // string.
        QVERIFY(!to->at(0).toObject().contains(QStringLiteral("name")));
        QCOMPARE(to->at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Bo Li"));
        QVERIFY(row[QStringLiteral("html_body")].isNull());
        QCOMPARE(row[QStringLiteral("attachments_json")].type(), SqliteValue::Type::text);
        // The column holds the same seconds that clock::fromSeconds took, fraction included. The
        // JSON form uses another scale, as jsonCoding shows.
        QCOMPARE(*row[QStringLiteral("scheduled_at")].real(), 1759305600.25);
        QCOMPARE(*row[QStringLiteral("status")].text(), QStringLiteral("pending"));

        f.service.loadScheduledMessages();
        QCOMPARE(f.service.scheduledMessages().size(), 1);
        const ScheduledMessage back = f.service.scheduledMessages().first();
        // Whole-struct equality covers the fields not examined one by one above, such as cc and
        // the attachment.
        QVERIFY(back == m);
        QCOMPARE(back.to.first().name, std::nullopt);
        QCOMPARE(clock::toSeconds(back.createdAt), 1759300000.75);
    }

    // A scheduled reply keeps In-Reply-To and References through the row; other messages hold NULL.
    void threadHeadersReadBack_data()
    {
        QTest::addColumn<std::optional<QString>>("inReplyTo");
        QTest::addColumn<std::optional<QString>>("references");
        QTest::newRow("reply") << std::optional<QString>(QStringLiteral("<b@example.org>"))
                               << std::optional<QString>(QStringLiteral("<a@example.org> <b@example.org>"));
        QTest::newRow("new message") << std::optional<QString>() << std::optional<QString>();
    }
    void threadHeadersReadBack()
    {
        QFETCH(std::optional<QString>, inReplyTo);
        QFETCH(std::optional<QString>, references);
        RowsFixture f;
        ScheduledMessage m = record(f.store.addAccount());
        m.inReplyTo = inReplyTo;
        m.references = references;
        QVERIFY(f.service.saveScheduledMessage(m).ok());
        const auto row = f.store.db().read([&](SqliteConnection &c) {
            return *c.queryOne(QStringLiteral("SELECT in_reply_to, message_references FROM scheduled_messages"));
        });
        // Both sides are optionals, so the "new message" case demands a real NULL in the column;
        // an empty string would not match.
        QCOMPARE(row[0].text(), inReplyTo);
        QCOMPARE(row[1].text(), references);
        f.service.loadScheduledMessages();
        QCOMPARE(f.service.scheduledMessages().size(), 1);
        QVERIFY(f.service.scheduledMessages().first() == m);
        const auto decoded = ScheduledMessage::fromJson(m.toJson());
        QVERIFY(decoded && *decoded == m);
        // JSON leaves the key out when there is no value.
        QCOMPARE(m.toJson().contains(QStringLiteral("inReplyTo")), inReplyTo.has_value());
    }

    void loadTakesPendingAndSendingInTimeOrder()
    {
        RowsFixture f;
        StoreLogCapture log;
        f.service.loadScheduledMessages();
        QVERIFY(f.service.scheduledMessages().isEmpty());
        // Loading from an empty table is an ordinary case and must not log anything under the
        // service's name.
        QCOMPARE(log.count(QStringLiteral("ScheduledSendService")), 0);

        const QUuid account = f.store.addAccount();
        QList<ScheduledMessage> written;
        // Offsets in seconds, deliberately out of time order. The sent row at 200 and the failed
        // row at 50 must be filtered out, which leaves 100, 150 and 300.
        const QList<QPair<double, ScheduledMessage::Status>> rows{{300, ScheduledMessage::Status::pending},
                                                                  {100, ScheduledMessage::Status::sending},
                                                                  {200, ScheduledMessage::Status::sent},
                                                                  {50, ScheduledMessage::Status::failed},
                                                                  {150, ScheduledMessage::Status::pending}};
        for (const auto &[at, status] : rows) {
            ScheduledMessage m = record(account);
            m.scheduledAt = clock::fromSeconds(1759300000 + at);
            m.status = status;
            QVERIFY(f.service.saveScheduledMessage(m).ok());
            written << m;
        }
        // A damaged row among them is skipped; the others still load.
        f.store.db().write([&](SqliteConnection &c) {
            // Written with raw SQL because ScheduledMessage cannot hold the text 'soon' as a time.
            // Its status is pending, so the load query does select it and the decoder has to turn
            // it down.
            c.execute(
                QStringLiteral("INSERT INTO scheduled_messages (id, account_id, to_contacts, subject, body, "
                               "scheduled_at, created_at, status) VALUES (?, ?, '[]', 's', 'b', 'soon', 1, 'pending')"),
                {uuid::toText(uuid::create()), uuid::toText(account)});
        });
        f.service.loadScheduledMessages();
        QList<QUuid> ids;
        for (const ScheduledMessage &m : f.service.scheduledMessages())
            ids << m.id;
        // Expected order by time: index 1 at 100, index 4 at 150, index 0 at 300.
        QCOMPARE(ids, (QList<QUuid>{written[1].id, written[4].id, written[0].id}));
    }

    void duplicateInsertIsLoggedAndLeavesTheRow()
    {
        RowsFixture f;
        StoreLogCapture log;
        const QUuid account = f.store.addAccount();
        ScheduledMessage m = record(account);
        QVERIFY(f.service.saveScheduledMessage(m).ok());
        // The id stays the same while the subject changes, so an insert that replaced or updated
        // the existing row would show up in the last comparison.
        m.subject = QStringLiteral("changed");
        const auto second = f.service.saveScheduledMessage(m);
        QVERIFY(!second.ok());
        QVERIFY(!second.error().isEmpty());
        QCOMPARE(log.count(QStringLiteral("❌ [ScheduledSendService] 保存定时消息失败: ")), 1);
        QCOMPARE(f.store.scalar(QStringLiteral("SELECT COUNT(*) FROM scheduled_messages")), qint64(1));
        const QString subject = f.store.db().read([](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT subject FROM scheduled_messages")).toText();
        });
        QCOMPARE(subject, QStringLiteral("Quarterly report"));
    }

    void scheduleReportsAFailedInsertAndKeepsNothing()
    {
        RowsFixture f;
        StoreLogCapture log;
        // No such account: the foreign key refuses the row.
        const auto failed =
            f.service.schedule(uuid::create(), {EmailContact(std::nullopt, QStringLiteral("a@b.org"))}, {}, {},
                               QStringLiteral("s"), QStringLiteral("b"), std::nullopt, {}, clock::now());
        QVERIFY(!failed.ok());
        // A message whose insert failed must not stay in the service's list either, or memory and
        // table would disagree.
        QVERIFY(f.service.scheduledMessages().isEmpty());
        QCOMPARE(log.count(QStringLiteral("保存定时消息失败")), 1);

        const QUuid account = f.store.addAccount();
        // An empty recipient list is accepted and stored as '[]', not NULL. The message appears in
        // the list without a call to loadScheduledMessages.
        const auto ok = f.service.schedule(account, {}, {}, {}, QStringLiteral("s"), QStringLiteral("b"),
                                           QStringLiteral("<b>b</b>"), {}, clock::now().addSecs(60));
        QVERIFY(ok.ok());
        QCOMPARE(f.service.scheduledMessages().size(), 1);
        QCOMPARE(f.service.scheduledMessages().first().status, ScheduledMessage::Status::pending);
        QCOMPARE(f.store.scalar(QStringLiteral("SELECT COUNT(*) FROM scheduled_messages WHERE to_contacts = '[]'")),
                 qint64(1));
    }

    void statusUpdateClearsTheErrorAndDeleteOfUnknownIsQuiet()
    {
        RowsFixture f;
        StoreLogCapture log;
        const QUuid account = f.store.addAccount();
        const ScheduledMessage m = record(account);
        QVERIFY(f.service.saveScheduledMessage(m).ok());
        f.service.updateStatus(m.id, ScheduledMessage::Status::failed, QStringLiteral("boom"));
        QCOMPARE(f.store.scalar(QStringLiteral("SELECT COUNT(*) FROM scheduled_messages WHERE error_message = 'boom' "
                                               "AND status = 'failed'")),
                 qint64(1));
        // The update statement writes status and error_message together, so passing no error
        // overwrites the earlier 'boom' with NULL.
        f.service.updateStatus(m.id, ScheduledMessage::Status::sent, std::nullopt);
        QCOMPARE(f.store.scalar(QStringLiteral("SELECT COUNT(*) FROM scheduled_messages WHERE error_message IS NULL "
                                               "AND status = 'sent'")),
                 qint64(1));
        // A random id matches no row; the delete does nothing and logs nothing. The cancel that
        // follows removes the real row, bringing the count to zero.
        f.service.deleteScheduledMessage(uuid::create());
        f.service.cancel(m.id);
        QCOMPARE(f.store.scalar(QStringLiteral("SELECT COUNT(*) FROM scheduled_messages")), qint64(0));
        QCOMPARE(log.count(QStringLiteral("ScheduledSendService")), 0);
    }

    void jsonCoding()
    {
        const ScheduledMessage m = record(uuid::create());
        const QJsonObject o = m.toJson();
        // The sample sets twelve fields and htmlBody has no value, so eleven keys remain; the
        // empty bcc list still gets its key.
        QCOMPARE(o.keys().size(), 11); // no htmlBody
        QCOMPARE(o.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        QCOMPARE(o.value(QStringLiteral("id")).toString(), uuid::toText(m.id));
        // JSON times use clock::toReferenceSeconds, unlike the seconds stored in the table, so the
        // two numbers are not interchangeable.
        QCOMPARE(o.value(QStringLiteral("scheduledAt")).toDouble(), clock::toReferenceSeconds(m.scheduledAt));
        const auto back = ScheduledMessage::fromJson(o);
        QVERIFY(back && *back == m);
        // Each broken variant starts from a copy of the good object, so exactly one thing is wrong
        // with it: here a required key is gone, below the status is unknown. Both must give no
        // message instead of a partly filled one.
        QJsonObject missing = o;
        missing.remove(QStringLiteral("createdAt"));
        QVERIFY(!ScheduledMessage::fromJson(missing));
        QJsonObject badStatus = o;
        badStatus.insert(QStringLiteral("status"), QStringLiteral("queued"));
        QVERIFY(!ScheduledMessage::fromJson(badStatus));
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the generated meta-object code would not be compiled in.
ORVELLE_TEST(TestScheduledMessageRows)
#include "test_scheduled_rows.moc"
