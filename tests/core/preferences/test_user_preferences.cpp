/*
 * Pins down how UserPreferences loads, corrects, saves and announces settings, and that a
 * SettingsReader on the same file arrives at the same values. Stored values are put into the
 * fixture's UserDefaults before start(), because the preferences object reads the file once, at
 * that point. Checks then compare the object in memory, the file, and further UserDefaults
 * instances on the same path that play another process or a later start. The API token takes a
 * different path: it belongs in the secret store, and the file holds it only until it has been
 * moved there.
 */
#include "preferences_fixture.h"
#include "preferences/settings_reader.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// Lets a QVariant hold a Setting, which is how QSignalSpy records the signal's argument and
// value<Setting>() gets it back. The macro must stand at global scope, hence the full name.
Q_DECLARE_METATYPE(orvelle::Setting)

class TestUserPreferences : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaultFromEmptyFile_data();
    void defaultFromEmptyFile();
    void importantDefaults();
    void emptyFileWritesOnlyMigrationKeys();
    void wrongTypedValues_data();
    void wrongTypedValues();
    void changeSignalAfterChange();
    void hideDockIconAnnouncesEvenWhenUnchanged();
    void directReaderSeesOtherInstance();
    void dockBadgeMigrationRunsOnce();
    void autoTranslateIgnoredList();
    void exposureLevel_data();
    void exposureLevel();
    void exposureLevelAfterDamage_data();
    void exposureLevelAfterDamage();
    void legacyTokenMigration_data();
    void legacyTokenMigration();
    void tokenNeverWrittenToFile();
    void derivedValues_data();
    void derivedValues();
};

// The table as the settings format specifies it, independent of the code's table.
void TestUserPreferences::defaultFromEmptyFile_data()
{
    // The row's position, which must equal the numeric value of the Setting with that key.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    // An invalid variant marks a setting whose default is not compared as a value here;
    // defaultFromEmptyFile leaves early for these rows.
    const QVariant none;
    const QList<QPair<const char *, QVariant>> rows = {
        {"launchAtLogin", false}, {"hideDockIcon", false}, {"appVisualSkin", QStringLiteral("mist")},
        {"appInterfaceFontScale", QStringLiteral("standard")}, {"defaultLanguage", QStringLiteral("zh-Hans")},
        {"aiAPIEndpoint", QStringLiteral("http://127.0.0.1:11434")}, {"aiModel", QStringLiteral("gemma2:2b")},
        {"aiAPIToken", QString()}, {"aiTimeout", 5.0}, {"aiSystemPrompt", none}, {"hasCompletedOnboarding", false},
        {"aiServiceProfiles", none}, {"aiScenarioBindings", none}, {"emailShowImages", false},
        {"emailShowAttachments", false}, {"emailNotificationsEnabled", true}, {"emailNotifyVIPOnly", false},
        {"emailNotifySoundEnabled", true}, {"emailNotifyBadgeEnabled", true}, {"dockBadgeIncludesActions", false},
        {"followUpWaitingDays", qint64(5)}, {"followUpAutoWaitingOnReply", true}, {"followUpNotifyEnabled", true},
        {"dockBadgeIncludesFollowUps", false}, {"mcpExposureLevel", QStringLiteral("trainable")},
        {"emailCompactBlankLines", true}, {"emailNotifyPreviewEnabled", true}, {"emailVIPSenders", QStringList()},
        {"emailDoNotDisturbEnabled", false}, {"emailDoNotDisturbFrom", qint64(22)}, {"emailDoNotDisturbTo", qint64(7)},
        {"emailAutoReplyEnabled", false}, {"emailAutoReplyTemplate", QStringLiteral("感谢您的邮件。我会尽快回复。")},
        {"emailAutoSignatureOnReplyEnabled", true}, {"emailJunkFilterEnabled", true},
        {"emailJunkFilterAction", QStringLiteral("markSpam")}, {"emailBlockedSenderFilterEnabled", true},
        {"emailBlockedSenderAction", QStringLiteral("moveToSpam")}, {"emailReadReceiptEnabled", false},
        {"emailAISmartTaggingEnabled", true}, {"emailAISummaryEnabled", true}, {"emailAIPriorityDetectionEnabled", true},
        {"emailAIActionItemsEnabled", true}, {"emailAIBackgroundAnalysisEnabled", true},
        {"emailAutoTranslateEnabled", true}, {"emailAutoTranslateIgnoredLanguages", QStringList()},
        {"emailMarkAsReadDelaySeconds", qint64(3)}, {"emailProxyEnabled", false},
        {"emailProxyHost", QStringLiteral("localhost")}, {"emailProxyPort", qint64(7856)},
        {"emailProxyType", QStringLiteral("socks5")}, {"emailInitialLoadThreshold", qint64(30)},
        {"emailStopAutoSyncAfterThreshold", true}, {"emailSuperPrivacyMode", false},
        {"emailReadingThemeMode", QStringLiteral("auto")}, {"emailReadingFontSize", qint64(16)},
        {"emailReadingLineSpacing", QStringLiteral("normal")}, {"undoSendEnabled", true},
        {"undoSendDelaySeconds", qint64(10)}, {"featureActionItemsEnabled", true},
        {"featureInternalNotesEnabled", false}, {"featureTagSystemEnabled", false},
    };
    // A setting added to the code without a row here makes the counts differ, so it cannot go
    // untested unnoticed.
    QCOMPARE(rows.size(), qsizetype(settingCount));
    // Counts along with the list, so a row put in the wrong place shifts the index of the rows
    // after it and their order check fails.
    int index = 0;
    for (const auto &[key, expected] : rows)
        QTest::newRow(key) << index++ << QString::fromLatin1(key) << expected;
}

