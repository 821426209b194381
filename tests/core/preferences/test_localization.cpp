/*
 * Checks how an interface language is chosen, saved and turned into texts. LocalizationManager
 * saves a choice under defaultLanguage and AppleLanguages and installs the matching string table;
 * at the next start StringTables::chooseLanguage reads the saved list, or else goes through the
 * system's. The installed lookup is shared by the whole process, so a test that needs a language
 * installs it itself and cleanup() drops it afterwards. The tests of table contents load the
 * tables directly and install nothing.
 */
#include "model/localized_text.h"
#include "preferences/localization_manager.h"
#include "preferences/string_tables.h"
#include "preferences/supported_language.h"
#include "preferences_fixture.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

class TestLocalization : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. Without it a table installed
    // by one test would still answer in the next, and the built-in text checked in
    // exposureTextsAreLocalized would depend on the order of the tests.
    void cleanup() { localized::setLookup({}); }
    void choosingLanguageWritesTheKeys();
    void creationAppliesStoredLanguage();
    void unknownCodeIsAccepted();
    void lookupShowsKeyWhenMissing();
    void tablesHaveTheSameKeys();
    void oneWordForOneThing_data();
    void oneWordForOneThing();
    void chooseLanguage_data();
    void chooseLanguage();
    void exposureTextsAreLocalized();
    void translationFollowsTheInterfaceLanguage();
};

void TestLocalization::choosingLanguageWritesTheKeys()
{
    PrefsFixture f;
    auto prefs = f.start();
    // Starts from a different table than the one chosen below, so the English text can only come
    // from setCurrentLanguage.
    StringTables::installLanguage(QStringLiteral("zh-Hans"));
    LocalizationManager manager(*prefs);
    // Attached after the manager exists, because its constructor may itself write keys; only the
    // change made here is counted.
    QSignalSpy settings(prefs.get(), &UserPreferences::settingChanged);
    QSignalSpy changed(&manager, &LocalizationManager::currentLanguageChanged);
    manager.setCurrentLanguage(QStringLiteral("en"));
    QCOMPARE(manager.currentLanguage(), QStringLiteral("en"));
    QCOMPARE(changed.count(), 1);
    // Two keys reach the file but one signal is sent: AppleLanguages is not one of the settings.
    QCOMPARE(settings.count(), 1);
    QCOMPARE(prefs->textValue(Setting::defaultLanguage), QStringLiteral("en"));
    // A separate instance on the same path shows that the choice reached the file and not just the
    // memory of the fixture's instance.
    UserDefaults onDisk(f.path);
    QCOMPARE(onDisk.stringForKey(QStringLiteral("defaultLanguage")), std::optional<QString>(QStringLiteral("en")));
    QCOMPARE(onDisk.stringListForKey(QStringLiteral("AppleLanguages")), std::optional<QStringList>(QStringList{"en"}));
    // The new table is installed at once, so open windows can be re-labelled.
    QCOMPARE(LocalizationManager::localizedString(QStringLiteral("mcp.exposure.readonly")),
             QStringLiteral("Read only"));
    QCOMPARE(StringTables::installedLanguage(), QStringLiteral("en"));
    // The next start picks English.
    QCOMPARE(StringTables::chooseLanguage(onDisk, {QStringLiteral("ja-JP")}), QStringLiteral("en"));
}

void TestLocalization::creationAppliesStoredLanguage()
{
    PrefsFixture f;
    // Stored before start(), since the preferences object takes its values from the file at that
    // point.
    f.defaults->setString(QStringLiteral("defaultLanguage"), QStringLiteral("ja"));
    auto prefs = f.start();
    // Starting the preferences alone leaves this key absent, so it is the manager's constructor
    // that writes it below.
    QVERIFY(!f.defaults->contains(QStringLiteral("AppleLanguages")));
    LocalizationManager manager(*prefs);
    QCOMPARE(manager.currentLanguage(), QStringLiteral("ja"));
    QCOMPARE(f.defaults->stringListForKey(QStringLiteral("AppleLanguages")), std::optional<QStringList>(QStringList{"ja"}));
}

