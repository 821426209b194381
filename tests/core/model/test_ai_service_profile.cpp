/*
 * Checks how AI service profiles and scenario bindings are built, compared, written to JSON and
 * read back. Profiles come from three places, decoded JSON, the per-protocol defaults and the full
 * factory, and the tests pin how each one fills in what was left out. Table-driven tests take
 * their rows from the function of the same name ending in _data. The tests share one fixed clock,
 * set before and released after each run, so timestamps can be compared exactly. The rule that
 * matters most is that an API key may be read from JSON but is not written out.
 */
#include "model/ai_service_profile.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace orvelle;

// Lets addColumn and QFETCH carry the enum as a table column. It must stay at global scope with
// the fully qualified name, because the macro specialises a Qt template.
Q_DECLARE_METATYPE(orvelle::AIProtocolType)

namespace {
// Malformed text, or a root that is not an object, gives an empty object here rather than an
// error. A typo in a literal therefore shows up as missing fields.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
} // namespace

class TestAIServiceProfile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and again before each data row. With time standing still, a
    // timestamp taken inside the code under test equals a later clock::now() in the assertion.
    void init() { clock::setFixed(QDateTime(QDate(2026, 3, 1), QTime(8, 30), Qt::UTC)); }
    // Qt Test calls this even after a failed check, which returns early from the test body.
    // Releasing the clock at the end of a test instead would leave it fixed after a failure.
    void cleanup() { clock::reset(); }

    void scenarios()
    {
        QCOMPARE(allAIScenarios().size(), 5);
        QCOMPARE(rawValue(AIScenario::emailAnalysis), QStringLiteral("email_analysis"));
        QCOMPARE(aiScenarioFromRawValue(QStringLiteral("email_reply")), std::optional(AIScenario::emailReply));
        // Raw values are matched case-sensitively, and an unknown one gives no value instead of a
        // fallback scenario.
        QCOMPARE(aiScenarioFromRawValue(QStringLiteral("Email_reply")), std::nullopt);
        QCOMPARE(titleKey(AIScenario::emailSummary), QStringLiteral("ai.scenario.email_summary"));
        QCOMPARE(detailTextKey(AIScenario::emailSummary), QStringLiteral("ai.scenario.email_summary.desc"));
        // No string tables in tests: the built-in name, and the key itself for the detail text.
        QCOMPARE(displayName(AIScenario::emailTranslate), QStringLiteral("邮件翻译"));
        QCOMPARE(detailText(AIScenario::emailCompose), QStringLiteral("ai.scenario.email_compose.desc"));
    }

    // Cells are streamed in the order of the columns and must have exactly the declared types, so
    // a timeout has to be written 5.0 and not 5.
    void tolerantDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<AIProtocolType>("protocol");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("timeout");

        // With no protocol given, ollama is chosen first, and the address, model and 5 second
        // timeout then follow from that choice.
        QTest::newRow("empty object") << QByteArray("{}") << QStringLiteral("未命名服务") << AIProtocolType::ollama
                                      << QStringLiteral("http://127.0.0.1:11434") << QStringLiteral("gemma2:2b")
                                      << 5.0;
        // Two raw literals are joined into one JSON text. The comma between timeout and isDefault
        // is the last character of the first literal, so both halves must be edited together.
        QTest::newRow("nulls count as missing")
            << QByteArray(R"({"name":null,"protocolType":null,"endpoint":null,"defaultModel":null,"timeout":null,)"
                          R"("isDefault":null,"createdAt":null,"updatedAt":null,"id":null,"apiKey":null})")
            << QStringLiteral("未命名服务") << AIProtocolType::ollama << QStringLiteral("http://127.0.0.1:11434")
            << QStringLiteral("gemma2:2b") << 5.0;
        // The custom protocol has no built-in address or model, so both stay empty, while the
        // timeout still gets a default of 60.
        QTest::newRow("custom only") << QByteArray(R"({"protocolType":"custom"})") << QStringLiteral("未命名服务")
                                     << AIProtocolType::custom << QString() << QString() << 60.0;
        QTest::newRow("claude defaults") << QByteArray(R"({"protocolType":"claude","name":"C"})") << QStringLiteral("C")
                                         << AIProtocolType::claude << QStringLiteral("https://api.anthropic.com/v1")
                                         << QStringLiteral("claude-3-5-sonnet-20241022") << 60.0;
        // An empty string counts as given, unlike null, so neither openAI default replaces it. The
        // timeout is really missing here and still becomes 30.
        QTest::newRow("present empty model stays empty")
            << QByteArray(R"({"protocolType":"openai","defaultModel":"","endpoint":""})") << QStringLiteral("未命名服务")
            << AIProtocolType::openAI << QString() << QString() << 30.0;
    }
    void tolerantDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, name);
        QFETCH(AIProtocolType, protocol);
        QFETCH(QString, endpoint);
        QFETCH(QString, model);
        QFETCH(double, timeout);

        QString error;
        const auto p = AIServiceProfile::fromJson(QJsonDocument::fromJson(json).object(), &error);
        // A failed check returns from the function, so the dereferences below are reached only
        // when decoding gave a profile.
        QVERIFY2(p, qPrintable(error));
        // No row supplies a usable id, so a non-null one shows that decoding generated it.
        QVERIFY(!p->id.isNull());
        QCOMPARE(p->name, name);
        QCOMPARE(p->protocolType, protocol);
        QCOMPARE(p->endpoint, endpoint);
        QCOMPARE(p->apiKey, QString());
        QCOMPARE(p->defaultModel, model);
        QCOMPARE(p->timeout, timeout);
        QCOMPARE(p->isDefault, false);
        // Neither time is given in these rows, so both fall back to the clock. That makes them
        // equal whichever source updatedAt used; updatedAtDefaultsToCreatedAt tells the two apart.
        QCOMPARE(p->createdAt, clock::now());
        QCOMPARE(p->updatedAt, p->createdAt);
    }

    // Tolerance stops at missing and null. A value that is present but has the wrong type or is
    // unknown must reject the whole profile: "30" is not converted to a number, nor 1 to a
    // boolean, and "Ollama" fails on its capital letter.
    void decodingFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("unknown protocol") << QByteArray(R"({"protocolType":"Ollama"})");
        QTest::newRow("protocol not text") << QByteArray(R"({"protocolType":3})");
        QTest::newRow("timeout as text") << QByteArray(R"({"timeout":"30"})");
        QTest::newRow("name as number") << QByteArray(R"({"name":1})");
        QTest::newRow("bad id") << QByteArray(R"({"id":"not-a-uuid"})");
        QTest::newRow("isDefault as number") << QByteArray(R"({"isDefault":1})");
    }
    void decodingFailures()
    {
        QFETCH(QByteArray, json);
        QString error;
        // An empty object would decode successfully, so each row fails because of the one field it
        // contains.
        QVERIFY(!AIServiceProfile::fromJson(QJsonDocument::fromJson(json).object(), &error));
        QVERIFY(!error.isEmpty());
    }

    // Only createdAt is given, so a fallback of updatedAt to the clock would be noticed here.
    void updatedAtDefaultsToCreatedAt()
    {
        // createdAt 100 s after the reference date; updatedAt missing takes the same value.
        const auto p = AIServiceProfile::fromJson(parse(R"({"createdAt":100})"));
        QVERIFY(p);
        QCOMPARE(p->createdAt, clock::fromReferenceSeconds(100));
        QCOMPARE(p->updatedAt, p->createdAt);
    }

    // The hasEndpoint column states which protocols come with a built-in address. Azure has a
    // default model but no address, and custom has neither.
    void makeDefault_data()
    {
        QTest::addColumn<AIProtocolType>("protocol");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<bool>("hasEndpoint");
        QTest::newRow("claude") << AIProtocolType::claude << QStringLiteral("Claude (Anthropic)")
                                << QStringLiteral("claude-3-5-sonnet-20241022") << 60.0 << true;
        QTest::newRow("ollama") << AIProtocolType::ollama << QStringLiteral("Ollama (本地)")
                                << QStringLiteral("gemma2:2b") << 5.0 << true;
        QTest::newRow("openAI") << AIProtocolType::openAI << QStringLiteral("OpenAI") << QStringLiteral("gpt-4o-mini")
                                << 30.0 << true;
        QTest::newRow("azure") << AIProtocolType::azureOpenAI << QStringLiteral("Azure OpenAI")
                               << QStringLiteral("gpt-4o-mini") << 30.0 << false;
        QTest::newRow("custom") << AIProtocolType::custom << QStringLiteral("自定义（中转站）") << QString() << 60.0
                                << false;
        QTest::newRow("deepSeek") << AIProtocolType::deepSeek << QStringLiteral("DeepSeek")
                                  << QStringLiteral("deepseek-v4-flash") << 60.0 << true;
    }
    void makeDefault()
    {
        QFETCH(AIProtocolType, protocol);
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(double, timeout);
        QFETCH(bool, hasEndpoint);
        const AIServiceProfile p = AIServiceProfile::makeDefault(protocol);
        QVERIFY(!p.id.isNull());
        QCOMPARE(p.name, name);
        QCOMPARE(p.protocolType, protocol);
        QCOMPARE(p.defaultModel, model);
        QCOMPARE(p.timeout, timeout);
        QCOMPARE(p.apiKey, QString());
        QCOMPARE(p.isDefault, false);
        QCOMPARE(p.endpoint, defaultBaseURL(protocol).value_or(QString()));
        // The line above compares against the same defaults table that production code offers, so
        // it would still pass if an address vanished from both. This check pins its presence
        // separately: for azure the endpoint is empty and hasEndpoint is false, so both sides are
        // true.
        QCOMPARE(p.endpoint.isEmpty(), !hasEndpoint);
        QCOMPARE(p.createdAt, clock::now());
        QCOMPARE(p.updatedAt, clock::now());
        // Two defaults for one protocol are still separate profiles, so the id must be new on each
        // call.
        QVERIFY(AIServiceProfile::makeDefault(protocol).id != p.id);
    }

    // The factory treats its arguments differently. An absent endpoint takes the protocol's
    // default while an empty one is kept, yet an empty model is replaced by the default. JSON
    // decoding differs on that last point, since there a present empty model stays empty.
    void initialiserFallbacks()
    {
        const QUuid id = uuid::create();
        const QDateTime t = clock::now();
        const auto azure = AIServiceProfile::make(id, QStringLiteral("A"), AIProtocolType::azureOpenAI, std::nullopt,
                                                  QString(), QString(), std::nullopt, false, t, t);
        // The endpoint was absent, but azure has no default address to fall back on, so the result
        // is empty.
        QCOMPARE(azure.endpoint, QString());
        QCOMPARE(azure.defaultModel, QStringLiteral("gpt-4o-mini"));
        QCOMPARE(azure.timeout, 30.0);

        const auto openAI = AIServiceProfile::make(id, QStringLiteral("O"), AIProtocolType::openAI, QString(),
                                                   QStringLiteral("sk"), QStringLiteral("gpt-4o"), 12.5, true, t, t);
        QCOMPARE(openAI.endpoint, QString()); // given empty: kept
        QCOMPARE(openAI.defaultModel, QStringLiteral("gpt-4o"));
        QCOMPARE(openAI.timeout, 12.5);

        const auto absent = AIServiceProfile::make(id, QStringLiteral("O"), AIProtocolType::openAI, std::nullopt,
                                                   QString(), QString(), std::nullopt, false, t, t);
        QCOMPARE(absent.endpoint, QStringLiteral("https://api.openai.com/v1"));

        // The surrounding spaces and the trailing slash are deliberate: trimming or normalising
        // the address in the factory would break this case.
        const auto custom = AIServiceProfile::make(id, QStringLiteral("C"), AIProtocolType::custom,
                                                   QStringLiteral(" https://relay.example/v1/ "), QString(), QString(),
                                                   std::nullopt, false, t, t);
        QCOMPARE(custom.endpoint, QStringLiteral(" https://relay.example/v1/ ")); // never rewritten
        QCOMPARE(custom.defaultModel, QString());
    }

    void encodingNeverCarriesTheKey()
    {
        AIServiceProfile p = AIServiceProfile::makeDefault(AIProtocolType::deepSeek);
        p.apiKey = QStringLiteral("sk-secret-value");
        // Set to true because false is the decoding default; a lost isDefault would otherwise
        // survive the round trip unnoticed.
        p.isDefault = true;
        const QJsonObject o = p.toJson();
        // The key's field is still written, with an empty string, so it counts towards the ten.
        QCOMPARE(o.size(), 10);
        QVERIFY(o.contains(QStringLiteral("apiKey")));
        // Comparing JSON values tells an empty string from null or a missing field, which
        // toString() would not.
        QCOMPARE(o.value(QStringLiteral("apiKey")), QJsonValue(QString()));
        // Searches the whole serialised text, so the key is also caught if it ends up under some
        // other field.
        QVERIFY(!QJsonDocument(o).toJson().contains("sk-secret-value"));
        QCOMPARE(o.value(QStringLiteral("id")).toString(), uuid::toText(p.id));
        QCOMPARE(o.value(QStringLiteral("protocolType")).toString(), QStringLiteral("deepseek"));
        QCOMPARE(o.value(QStringLiteral("createdAt")).toDouble(), clock::toReferenceSeconds(p.createdAt));

        // The round trip gives the profile back without its key.
        const auto back = AIServiceProfile::fromJson(o);
        QVERIFY(back);
        // The key is the only permitted difference, so it is cleared in the expected copy before
        // the whole profiles are compared.
        AIServiceProfile expected = p;
        expected.apiKey.clear();
        QCOMPARE(*back, expected);
    }

    // Reading and writing are not symmetrical here. Once a profile like this is encoded again its
    // key is gone from the JSON, so the caller must take the key from the decoded profile first.
    void storedKeyIsStillRead()
    {
        // A legacy copy with a key in the clear decodes with it, so the settings can move it away.
        const auto p = AIServiceProfile::fromJson(parse(R"({"protocolType":"openai","apiKey":"sk-old"})"));
        QVERIFY(p);
        QCOMPARE(p->apiKey, QStringLiteral("sk-old"));
        QCOMPARE(p->toJson().value(QStringLiteral("apiKey")).toString(), QString());
    }

    void equality()
    {
        const AIServiceProfile a = AIServiceProfile::makeDefault(AIProtocolType::gemini);
        AIServiceProfile b = a;
        QCOMPARE(a, b);
        b.updatedAt = b.updatedAt.addSecs(1);
        QVERIFY(!(a == b));
        b = a;
        // An e followed by a combining accent, five characters, against the four of the
        // precomposed form below. Plain QString equality compares code units and would call them
        // different, so profile equality has to normalise names.
        b.name = QStringLiteral("Cafe\u0301");
        AIServiceProfile c = a;
        c.name = QStringLiteral("Caf\u00e9");
        QCOMPARE(b, c); // canonical equivalence
    }

    // The keys column shows which optional fields survive re-encoding. Nulls decode to absent
    // values and are then left out, so the "nulls" row goes from four keys in to one key out.
    void bindings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("keys"); // after re-encoding
        QTest::newRow("scenario only") << QByteArray(R"({"scenario":"email_summary"})") << true << 1;
        QTest::newRow("nulls") << QByteArray(R"({"scenario":"email_reply","profileId":null,"modelOverride":null,)"
                                             R"("timeoutOverride":null})")
                               << true << 1;
        // An empty modelOverride is a value, not an absence, so it is written back and all four
        // keys remain.
        QTest::newRow("all set") << QByteArray(R"({"scenario":"email_compose",)"
                                               R"("profileId":"8f0c4a36-5b3e-4a55-9d2e-0c8d1f7a2b11",)"
                                               R"("modelOverride":"","timeoutOverride":45})")
                                 << true << 4;
        QTest::newRow("missing scenario") << QByteArray(R"({"modelOverride":"m"})") << false << 0;
        QTest::newRow("unknown scenario") << QByteArray(R"({"scenario":"email_search"})") << false << 0;
        QTest::newRow("bad profile id") << QByteArray(R"({"scenario":"email_reply","profileId":"x"})") << false << 0;
        QTest::newRow("timeout as text") << QByteArray(R"({"scenario":"email_reply","timeoutOverride":"5"})") << false
                                         << 0;
    }
    void bindings()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(int, keys);
        QString error;
        const auto b = AIScenarioBinding::fromJson(QJsonDocument::fromJson(json).object(), &error);
        QCOMPARE(b.has_value(), ok);
        // On failure there is no binding to dereference, so the test ends once the message is
        // checked. Rows with ok false therefore do not reach the key count.
        if (!ok) {
            QVERIFY(!error.isEmpty());
            return;
        }
        const QJsonObject o = b->toJson();
        QCOMPARE(o.size(), keys);
        QCOMPARE(o.value(QStringLiteral("scenario")).toString(), rawValue(b->scenario));
        // Decoding the encoder's own output shows that leaving out absent fields loses nothing:
        // each comes back as absent, and the empty override comes back as empty.
        const auto again = AIScenarioBinding::fromJson(o);
        QVERIFY(again);
        QCOMPARE(again->scenario, b->scenario);
        QCOMPARE(again->profileId, b->profileId);
        QCOMPARE(again->modelOverride, b->modelOverride);
        QCOMPARE(again->timeoutOverride, b->timeoutOverride);
    }

    void bindingWithAllOptionalsAbsentWritesOnlyScenario()
    {
        const AIScenarioBinding b{AIScenario::emailAnalysis, std::nullopt, std::nullopt, std::nullopt};
        const QJsonObject o = b.toJson();
        QCOMPARE(o.keys(), QStringList{QStringLiteral("scenario")});
        QCOMPARE(o.value(QStringLiteral("scenario")).toString(), QStringLiteral("email_analysis"));
        // A present empty model override is kept as it is.
        const AIScenarioBinding e{AIScenario::emailReply, std::nullopt, QString(), std::nullopt};
        QCOMPARE(e.toJson().value(QStringLiteral("modelOverride")), QJsonValue(QString()));
    }
};

// The moc include below has to come after the class, because the class with Q_OBJECT is defined in
// this source file and the generated code needs its full definition.
ORVELLE_TEST(TestAIServiceProfile)
#include "test_ai_service_profile.moc"
