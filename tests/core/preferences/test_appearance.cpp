/*
 * Pins the values behind the program's look: avatar colours, skin colours and gradients, font
 * scales and language names, with the raw texts that stand for such choices. An avatar colour
 * takes two steps: a hash of the text gives an index, and the skin's palette gives the colour at
 * that index. The tests call free functions with plain arguments, so they need no fixture and no
 * fixed order.
 */
#include "preferences/app_interface_font_scale.h"
#include "preferences/app_visual_skin.h"
#include "preferences/mcp_exposure_level.h"
#include "preferences/supported_language.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

class TestAppearance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void avatarIndex_data();
    void avatarIndex();
    void negativeHashWraps();
    void avatarColorFollowsSkinSwitch();
    void skinTables();
    void fontScales_data();
    void fontScales();
    void rawValues();
    void languages_data();
    void languages();
};

void TestAppearance::avatarIndex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("hash");
    QTest::addColumn<int>("index");
    QTest::newRow("empty") << QString() << qint64(0) << 0;
    // The sum so far is multiplied by 31 before each byte is added: 97 * 961 + 98 * 31 + 99 =
    // 96354. A capital A is 65 and not 97, which gives 65602 and another index.
    QTest::newRow("abc") << "abc" << qint64(96354) << 4;
    // 31^14 overflows: the hash wraps to a negative number, the index stays in range.
    QTest::newRow("capitals differ") << "Abc" << qint64(65602) << 2;
    // In UTF-8 this letter is two bytes, 195 and 169, so the hash is 195 * 31 + 169 = 6214.
    // Hashing its single QChar would give 233.
    QTest::newRow("non-ASCII by UTF-8 bytes") << QStringLiteral("é") << qint64(0xC3 * 31 + 0xA9) << 4;
}

void TestAppearance::avatarIndex()
{
    QFETCH(QString, text);
    QFETCH(qint64, hash);
    QFETCH(int, index);
    QCOMPARE(avatarHash(text), hash);
    QCOMPARE(avatarColorIndex(text), index);
}

void TestAppearance::negativeHashWraps()
{
    // 31^14 overflows: the hash wraps to a negative number, the index stays in range.
    const QString text = QStringLiteral("zzzzzzzzzzzzzz");
    // In C++ the remainder of a negative number is zero or negative, so used directly it could
    // point before the start of the palette.
    QCOMPARE(avatarHash(text), qint64(-2367590411590083904));
    QCOMPARE(avatarColorIndex(text), 4);
}

// The index for abc stays 4 while the palette changes with the skin. The first check is repeated
// at the end, so a colour kept from another skin would show up.
void TestAppearance::avatarColorFollowsSkinSwitch()
{
    QCOMPARE(avatarColor(AppVisualSkin::mist, QStringLiteral("abc")), SkinColor::rgb(0.52, 0.36, 0.48));
    QCOMPARE(avatarColor(AppVisualSkin::midnight, QStringLiteral("abc")), SkinColor::rgb(0.76, 0.55, 0.72));
    QCOMPARE(avatarColor(AppVisualSkin::system, QString()), SkinColor::rgb(0.28, 0.52, 0.48));
    QCOMPARE(avatarColor(AppVisualSkin::mist, QStringLiteral("abc")), SkinColor::rgb(0.52, 0.36, 0.48));
}

