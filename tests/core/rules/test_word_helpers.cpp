// The frequent-word list in a real settings file, and keyword extraction with the ICU tagger and
// a scripted one.
#include "../preferences/preferences_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "platform/uuid.h"
#include "rules/high_frequency_word_extractor.h"
#include "rules/keyword_extraction_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Stored dates count seconds from this instant: storedAsJsonArray() expects 0.0 for a word dated
// exactly here and 2.0 for one dated two seconds later, so moving it breaks those checks.
const QDateTime kReference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

// Word i is named "w" plus i, has the frequency count - i and is dated i seconds after kReference,
// so the list already falls by frequency and a name tells its index. words(3) gives w0 with 3, w1
// with 2 and w2 with 1; a count of 0 gives an empty list.
QList<HighFrequencyWord> words(int count)
{
    QList<HighFrequencyWord> out;
    for (int i = 0; i < count; ++i)
        out.append({uuid::create(), QStringLiteral("w%1").arg(i), count - i, kReference.addSecs(i)});
    return out;
}

// Name tags and word classes as given, one token per entry.
class ScriptedTagger : public WordTagger
{
public:
    explicit ScriptedTagger(QList<TaggedToken> tokens) : m_tokens(std::move(tokens)) {}
    // The text is ignored, so the tests pass a dummy string and check only what the service does
    // with the tokens, not how text is split.
    QList<TaggedToken> tag(const QString &) const override { return m_tokens; }

private:
    QList<TaggedToken> m_tokens;
};

// The one date fills all three time arguments, which lets enrichReplacesKeywords() tell the time
// that must move from the two that must stay.
IntelEntry entry(const QDateTime &date, QStringList keywords, QString summary = {}, QString body = {})
{
    return IntelEntry(uuid::create(), std::move(summary), std::move(body), {}, std::move(keywords), date, date, date);
}

} // namespace

class TestWordHelpers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void vocabularyHint();
    void limits();
    void storedAsJsonArray();
    void badStoredValues_data();
    void badStoredValues();
    void clearStoresEmptyArray();
    void icuKeywords();
    void namePassComesFirst();
    void keywordLimit_data();
    void keywordLimit();
    void frequenciesOverOneDay();
    void enrichReplacesKeywords();
};

void TestWordHelpers::vocabularyHint()
{
    PrefsFixture f;
    HighFrequencyWordExtractor x(*f.defaults);
    QCOMPARE(x.vocabularyHint(), QStringLiteral("暂无高频词数据"));
    QSignalSpy changed(&x, &HighFrequencyWordExtractor::highFrequencyWordsChanged);
    // Reported in list order, not sorted.
    x.setHighFrequencyWords({{uuid::create(), QStringLiteral("meeting"), 12, kReference},
                             {uuid::create(), QStringLiteral("report"), 7, kReference},
                             {uuid::create(), QStringLiteral("invoice"), 3, kReference},
                             {uuid::create(), QStringLiteral("urgent"), 30, kReference}});
    // Setting four words is one change: the signal comes once per assignment, not once per word.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(x.vocabularyHint(),
             QStringLiteral("用户常用词汇（按频率排序）：meeting(12次), report(7次), invoice(3次), urgent(30次)"));
    QCOMPARE(x.topWords(), (QStringList{"meeting", "report", "invoice", "urgent"}));
    QCOMPARE(x.minFrequency, 3);
    QCOMPARE(x.minWordLength, 2);
    QCOMPARE(x.maxWordLength, 20);
    QVERIFY(!x.isExtracting());
    QVERIFY(x.extractionProgress().isEmpty());
}

