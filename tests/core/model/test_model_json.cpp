// Round trips and strict decoding of every record's JSON form, driven by one table.
#include "model_samples.h"
#include "test_registry.h"

#include <QJsonDocument>
#include <QTest>
#include <functional>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Type-erased access to one record type, so a test can pick a record by its name in a data row and
// run the same steps on it without knowing the C++ type.
struct Codec {
    // With full true the optional members are filled in, with false they are left empty; the key
    // counts in roundTrip_data depend on that split.
    std::function<QJsonObject(bool full, json::DateCoding)> sample;
    // Decodes and re-encodes; nullopt (with *error) when decoding fails.
    std::function<std::optional<QJsonObject>(const QJsonObject &, json::DateCoding, QString *)> reencode;
    // Decodes and compares with the sample by the record's own equality (where it has one).
    std::function<bool(const QJsonObject &, bool full, json::DateCoding)> decodesEqual;
};

// T needs toJson(DateCoding) and a static fromJson(object, QString *error, DateCoding) whose
// result tests as a bool and dereferences to a T. Callers spell out T because it cannot be deduced
// from a function pointer or a lambda passed as std::function.
template <typename T>
Codec codecFor(std::function<T(bool)> make)
{
    Codec c;
    // The lambda holds its own copy of make, since the Codec is kept in a static map long after
    // this call has returned.
    c.sample = [make](bool full, json::DateCoding d) { return make(full).toJson(d); };
    c.reencode = [](const QJsonObject &o, json::DateCoding d, QString *error) -> std::optional<QJsonObject> {
        auto v = T::fromJson(o, error, d);
        return v ? std::optional<QJsonObject>(v->toJson(d)) : std::nullopt;
    };
    // The expected value is built by calling make again, so a sample has to be repeatable: a fresh
    // random id or the current time in it would make equal records compare unequal.
    c.decodesEqual = [make](const QJsonObject &o, bool full, json::DateCoding d) {
        // The branch is chosen at compile time, so records without operator== still compile. They
        // report true here, which leaves the comparison of re-encoded JSON as their check.
        if constexpr (std::equality_comparable<T>) {
            auto v = T::fromJson(o, nullptr, d);
            return v && *v == make(full);
        } else {
            return true;
        }
    };
    return c;
}

const QMap<QString, Codec> &codecs()
{
    // Built on first use and then shared by both table-driven tests. The keys must match the
    // record names in the data rows exactly.
    static const QMap<QString, Codec> map = {
        {QStringLiteral("EmailMessage"), codecFor<EmailMessage>(sampleMessage)},
        {QStringLiteral("EmailAttachment"), codecFor<EmailAttachment>(sampleAttachment)},
        {QStringLiteral("EmailContact"), codecFor<EmailContact>([](bool full) {
             // The optional is spelled out because a QString and std::nullopt have no common type
             // for the conditional operator.
             return EmailContact(full ? std::optional<QString>(QStringLiteral("Al")) : std::nullopt,
                                 QStringLiteral("al@x.org"));
         })},
        {QStringLiteral("EmailAccount"), codecFor<EmailAccount>(sampleAccount)},
        {QStringLiteral("EmailFolder"), codecFor<EmailFolder>(sampleFolder)},
        {QStringLiteral("EmailActionItem"), codecFor<EmailActionItem>(sampleActionItem)},
        {QStringLiteral("EmailSignature"), codecFor<EmailSignature>([](bool) { return sampleSignature(); })},
        {QStringLiteral("EmailRule"), codecFor<EmailRule>(sampleRule)},
        {QStringLiteral("RuleConditions"), codecFor<RuleConditions>([](bool full) { return sampleRule(full).conditions; })},
        {QStringLiteral("RuleActions"), codecFor<RuleActions>([](bool full) { return sampleRule(full).actions; })},
        {QStringLiteral("EmailWebhook"), codecFor<EmailWebhook>(sampleWebhook)},
        {QStringLiteral("EmailThread"), codecFor<EmailThread>(sampleThread)},
        {QStringLiteral("EmailLabel"), codecFor<EmailLabel>([](bool) { return sampleLabel(); })},
        {QStringLiteral("EmailTemplate"), codecFor<EmailTemplate>(sampleTemplate)},
    };
    return map;
}