// The setter stores any code as given, and the fallback happens on reading. Each reader has its
// own fallback, so the display name and the table are checked separately.
void TestLocalization::unknownCodeIsAccepted()
{
    PrefsFixture f;
    auto prefs = f.start();
    LocalizationManager manager(*prefs);
    manager.setCurrentLanguage(QStringLiteral("zh-Hant"));
    QCOMPARE(f.defaults->stringListForKey(QStringLiteral("AppleLanguages")),
             std::optional<QStringList>(QStringList{"zh-Hant"}));
    QCOMPARE(prefs->appLanguageDisplayName(), QStringLiteral("中文"));
    // Traditional Chinese reads the Simplified table at the next start; an unsupported choice
    // falls back to the system order.
    QCOMPARE(StringTables::chooseLanguage(*f.defaults, {QStringLiteral("ko-KR")}), QStringLiteral("zh-Hans"));
    // No table exists for fr, so the saved entry is passed over and the system's ko-KR gives ko.
    manager.setCurrentLanguage(QStringLiteral("fr"));
    QCOMPARE(StringTables::chooseLanguage(*f.defaults, {QStringLiteral("ko-KR")}), QStringLiteral("ko"));
}

void TestLocalization::lookupShowsKeyWhenMissing()
{
    StringTables::installLanguage(QStringLiteral("en"));
    // A missing key comes back as its own name, which makes the gap visible on screen instead of
    // leaving a blank label.
    QCOMPARE(localized::text(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
    QCOMPARE(displayName(AppVisualSkin::seaSalt), QStringLiteral("Sea Salt"));
    QCOMPARE(displayName(AppInterfaceFontScale::comfortable), QStringLiteral("Comfortable"));
}

// Equal sizes plus the presence of every reference key mean equal key sets. The size alone would
// miss a renamed key, and the presence check alone would miss an extra one.
void TestLocalization::tablesHaveTheSameKeys()
{
    const auto reference = StringTables::load(QStringLiteral("zh-Hans"));
    // load() gives an empty table for a language it lacks, and five empty tables would agree with
    // each other. The lower bound rules that out.
    QVERIFY(reference.size() > 40);
    for (const QString code : {"zh-Hans", "en", "ja", "ko", "yue"}) {
        const auto table = StringTables::load(code);
        QCOMPARE(QStringList(table.keys()).size(), reference.size());
        for (auto it = reference.begin(); it != reference.end(); ++it) {
            QVERIFY2(table.contains(it.key()), qPrintable(code + QLatin1Char(' ') + it.key()));
            QVERIFY2(!table.value(it.key()).isEmpty(), qPrintable(code + QLatin1Char(' ') + it.key()));
        }
    }
    // An unsupported code gives an empty table, not a fallback one; falling back is the job of
    // chooseLanguage.
    QVERIFY(StringTables::load(QStringLiteral("fr")).isEmpty());
}

void TestLocalization::oneWordForOneThing_data()
{
    // A field's prompt names the thing as its label does, and a table says "copy" with one word.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("labelKey");
    QTest::addColumn<QString>("promptKey");
    // A word that no text of the table may contain. Left empty, the row checks the label and
    // prompt only.
    QTest::addColumn<QString>("rejected");
    QTest::addRow("zh-Hans key field") << QStringLiteral("zh-Hans") << QStringLiteral("ai.service.apikey")
                                       << QStringLiteral("ai.service.apikey.prompt") << QStringLiteral("拷贝");
    QTest::addRow("yue key field") << QStringLiteral("yue") << QStringLiteral("ai.service.apikey")
                                   << QStringLiteral("ai.service.apikey.prompt") << QStringLiteral("拷貝");
    QTest::addRow("en key field") << QStringLiteral("en") << QStringLiteral("ai.service.apikey")
                                  << QStringLiteral("ai.service.apikey.prompt") << QString();
}

void TestLocalization::oneWordForOneThing()
{
    QFETCH(QString, language);
    QFETCH(QString, labelKey);
    QFETCH(QString, promptKey);
    QFETCH(QString, rejected);
    const auto table = StringTables::load(language);
    QVERIFY2(table.value(promptKey).contains(table.value(labelKey), Qt::CaseInsensitive),
             qPrintable(table.value(promptKey) + QStringLiteral(" / ") + table.value(labelKey)));
    // Every string contains the empty string, so without this exit the English row would fail on
    // its first text.
    if (rejected.isEmpty())
        return;
    for (auto it = table.begin(); it != table.end(); ++it)
        QVERIFY2(!it.value().contains(rejected), qPrintable(it.key() + QStringLiteral(": ") + it.value()));
}

void TestLocalization::chooseLanguage_data()
{
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing saved, system zh-CN") << QStringList() << QStringList{"zh-CN", "en-US"} << "zh-Hans";
    // de-DE matches no table, so the next entry is tried; ja_JP shows that the underscore form is
    // matched too.
    QTest::newRow("nothing saved, system de then ja") << QStringList() << QStringList{"de-DE", "ja_JP"} << "ja";
    // Cantonese has its own table and must not end up in zh-Hans.
    QTest::newRow("nothing saved, system yue-Hant-HK") << QStringList() << QStringList{"yue-Hant-HK"} << "yue";
    // With no match at all the result is zh-Hans, not an empty code.
    QTest::newRow("nothing matches") << QStringList() << QStringList{"fr-FR"} << "zh-Hans";
    QTest::newRow("saved choice wins") << QStringList{"ko"} << QStringList{"en-US"} << "ko";
}

void TestLocalization::chooseLanguage()
{
    QFETCH(QStringList, saved);
    QFETCH(QStringList, system);
    QFETCH(QString, expected);
    UserDefaults defaults(freshDefaultsPath());
    // For the rows with nothing saved the key stays absent, as on a first start, instead of
    // holding an empty list.
    if (!saved.isEmpty())
        defaults.setStringList(QStringLiteral("AppleLanguages"), saved);
    QCOMPARE(StringTables::chooseLanguage(defaults, system), expected);
}

void TestLocalization::exposureTextsAreLocalized()
{
    QCOMPARE(displayName(MCPExposureLevel::full), QStringLiteral("完整(含移动/删除)")); // built-in default
    StringTables::installLanguage(QStringLiteral("en"));
    QCOMPARE(displayName(MCPExposureLevel::readonly), QStringLiteral("Read only"));
    QCOMPARE(localized::text(QStringLiteral("ai.scenario.email_summary")), QStringLiteral("AI summary"));
    QCOMPARE(StringTables::installedLanguage(), QStringLiteral("en"));
}

void TestLocalization::translationFollowsTheInterfaceLanguage()
{
    // Never picked: mail is translated into the language the interface speaks (the system's), not
    // the setting's Chinese default; picked: the choice.
    PrefsFixture f;
    auto prefs = f.start();
    StringTables::installLanguage(QStringLiteral("en"));
    // Both sides are worked out under the same installed table, so the check holds whatever that
    // table calls English.
    QCOMPARE(prefs->translationTargetLanguage(), displayName(SupportedLanguage::english));
    QCOMPARE(prefs->interfaceLanguageCode(), QStringLiteral("en"));
    // The setting is written directly, without a LocalizationManager. Both getters then follow the
    // stored ko, although this test installed the English table.
    prefs->setText(Setting::defaultLanguage, QStringLiteral("ko"));
    QCOMPARE(prefs->translationTargetLanguage(), displayName(SupportedLanguage::korean));
    QCOMPARE(prefs->interfaceLanguageCode(), QStringLiteral("ko"));
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included at the
// end of this same file.
ORVELLE_TEST(TestLocalization)
#include "test_localization.moc"
