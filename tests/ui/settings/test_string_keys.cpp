// Every interface key the settings, onboarding and sidebar sources look up is in the zh-Hans and
// en tables (no raw key shows), and every entry of the five tables keeps the placeholders of the
// zh-Hans text.
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {
// The result is empty when the variable is not set, and both tests then skip instead of failing on
// files they cannot find.
QString sourceDir()
{
    return qEnvironmentVariable("ORVELLE_SOURCE_DIR");
}

// An unreadable file or invalid JSON gives an empty object, which keysUsedAreInTheTables reports
// as a failure for the two languages it loads.
QJsonObject table(const QString &language)
{
    QFile f(sourceDir() + QStringLiteral("/resources/strings/") + language + QStringLiteral(".json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QStringList placeholders(const QString &text)
{
    // This matches %@, %d and %lld, also with a one-digit position as in %1$@.
    static const QRegularExpression pattern(QStringLiteral("%(\\d\\$)?(@|lld|d)"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    // Sorting lets a translation change the word order: "%2$d %1$@" and "%1$@ %2$d" give the same
    // list. Duplicates are kept, so the number of uses has to agree too.
    found.sort();
    return found;
}
} // namespace

class TestStringKeys : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keysUsedAreInTheTables();
    void placeholdersAgree();
};

void TestStringKeys::keysUsedAreInTheTables()
{
    if (sourceDir().isEmpty())
        QSKIP("run through ctest (ORVELLE_SOURCE_DIR)");
    const QJsonObject zh = table(QStringLiteral("zh-Hans"));
    const QJsonObject en = table(QStringLiteral("en"));
    QVERIFY(!zh.isEmpty() && !en.isEmpty());
    // These patterns find keys written as literals in the source text, and the first group
    // captures the key. The last one takes any quoted string that starts with settings.features.
    // or provider., whatever call surrounds it.
    const QList<QRegularExpression> lookups{
        QRegularExpression(QStringLiteral("\\btext\\(QStringLiteral\\(\"([^\"]+)\"\\)")),
        QRegularExpression(QStringLiteral("\\bt\\(\"([^\"]+)\",")),
        QRegularExpression(QStringLiteral("\\b(?:own|t)\\(u\"([^\"]+)\"\\)")),
        QRegularExpression(QStringLiteral("\"((?:settings\\.features|provider)\\.[A-Za-z0-9.]+)\"")),
    };
    QSet<QString> keys;
    for (const QString &folder : {QStringLiteral("src/ui/settings"), QStringLiteral("src/ui/onboarding"),
                                  QStringLiteral("src/ui/mainwindow"), QStringLiteral("src/core/model")}) {
        QDir dir(sourceDir() + u'/' + folder);
        for (const QString &name : dir.entryList({QStringLiteral("*.cpp")})) {
            // Of the model folder just the provider catalog is scanned; the other folders are read
            // in full.
            if (folder.endsWith(QLatin1String("model")) && name != QLatin1String("email_provider_catalog.cpp"))
                continue;
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString source = QString::fromUtf8(f.readAll());
            for (const QRegularExpression &re : lookups)
                for (auto it = re.globalMatch(source); it.hasNext();)
                    keys.insert(it.next().captured(1));
        }
    }
    // The tab keys are added by hand, two for a name: rules gives settings.tab.rules and
    // settings.tab.rules.subtitle. A new tab has to be added to this list to be checked.
    for (const char *tab :
         {"quick", "features", "accounts", "aiModel", "email", "rules", "signatures", "mcp", "data"}) {
        keys.insert(QStringLiteral("settings.tab.") + QLatin1String(tab));
        keys.insert(QStringLiteral("settings.tab.") + QLatin1String(tab) + QStringLiteral(".subtitle"));
    }
    // This guards against a scan that finds next to nothing, for example after a lookup function
    // is renamed. The 18 keys added by hand stay far below the limit.
    QVERIFY(keys.size() > 100);
    QStringList missing;
    for (const QString &key : std::as_const(keys))
        if (!zh.contains(key) || !en.contains(key))
            missing << key;
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

void TestStringKeys::placeholdersAgree()
{
    if (sourceDir().isEmpty())
        QSKIP("run through ctest (ORVELLE_SOURCE_DIR)");
    const QJsonObject zh = table(QStringLiteral("zh-Hans"));
    QStringList wrong;
    for (const QString &language :
         {QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("yue")}) {
        const QJsonObject other = table(language);
        // Only keys present in both tables are compared, so a key absent from a translation is not
        // reported here. A mismatch is listed with its language in front, as in
        // ja:settings.tab.rules.
        for (auto it = zh.constBegin(); it != zh.constEnd(); ++it)
            if (other.contains(it.key()) &&
                placeholders(other.value(it.key()).toString()) != placeholders(it.value().toString()))
                wrong << language + u':' + it.key();
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
}

ORVELLE_TEST(TestStringKeys)
#include "test_string_keys.moc"