const QJsonValue removed(QJsonValue::Undefined);

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data", so such a pair must be renamed together. Q_OBJECT in a .cpp file also needs the
// moc include at the end, after the class is complete.
class TestModelJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Crosses 14 records with full or bare samples and three date codings, giving 84 rows.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("full");
        // The coding travels as a plain int, so the enum need not be known to Qt's meta-type
        // system; roundTrip casts it back.
        QTest::addColumn<int>("dates");
        QTest::addColumn<int>("keyCount");
        // Adding or dropping a member in a record means changing its pair here. EmailContact has
        // {2, 1} because name is optional and email is not. EmailSignature and EmailLabel have
        // equal numbers because their samples ignore the full flag. Bare RuleConditions encode to
        // an empty object, while bare RuleActions keep the required addTags.
        const QList<std::pair<QString, std::pair<int, int>>> counts = {
            // record, (keys with every optional present, keys with every optional absent)
            {QStringLiteral("EmailMessage"), {43, 27}},  {QStringLiteral("EmailAttachment"), {10, 5}},
            {QStringLiteral("EmailContact"), {2, 1}},    {QStringLiteral("EmailAccount"), {19, 17}},
            {QStringLiteral("EmailFolder"), {8, 7}},     {QStringLiteral("EmailActionItem"), {12, 9}},
            {QStringLiteral("EmailSignature"), {8, 8}},  {QStringLiteral("EmailRule"), {9, 8}},
            {QStringLiteral("RuleConditions"), {6, 0}},  {QStringLiteral("RuleActions"), {6, 1}},
            {QStringLiteral("EmailWebhook"), {13, 9}},   {QStringLiteral("EmailThread"), {11, 8}},
            {QStringLiteral("EmailLabel"), {6, 6}},      {QStringLiteral("EmailTemplate"), {10, 8}},
        };
        const QList<std::pair<const char *, json::DateCoding>> codings = {
            {"2001", json::DateCoding::sinceReferenceDate},
            {"1970", json::DateCoding::since1970},
            {"iso", json::DateCoding::iso8601}};
        // For example, "EmailContact full iso" expects 2 keys and "EmailContact bare iso" expects
        // 1.
        for (const auto &[record, n] : counts)
            for (bool full : {true, false})
                for (const auto &[dname, coding] : codings)
                    QTest::addRow("%s %s %s", qPrintable(record), full ? "full" : "bare", dname)
                        << record << full << int(coding) << (full ? n.first : n.second);
    }
    void roundTrip()
    {
        QFETCH(QString, record);
        QFETCH(bool, full);
        QFETCH(int, dates);
        QFETCH(int, keyCount);
        const auto coding = json::DateCoding(dates);
        // The map is const, so the lookup returns a copy whose life this reference extends. A name
        // missing from the map would give a Codec of empty functions, and calling one throws
        // std::bad_function_call.
        const Codec &c = codecs()[record];
        const QJsonObject encoded = c.sample(full, coding);
        // Counting catches a member that toJson and fromJson both forget, which would otherwise
        // survive the round trip unnoticed.
        QCOMPARE(encoded.size(), keyCount);
        // An absent optional must be left out of the object, not written as null.
        for (auto it = encoded.begin(); it != encoded.end(); ++it)
            QVERIFY2(!it->isNull(), qPrintable(it.key()));
        // Through text, as the stores and tools write it.
        const QJsonObject parsed = QJsonDocument::fromJson(QJsonDocument(encoded).toJson()).object();
        QString error;
        const auto again = c.reencode(parsed, coding, &error);
        // QVERIFY2 returns from the test on failure, so the dereference below never meets an empty
        // optional.
        QVERIFY2(again, qPrintable(error));
        // Compared with the object from before the text step, so a value altered by writing or
        // parsing the text shows up too.
        QCOMPARE(*again, encoded);
        QVERIFY(c.decodesEqual(parsed, full, coding));
    }

    // Each row changes one top-level key of a full sample and says whether the record still
    // decodes. Rows expecting true matter as much as the others: they pin down what the decoder
    // must go on accepting.
    void decodeFailures_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // Undefined = key removed
        QTest::addColumn<bool>("decodes");
        // Taking a QJsonValue lets rows pass numbers, strings, arrays and objects directly.
        const auto row = [](const char *name, const char *record, const char *key, const QJsonValue &v, bool ok) {
            QTest::newRow(name) << QString::fromLatin1(record) << QString::fromLatin1(key) << v << ok;
        };
        row("message without preview", "EmailMessage", "preview", removed, false);
        row("message without tags", "EmailMessage", "tags", removed, false);
        row("message without isDraft", "EmailMessage", "isDraft", removed, false);
        // Null counts as a failure for a required member, unlike the optional threadId below,
        // where null and a missing key both decode. A value of the wrong type fails for either
        // kind.
        row("message null subject", "EmailMessage", "subject", QJsonValue(QJsonValue::Null), false);
        row("message number subject", "EmailMessage", "subject", 5, false);
        row("message string flag", "EmailMessage", "isRead", QStringLiteral("true"), false);
        row("message without threadId", "EmailMessage", "threadId", removed, true);
        row("message null threadId", "EmailMessage", "threadId", QJsonValue(QJsonValue::Null), true);
        row("message number threadId", "EmailMessage", "threadId", 7, false);
        // Enum texts are matched with their exact case, and the accepted spelling differs by enum:
        // "urgent" here, but "Gmail" for serviceType.
        row("message priority Urgent", "EmailMessage", "aiPriority", QStringLiteral("Urgent"), false);
        row("message priority urgent", "EmailMessage", "aiPriority", QStringLiteral("urgent"), true);
        row("message category Social", "EmailMessage", "aiCategory", QStringLiteral("Social"), false);
        // The accepted range ends at 4294967295, the largest unsigned 32-bit value. One more, a
        // negative number or a fraction is refused, not wrapped or rounded.
        row("message uid max", "EmailMessage", "uid", 4294967295.0, true);
        row("message uid too big", "EmailMessage", "uid", 4294967296.0, false);
        row("message uid negative", "EmailMessage", "uid", -1, false);
        row("message uid fraction", "EmailMessage", "uid", 1.5, false);
        row("message bad id", "EmailMessage", "id", QStringLiteral("not-a-uuid"), false);
        row("message lower-case id", "EmailMessage", "id", QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc96402"), true);
        row("message date as text", "EmailMessage", "date", QStringLiteral("2024-03-05"), false);
        // The fault lies inside the nested contact, yet the error must still mention "from", the
        // key in the outer object.
        row("message contact without email", "EmailMessage", "from", QJsonObject{{"name", "A"}}, false);
        row("message to holds a string", "EmailMessage", "to", QJsonArray{QStringLiteral("a@x.org")}, false);
        row("message tag not text", "EmailMessage", "tags", QJsonArray{1}, false);
        row("message attachment bad", "EmailMessage", "attachments", QJsonArray{QJsonObject{{"id", "x"}}}, false);
        // Unknown keys are tolerated, so an object carrying extra members can still be read.
        row("message unknown key", "EmailMessage", "somethingNew", 1, true);
        row("contact without name", "EmailContact", "name", removed, true);
        row("contact without email", "EmailContact", "email", removed, false);
        row("attachment size as text", "EmailAttachment", "size", QStringLiteral("12"), false);
        row("attachment without isInline", "EmailAttachment", "isInline", removed, false);
        row("account serviceType Gmail", "EmailAccount", "serviceType", QStringLiteral("Gmail"), true);
        row("account serviceType gmail", "EmailAccount", "serviceType", QStringLiteral("gmail"), false);
        row("account serviceType custom", "EmailAccount", "serviceType", QStringLiteral("自定义"), true);
        row("account encryption STARTTLS", "EmailAccount", "imapEncryption", QStringLiteral("STARTTLS"), false);
        row("account without lastSyncDate", "EmailAccount", "lastSyncDate", removed, true);
        row("account without isEnabled", "EmailAccount", "isEnabled", removed, false);
        row("account status Error", "EmailAccount", "connectionStatus", QStringLiteral("Error"), false);
        row("folder type Inbox", "EmailFolder", "type", QStringLiteral("Inbox"), false);
        row("folder type inbox", "EmailFolder", "type", QStringLiteral("inbox"), true);
        row("folder without path", "EmailFolder", "path", removed, false);
        row("action item state Done", "EmailActionItem", "state", QStringLiteral("Done"), false);
        row("action item state done", "EmailActionItem", "state", QStringLiteral("done"), true);
        row("action item without dueAt", "EmailActionItem", "dueAt", removed, true);
        row("action item source Manual", "EmailActionItem", "source", QStringLiteral("Manual"), false);
        row("signature without isDefault", "EmailSignature", "isDefault", removed, false);
        row("rule without luaCode", "EmailRule", "luaCode", removed, true);
        row("rule without isEnabled", "EmailRule", "isEnabled", removed, false);
        row("rule actions without addTags", "EmailRule", "actions", QJsonObject{{"markAsRead", true}}, false);
        // The same object that fails as actions decodes as conditions, because conditions have no
        // required key.
        row("rule conditions from markAsRead", "EmailRule", "conditions", QJsonObject{{"markAsRead", true}}, true);
        row("actions without addTags", "RuleActions", "addTags", removed, false);
        row("actions delete as text", "RuleActions", "delete", QStringLiteral("yes"), false);
        row("conditions bad folder", "RuleConditions", "folderId", QStringLiteral("x"), false);
        row("webhook without includeBody", "EmailWebhook", "includeBody", removed, false);
        row("webhook without accountId", "EmailWebhook", "accountId", removed, true);
        row("webhook status as text", "EmailWebhook", "lastStatusCode", QStringLiteral("200"), false);
        // The subject is optional in a thread, though required in a message.
        row("thread null subject", "EmailThread", "subject", QJsonValue(QJsonValue::Null), true);
        row("thread without participants", "EmailThread", "participantEmails", removed, false);
        row("label without usageCount", "EmailLabel", "usageCount", removed, false);
        row("label without systemImage", "EmailLabel", "systemImage", removed, false);
        row("template category followup", "EmailTemplate", "category", QStringLiteral("followup"), false);
        row("template category followUp", "EmailTemplate", "category", QStringLiteral("followUp"), true);
        row("template without shortcut", "EmailTemplate", "shortcut", removed, true);
        row("template without subject", "EmailTemplate", "subject", removed, false);
    }
    void decodeFailures()
    {
        QFETCH(QString, record);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, decodes);
        const Codec &c = codecs()[record];
        // Starting from the full sample means that optional keys are present, so removing one is a
        // real change.
        QJsonObject o = c.sample(true, json::DateCoding::sinceReferenceDate);
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        QString error;
        const auto result = c.reencode(o, json::DateCoding::sinceReferenceDate, &error);
        // The outcome is checked in both directions, so a decoder that becomes too strict fails as
        // surely as one that becomes too lax.
        QCOMPARE(bool(result), decodes);
        if (!decodes)
            QVERIFY2(error.contains(key), qPrintable(error)); // the error names the member
    }

    void dateFormIsTheCodersOnly()
    {
        // A message written with 1970 seconds does not read as 2001 seconds, nor ISO text as numbers.
        const QJsonObject iso = sampleMessage(false).toJson(json::DateCoding::iso8601);
        // Called without a coding, fromJson uses its default, which must refuse ISO text.
        QVERIFY(!EmailMessage::fromJson(iso));
        const QJsonObject unix = sampleMessage(false).toJson(json::DateCoding::since1970);
        const auto read = EmailMessage::fromJson(unix, nullptr, json::DateCoding::sinceReferenceDate);
        // A bare number does not reveal its epoch, so this decode succeeds. The mix-up shows only
        // in the value: 978307200 seconds lie between the starts of 1970 and 2001, so the date
        // lands about 31 years late.
        QVERIFY(read);
        QVERIFY(read->date != sampleMessage(false).date);
    }
};

ORVELLE_TEST(TestModelJson)
#include "test_model_json.moc"
