// Every key the rule editor's sources look up has a text in the zh-Hans and en tables, with the
// same placeholders.
#include "test_registry.h"

#include "preferences/string_tables.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace orvelle;

namespace {

QStringList sourceFiles()
{
    const QString root = qEnvironmentVariable("ORVELLE_SOURCE_DIR");
    QStringList files;
    for (const QString &dir : {QStringLiteral("/src/ui/rulesui"), QStringLiteral("/src/core/viewmodel")}) {
        QDir d(root + dir);
        for (const QString &name : d.entryList({QStringLiteral("*.cpp")}, QDir::Files))
            if (dir.endsWith(QLatin1String("rulesui")) || name.startsWith(QLatin1String("rule_editor")))
                files << d.filePath(name);
    }
    return files;
}

QStringList placeholders(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("%(\\d+\\$)?(@|lld|d)"));
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();)
        out << it.next().captured(2);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class TestRulesUiStrings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyKeyHasTexts();
};

void TestRulesUiStrings::everyKeyHasTexts()
{
    const QStringList files = sourceFiles();
    QVERIFY(files.size() >= 6);
    static const QRegularExpression keyRe(
        QStringLiteral("QStringLiteral\\(\"((?:rules|common|settings)\\.[A-Za-z.]+|delete)\"\\)"));
    static const QRegularExpression trRe(QStringLiteral("localizedText\\(\"([A-Za-z.]+)\""));
    QSet<QString> keys;
    for (const QString &path : files) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(f.readAll());
        for (const auto &re : {keyRe, trRe})
            for (auto it = re.globalMatch(source); it.hasNext();)
                keys.insert(it.next().captured(1));
    }
    QVERIFY(keys.contains(QStringLiteral("rules.warning.matchAll")));
    const auto zh = StringTables::load(QStringLiteral("zh-Hans"));
    const auto en = StringTables::load(QStringLiteral("en"));
    QStringList missing;
    for (const QString &key : std::as_const(keys)) {
        if (!zh.contains(key) || !en.contains(key)) {
            missing << key;
            continue;
        }
        if (placeholders(zh.value(key)) != placeholders(en.value(key)))
            missing << key + QStringLiteral(" (placeholders)");
    }
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
}

ORVELLE_TEST(TestRulesUiStrings)
#include "test_rulesui_strings.moc"
