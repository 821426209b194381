// The version texts: the build's own dictionary, and the fallback of each value that is missing or
// is not a text.
#include "preferences/app_version_manager.h"
#include "test_registry.h"

#include <QRegularExpression>
#include <QTest>

using namespace orvelle;

// The AppVersionManager functions accept the info dictionary as an argument, so rows can feed them
// any mix of values. Called without one they use the build's own, which thisBuild checks.
class TestAppVersionManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The full text is v, the version, the build number in brackets, then # and the hash;
    // versionAndBuild leaves out the v and the hash. Each value falls back on its own, so one bad
    // entry does not disturb the rest: a missing hash gives dev while 2.3.1 (120) stays.
    void texts_data()
    {
        using M = AppVersionManager;
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("versionAndBuild");

        const QVariantMap all{{M::displayNameKey, "Orvelle Mail"},
                              {M::nameKey, "Orvelle"},
                              {M::identifierKey, "org.example.orvelle"},
                              {M::versionKey, "2.3.1"},
                              {M::buildNumberKey, "120"},
                              {M::gitCommitHashKey, "3f9c2e1"}};
        QTest::newRow("every value") << all << "Orvelle Mail"
                                     << "org.example.orvelle"
                                     << "v2.3.1 (120) #3f9c2e1"
                                     << "2.3.1 (120)";
        QVariantMap noHash = all;
        noHash.remove(M::gitCommitHashKey);
        QTest::newRow("no commit hash") << noHash << "Orvelle Mail"
                                        << "org.example.orvelle"
                                        << "v2.3.1 (120) #dev"
                                        << "2.3.1 (120)";
        // With every value missing, this row shows the last fallback of each text.
        QTest::newRow("nothing") << QVariantMap{} << "app.name"
                                 << "com.tarnwick.orvelle"
                                 << "v未知版本 (未知构建) #dev"
                                 << "未知版本 (未知构建)";
        // Changes a copy, so the row differs from all in one value. The number 42 is passed over
        // and the name comes from nameKey, giving Orvelle.
        QVariantMap numberName = all;
        numberName.insert(M::displayNameKey, 42);
        QTest::newRow("display name not a text") << numberName << "Orvelle"
                                                 << "org.example.orvelle"
                                                 << "v2.3.1 (120) #3f9c2e1"
                                                 << "2.3.1 (120)";
        // QVariant can convert 2.3 and 120 to text, so a plain toString() would show them; the
        // stored type has to decide. The hash is still a text and stays.
        QVariantMap numbers = all;
        numbers.insert(M::versionKey, 2.3);
        numbers.insert(M::buildNumberKey, 120);
        QTest::newRow("numbers are no texts") << numbers << "Orvelle Mail"
                                              << "org.example.orvelle"
                                              << "v未知版本 (未知构建) #3f9c2e1"
                                              << "未知版本 (未知构建)";
        // An empty text counts as present. Testing for emptiness instead of type would bring in
        // the fallbacks and change v () # to the result of the row for nothing.
        const QVariantMap empty{{M::displayNameKey, ""},
                                {M::versionKey, ""},
                                {M::buildNumberKey, ""},
                                {M::gitCommitHashKey, ""},
                                {M::identifierKey, ""}};
        QTest::newRow("empty texts stay empty") << empty << ""
                                                << ""
                                                << "v () #"
                                                << " ()";
    }

    void texts()
    {
        QFETCH(QVariantMap, info);
        QFETCH(QString, appName);
        QFETCH(QString, identifier);
        QFETCH(QString, full);
        QFETCH(QString, versionAndBuild);
        QCOMPARE(AppVersionManager::appName(info), appName);
        QCOMPARE(AppVersionManager::bundleIdentifier(info), identifier);
        QCOMPARE(AppVersionManager::fullVersionString(info), full);
        QCOMPARE(AppVersionManager::getFullVersion(info), versionAndBuild);
        // The get functions must agree with the plain ones; the values themselves are covered by
        // the combined texts above.
        QCOMPARE(AppVersionManager::getVersion(info), AppVersionManager::version(info));
        QCOMPARE(AppVersionManager::getBuildNumber(info), AppVersionManager::buildNumber(info));
        QCOMPARE(AppVersionManager::getGitCommitHash(info), AppVersionManager::gitCommitHash(info));
    }

    void thisBuild()
    {
        // The project version, and (built from a git checkout) the commit count and short hash.
        const QString full = AppVersionManager::fullVersionString();
        // Build number and hash depend on where the build was made, so each has two accepted
        // forms: v2.3.1 (120) #3f9c2e1 and v2.3.1 (未知构建) #dev both match. The hash length is open
        // above four digits, since git's short hashes vary.
        QVERIFY2(QRegularExpression(QStringLiteral("^v\\d+\\.\\d+\\.\\d+ \\((\\d+|未知构建)\\) #([0-9a-f]{4,}|dev)$"))
                     .match(full)
                     .hasMatch(),
                 qPrintable(full));
        QCOMPARE(AppVersionManager::bundleIdentifier(), QStringLiteral("com.tarnwick.orvelle"));
        QCOMPARE(AppVersionManager::appName(), QStringLiteral("Orvelle"));
    }
};

ORVELLE_TEST(TestAppVersionManager)
#include "test_app_version_manager.moc"
