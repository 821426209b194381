/*
 * Checks the reading themes from three sides: the CSS text they produce, the way a mode is
 * resolved to a theme, and the values behind them, such as raw strings, sizes and native colours.
 * The CSS is compared with golden blocks written out in full below, while variableValue picks
 * single properties out of a block. Resolution depends on an appearance provider, replaced here by
 * FakeAppearance, which is either passed straight to readingThemeStyleHead or installed globally
 * with setAppearanceProvider. The installed provider is state shared by all the tests, so cleanup
 * removes it after each one.
 */
#include "model/email_reading_theme.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

// Test data columns travel through QVariant, which needs these types as metatypes. The macro has
// to stand outside any namespace, hence the full orvelle names.
Q_DECLARE_METATYPE(orvelle::EmailReadingThemeMode)
Q_DECLARE_METATYPE(orvelle::EmailReadingTheme)
Q_DECLARE_METATYPE(std::optional<orvelle::Appearance>)

namespace {

// Gives back a fixed answer and counts how often it was asked. The answer is public so that a test
// can change it while the provider stays installed; nullopt stands for a provider that cannot
// tell.
class FakeAppearance : public AppearanceProvider
{
public:
    explicit FakeAppearance(std::optional<Appearance> a) : answer(a) {}
    std::optional<Appearance> effectiveAppearance() const override
    {
        ++calls;
        return answer;
    }
    std::optional<Appearance> answer;
    // Mutable because effectiveAppearance is const and still has to count.
    mutable int calls = 0;
};

// Eighteen lines: the opening line, fourteen colours, font size, line height and the closing
// brace. There is no line break after the brace; goldenStyleHeads_data adds it. Letter case
// counts, since the comparison is of plain text, so #007AFF has to stay in capitals.
const char *classicBlock = ":root {\n"
                           "    --bg: #ffffff;\n"
                           "    --text: #1d1d1f;\n"
                           "    --text-secondary: #636366;\n"
                           "    --link: #007AFF;\n"
                           "    --code-bg: #f5f5f7;\n"
                           "    --blockquote-border: #d1d1d6;\n"
                           "    --table-stripe: #fafafa;\n"
                           "    --heading: #000000;\n"
                           "    --hr: #e5e5e5;\n"
                           "    --btn-bg: #007AFF;\n"
                           "    --bq-l1: #007AFF;\n"
                           "    --bq-l2: #34C759;\n"
                           "    --bq-l3: #FF9500;\n"
                           "    --bq-l4: #AF52DE;\n"
                           "    --font-size: 16px;\n"
                           "    --line-height: 1.6;\n"
                           "}";

// The expected text for a font size of 18 and a line height of 1.8. This is the one block where
// the link colour (#64ACFF) and the button colour (#0A84FF) differ, and --bq-l1 goes with the
// link.
const char *darkBlock = ":root {\n"
                        "    --bg: #1c1c1e;\n"
                        "    --text: #e5e5e7;\n"
                        "    --text-secondary: #98989d;\n"
                        "    --link: #64ACFF;\n"
                        "    --code-bg: #2c2c2e;\n"
                        "    --blockquote-border: #48484a;\n"
                        "    --table-stripe: #252527;\n"
                        "    --heading: #f5f5f7;\n"
                        "    --hr: #3a3a3c;\n"
                        "    --btn-bg: #0A84FF;\n"
                        "    --bq-l1: #64ACFF;\n"
                        "    --bq-l2: #30D158;\n"
                        "    --bq-l3: #FFD60A;\n"
                        "    --bq-l4: #BF5AF2;\n"
                        "    --font-size: 18px;\n"
                        "    --line-height: 1.8;\n"
                        "}";

// Written for 14 and 1.4. The sizes differ from block to block, so a size fixed inside the
// generator would show up.
const char *warmPaperBlock = ":root {\n"
                             "    --bg: #f5f0e8;\n"
                             "    --text: #3d3529;\n"
                             "    --text-secondary: #8b7d6b;\n"
                             "    --link: #8B6914;\n"
                             "    --code-bg: #ede6d6;\n"
                             "    --blockquote-border: #c4b896;\n"
                             "    --table-stripe: #f2ece0;\n"
                             "    --heading: #2d2518;\n"
                             "    --hr: #d5cbb8;\n"
                             "    --btn-bg: #8B6914;\n"
                             "    --bq-l1: #8B6914;\n"
                             "    --bq-l2: #5D7E3E;\n"
                             "    --bq-l3: #B87333;\n"
                             "    --bq-l4: #7B5EA7;\n"
                             "    --font-size: 14px;\n"
                             "    --line-height: 1.4;\n"
                             "}";

// Written for 20 and 2.0. The whole number keeps its decimal in the CSS.
const char *eyeCareBlock = ":root {\n"
                           "    --bg: #e8f0e8;\n"
                           "    --text: #2d3a2d;\n"
                           "    --text-secondary: #5a6e5a;\n"
                           "    --link: #2E7D32;\n"
                           "    --code-bg: #d4e8d4;\n"
                           "    --blockquote-border: #81c784;\n"
                           "    --table-stripe: #e0ece0;\n"
                           "    --heading: #1b2e1b;\n"
                           "    --hr: #b8d4b8;\n"
                           "    --btn-bg: #2E7D32;\n"
                           "    --bq-l1: #2E7D32;\n"
                           "    --bq-l2: #1565C0;\n"
                           "    --bq-l3: #E65100;\n"
                           "    --bq-l4: #6A1B9A;\n"
                           "    --font-size: 20px;\n"
                           "    --line-height: 2.0;\n"
                           "}";

// Repeats the fourteen colours of darkBlock one level deeper and leaves out font size and line
// height, so the sizes set in the base block stay in force when the media query applies. A change
// to a dark colour has to be made in both blocks.
const char *autoDarkBlock = "@media (prefers-color-scheme: dark) {\n"
                            "    :root {\n"
                            "        --bg: #1c1c1e;\n"
                            "        --text: #e5e5e7;\n"
                            "        --text-secondary: #98989d;\n"
                            "        --link: #64ACFF;\n"
                            "        --code-bg: #2c2c2e;\n"
                            "        --blockquote-border: #48484a;\n"
                            "        --table-stripe: #252527;\n"
                            "        --heading: #f5f5f7;\n"
                            "        --hr: #3a3a3c;\n"
                            "        --btn-bg: #0A84FF;\n"
                            "        --bq-l1: #64ACFF;\n"
                            "        --bq-l2: #30D158;\n"
                            "        --bq-l3: #FFD60A;\n"
                            "        --bq-l4: #BF5AF2;\n"
                            "    }\n"
                            "}";

// Reads one property from a block by looking for a line that starts with four blanks, the name and
// ": ", then drops the final semicolon: "    --link: #007AFF;" gives "#007AFF". The colon in the
// prefix keeps --text from matching --text-secondary. An unknown property gives a null string, and
// so does any property of autoDarkBlock, whose lines are indented by eight blanks.
QString variableValue(const QString &block, const QString &property)
{
    for (const QString &line : block.split(QLatin1Char('\n'))) {
        const QString prefix = QStringLiteral("    ") + property + QStringLiteral(": ");
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).chopped(1);
    }
    return {};
}

} // namespace

class TestEmailReadingTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this after each test function and each data row, also when a check has failed.
    // The fakes are locals of the tests and are installed by address, so without this the global
    // pointer would outlive them and the next test would start with a dead provider.
    void cleanup() { setAppearanceProvider(nullptr); }

    // One golden text per mode; auto renders under a fake appearance (dark unless the row says light).
    void goldenStyleHeads_data()
    {
        QTest::addColumn<EmailReadingThemeMode>("mode");
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<double>("lineHeight");
        QTest::addColumn<QString>("expected");
        // The style element is opened but not closed in the expected text, so whoever uses the
        // head has to add the rest.
        const QString style = QStringLiteral("<style>\n");
        QTest::newRow("classic 16/1.6") << EmailReadingThemeMode::classic << 16 << 1.6
                                        << style + QLatin1String(classicBlock) + QLatin1Char('\n');
        QTest::newRow("dark 18/1.8") << EmailReadingThemeMode::dark << 18 << 1.8
                                     << style + QLatin1String(darkBlock) + QLatin1Char('\n');
        QTest::newRow("warmPaper 14/1.4") << EmailReadingThemeMode::warmPaper << 14 << 1.4
                                          << style + QLatin1String(warmPaperBlock) + QLatin1Char('\n');
        // A line height of exactly 2.0 is the case where plain number formatting would print "2".
        QTest::newRow("eyeCare 20/2") << EmailReadingThemeMode::eyeCare << 20 << 2.0
                                      << style + QLatin1String(eyeCareBlock) + QLatin1Char('\n');
        // In automatic mode the base block is already dark when the appearance is dark, and the
        // media query is added all the same. The line break after the base block separates the
        // two; nothing follows the last brace.
        QTest::newRow("auto dark 18/1.8") << EmailReadingThemeMode::automatic << 18 << 1.8
                                          << style + QLatin1String(darkBlock) + QLatin1Char('\n')
                + QLatin1String(autoDarkBlock);
        // Light appearance gives the classic base block, while the dark colours still follow in
        // the media query.
        QTest::newRow("auto light 16/1.6") << EmailReadingThemeMode::automatic << 16 << 1.6
                                           << style + QLatin1String(classicBlock) + QLatin1Char('\n')
                + QLatin1String(autoDarkBlock);
    }
    void goldenStyleHeads()
    {
        QFETCH(EmailReadingThemeMode, mode);
        QFETCH(int, fontSize);
        QFETCH(double, lineHeight);
        QFETCH(QString, expected);
        // The row name is input here: "light" anywhere in it selects the light answer, so renaming
        // a row can change its result. The rows with a fixed mode get a dark answer, which must
        // leave classic, warmPaper and eyeCare untouched.
        FakeAppearance fake(QByteArray(QTest::currentDataTag()).contains("light") ? Appearance::light
                                                                                  : Appearance::dark);
        // The fake goes in as an argument, so this test needs no globally installed provider.
        QCOMPARE(readingThemeStyleHead(mode, fontSize, lineHeight, &fake), expected);
    }

    void variablesBlockShape_data()
    {
        QTest::addColumn<EmailReadingTheme>("theme");
        // The row names double as expected values: variablesBlockShape compares each with the
        // theme's raw value, so they have to be spelled exactly like it.
        QTest::newRow("classic") << EmailReadingTheme::classic;
        QTest::newRow("dark") << EmailReadingTheme::dark;
        QTest::newRow("warmPaper") << EmailReadingTheme::warmPaper;
        QTest::newRow("eyeCare") << EmailReadingTheme::eyeCare;
    }
    void variablesBlockShape()
    {
        QFETCH(EmailReadingTheme, theme);
        const QString block = cssVariables(theme, 16, 1.6);
        // One opening line, sixteen properties and one closing brace. A line break at the end
        // would make a nineteenth, empty part.
        QCOMPARE(block.split(QLatin1Char('\n')).size(), 18);
        QVERIFY(block.endsWith(QLatin1Char('}')));
        QVERIFY(!block.contains(QLatin1Char('\r')));
        // The first quote level takes the link colour in each theme: #8B6914 in warmPaper, for
        // example.
        QCOMPARE(variableValue(block, QStringLiteral("--bq-l1")), variableValue(block, QStringLiteral("--link")));
        // Ties the generated text to the colour table, so that the CSS and themeColors cannot
        // drift apart on the background.
        QCOMPARE(variableValue(block, QStringLiteral("--bg")), themeColors(theme).bg);
        QCOMPARE(rawValue(theme), QString::fromLatin1(QTest::currentDataTag()));
        // The way back from the raw value has to reach the same theme, or a stored choice could
        // not be read again.
        QCOMPARE(emailReadingThemeFromRawValue(rawValue(theme)), std::optional(theme));
    }

    void numbersPassThrough()
    {
        const QString block = cssVariables(EmailReadingTheme::classic, 15, 1.6);
        QCOMPARE(block.split(QLatin1Char('\n')).at(15), QStringLiteral("    --font-size: 15px;"));
        QCOMPARE(block.split(QLatin1Char('\n')).at(16), QStringLiteral("    --line-height: 1.6;"));
        // An integer 2 is converted to double and gets one decimal; 1.25 below keeps both of its
        // digits, so one decimal is the least shown, not a rounding.
        QCOMPARE(cssVariables(EmailReadingTheme::classic, 16, 2).split(QLatin1Char('\n')).at(16),
                 QStringLiteral("    --line-height: 2.0;"));
        QCOMPARE(cssVariables(EmailReadingTheme::classic, 16, 1.25).split(QLatin1Char('\n')).at(16),
                 QStringLiteral("    --line-height: 1.25;"));
    }

    void autoDarkIsConstant()
    {
        QCOMPARE(autoDarkCSS(), QString::fromLatin1(autoDarkBlock));
        // Size and line height are accepted but have no effect on the result.
        QCOMPARE(autoDarkCSS(20, 1.4), autoDarkCSS());
        // Also eighteen lines, though made up differently: two opening lines, fourteen colours and
        // two closing braces.
        QCOMPARE(autoDarkCSS().split(QLatin1Char('\n')).size(), 18);
        QVERIFY(!autoDarkCSS().contains(QLatin1String("font-size")));
    }

    void resolution_data()
    {
        QTest::addColumn<EmailReadingThemeMode>("mode");
        // The appearance is optional so that a row can also stand for a provider without an
        // answer.
        QTest::addColumn<std::optional<Appearance>>("appearance");
        QTest::addColumn<EmailReadingTheme>("theme");
        QTest::newRow("auto dark") << EmailReadingThemeMode::automatic << std::optional(Appearance::dark)
                                   << EmailReadingTheme::dark;
        QTest::newRow("auto light") << EmailReadingThemeMode::automatic << std::optional(Appearance::light)
                                    << EmailReadingTheme::classic;
        // Without an answer the automatic mode falls back to classic, the same theme as for light.
        QTest::newRow("auto no match") << EmailReadingThemeMode::automatic << std::optional<Appearance>()
                                       << EmailReadingTheme::classic;
        // From here on the modes are fixed, and where the appearance could pull the result
        // elsewhere it is set against the mode: classic under dark, dark under light.
        QTest::newRow("classic under dark") << EmailReadingThemeMode::classic << std::optional(Appearance::dark)
                                            << EmailReadingTheme::classic;
        QTest::newRow("dark under light") << EmailReadingThemeMode::dark << std::optional(Appearance::light)
                                          << EmailReadingTheme::dark;
        QTest::newRow("warmPaper") << EmailReadingThemeMode::warmPaper << std::optional(Appearance::dark)
                                   << EmailReadingTheme::warmPaper;
        QTest::newRow("eyeCare") << EmailReadingThemeMode::eyeCare << std::optional(Appearance::light)
                                 << EmailReadingTheme::eyeCare;
    }
    void resolution()
    {
        QFETCH(EmailReadingThemeMode, mode);
        QFETCH(std::optional<Appearance>, appearance);
        QFETCH(EmailReadingTheme, theme);
        FakeAppearance fake(appearance);
        // resolvedTheme gets only the mode here, so the fake has to be installed before the call.
        setAppearanceProvider(&fake);
        QCOMPARE(resolvedTheme(mode), theme);
    }

    void autoAsksEveryTime()
    {
        // Relies on cleanup having removed the provider of the test before.
        QCOMPARE(resolvedTheme(EmailReadingThemeMode::automatic), EmailReadingTheme::classic); // none installed
        FakeAppearance fake(Appearance::dark);
        setAppearanceProvider(&fake);
        QCOMPARE(resolvedTheme(EmailReadingThemeMode::automatic), EmailReadingTheme::dark);
        // Changes the answer without installing the provider again. A result cached at the first
        // call would still be dark at the next check.
        fake.answer = Appearance::light;
        QCOMPARE(resolvedTheme(EmailReadingThemeMode::automatic), EmailReadingTheme::classic);
        // One question for each of the two resolutions made after the fake was installed; the one
        // before it could not reach this counter.
        QCOMPARE(fake.calls, 2);
    }

    void autoAndDarkShareTheBaseBlock()
    {
        FakeAppearance dark(Appearance::dark);
        const QString fixed = readingThemeStyleHead(EmailReadingThemeMode::dark, 16, 1.6, &dark);
        const QString automatic = readingThemeStyleHead(EmailReadingThemeMode::automatic, 16, 1.6, &dark);
        QVERIFY(automatic.startsWith(fixed));
        // The base text, with its final line break, is the same in both modes, so what is left
        // after cutting it off is exactly the media query.
        QCOMPARE(automatic.mid(fixed.size()), autoDarkCSS());
        QVERIFY(!fixed.contains(QLatin1String("@media")));
    }

    void modes()
    {
        QCOMPARE(allEmailReadingThemeModes().size(), 5);
        // Automatic comes first in the list, ahead of the four fixed modes.
        QCOMPARE(allEmailReadingThemeModes().first(), EmailReadingThemeMode::automatic);
        // The raw value is "auto", not the enumerator's name. The lookups below hold to that:
        // "automatic" is refused, and so is "Dark", because case counts.
        QCOMPARE(rawValue(EmailReadingThemeMode::automatic), QStringLiteral("auto"));
        QCOMPARE(emailReadingThemeModeFromRawValue(QStringLiteral("auto")),
                 std::optional(EmailReadingThemeMode::automatic));
        QCOMPARE(emailReadingThemeModeFromRawValue(QStringLiteral("warmPaper")),
                 std::optional(EmailReadingThemeMode::warmPaper));
        QCOMPARE(emailReadingThemeModeFromRawValue(QStringLiteral("Dark")), std::nullopt);
        QCOMPARE(emailReadingThemeModeFromRawValue(QStringLiteral("automatic")), std::nullopt);
        QCOMPARE(titleKey(EmailReadingThemeMode::eyeCare), QStringLiteral("theme.eyeCare"));
        QCOMPARE(displayName(EmailReadingThemeMode::automatic), QStringLiteral("theme.auto")); // no tables here
        QCOMPARE(iconName(EmailReadingThemeMode::automatic), QStringLiteral("circle.lefthalf.filled"));
        // "auto" names a mode but no theme, since it has to be resolved to a theme first.
        QCOMPARE(emailReadingThemeFromRawValue(QStringLiteral("auto")), std::nullopt);
    }

    void spacingsAndSizes()
    {
        QCOMPARE(allEmailLineSpacings().size(), 3);
        QCOMPARE(lineHeight(EmailLineSpacing::compact), 1.4);
        QCOMPARE(lineHeight(EmailLineSpacing::normal), 1.6);
        QCOMPARE(lineHeight(EmailLineSpacing::relaxed), 1.8);
        QCOMPARE(emailLineSpacingFromRawValue(QStringLiteral("relaxed")), std::optional(EmailLineSpacing::relaxed));
        QCOMPARE(emailLineSpacingFromRawValue(QStringLiteral("loose")), std::nullopt);
        QCOMPARE(titleKey(EmailLineSpacing::compact), QStringLiteral("lineSpacing.compact"));

        QCOMPARE(emailFontSizeFromRawValue(18), std::optional(EmailFontSize::large));
        // The odd numbers lie between valid sizes and must not be rounded to a neighbour; 22 and 0
        // lie outside the range.
        for (int bad : {15, 17, 19, 22, 0})
            QCOMPARE(emailFontSizeFromRawValue(bad), std::nullopt);
        // Sizes rise in steps of two from 14, so index 2 gives 14 + 2 * 2 = 18, the size found as
        // large above. The order of the list matters for this.
        for (qsizetype i = 0; i < allEmailFontSizes().size(); ++i)
            QCOMPARE(pointSize(allEmailFontSizes().at(i)), 14 + 2 * int(i));
        QCOMPARE(titleKey(EmailFontSize::extraLarge), QStringLiteral("fontSize.extraLarge"));
    }

    void nativeColours()
    {
        const ReadingThemeColor classicBg = backgroundColor(EmailReadingTheme::classic);
        QCOMPARE(classicBg.system, SystemColor::controlBackground); // not the web palette's #ffffff
        QCOMPARE(themeColors(EmailReadingTheme::classic).bg, QStringLiteral("#ffffff"));
        QCOMPARE(borderColor(EmailReadingTheme::classic).system, SystemColor::secondary);
        // The opacity is carried in color even when a system colour is named, so code that uses
        // the system colour has to read alpha as well.
        QCOMPARE(borderColor(EmailReadingTheme::classic).color.alpha, 0.15);

        const ReadingThemeColor darkBorder = borderColor(EmailReadingTheme::dark);
        QCOMPARE(darkBorder.system, SystemColor::none);
        // The channels are bytes from 0 to 255, the alpha a fraction from 0 to 1.
        QCOMPARE(darkBorder.color, RgbaColor::fromBytes(255, 255, 255, 0.08));
        // The same colour as --blockquote-border in warmPaperBlock, here at half opacity.
        QCOMPARE(borderColor(EmailReadingTheme::warmPaper).color, RgbaColor::fromBytes(0xc4, 0xb8, 0x96, 0.5));
        QCOMPARE(backgroundColor(EmailReadingTheme::eyeCare).color.toHex(), QStringLiteral("#e8f0e8"));
        QCOMPARE(textColor(EmailReadingTheme::dark).color.toHex(), QStringLiteral("#e5e5e7"));
        QCOMPARE(secondaryTextColor(EmailReadingTheme::warmPaper).color.toHex(), QStringLiteral("#8b7d6b"));
        QCOMPARE(shadowOpacity(EmailReadingTheme::classic), 0.08);
        QCOMPARE(shadowOpacity(EmailReadingTheme::dark), 0.3);
        QCOMPARE(shadowOpacity(EmailReadingTheme::eyeCare), 0.06);

        const QList<RgbaColor> preview = previewColors(EmailReadingTheme::classic);
        QCOMPARE(preview.size(), 3);
        QCOMPARE(preview.at(0).toHex(), QStringLiteral("#ffffff"));
        // Black is the classic heading colour; the body text would be #1d1d1f.
        QCOMPARE(preview.at(1).toHex(), QStringLiteral("#000000"));
        QCOMPARE(preview.at(2).toHex(), QStringLiteral("#007aff"));
        // Dark settles which blue the third entry is: #64acff is the link colour, while the button
        // has #0A84FF. In classic the two are equal and could not be told apart.
        QCOMPARE(previewColors(EmailReadingTheme::dark).at(2).toHex(), QStringLiteral("#64acff"));
    }

    void rgbaHex_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("hex"); // empty = rejected
        QTest::addColumn<double>("alpha");
        QTest::newRow("with sign") << QStringLiteral("#007AFF") << QStringLiteral("#007aff") << 1.0;
        QTest::newRow("without sign") << QStringLiteral("1c1c1e") << QStringLiteral("#1c1c1e") << 1.0;
        // The last two digits are the alpha: hex 80 is 128, and 128 / 255 is about 0.502. It does
        // not appear in the plain toHex text.
        QTest::newRow("with alpha") << QStringLiteral("#ffffff80") << QStringLiteral("#ffffff") << 128 / 255.0;
        QTest::newRow("short form") << QStringLiteral("#fff") << QString() << 0.0;
        QTest::newRow("not hex") << QStringLiteral("#12ZZZZ") << QString() << 0.0;
        // At most one leading sign is accepted. colorFromHex, tested with the mail records, is
        // more lenient and gives a colour for such input.
        QTest::newRow("double sign") << QStringLiteral("##007AFF") << QString() << 0.0;
        QTest::newRow("empty") << QString() << QString() << 0.0;
    }
    void rgbaHex()
    {
        QFETCH(QString, input);
        QFETCH(QString, hex);
        QFETCH(double, alpha);
        const auto c = RgbaColor::fromHex(input);
        QCOMPARE(c.has_value(), !hex.isEmpty());
        // A rejected input has no colour to look at, so the remaining checks do not apply.
        if (!c)
            return;
        QCOMPARE(c->toHex(), hex);
        QCOMPARE(c->alpha, alpha);
        // With true, toHex writes the alpha too, and the round trip has to restore it: 128 / 255
        // becomes 80 and then 128 / 255 again.
        QCOMPARE(RgbaColor::fromHex(c->toHex(true)), c);
    }
};

ORVELLE_TEST(TestEmailReadingTheme)
#include "test_email_reading_theme.moc"