void TestWordHelpers::limits()
{
    PrefsFixture f;
    HighFrequencyWordExtractor x(*f.defaults);
    x.setHighFrequencyWords(words(51));
    // Each listed word ends in "次)" and the heading does not contain it, so counting it counts
    // words. Of 51 words the hint keeps the first 50, ending with w49, whose count is 51 - 49 = 2.
    QCOMPARE(x.vocabularyHint().count(QStringLiteral("次)")), 50);
    QVERIFY(x.vocabularyHint().endsWith(QStringLiteral("w49(2次)")));
    x.setHighFrequencyWords(words(150));
    // topWords() has its own, higher cap of 100. With w99 as the last entry, it is the front of
    // the list that is kept.
    QCOMPARE(x.topWords().size(), 100);
    QCOMPARE(x.topWords().last(), QStringLiteral("w99"));
    // The counts here are 3, 2 and 1, two of them below minFrequency, yet all three words come
    // back: the minimum does not filter a list that is set directly.
    x.setHighFrequencyWords(words(3));
    QCOMPARE(x.topWords().size(), 3);
}

void TestWordHelpers::storedAsJsonArray()
{
    PrefsFixture f;
    const QList<HighFrequencyWord> list = words(3);
    {
        HighFrequencyWordExtractor x(*f.defaults);
        x.setHighFrequencyWords(list);
        // Assignment alone does not save.
        QVERIFY(!f.defaults->contains(QStringLiteral("highFrequencyWords")));
        x.save();
    }
    const auto stored = f.defaults->arrayForKey(QStringLiteral("highFrequencyWords"));
    QVERIFY(stored);
    QCOMPARE(stored->size(), 3);
    const QJsonObject first = stored->at(0).toObject();
    // QJsonObject returns its keys sorted, so the expected names are in alphabetical order
    // whatever order they were written in.
    QCOMPARE(first.keys(), (QStringList{"frequency", "id", "lastUpdated", "word"}));
    QCOMPARE(first.value(QStringLiteral("lastUpdated")).toDouble(), 0.0);
    QCOMPARE(stored->at(2).toObject().value(QStringLiteral("lastUpdated")).toDouble(), 2.0);
    QCOMPARE(first.value(QStringLiteral("id")).toString(), uuid::toText(list[0].id));
    QCOMPARE(first.value(QStringLiteral("frequency")).toInt(), 3);

    // A second UserDefaults on the same path and a new extractor share no memory with the first
    // pair, so equality here means that ids, counts and dates all survive storage.
    UserDefaults again(f.path);
    HighFrequencyWordExtractor reloaded(again);
    QCOMPARE(reloaded.highFrequencyWords(), list);
}

void TestWordHelpers::badStoredValues_data()
{
    QTest::addColumn<QJsonValue>("stored");
    const QJsonObject good = words(1).first().toJson();
    QJsonObject noDate = good;
    noDate.remove(QStringLiteral("lastUpdated"));
    QJsonObject textCount = good;
    textCount.insert(QStringLiteral("frequency"), QStringLiteral("3"));
    QTest::newRow("text") << QJsonValue(QStringLiteral("[not json"));
    QTest::newRow("object") << QJsonValue(good);
    // The first record is good and only the second lacks its date. The test still expects an empty
    // list, so one bad record rejects the whole array instead of being skipped.
    QTest::newRow("record without lastUpdated") << QJsonValue(QJsonArray{good, noDate});
    QTest::newRow("count as text") << QJsonValue(QJsonArray{textCount});
    QTest::newRow("not an object") << QJsonValue(QJsonArray{1});
}

void TestWordHelpers::badStoredValues()
{
    QFETCH(QJsonValue, stored);
    PrefsFixture f;
    // The value has to be in place before the extractor is built, so that it meets the bad value
    // when it loads its list.
    f.defaults->setValue(QStringLiteral("highFrequencyWords"), stored);
    HighFrequencyWordExtractor x(*f.defaults);
    QVERIFY(x.highFrequencyWords().isEmpty());
    // Left as it is until the next save.
    QCOMPARE(f.defaults->objectForKey(QStringLiteral("highFrequencyWords")), stored);
    // A bad value must not block later use: the next save replaces it with a proper array,
    // whatever type it had before.
    x.setHighFrequencyWords(words(2));
    x.save();
    QCOMPARE(f.defaults->arrayForKey(QStringLiteral("highFrequencyWords"))->size(), 2);
}

