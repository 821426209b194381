#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

namespace {
QStringList captured;
void capture(const QString &line) { captured << line; }

enum class Colour { red, green };
std::optional<Colour> colourFromRaw(const QString &s)
{
    if (s == QLatin1String("red")) return Colour::red;
    if (s == QLatin1String("green")) return Colour::green;
    return std::nullopt;
}
} // namespace

class TestPlatformSupport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void uuidText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E") << true;
        QTest::newRow("lower") << QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e") << true;
        QTest::newRow("braces") << QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}") << false;
        QTest::newRow("short") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950") << false;
        QTest::newRow("bad digit") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950G") << false;
        QTest::newRow("no dashes") << QStringLiteral("0F8FAD5BXD9CBX469FXA165X70867728950E") << false;
        QTest::newRow("injection") << QStringLiteral("' OR 1=1 --") << false;
        QTest::newRow("nil") << QStringLiteral("00000000-0000-0000-0000-000000000000") << true;
        QTest::newRow("mixed case") << QStringLiteral("a0B1c2D3-e4F5-4a6B-8c7D-9e0F1a2B3c4D") << true;
        QTest::newRow("dash misplaced") << QStringLiteral("0F8FAD5BD-9CB-469F-A165-70867728950E") << false;
        QTest::newRow("non-ASCII digit") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-7086772895\u00E9E") << false;
    }
    void uuidText()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        const auto id = uuid::parse(input);
        QCOMPARE(id.has_value(), valid);
        if (valid) {
            QCOMPARE(uuid::toText(*id), input.toUpper());
            QCOMPARE(*id, QUuid::fromString(input));
        }
        // The same answer from the bytes of a column read in place.
        QCOMPARE(uuid::parseBytes(input.toUtf8()), id);
    }

    // The text of any id is QUuid's own, in upper case.
    void uuidTextOfRandomIds()
    {
        for (int i = 0; i < 2000; ++i) {
            const QUuid id = QUuid::createUuid();
            QCOMPARE(uuid::toText(id), id.toString(QUuid::WithoutBraces).toUpper());
        }
        const QUuid highest = QUuid::fromString(QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff"));
        QCOMPARE(uuid::toText(highest), QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"));
        QCOMPARE(uuid::toText(QUuid()), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    }

    void jsonReader()
    {
        const QJsonObject o{{"name", "x"}, {"count", 3}, {"ratio", 2.5}, {"flag", true}, {"colour", "green"},
                            {"maybe", QJsonValue::Null}, {"when", 0.0}, {"tags", QJsonArray{"a", "b"}}};
        json::Reader r(o, QStringLiteral("Thing"));
        QCOMPARE(r.string("name"), QStringLiteral("x"));
        QCOMPARE(r.integer("count", 0, 10), 3);
        QCOMPARE(r.number("ratio"), 2.5);
        QCOMPARE(r.boolean("flag"), true);
        QCOMPARE(r.enumeration<Colour>("colour", colourFromRaw), Colour::green);
        QVERIFY(!r.optionalString("maybe").has_value());
        QVERIFY(!r.optionalString("absent").has_value());
        QCOMPARE(r.date("when"), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(r.stringList("tags"), (QStringList{"a", "b"}));
        QVERIFY2(r.ok(), qPrintable(r.error()));
    }

    void jsonReaderFailures_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << QJsonObject{} << QStringLiteral("T.count: missing");
        QTest::newRow("text for number") << QJsonObject{{"count", "3"}} << QStringLiteral("T.count: expected a number");
        QTest::newRow("fraction") << QJsonObject{{"count", 1.5}} << QStringLiteral("T.count: expected a whole number");
        QTest::newRow("range") << QJsonObject{{"count", 11}} << QStringLiteral("T.count: out of range");
        QTest::newRow("null required") << QJsonObject{{"count", QJsonValue::Null}} << QStringLiteral("T.count: expected a number");
    }
    void jsonReaderFailures()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, error);
        json::Reader r(object, QStringLiteral("T"));
        r.integer("count", 0, 10);
        r.string("later"); // first failure wins
        QVERIFY(!r.ok());
        QCOMPARE(r.error(), error);
    }

    void jsonEnumsAreExact()
    {
        json::Reader r(QJsonObject{{"colour", "Green"}});
        r.enumeration<Colour>("colour", colourFromRaw);
        QVERIFY(!r.ok());
        QVERIFY(r.error().contains(QStringLiteral("unknown value")));
    }

    void clockCanBeFrozen()
    {
        const QDateTime t(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        clock::setFixed(t);
        QCOMPARE(clock::now(), t);
        clock::advance(1500);
        QCOMPARE(clock::now(), t.addMSecs(1500));
        QCOMPARE(clock::fromSeconds(clock::toSeconds(t)), t);
        QCOMPARE(clock::fromReferenceSeconds(clock::toReferenceSeconds(t)), t);
        clock::reset();
        QVERIFY(qAbs(clock::now().secsTo(QDateTime::currentDateTimeUtc())) < 5);
    }

    void logFormatAndRedaction()
    {
        captured.clear();
        log::setSink(capture);
        log::info("✅", "LibEtPan", QStringLiteral("IMAP 连接成功\nsecond line"));
        log::debug("🐛", "X", QStringLiteral("dropped at info level"));
        log::setSink(nullptr);
        QCOMPARE(captured, QStringList{QStringLiteral("✅ [LibEtPan] IMAP 连接成功 second line")});
        QCOMPARE(log::redactedUrl(QStringLiteral("https://user:secret@api.example.com:8443/v1/chat?key=abc#f")),
                 QStringLiteral("https://api.example.com:8443/v1/chat"));
    }
};

ORVELLE_TEST(TestPlatformSupport)
#include "test_support.moc"