void TestUserPreferences::defaultFromEmptyFile()
{
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    // Comes before the dereference below: QVERIFY returns on failure, so an unknown key never
    // reaches the empty optional.
    QVERIFY(settingForKey(key).has_value());
    const Setting s = *settingForKey(key);
    // The code's table lists the settings in the format's order.
    QCOMPARE(int(s), index);
    QCOMPARE(settingKey(s), key);

    PrefsFixture f;
    auto prefs = f.start();
    if (!expected.isValid()) {
        // The long default prompt is checked by its size, line count, opening and end instead of
        // being repeated here in full.
        if (s == Setting::aiSystemPrompt) {
            const QString prompt = prefs->textValue(s);
            // QString counts UTF-16 units, not bytes, so a Chinese character of this text counts
            // as one and not as three.
            QCOMPARE(prompt.size(), 791);
            // Newlines separate the lines, so 35 of them make 36 lines. This holds only because
            // the text has no newline at its end, which is checked below.
            QCOMPARE(prompt.count(QLatin1Char('\n')) + 1, 36);
            QVERIFY(prompt.startsWith(QStringLiteral("你是一个专业的文本优化助手。")));
            QVERIFY(!prompt.endsWith(QLatin1Char('\n')));
        }
        return;
    }
    // The same default must come from three places: the started object, the table behind
    // defaultValue() and, further down, the direct reader.
    QCOMPARE(prefs->value(s), expected);
    QCOMPARE(defaultValue(s), expected);
    // The direct reader applies the same default to the absent key.
    UserDefaults other(f.path);
    QCOMPARE(SettingsReader(other).value(s), expected);
}

void TestUserPreferences::importantDefaults()
{
    PrefsFixture f;
    auto prefs = f.start();
    QCOMPARE(prefs->get<Setting::emailProxyEnabled>(), false);
    // Using a default must not store it. The key stays absent, so a setting nobody touched can be
    // told from one set to false.
    QVERIFY(!f.defaults->contains(QStringLiteral("emailProxyEnabled")));
    UserDefaults mcpSide(f.path);
    QCOMPARE(SettingsReader(mcpSide).boolValue(Setting::emailProxyEnabled), false);
    QCOMPARE(SettingsReader(mcpSide).mcpExposureLevel(), MCPExposureLevel::trainable);
    QCOMPARE(prefs->get<Setting::emailProxyPort>(), qint64(7856));
    QCOMPARE(prefs->mcpExposureLevel(), MCPExposureLevel::trainable);
    QCOMPARE(prefs->get<Setting::undoSendDelaySeconds>(), qint64(10));
}

