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

// Scans the rule editor's C++ sources for text keys by regular expression and checks each key
// found against the loaded string tables. sourceFiles picks the files, two patterns gather keys
// into one set, and placeholders reduces a text to its format specifiers so that two languages can
// be compared. Problems collect in a single list that is checked at the end, so one run names them
// all. The sources are read at run time from the directory in ORVELLE_SOURCE_DIR, which must be
// set.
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
    // Group 1 accepts a position such as "2$", and only group 2, the type, is kept: "%2$@ of
    // %1$lld" gives "@" and "lld".
    static const QRegularExpression re(QStringLiteral("%(\\d+\\$)?(@|lld|d)"));
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();)
        out << it.next().captured(2);
    // Sorting lets a translation put its arguments in another order. Types and their number are
    // compared, positions are not.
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
    // With a wrong root the directory listings are empty, so the test stops here and does not go
    // on with too few sources.
    QVERIFY(files.size() >= 6);
    static const QRegularExpression keyRe(QStringLiteral(
        "QStringLiteral\\(\"((?:rules|common|settings)\\.[A-Za-z.]+|delete|edit|save|cancel|copy|HTTP %lld)\"\\)"));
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
    // One key known to be in use shows that the patterns still match; an empty set would pass the
    // loop below without checking anything.
    QVERIFY(keys.contains(QStringLiteral("rules.warning.matchAll")));
    const auto zh = StringTables::load(QStringLiteral("zh-Hans"));
    const auto en = StringTables::load(QStringLiteral("en"));
    QStringList missing;
    for (const QString &key : std::as_const(keys)) {
        // The placeholder comparison needs both texts, so a key absent from either table is listed
        // once and skipped.
        if (!zh.contains(key) || !en.contains(key)) {
            missing << key;
            continue;
        }
        if (placeholders(zh.value(key)) != placeholders(en.value(key)))
            missing << key + QStringLiteral(" (placeholders)");
    }
    // Keys with no built-in text need every language, or a raw key would show.
    const QStringList noDefault = {"settings.mcp.description",
                                   "settings.mcp.status.installed",
                                   "settings.mcp.status.notInstalled",
                                   "settings.mcp.cli.title",
                                   "settings.mcp.install",
                                   "settings.mcp.uninstall",
                                   "settings.mcp.commandPath",
                                   "settings.mcp.install.success",
                                   "settings.mcp.uninstall.success",
                                   "settings.mcp.config.title",
                                   "settings.mcp.config.copied",
                                   "copy",
                                   "edit",
                                   "delete",
                                   "save",
                                   "cancel"};
    // These three languages are held only to the noDefault list. A gap is listed with its
    // language, as in "ja:copy".
    for (const QString &code : {QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("yue")}) {
        const auto table = StringTables::load(code);
        for (const QString &key : noDefault)
            if (!table.contains(key))
                missing << code + u':' + key;
    }
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
}

ORVELLE_TEST(TestRulesUiStrings)
#include "test_rulesui_strings.moc"