void TestWordHelpers::clearStoresEmptyArray()
{
    PrefsFixture f;
    HighFrequencyWordExtractor x(*f.defaults);
    x.setHighFrequencyWords(words(5));
    x.save();
    // No save() follows, so clear() has to write by itself. It stores an empty array and keeps the
    // key, where removing the key would fail the contains() check.
    x.clear();
    QVERIFY(x.highFrequencyWords().isEmpty());
    QVERIFY(f.defaults->contains(QStringLiteral("highFrequencyWords")));
    QCOMPARE(f.defaults->arrayForKey(QStringLiteral("highFrequencyWords")), QJsonArray());
}

void TestWordHelpers::icuKeywords()
{
    KeywordExtractionService service;
    // The second "budget" adds nothing, and the number, the single characters A, b and は, and the
    // words The, with, in are left out. What remains keeps the order and case of the text.
    const auto r = service.extractKeywords(
        QStringLiteral("The budget meeting with Finance, 2024: budget 会议 in Tokyo. A b これは テスト"), 20);
    QCOMPARE(r.keywords, (QStringList{"budget", "meeting", "Finance", "会议", "Tokyo", "これ", "テスト"}));
    QVERIFY(r.entities.isEmpty());
    QVERIFY(service.extractKeywords(QString(), 20).keywords.isEmpty());
    QCOMPARE(KeywordExtractionService::keywordStopWords().size(), 67);
}

void TestWordHelpers::namePassComesFirst()
{
    using N = NameTypeTag;
    using L = LexicalClassTag;
    // Tokens with a name tag are taken first, in order, and even the one-letter "a" counts there.
    // The word-class pass then adds nouns and adjectives: "quick" and "budget" get in, while "x"
    // is too short, "The" is a stop word and "runs" is a verb. The second Alice is dropped as a
    // duplicate.
    ScriptedTagger tagger({
        {QStringLiteral("Report"), N::otherWord, L::noun},
        {QStringLiteral(" "), std::nullopt, std::nullopt},
        {QStringLiteral("Alice"), N::personalName, L::noun},
        {QStringLiteral("Paris"), N::placeName, L::noun},
        {QStringLiteral("ACME"), N::organizationName, L::noun},
        {QStringLiteral("Alice"), N::personalName, L::noun},
        {QStringLiteral("x"), std::nullopt, L::noun},
        {QStringLiteral("The"), std::nullopt, L::noun},
        {QStringLiteral("quick"), std::nullopt, L::adjective},
        {QStringLiteral("runs"), std::nullopt, L::verb},
        {QStringLiteral("budget"), std::nullopt, L::noun},
        {QStringLiteral("a"), N::otherWord, L::noun},
    });
    KeywordExtractionService service(&tagger);
    const auto r = service.extractKeywords(QStringLiteral("ignored"), 20);
    QCOMPARE(r.keywords, (QStringList{"Report", "Alice", "Paris", "ACME", "a", "quick", "budget"}));
    QCOMPARE(r.entities.value(QStringLiteral("人名")), QStringList{"Alice"});
    QCOMPARE(r.entities.value(QStringLiteral("地点")), QStringList{"Paris"});
    QCOMPARE(r.entities.value(QStringLiteral("公司")), QStringList{"ACME"});
    QCOMPARE(r.entities.value(QStringLiteral("其他")), (QStringList{"Report", "a"}));
}

void TestWordHelpers::keywordLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("keywords");
    // Names use up the limit before nouns do: with 3, Alice and Paris take two places and "budget"
    // the last, so "review" is cut.
    QTest::newRow("3") << 3 << QStringList{"Alice", "Paris", "budget"};
    QTest::newRow("0") << 0 << QStringList{};
    QTest::newRow("above the count") << 9 << QStringList{"Alice", "Paris", "budget", "review"};
}