// A start on an empty file is not free of writes: the one-time migrations leave their results and
// their done marks. This list is the complete set, so a default written by accident would show up
// as an extra key.
void TestUserPreferences::emptyFileWritesOnlyMigrationKeys()
{
    PrefsFixture f;
    auto prefs = f.start();
    QStringList keys = f.defaults->keys();
    // Sorted so that the comparison does not depend on the order in which keys() returns them.
    keys.sort();
    QCOMPARE(keys, QStringList({"aiServiceProfiles", "didMigrateDockBadgeUnreadOnlyDefault",
                                "dockBadgeIncludesActions", "dockBadgeIncludesFollowUps", "hasMigratedAIConfig"}));
    QCOMPARE(f.defaults->boolForKey(QStringLiteral("dockBadgeIncludesActions")), false);
    QCOMPARE(f.defaults->boolForKey(QStringLiteral("didMigrateDockBadgeUnreadOnlyDefault")), true);
    // A restart writes nothing new.
    const QByteArray before = f.fileBytes();
    // Uses the same defaults and secret store, so it finds the marks left by the first start.
    // Comparing bytes also catches a value changed under a key that already exists.
    auto again = std::make_unique<UserPreferences>(*f.defaults, f.secrets);
    QCOMPARE(f.fileBytes(), before);
}

void TestUserPreferences::wrongTypedValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("text for a bool gives the default") << "emailNotificationsEnabled" << QJsonValue("no") << QVariant(true);
    // Most rows below rest on this rule: a value of the wrong type is treated as absent and gives
    // the default, here false and not the true that 1 might suggest.
    QTest::newRow("number for a bool gives the default") << "emailShowImages" << QJsonValue(1) << QVariant(false);
    // Onboarding is read more loosely than the bools above. The text YES and the number 1 both
    // count as true, so an older way of storing the flag does not count as unfinished.
    QTest::newRow("YES for onboarding (boolean reading)") << "hasCompletedOnboarding" << QJsonValue("YES") << QVariant(true);
    QTest::newRow("number for onboarding") << "hasCompletedOnboarding" << QJsonValue(1) << QVariant(true);
    QTest::newRow("text for a number gives the default") << "emailProxyPort" << QJsonValue("8080") << QVariant(qint64(7856));
    // The 3 is this setting's default, not 2.5 rounded up: a fraction is not accepted for an
    // integer.
    QTest::newRow("fraction for an integer") << "emailMarkAsReadDelaySeconds" << QJsonValue(2.5) << QVariant(qint64(3));
    QTest::newRow("integer for a double") << "aiTimeout" << QJsonValue(12) << QVariant(12.0);
    // Text settings do convert a number, so 5 becomes "5". An array has no such reading, and the
    // next row gives the default socks5.
    QTest::newRow("number for a text") << "emailProxyHost" << QJsonValue(5) << QVariant(QStringLiteral("5"));
    QTest::newRow("array for a text") << "emailProxyType" << QJsonValue(QJsonArray{"http"}) << QVariant(QStringLiteral("socks5"));
    // The raw value stays as stored; visualSkin() is what turns an unknown name into mist, as
    // derivedValues shows.
    QTest::newRow("unknown skin text is kept") << "appVisualSkin" << QJsonValue("neon") << QVariant(QStringLiteral("neon"));
    // One entry that is not text discards the whole list; the valid address beside it is not kept.
    QTest::newRow("mixed list") << "emailVIPSenders" << QJsonValue(QJsonArray{"a@x.org", 1}) << QVariant(QStringList());
    QTest::newRow("text list") << "emailVIPSenders" << QJsonValue(QJsonArray{"a@x.org"}) << QVariant(QStringList{"a@x.org"});
    // Waiting days have a lower bound of 1: 0 and -3 are raised to 1, 1 itself passes, and 9 is
    // left alone.
    QTest::newRow("waiting days 0") << "followUpWaitingDays" << QJsonValue(0) << QVariant(qint64(1));
    QTest::newRow("waiting days -3") << "followUpWaitingDays" << QJsonValue(-3) << QVariant(qint64(1));
    QTest::newRow("waiting days 1") << "followUpWaitingDays" << QJsonValue(1) << QVariant(qint64(1));
    QTest::newRow("waiting days 9") << "followUpWaitingDays" << QJsonValue(9) << QVariant(qint64(9));
    // The default is false, so true can only come from the file.
    QTest::newRow("proxy stored true is respected") << "emailProxyEnabled" << QJsonValue(true) << QVariant(true);
}

