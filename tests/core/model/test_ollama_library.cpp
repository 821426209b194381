/*
 * Pins down the built-in model catalogue: its size and order, the filter that leaves out installed
 * models, the lookup by name and the size text. Qt Test calls a slot once for each row that the
 * slot of the same name ending in _data adds. The tests keep no state between them, so their order
 * doesn't matter. The catalogue's length appears both in catalogue() and in the rows of
 * downloadable_data(), so adding or dropping a model means changing both.
 */
#include "model/ollama_library.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

class TestOllamaLibrary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void catalogue()
    {
        const auto &all = OllamaLibrary::models();
        QCOMPARE(all.size(), 24);
        QCOMPARE(all.first().name, QStringLiteral("gemma2:2b"));
        QCOMPARE(all.first().sizeBytes, 1573000000LL);
        QCOMPARE(all.at(5).parameterSize, std::optional(QStringLiteral("~2B")));
        QCOMPARE(all.last().name, QStringLiteral("qwen2.5-vl:7b"));
        // An entry uses its name as its id, and being in the catalogue says nothing about being
        // installed.
        for (const OllamaModelInfo &m : all) {
            QCOMPARE(m.id, m.name);
            QVERIFY(!m.isDownloaded);
        }
    }

    void downloadable_data()
    {
        QTest::addColumn<QStringList>("installed"); // lower-cased, as the profile editor passes them
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("removed"); // a name that must be missing, or empty
        QTest::addColumn<QString>("kept");    // a name that must be present, or empty
        QTest::newRow("nothing installed") << QStringList() << 24 << QString() << QStringLiteral("phi4");
        // Names are compared whole. Taking out "qwen2.5:7b" leaves 23 of 24, and "qwen2.5-vl:7b",
        // which begins the same way, has to stay.
        QTest::newRow("row 15") << QStringList{QStringLiteral("qwen2.5:7b")} << 23 << QStringLiteral("qwen2.5:7b")
                                << QStringLiteral("qwen2.5-vl:7b");
        QTest::newRow("row 17 in capitals, lower-cased")
            << QStringList{QStringLiteral("PHI4").toLower()} << 23 << QStringLiteral("phi4")
            << QStringLiteral("phi4:mini");
        // The tag belongs to the name: "phi4:latest" equals no entry, so nothing is filtered out
        // and the count stays 24.
        QTest::newRow("row 17 with a tag") << QStringList{QStringLiteral("phi4:latest")} << 24 << QString()
                                           << QStringLiteral("phi4");
        QTest::newRow("not in catalogue") << QStringList{QStringLiteral("my-model:1b")} << 24 << QString() << QString();
    }
    void downloadable()
    {
        QFETCH(QStringList, installed);
        QFETCH(int, count);
        QFETCH(QString, removed);
        QFETCH(QString, kept);
        const QList<OllamaModelInfo> list =
            OllamaLibrary::downloadableModels(QSet<QString>(installed.begin(), installed.end()));
        QCOMPARE(list.size(), count);
        QStringList names;
        for (const OllamaModelInfo &m : list)
            names.append(m.name);
        if (!removed.isEmpty())
            QVERIFY(!names.contains(removed));
        if (!kept.isEmpty())
            QVERIFY(names.contains(kept));
    }

    void allInstalledLeavesNothing()
    {
        QSet<QString> all;
        for (const OllamaModelInfo &m : OllamaLibrary::models())
            all.insert(m.name);
        // Feeding back the catalogue's own names must empty the list, so no entry can be one that
        // the filter fails to match.
        QVERIFY(OllamaLibrary::downloadableModels(all).isEmpty());
    }

    void lookups_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("found"); // the catalogue spelling, or empty
        QTest::newRow("exact") << QStringLiteral("tinyllama") << QStringLiteral("tinyllama");
        QTest::newRow("capitals") << QStringLiteral("TinyLlama") << QStringLiteral("tinyllama");
        // The lookup ignores case but neither drops a tag, adds one, nor trims spaces.
        QTest::newRow("extra tag") << QStringLiteral("tinyllama:latest") << QString();
        QTest::newRow("llava capitals") << QStringLiteral("LLAVA:7B") << QStringLiteral("llava:7b");
        QTest::newRow("llava without tag") << QStringLiteral("llava") << QString();
        QTest::newRow("padded") << QStringLiteral(" phi4") << QString();
    }
    void lookups()
    {
        QFETCH(QString, name);
        QFETCH(QString, found);
        // One expected value drives both calls, so contains() and info() can't disagree about a
        // name.
        QCOMPARE(OllamaLibrary::contains(name), !found.isEmpty());
        const auto info = OllamaLibrary::info(name);
        QCOMPARE(info.has_value(), !found.isEmpty());
        if (info) {
            // The result carries the catalogue's spelling, not the caller's: asking for "LLAVA:7B"
            // gives "llava:7b".
            QCOMPARE(info->name, found);
            QCOMPARE(info->id, found);
            QVERIFY(!info->isDownloaded);
        }
    }

    void formattedSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Units are powers of 1000, not 1024: 400000000 / 1000000 = 400.
        QTest::newRow("MB") << qint64(400000000) << QStringLiteral("400 MB");
        QTest::newRow("GB") << qint64(4700000000) << QStringLiteral("4.7 GB");
        QTest::newRow("never TB") << qint64(40000000000) << QStringLiteral("40 GB");
        // 1573000000 bytes are 1.573 GB, cut to three significant digits: 1.57.
        QTest::newRow("two digits") << qint64(1573000000) << QStringLiteral("1.57 GB");
    }
    void formattedSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        const OllamaModelInfo installed(QStringLiteral("x"), QStringLiteral("x"), bytes, true, std::nullopt);
        QCOMPARE(installed.formattedSize(), text);
    }
};

ORVELLE_TEST(TestOllamaLibrary)
#include "test_ollama_library.moc"