void TestWordHelpers::keywordLimit()
{
    QFETCH(int, limit);
    QFETCH(QStringList, keywords);
    ScriptedTagger tagger({{QStringLiteral("Alice"), NameTypeTag::personalName, std::nullopt},
                           {QStringLiteral("Paris"), NameTypeTag::placeName, std::nullopt},
                           {QStringLiteral("budget"), std::nullopt, LexicalClassTag::noun},
                           {QStringLiteral("review"), std::nullopt, LexicalClassTag::noun}});
    KeywordExtractionService service(&tagger);
    const auto r = service.extractKeywords(QStringLiteral("ignored"), limit);
    QCOMPARE(r.keywords, keywords);
    // The limit cuts keywords only. Both entity groups, one for the person and one for the place,
    // are there even in the row with limit 0.
    QCOMPARE(r.entities.size(), 2);
}

void TestWordHelpers::frequenciesOverOneDay()
{
    KeywordExtractionService service;
    const QDate day(2026, 3, 10);
    const QDateTime early(day, QTime(0, 5));
    const QDateTime late(day, QTime(23, 55));
    const QDateTime nextDay(day.addDays(1), QTime(0, 1));
    const QDateTime before(day.addDays(-1), QTime(23, 59));
    // For the day itself, the first entry gives "budget" twice because repeats within an entry
    // count, and the second gives one "budget" and one "review". The last has no keywords, so its
    // summary and body are extracted instead, adding one each of "Quarterly", "review" and
    // "budget". That makes 4, 2 and 1.
    const QList<IntelEntry> entries{
        entry(early, {QStringLiteral("budget"), QStringLiteral("budget")}),
        entry(late, {QStringLiteral("budget"), QStringLiteral("review")}),
        entry(nextDay, {QStringLiteral("budget")}),
        entry(before, {QStringLiteral("review")}),
        entry(late, {}, QStringLiteral("Quarterly"), QStringLiteral("review of budget")),
    };
    // Both ends are the same noon, yet entries at 00:05 and 23:55 count: the range is widened to
    // whole days, and the entries a few minutes outside the day stay out.
    const QDateTime noon(day, QTime(12, 0));
    const auto counts = service.keywordFrequencies(entries, std::make_pair(noon, noon));
    QCOMPARE(counts.value(QStringLiteral("budget")), 4);
    QCOMPARE(counts.value(QStringLiteral("review")), 2);
    QCOMPARE(counts.value(QStringLiteral("Quarterly")), 1);
    QCOMPARE(counts.size(), 3);
    // Without a range the two neighbouring days count as well, raising "budget" from 4 to 5 and
    // "review" from 2 to 3.
    const auto all = service.keywordFrequencies(entries);
    QCOMPARE(all.value(QStringLiteral("budget")), 5);
    QCOMPARE(all.value(QStringLiteral("review")), 3);
}

void TestWordHelpers::enrichReplacesKeywords()
{
    KeywordExtractionService service;
    const QDateTime date(QDate(2026, 1, 2), QTime(9, 0), Qt::UTC);
    IntelEntry e = entry(date, {QStringLiteral("old")}, QStringLiteral("Budget"), QStringLiteral("meeting notes"));
    e.sources = {QStringLiteral("mail")};
    e.entities = {{QStringLiteral("人名"), {QStringLiteral("Bob")}}};
    const IntelEntry out = await(service.enrich(e));
    // Keywords come from the summary and then the body, and "old" is gone: the result replaces the
    // earlier list and is not merged with it. The same goes for the entities, where Bob disappears
    // because this text yields none.
    QCOMPARE(out.keywords, (QStringList{"Budget", "meeting", "notes"}));
    QVERIFY(out.entities.isEmpty());
    QCOMPARE(out.id, e.id);
    QCOMPARE(out.sources, e.sources);
    QCOMPARE(out.date, e.date);
    QCOMPARE(out.createdAt, e.createdAt);
    // Strictly later, so enrich() has to set a new time; carrying the old one over would fail.
    QVERIFY(out.updatedAt > e.updatedAt);
}

ORVELLE_TEST(TestWordHelpers)
#include "test_word_helpers.moc"