void TestUserPreferences::wrongTypedValues()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, stored);
    QFETCH(QVariant, expected);
    PrefsFixture f;
    f.defaults->setValue(key, stored);
    auto prefs = f.start();
    const Setting s = *settingForKey(key);
    QCOMPARE(prefs->value(s), expected);
    // The reader must apply the same conversions and the same lower bound without a
    // UserPreferences object. For -3 waiting days both give 1, while the file keeps -3.
    QCOMPARE(SettingsReader(*f.defaults).value(s), expected);
    QCOMPARE(f.defaults->objectForKey(key), stored); // reading never rewrites the key
}

// Listeners react to settingChanged by reading the setting again, so the new value has to be in
// memory and in the file before the signal goes out.
void TestUserPreferences::changeSignalAfterChange()
{
    PrefsFixture f;
    auto prefs = f.start();
    QList<QVariant> seen;
    QList<bool> written;
    // Reads from inside the slot, because a check after set() returned could not tell a signal
    // sent too early from one sent in time.
    connect(prefs.get(), &UserPreferences::settingChanged, this, [&](Setting s) {
        seen.append(prefs->value(s));
        written.append(f.defaults->contains(settingKey(s)));
    });
    QSignalSpy spy(prefs.get(), &UserPreferences::settingChanged);
    prefs->set<Setting::emailProxyPort>(qint64(1080));
    prefs->setText(Setting::emailProxyType, QStringLiteral("http"));
    QCOMPARE(spy.count(), 2);
    // The first index picks the emission, the second its argument.
    QCOMPARE(spy.at(0).at(0).value<Setting>(), Setting::emailProxyPort);
    QCOMPARE(seen, QList<QVariant>({QVariant(qint64(1080)), QVariant(QStringLiteral("http"))}));
    QCOMPARE(written, QList<bool>({true, true}));
    QCOMPARE(f.defaults->integerForKey(QStringLiteral("emailProxyPort")), 1080);
    // Survives a restart.
    auto again = std::make_unique<UserPreferences>(*f.defaults, f.secrets);
    QCOMPARE(again->get<Setting::emailProxyPort>(), qint64(1080));
    // Setters do not validate; the clamp applies at start only.
    prefs->set<Setting::followUpWaitingDays>(qint64(0));
    // The 0 stands for the rest of this run. Stored as 0, it would be raised to 1 by the next
    // start, as in the waiting days rows.
    QCOMPARE(prefs->get<Setting::followUpWaitingDays>(), qint64(0));
}

// false is already the default, yet setting it sends both signals, the dock one first. Code that
// applies the dock state can therefore rely on a signal for each call, not just for a real change.
void TestUserPreferences::hideDockIconAnnouncesEvenWhenUnchanged()
{
    PrefsFixture f;
    auto prefs = f.start();
    // Both slots append to one list; two separate spies would give the counts but not the order.
    QStringList order;
    // arg() prints the bool as a number, hence dock:0 for false.
    connect(prefs.get(), &UserPreferences::hideDockIconPreferenceChanged, this,
            [&](bool hidden) { order << QStringLiteral("dock:%1").arg(hidden); });
    connect(prefs.get(), &UserPreferences::settingChanged, this,
            [&](Setting s) { order << settingKey(s); });
    prefs->setBool(Setting::hideDockIcon, false);
    QCOMPARE(order, QStringList({"dock:0", "hideDockIcon"}));
    // Setting a value equal to the default still stores it, unlike merely reading it.
    QVERIFY(f.defaults->contains(QStringLiteral("hideDockIcon")));
}

void TestUserPreferences::directReaderSeesOtherInstance()
{
    PrefsFixture f;
    auto prefs = f.start();
    // Another process on the same file (the MCP server): its own UserDefaults instance.
    UserDefaults mcpSide(f.path);
    SettingsReader reader(mcpSide);
    // This read comes before the write on purpose: the reader has then seen the old state and must
    // notice the change instead of loading the file for the first time.
    QCOMPARE(reader.boolValue(Setting::featureTagSystemEnabled), false);
    prefs->setBool(Setting::featureTagSystemEnabled, true);
    prefs->setText(Setting::mcpExposureLevel, QStringLiteral("full"));
    // QTRY_COMPARE repeats the check while events are processed, because the other instance may
    // learn of the write only after a moment.
    QTRY_COMPARE(reader.boolValue(Setting::featureTagSystemEnabled), true);
    QTRY_COMPARE(reader.mcpExposureLevel(), MCPExposureLevel::full);
    // And the other way: a value written by the other instance reaches this side's reader.
    mcpSide.setBool(QStringLiteral("emailProxyEnabled"), true);
    // Waiting here also gives the last check its meaning: the new value has already reached this
    // side's defaults, so the settings object still says false because it does not read again, not
    // because the news is late.
    QTRY_COMPARE(SettingsReader(*f.defaults).boolValue(Setting::emailProxyEnabled), true);
    // The settings object itself reads once, at start.
    QCOMPARE(prefs->boolValue(Setting::emailProxyEnabled), false);
}

