/*
 * Exercises the smaller model records: intel entries, application and download state, text
 * corrections, exercise and meal records, and video error messages. Most tests build a record,
 * encode it, decode the result and compare fields, then damage one field of the good JSON and
 * expect decoding to refuse it. Together they pin which fields are required, which may be absent
 * and what absent ones become. The clock is fixed to the same moment the sample records use, so
 * default timestamps can be checked exactly.
 */
#include "model/app_state.h"
#include "model/correction_detection.h"
#include "model/download_state.h"
#include "model/exercise_record.h"
#include "model/intel_entry.h"
#include "model/meal_record.h"
#include "model/video_processing_error.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace orvelle;

namespace {

// Serves both as the fixed clock time and as the base of the sample dates, so expected times can
// be written as offsets from it.
const QDateTime fixedNow(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

// Malformed text gives an empty object, which lacks the required keys. A row meant to fail must
// therefore stay well-formed JSON, or it would be refused for the wrong reason.
QJsonObject parse(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// The three times lie a day, 60 seconds and 30 seconds before now. Being different from each other
// and from the clock, they expose swapped fields and times replaced by a default. The id is new on
// each call, so compare against the same instance.
IntelEntry sampleEntry()
{
    return IntelEntry(uuid::create(), QStringLiteral("季度会议"), QStringLiteral("和 Acme 讨论预算"),
                      {QStringLiteral("mail")}, {QStringLiteral("预算")},
                      {{QStringLiteral("公司"), {QStringLiteral("Acme")}}}, fixedNow.addDays(-1), fixedNow.addSecs(-60),
                      fixedNow.addSecs(-30));
}

} // namespace

class TestAuxiliaryRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Set again before each test and data row, which also undoes the clock advance made in
    // intelUpdate.
    void init() { clock::setFixed(fixedNow); }
    void cleanup() { clock::reset(); }

    void intelRoundTrip()
    {
        const IntelEntry e = sampleEntry();
        const QJsonObject o = e.toJson();
        QCOMPARE(o.size(), 9);
        QCOMPARE(o.value(QStringLiteral("id")).toString(), uuid::toText(e.id));
        const auto back = IntelEntry::fromJson(o);
        QVERIFY(back);
        QCOMPARE(back->id, e.id);
        QCOMPARE(back->summary, e.summary);
        QCOMPARE(back->body, e.body);
        QCOMPARE(back->sources, e.sources);
        QCOMPARE(back->keywords, e.keywords);
        QCOMPARE(back->entities, e.entities);
        QCOMPARE(back->date, e.date);
        QCOMPARE(back->createdAt, e.createdAt);
        QCOMPARE(back->updatedAt, e.updatedAt);

        // Empty collections are written as an empty array and an empty object instead of being
        // dropped. A missing key would yield an undefined value and fail both comparisons.
        IntelEntry empty = e;
        empty.keywords.clear();
        empty.entities.clear();
        const QJsonObject eo = empty.toJson();
        QCOMPARE(eo.value(QStringLiteral("keywords")), QJsonValue(QJsonArray()));
        QCOMPARE(eo.value(QStringLiteral("entities")), QJsonValue(QJsonObject()));
    }

    // Lists and entities may be missing or null, but a present value must have the right shape
    // down to its elements: entities map a name to a list, and that list may hold only text.
    void intelDecoding_data()
    {
        QTest::addColumn<QByteArray>("extra"); // appended to the four required keys, or a replacement
        QTest::addColumn<bool>("ok");
        QTest::newRow("required only") << QByteArray() << true;
        QTest::newRow("null keywords") << QByteArray(R"(,"keywords":null,"sources":null,"entities":null)") << true;
        QTest::newRow("keywords as text") << QByteArray(R"(,"keywords":"a")") << false;
        QTest::newRow("entities not lists") << QByteArray(R"(,"entities":{"人名":"张三"})") << false;
        QTest::newRow("entity name not text") << QByteArray(R"(,"entities":{"人名":[1]})") << false;
        QTest::newRow("createdAt as text") << QByteArray(R"(,"createdAt":"x")") << false;
        QTest::newRow("unknown key ignored") << QByteArray(R"(,"mood":"fine")") << true;
    }
    void intelDecoding()
    {
        QFETCH(QByteArray, extra);
        QFETCH(bool, ok);
        // The object is left open so that the row's text can be spliced in before the closing
        // brace. That text must therefore begin with a comma: the row with keywords as text ends
        // in "date":10,"keywords":"a"}.
        const QByteArray json =
            R"({"id":"0B6F1C1E-6D1A-4E8B-9C0E-7D2C5A1B3F40","summary":"s","body":"b","date":10)" + extra + "}";
        QString error;
        const auto e = IntelEntry::fromJson(parse(json), &error);
        QCOMPARE(e.has_value(), ok);
        if (!ok) {
            QVERIFY(!error.isEmpty());
            return;
        }
        // Picks the rows that should show defaults by looking for the text null. A new row
        // containing that text enters this branch and must expect empty collections and clock
        // times; the row with an unknown key only has to decode.
        if (extra.isEmpty() || extra.contains("null")) {
            QVERIFY(e->sources.isEmpty());
            QVERIFY(e->keywords.isEmpty());
            QVERIFY(e->entities.isEmpty());
            QCOMPARE(e->createdAt, fixedNow);
            QCOMPARE(e->updatedAt, fixedNow);
            // The date is required and comes from the JSON, unlike the two timestamps above, which
            // fall back to the clock.
            QCOMPARE(e->date, clock::fromReferenceSeconds(10));
        }
    }

    void intelMissingRequired_data()
    {
        QTest::addColumn<QString>("dropped");
        // Makes one row per required key, with the key itself as the row name, so a failure report
        // tells which one was accepted as missing.
        for (const char *key : {"id", "summary", "body", "date"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void intelMissingRequired()
    {
        QFETCH(QString, dropped);
        QJsonObject o = sampleEntry().toJson();
        // Starting from a complete entry leaves the dropped key as the only thing wrong, and the
        // error message must name it.
        o.remove(dropped);
        QString error;
        QVERIFY(!IntelEntry::fromJson(o, &error));
        QVERIFY(error.contains(dropped));
    }

    void intelUpdate()
    {
        IntelEntry e = sampleEntry();
        const IntelEntry before = e;
        // Moves the fixed clock on by 5000 ms, so that a new updatedAt can be told from the time
        // the test started with.
        clock::advance(5000);
        // Without arguments no content changes, but the entry is still stamped with the current
        // time.
        e.update();
        QCOMPARE(e.summary, before.summary);
        QCOMPARE(e.keywords, before.keywords);
        QCOMPARE(e.entities, before.entities);
        QCOMPARE(e.updatedAt, fixedNow.addMSecs(5000));

        // An absent argument leaves its field alone, while a given one replaces it even when
        // empty. The sample starts with one keyword, so an empty list afterwards proves the
        // replacement.
        e.update(std::nullopt, QStringLiteral("新正文"), std::nullopt, QStringList());
        QCOMPARE(e.body, QStringLiteral("新正文"));
        QVERIFY(e.keywords.isEmpty()); // an empty list given is stored
        QCOMPARE(e.sources, before.sources);
    }

    void appState()
    {
        const QUrl a(QStringLiteral("file:///v/a.mp4"));
        const QUrl b(QStringLiteral("file:///v/b.mp4"));
        QVERIFY(AppState::empty().videoURLs().isEmpty());
        QVERIFY(AppState::empty().isEmpty());
        QCOMPARE(AppState::singleVideo(a).videoURLs(), QList<QUrl>{a});
        QVERIFY(AppState::singleVideo(a).isSingleVideo());
        // A selection of several videos that holds none is still its own state. It has no URLs,
        // yet isEmpty() is false and it differs from empty(), so code must not use the URL count
        // to decide which state it has.
        const AppState none = AppState::multipleVideos({});
        QVERIFY(!none.isEmpty());
        QVERIFY(none.isMultipleVideos());
        QVERIFY(!(none == AppState::empty()));
        QVERIFY(AppState::multipleVideos({a, b}) == AppState::multipleVideos({a, b}));
        // Order counts: the same two URLs the other way round are a different state.
        QVERIFY(!(AppState::multipleVideos({a, b}) == AppState::multipleVideos({b, a})));
        // The kind of state is compared too, so one URL held as a single video does not equal a
        // list of that one URL.
        QVERIFY(!(AppState::singleVideo(a) == AppState::multipleVideos({a})));
    }

    void downloadState()
    {
        DownloadState s;
        QVERIFY(std::holds_alternative<DownloadState::Idle>(s.value));
        s.value = DownloadState::Downloading{0.25};
        // std::get throws if another alternative is held, so this checks the kind of state as well
        // as the progress.
        QCOMPARE(std::get<DownloadState::Downloading>(s.value).progress, 0.25);
    }

    // New items start unconfirmed, with a confidence of 0.5 and an id of their own, even when all
    // texts are empty.
    void corrections()
    {
        const CorrectionDetectionItem item =
            CorrectionDetectionItem::make(QStringLiteral("在见"), QStringLiteral("再见"), QStringLiteral("明天在见"));
        QCOMPARE(item.confidence, 0.5);
        QVERIFY(!item.isConfirmed);
        QVERIFY(!item.id.isNull());
        QVERIFY(CorrectionDetectionItem::make(QString(), QString(), QString()).id != item.id);

        const CorrectionDetectionResult result{{item}, QStringLiteral("明天在见"), QStringLiteral("明天再见"),
                                               QStringLiteral("qwen-plus")};
        const auto back = CorrectionDetectionResult::fromJson(result.toJson());
        QVERIFY(back);
        // Checked before first() is used, since that call requires a non-empty list; a failure
        // here returns from the test.
        QCOMPARE(back->items.size(), 1);
        QCOMPARE(back->items.first().id, item.id);
        QCOMPARE(back->items.first().correctText, item.correctText);
        QCOMPARE(back->items.first().confidence, 0.5);
        QCOMPARE(back->correctedText, result.correctedText);
        QCOMPARE(back->detectionModel, result.detectionModel);

        QJsonObject missing = result.toJson();
        missing.remove(QStringLiteral("detectionModel"));
        QVERIFY(!CorrectionDetectionResult::fromJson(missing));
        // The 0.5 belongs to make() only. Decoding does not supply it, so an item without a
        // confidence is refused.
        QJsonObject noConfidence = item.toJson();
        noConfidence.remove(QStringLiteral("confidence"));
        QVERIFY(!CorrectionDetectionItem::fromJson(noConfidence));
    }

    // The name is chosen in three steps: a non-empty custom name, then the name of the exercise
    // type, then a general word. An empty custom name counts as none, so with yoga set the result
    // is 瑜伽.
    void exerciseDisplayName_data()
    {
        QTest::addColumn<std::optional<QString>>("customName");
        QTest::addColumn<std::optional<ExerciseType>>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("custom") << std::optional(QStringLiteral("晨跑")) << std::optional(ExerciseType::running)
                                << QStringLiteral("晨跑");
        QTest::newRow("empty custom") << std::optional(QString()) << std::optional(ExerciseType::yoga)
                                      << QStringLiteral("瑜伽");
        QTest::newRow("no custom") << std::optional<QString>() << std::optional(ExerciseType::other)
                                   << QStringLiteral("其他");
        // std::optional(QString()) holds an empty string, while std::optional<ExerciseType>()
        // holds nothing. The type is spelled out in the second because there is no value to deduce
        // it from, and it must match the column.
        QTest::newRow("nothing") << std::optional(QString()) << std::optional<ExerciseType>()
                                 << QStringLiteral("运动");
    }
    void exerciseDisplayName()
    {
        QFETCH(std::optional<QString>, customName);
        QFETCH(std::optional<ExerciseType>, type);
        QFETCH(QString, name);
        ExerciseRecord r;
        r.customName = customName;
        r.exerciseType = type;
        QCOMPARE(r.displayName(), name);
    }

    void exerciseRoundTrip()
    {
        // The explicit length of 6 keeps the zero byte and the x after it; without it the array
        // would end after four bytes. The first byte is not valid UTF-8 on its own, so image data
        // has to pass through a text encoding to survive JSON.
        ExerciseRecord r{uuid::create(), ExerciseType::badminton, std::nullopt, fixedNow, 45.0, std::nullopt,
                         QStringLiteral("双打"), {QByteArray("\x89PNG\0x", 6)}, 320.0, fixedNow, fixedNow};
        const QJsonObject o = r.toJson();
        // Absent optional fields are left out of the object, not written as null.
        QVERIFY(!o.contains(QStringLiteral("customName")));
        QVERIFY(!o.contains(QStringLiteral("distance")));
        QCOMPARE(o.value(QStringLiteral("exerciseType")).toString(), QStringLiteral("badminton"));
        const auto back = ExerciseRecord::fromJson(o);
        QVERIFY(back);
        QCOMPARE(back->exerciseType, r.exerciseType);
        QCOMPARE(back->imageData, r.imageData);
        QCOMPARE(back->duration, r.duration);
        QCOMPARE(back->distance, std::nullopt);
        QCOMPARE(back->caloriesBurned, r.caloriesBurned);
        QCOMPARE(back->date, r.date);

        // Each variant starts again from the good object, so only one thing is wrong at a time: a
        // capitalised type, no image list, and an image text that cannot be decoded.
        QJsonObject bad = o;
        bad.insert(QStringLiteral("exerciseType"), QStringLiteral("Running"));
        QVERIFY(!ExerciseRecord::fromJson(bad));
        bad = o;
        bad.remove(QStringLiteral("imageData"));
        QVERIFY(!ExerciseRecord::fromJson(bad));
        bad = o;
        bad.insert(QStringLiteral("imageData"), QJsonArray{QStringLiteral("***")});
        QVERIFY(!ExerciseRecord::fromJson(bad));
        QCOMPARE(allExerciseTypes().size(), 13);
        QCOMPARE(iconName(ExerciseType::swimming), QStringLiteral("figure.pool.swim"));
    }

    // The eaten share scales the calories, 300 times 0.5 giving 150. A missing share counts as the
    // whole portion, but missing calories give no result at all, so unknown is not reported as
    // zero.
    void effectiveCalories_data()
    {
        QTest::addColumn<std::optional<double>>("calories");
        QTest::addColumn<std::optional<double>>("ratio");
        QTest::addColumn<std::optional<double>>("effective");
        QTest::newRow("half eaten") << std::optional(300.0) << std::optional(0.5) << std::optional(150.0);
        QTest::newRow("no ratio") << std::optional(300.0) << std::optional<double>() << std::optional(300.0);
        QTest::newRow("no calories") << std::optional<double>() << std::optional(0.5) << std::optional<double>();
    }
    void effectiveCalories()
    {
        QFETCH(std::optional<double>, calories);
        QFETCH(std::optional<double>, ratio);
        QFETCH(std::optional<double>, effective);
        RecognizedFood f;
        f.calories = calories;
        f.consumedRatio = ratio;
        // Optionals are compared with their own exact equality, without the tolerance QCOMPARE
        // applies to plain doubles. Choose values whose product is exact in binary, such as these.
        QCOMPARE(f.effectiveCalories(), effective);
    }

    void mealRoundTrip()
    {
        // Of the 230 calories half is eaten, which gives the 115 expected after decoding. The
        // meal's total below is set by hand to the same figure and is only carried through the
        // JSON.
        RecognizedFood rice{uuid::create(), QStringLiteral("米饭"), QStringLiteral("一碗"), 0.5, 230.0, 4.0, 50.0,
                            std::nullopt};
        MealRecord m{uuid::create(), MealType::lunch, fixedNow, std::nullopt, {}, {rice}, 115.0, fixedNow, fixedNow};
        const QJsonObject o = m.toJson();
        QCOMPARE(o.value(QStringLiteral("mealType")).toString(), QStringLiteral("lunch"));
        // No images still means an empty array, not a missing key.
        QCOMPARE(o.value(QStringLiteral("imageData")), QJsonValue(QJsonArray()));
        QVERIFY(!o.contains(QStringLiteral("textDescription")));
        // The nested food follows the same rule for absent fields. This check alone would also
        // pass if no food had been written, which the size comparison after decoding rules out.
        QVERIFY(!o.value(QStringLiteral("recognizedFoods")).toArray().at(0).toObject().contains(QStringLiteral("fat")));
        const auto back = MealRecord::fromJson(o);
        QVERIFY(back);
        QCOMPARE(back->mealType, MealType::lunch);
        QCOMPARE(back->recognizedFoods.size(), 1);
        QCOMPARE(back->recognizedFoods.first().name, rice.name);
        QCOMPARE(back->recognizedFoods.first().effectiveCalories(), std::optional(115.0));
        QCOMPARE(back->totalCalories, m.totalCalories);

        QJsonObject bad = o;
        bad.insert(QStringLiteral("mealType"), QStringLiteral("brunch"));
        QVERIFY(!MealRecord::fromJson(bad));
        bad = o;
        bad.remove(QStringLiteral("recognizedFoods"));
        QVERIFY(!MealRecord::fromJson(bad));
        QCOMPARE(displayName(MealType::drink), QStringLiteral("饮料"));
        QCOMPARE(allMealTypes().size(), 5);
    }

    // The kind travels through the table as an int, which Qt already knows as a column type, and
    // videoErrors casts it back. These kinds have fixed texts; the ones carrying a detail are
    // tested in videoErrorsWithPayload.
    void videoErrors_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        using K = VideoProcessingError::Kind;
        QTest::newRow("noVideoTrack") << int(K::noVideoTrack) << QStringLiteral("视频文件中没有找到视频轨道");
        QTest::newRow("noAudioTrack") << int(K::noAudioTrack) << QStringLiteral("视频文件中没有找到音频轨道");
        QTest::newRow("compositionFailed") << int(K::compositionFailed) << QStringLiteral("创建音频组合失败");
        QTest::newRow("exportFailed") << int(K::exportFailed) << QStringLiteral("导出失败");
        QTest::newRow("invalidVideoFile") << int(K::invalidVideoFile) << QStringLiteral("无效的视频文件");
        QTest::newRow("fileSaveFailed") << int(K::fileSaveFailed) << QStringLiteral("文件保存失败");
    }
    void videoErrors()
    {
        QFETCH(int, kind);
        QFETCH(QString, description);
        QCOMPARE(VideoProcessingError::of(VideoProcessingError::Kind(kind)).errorDescription(), description);
    }

    // The detail is appended to a fixed prefix after a colon and a space, so "404" gives 下载失败:
    // 404. It appears unchanged, whatever its language.
    void videoErrorsWithPayload()
    {
        QCOMPARE(VideoProcessingError::downloadFailed(QStringLiteral("404")).errorDescription(),
                 QStringLiteral("下载失败: 404"));
        QCOMPARE(VideoProcessingError::transcriptionFailed(QStringLiteral("x")).errorDescription(),
                 QStringLiteral("语音转文字失败: x"));
        QCOMPARE(VideoProcessingError::modelLoadFailed(QStringLiteral("y")).errorDescription(),
                 QStringLiteral("模型加载失败: y"));
        QCOMPARE(VideoProcessingError::unknown(QStringLiteral("磁盘已满")).errorDescription(),
                 QStringLiteral("未知错误: 磁盘已满"));
    }
};

ORVELLE_TEST(TestAuxiliaryRecords)
#include "test_auxiliary_records.moc"