void TestAppearance::skinTables()
{
    QCOMPARE(allAppVisualSkins().size(), 8);
    QCOMPARE(preferredColorScheme(AppVisualSkin::system), ColorScheme::none);
    QCOMPARE(preferredColorScheme(AppVisualSkin::ember), ColorScheme::dark);
    // Compares addresses: avatarPalette must hand out the shared palette itself, not an equal
    // copy.
    QCOMPARE(&avatarPalette(AppVisualSkin::system), &mutedAvatarPalette());
    QCOMPARE(&avatarPalette(AppVisualSkin::aurora), &lightAvatarPalette());
    QCOMPARE(iconName(AppVisualSkin::seaSalt), QStringLiteral("water.waves"));
    QCOMPARE(accentColor(AppVisualSkin::mist), SkinColor::rgb(0.23, 0.48, 0.42));
    QCOMPARE(backgroundGradient(AppVisualSkin::system).stops.size(), 2);
    QCOMPARE(backgroundGradient(AppVisualSkin::ink).stops.at(1), SkinColor::rgb(0.83, 0.86, 0.84));
    QCOMPARE(sidebarGradient(AppVisualSkin::seaSalt).stops.at(1), SkinColor::rgb(0.98, 0.94, 0.86, 0.78));
    QCOMPARE(panelFillColor(AppVisualSkin::mist), SkinColor::platform(SkinColor::Kind::white, 0.54));
    QCOMPARE(accentWashColor(AppVisualSkin::midnight), SkinColor::rgb(0.42, 0.52, 0.96, 0.24));
    QCOMPARE(subtleFillColor(AppVisualSkin::ink), SkinColor::platform(SkinColor::Kind::black, 0.07));
    QCOMPARE(subtleFillColor(AppVisualSkin::midnight), SkinColor::rgb(0.5, 0.68, 1, 0.13));
    QCOMPARE(borderColor(AppVisualSkin::system), SkinColor::platform(SkinColor::Kind::secondary, 0.12));
}

void TestAppearance::fontScales_data()
{
    QTest::addColumn<AppInterfaceFontScale>("scale");
    QTest::addColumn<double>("points");
    QTest::addColumn<ControlSize>("control");
    QTest::newRow("compact") << AppInterfaceFontScale::compact << 12.0 << ControlSize::small;
    QTest::newRow("standard") << AppInterfaceFontScale::standard << 13.0 << ControlSize::regular;
    // 1.5 points larger than standard, yet with the same control size; the next size up starts at
    // large.
    QTest::newRow("comfortable") << AppInterfaceFontScale::comfortable << 14.5 << ControlSize::regular;
    QTest::newRow("large") << AppInterfaceFontScale::large << 16.0 << ControlSize::large;
}

void TestAppearance::fontScales()
{
    QFETCH(AppInterfaceFontScale, scale);
    QFETCH(double, points);
    QFETCH(ControlSize, control);
    QCOMPARE(pointSize(scale), points);
    QCOMPARE(controlSize(scale), control);
    // The round trip makes sure that a scale's raw value leads back to the same scale.
    QCOMPARE(appInterfaceFontScaleFromRawValue(rawValue(scale)), std::optional(scale));
}

// Raw values are matched exactly, so SeaSalt is not a skin. An unknown text gives an empty
// optional and leaves the fallback to the caller, whereas mcpExposureLevelFromSettingText returns
// a level directly.
void TestAppearance::rawValues()
{
    QCOMPARE(appVisualSkinFromRawValue(QStringLiteral("seaSalt")), std::optional(AppVisualSkin::seaSalt));
    QVERIFY(!appVisualSkinFromRawValue(QStringLiteral("SeaSalt")));
    QVERIFY(!appInterfaceFontScaleFromRawValue(QStringLiteral("huge")));
    QCOMPARE(mcpExposureLevelFromRawValue(QStringLiteral("trainable")), std::optional(MCPExposureLevel::trainable));
    QCOMPARE(mcpExposureLevelFromSettingText(QStringLiteral("")), MCPExposureLevel::readonly);
}

// Codes are not mapped to a near match: zh-Hant is refused, and EN is not folded to lower case.
void TestAppearance::languages_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QString>("displayName");
    QTest::newRow("yue") << "yue" << true << QStringLiteral("粵語");
    QTest::newRow("ko") << "ko" << true << QStringLiteral("한국어");
    QTest::newRow("zh-Hant") << "zh-Hant" << false << QString();
    QTest::newRow("EN (case)") << "EN" << false << QString();
}

void TestAppearance::languages()
{
    QFETCH(QString, code);
    QFETCH(bool, supported);
    QFETCH(QString, displayName);
    const auto l = supportedLanguageFromRawValue(code);
    QCOMPARE(l.has_value(), supported);
    // An unsupported code has no name to compare. The orvelle:: below is needed because the local
    // variable displayName hides the function.
    if (l)
        QCOMPARE(orvelle::displayName(*l), displayName);
}

ORVELLE_TEST(TestAppearance)
#include "test_appearance.moc"