// The first start sets dockBadgeIncludesActions to false and marks the migration as done. If the
// second start ran it again, the user's true would be lost.
void TestUserPreferences::dockBadgeMigrationRunsOnce()
{
    PrefsFixture f;
    {
        // The inner scope destroys the first object before the second one starts, as a restart
        // would.
        auto prefs = f.start();
        prefs->setBool(Setting::dockBadgeIncludesActions, true);
    }
    auto prefs = f.start();
    QCOMPARE(prefs->boolValue(Setting::dockBadgeIncludesActions), true);
}

void TestUserPreferences::autoTranslateIgnoredList()
{
    PrefsFixture f;
    auto prefs = f.start();
    QSignalSpy spy(prefs.get(), &UserPreferences::settingChanged);
    // Called twice with the same language: the list behaves as a set and keeps one ja.
    prefs->setAutoTranslateIgnored(QStringLiteral("ja"), true);
    prefs->setAutoTranslateIgnored(QStringLiteral("ja"), true);
    QCOMPARE(prefs->textListValue(Setting::emailAutoTranslateIgnoredLanguages), QStringList{"ja"});
    prefs->setAutoTranslateIgnored(QStringLiteral("en"), true);
    // en was added last but comes first, so the list is kept sorted and not in the order of the
    // calls.
    QCOMPARE(prefs->textListValue(Setting::emailAutoTranslateIgnoredLanguages), QStringList({"en", "ja"}));
    prefs->setAutoTranslateIgnored(QStringLiteral("fr"), false);
    QCOMPARE(prefs->textListValue(Setting::emailAutoTranslateIgnoredLanguages), QStringList({"en", "ja"}));
    // One signal for each of the four calls, including the repeated ja and the removal of fr,
    // which was not in the list.
    QCOMPARE(spy.count(), 4);
    QCOMPARE(f.defaults->stringListForKey(QStringLiteral("emailAutoTranslateIgnoredLanguages")),
             std::optional<QStringList>(QStringList({"en", "ja"})));
}

// Only an absent level gives the default, trainable. Anything present but not understood gives
// readonly, so a damaged value never opens more than reading.
void TestUserPreferences::exposureLevel_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<MCPExposureLevel>("expected");
    // Undefined cannot be stored in JSON; here it tells the test to leave the key out.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << MCPExposureLevel::trainable;
    QTest::newRow("full") << QJsonValue("full") << MCPExposureLevel::full;
    QTest::newRow("readonly") << QJsonValue("readonly") << MCPExposureLevel::readonly;
    QTest::newRow("unknown text") << QJsonValue("admin") << MCPExposureLevel::readonly;
    // The match is exact, so Full is an unknown text like admin and does not mean full.
    QTest::newRow("wrong case") << QJsonValue("Full") << MCPExposureLevel::readonly;
    // This setting does not follow the general rule that a wrong type gives the default, which
    // would be trainable here.
    QTest::newRow("number") << QJsonValue(2) << MCPExposureLevel::readonly;
    QTest::newRow("bool") << QJsonValue(true) << MCPExposureLevel::readonly;
    QTest::newRow("object") << QJsonValue(QJsonObject{{"level", "full"}}) << MCPExposureLevel::readonly;
}

void TestUserPreferences::exposureLevel()
{
    QFETCH(QJsonValue, stored);
    QFETCH(MCPExposureLevel, expected);
    PrefsFixture f;
    if (!stored.isUndefined())
        f.defaults->setValue(QStringLiteral("mcpExposureLevel"), stored);
    UserDefaults mcpSide(f.path);
    // The reader is checked before start(), so its answer cannot rest on anything the start
    // writes.
    QCOMPARE(SettingsReader(mcpSide).mcpExposureLevel(), expected);
    auto prefs = f.start();
    QCOMPARE(prefs->mcpExposureLevel(), expected);
}

// A file that cannot be parsed is not the same as an empty one. The level it held is unknown, so
// the answer is readonly, where a fresh file would give trainable.
void TestUserPreferences::exposureLevelAfterDamage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Empty means nothing is saved after the damage, "other" means an unrelated setting is saved,
    // and any other text is saved as the level itself.
    QTest::addColumn<QString>("thenStored");
    QTest::addColumn<MCPExposureLevel>("expected");
    QTest::newRow("cut off") << QByteArray(R"({"mcpExposureLevel": "read)") << QString() << MCPExposureLevel::readonly;
    QTest::newRow("not an object") << QByteArray("[1, 2]") << QString() << MCPExposureLevel::readonly;
    // The escape \x02 ends before the g, which is not a hexadecimal digit, so the bytes are 1, 2
    // and then the word.
    QTest::newRow("binary") << QByteArray("\x01\x02garbage") << QString() << MCPExposureLevel::readonly;
    // Another setting saved later recreates the file, still without the level.
    QTest::newRow("other key saved after")
        << QByteArray("{{{") << QStringLiteral("other") << MCPExposureLevel::readonly;
    // A level chosen after the damage is the user's again.
    QTest::newRow("level chosen after") << QByteArray("{{{") << QStringLiteral("full") << MCPExposureLevel::full;
}

void TestUserPreferences::exposureLevelAfterDamage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, thenStored);
    QFETCH(MCPExposureLevel, expected);
    PrefsFixture f;
    // Drops the instance created before the damage, so that what follows is read from the damaged
    // file by new instances only.
    f.defaults.reset();
    {
        // The block closes the file, which flushes the bytes to disk, before the next instance
        // opens it.
        QFile file(f.path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The first instance to meet the damaged bytes. A save made through it must succeed in spite
    // of them.
    UserDefaults mcpSide(f.path);
    if (thenStored == QLatin1String("other"))
        QVERIFY(mcpSide.setBool(QStringLiteral("emailShowImages"), true));
    else if (!thenStored.isEmpty())
        QVERIFY(mcpSide.setString(QStringLiteral("mcpExposureLevel"), thenStored));
    QCOMPARE(SettingsReader(mcpSide).mcpExposureLevel(), expected);
    // A second process that starts after the file was moved aside reads the same.
    UserDefaults later(f.path);
    // The loss has to be remembered outside the first instance. In the "other" row the file is
    // valid again and merely lacks the level, which would otherwise read as trainable.
    QCOMPARE(SettingsReader(later).mcpExposureLevel(), expected);
    // The fixture's own instance was dropped above, so a new one is put in place before start().
    f.defaults = std::make_unique<UserDefaults>(f.path);
    QCOMPARE(f.start()->mcpExposureLevel(), expected);
}

void TestUserPreferences::legacyTokenMigration_data()
{
    QTest::addColumn<bool>("secretServiceWorks");
    QTest::newRow("saved: leaves the file") << true;
    QTest::newRow("save failed: stays in the file") << false;
}

// Moves a token from the settings file to the secret store. It leaves the file only once the store
// has accepted it, so a failed save costs nothing and the next start tries again.
void TestUserPreferences::legacyTokenMigration()
{
    QFETCH(bool, secretServiceWorks);
    PrefsFixture f;
    f.defaults->setString(QStringLiteral("aiAPIToken"), QStringLiteral("legacy-token-123"));
    // Has to be set before start(), because the move takes place there.
    if (!secretServiceWorks)
        f.secrets->setFailure(QStringLiteral("locked"));
    auto prefs = f.start();
    // The token can be used in this session in both rows, even when saving it to the store failed.
    QCOMPARE(prefs->textValue(Setting::aiAPIToken), QStringLiteral("legacy-token-123"));
    QCOMPARE(f.defaults->contains(QStringLiteral("aiAPIToken")), !secretServiceWorks);
    // The failure is lifted before the store is read, so found() tells whether the token was saved
    // and the second start below can complete the move.
    f.secrets->setFailure(QString());
    const SecretReadResult item = f.secrets->read(UserPreferences::aiKeyService, UserPreferences::aiAPITokenAccount);
    QCOMPARE(item.found(), secretServiceWorks);
    if (secretServiceWorks) {
        QCOMPARE(item.text(), QStringLiteral("legacy-token-123"));
        // The file no longer holds the token, so this start can only get it from the secret store.
        auto again = std::make_unique<UserPreferences>(*f.defaults, f.secrets);
        QCOMPARE(again->textValue(Setting::aiAPIToken), QStringLiteral("legacy-token-123"));
    } else {
        // Next start with the Secret Service back: moved then.
        auto again = std::make_unique<UserPreferences>(*f.defaults, f.secrets);
        QVERIFY(!f.defaults->contains(QStringLiteral("aiAPIToken")));
        QCOMPARE(again->textValue(Setting::aiAPIToken), QStringLiteral("legacy-token-123"));
    }
}

void TestUserPreferences::tokenNeverWrittenToFile()
{
    PrefsFixture f;
    auto prefs = f.start();
    prefs->setText(Setting::aiAPIToken, QStringLiteral("tok-abc-999"));
    // Searches the raw bytes instead of asking for one key, so the token would be found under any
    // name.
    QVERIFY(!f.fileBytes().contains("tok-abc-999"));
    QCOMPARE(f.secrets->read(UserPreferences::aiKeyService, UserPreferences::aiAPITokenAccount).text(),
             QStringLiteral("tok-abc-999"));
    prefs->setText(Setting::aiAPIToken, QString());
    // Clearing the token removes the item from the store; a stored empty text would count as
    // found.
    QVERIFY(f.secrets->read(UserPreferences::aiKeyService, UserPreferences::aiAPITokenAccount).notFound());
}

void TestUserPreferences::derivedValues_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("displayName");
    // A coarser code than the language: yue has its own display name but shares zh. The
    // unsupported fr and zh-Hant get the Chinese name and zh as well.
    QTest::addColumn<QString>("detection");
    QTest::newRow("zh-Hans") << "zh-Hans" << QStringLiteral("中文") << "zh";
    QTest::newRow("yue") << "yue" << QStringLiteral("粵語") << "zh";
    QTest::newRow("ja") << "ja" << QStringLiteral("日本語") << "ja";
    QTest::newRow("fr (unsupported)") << "fr" << QStringLiteral("中文") << "zh";
    QTest::newRow("zh-Hant (unsupported)") << "zh-Hant" << QStringLiteral("中文") << "zh";
}

void TestUserPreferences::derivedValues()
{
    QFETCH(QString, language);
    QFETCH(QString, displayName);
    QFETCH(QString, detection);
    PrefsFixture f;
    f.defaults->setString(QStringLiteral("defaultLanguage"), language);
    // neon and huge are names the code does not know, while relaxed and warmPaper below are known.
    // One start thus covers both the fallback and the normal mapping.
    f.defaults->setString(QStringLiteral("appVisualSkin"), QStringLiteral("neon"));
    f.defaults->setString(QStringLiteral("appInterfaceFontScale"), QStringLiteral("huge"));
    f.defaults->setString(QStringLiteral("emailReadingLineSpacing"), QStringLiteral("relaxed"));
    f.defaults->setString(QStringLiteral("emailReadingThemeMode"), QStringLiteral("warmPaper"));
    auto prefs = f.start();
    QCOMPARE(prefs->appLanguageDisplayName(), displayName);
    QCOMPARE(prefs->appLanguageDetectionCode(), detection);
    // The typed getters replace an unknown name with the default of that setting, mist and
    // standard, so their callers always get a usable enum value.
    QCOMPARE(prefs->visualSkin(), AppVisualSkin::mist);
    QCOMPARE(prefs->interfaceFontScale(), AppInterfaceFontScale::standard);
    QCOMPARE(prefs->readingLineHeight(), 1.8);
    QCOMPARE(prefs->resolvedReadingTheme(), EmailReadingTheme::warmPaper);
    prefs->completeOnboarding();
    QCOMPARE(prefs->boolValue(Setting::hasCompletedOnboarding), true);
    // Finishing onboarding does not count as having seen the welcome; the two states are set
    // separately.
    QVERIFY(!prefs->hasShownWelcome());
    prefs->markWelcomeShown();
    QVERIFY(prefs->hasShownWelcome());
}

ORVELLE_TEST(TestUserPreferences)
#include "test_user_preferences.moc"
