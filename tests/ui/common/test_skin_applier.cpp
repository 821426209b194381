#include "model/email_reading_theme.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "stand_in_window.h"
#include "test_registry.h"
#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/common/text_style.h"
#include "ui_test_fixture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QScopeGuard>
#include <QTest>
#include <QTextLayout>
#include <QTreeView>

using namespace orvelle;
using namespace orvelle::ui;

class TestSkinApplier : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void skinChangeRecoloursPaletteAndRowAtOnce();
    void highlightStaysTheDesktopAccent();
    void fontScaleFollowsTheSetting();
    void appearanceAndReadingColoursFollowTheSkin();
    void cjkFaceFollowsTheInterfaceLanguage_data();
    void cjkFaceFollowsTheInterfaceLanguage();
    void smallChineseLabelsUseTheChineseFace();
};

namespace {
QColor rowColour(QTreeView *list)
{
    const QRect row = list->visualRect(list->model()->index(0, 0));
    const QImage image = list->viewport()->grab().toImage();
    // Right of the text, inside the first row.
    return image.pixelColor(row.right() - 4, row.center().y());
}
} // namespace

void TestSkinApplier::skinChangeRecoloursPaletteAndRowAtOnce()
{
    test::UiTestFixture f;
    f.seed(10);
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
    SkinApplier applier(*qApp, f.preferences());
    QCOMPARE(applier.appliedSkin(), AppVisualSkin::mist);
    StandInWindow window(f.store());
    QSignalSpy loaded(&window, &StandInWindow::loaded);
    window.load();
    QVERIFY(loaded.count() > 0 || loaded.wait(20000)); // it may come before the wait starts
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.messageList()->clearSelection();
    const QColor mistWindow = QApplication::palette().color(QPalette::Window);
    const QColor mistRow = rowColour(window.messageList());
    QVERIFY(mistWindow.lightnessF() > 0.5f);

    QSignalSpy applied(&applier, &SkinApplier::skinApplied);
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("midnight"));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applier.appliedSkin(), AppVisualSkin::midnight);
    QCOMPARE(SkinColors::current().skin, AppVisualSkin::midnight);
    const QColor midnightWindow = QApplication::palette().color(QPalette::Window);
    QVERIFY(midnightWindow.lightnessF() < 0.5f);
    QCOMPARE(window.palette().color(QPalette::Window), midnightWindow);
    const QColor midnightRow = rowColour(window.messageList());
    QVERIFY2(midnightRow != mistRow, qPrintable(midnightRow.name() + QLatin1Char(' ') + mistRow.name()));
    QVERIFY(midnightRow.lightnessF() < 0.5f);
    test::UiTestFixture::grabToArtifact(&window, QStringLiteral("skin-midnight"));
}

void TestSkinApplier::highlightStaysTheDesktopAccent()
{
    QPalette desktop;
    desktop.setColor(QPalette::Highlight, QColor(0xd9, 0x46, 0x2b));
    for (AppVisualSkin skin : allAppVisualSkins()) {
        const QPalette p = SkinApplier::paletteFor(skin, desktop);
        QCOMPARE(p.color(QPalette::Active, QPalette::Highlight), QColor(0xd9, 0x46, 0x2b));
        // The skin system takes its accent from the same place.
        if (skin == AppVisualSkin::system)
            QCOMPARE(SkinColors::forSkin(skin, p).accent, QColor(0xd9, 0x46, 0x2b));
    }
    const SkinColors system = SkinColors::forSkin(AppVisualSkin::system, desktop);
    QCOMPARE(system.panelFill.rgb(), desktop.color(QPalette::Base).rgb());
    QVERIFY(qAbs(system.panelFill.alphaF() - 0.58f) < 0.01f);
}

void TestSkinApplier::fontScaleFollowsTheSetting()
{
    test::UiTestFixture f;
    SkinApplier applier(*qApp, f.preferences());
    const int standard = QApplication::font().pixelSize();
    QCOMPARE(standard, int(std::lround(pointSize(AppInterfaceFontScale::standard))));
    f.preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("large"));
    QCOMPARE(applier.appliedFontScale(), AppInterfaceFontScale::large);
    QVERIFY(QApplication::font().pixelSize() > standard);
    QVERIFY(textStyleFont(TextStyle::title2).pixelSize() > textStyleFont(TextStyle::body).pixelSize());
    QVERIFY(textStyleFont(TextStyle::body).pixelSize() > textStyleFont(TextStyle::caption2).pixelSize());
    QCOMPARE(textStyleFont(TextStyle::headline).weight(), QFont::DemiBold);
    f.preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("standard"));
}

void TestSkinApplier::appearanceAndReadingColoursFollowTheSkin()
{
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("midnight"));
    SkinApplier applier(*qApp, f.preferences());
    QVERIFY(appearanceProvider() == static_cast<const AppearanceProvider *>(&applier));
    QCOMPARE(resolvedTheme(EmailReadingThemeMode::automatic), EmailReadingTheme::dark);
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
    QCOMPARE(resolvedTheme(EmailReadingThemeMode::automatic), EmailReadingTheme::classic);
    const QColor base = QApplication::palette().color(QPalette::Base);
    const ReadingThemeColor control{SystemColor::controlBackground, RgbaColor{1, 1, 1, 0.5}};
    QCOMPARE(applier.resolve(control).rgb(), base.rgb());
    QVERIFY(qAbs(applier.resolve(control).alphaF() - 0.5f) < 0.01f);
    QCOMPARE(applier.resolve(backgroundColor(EmailReadingTheme::warmPaper)).alphaF(), 1.0f);
}

void TestSkinApplier::cjkFaceFollowsTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("family");
    QTest::newRow("simplified Chinese") << "zh-Hans"
                                        << "Noto Sans CJK SC";
    QTest::newRow("English") << "en"
                             << "Noto Sans CJK SC";
    QTest::newRow("Cantonese") << "yue"
                               << "Noto Sans CJK HK";
    QTest::newRow("Japanese") << "ja"
                              << "Noto Sans CJK JP";
    QTest::newRow("Korean") << "ko"
                            << "Noto Sans CJK KR";
}

void TestSkinApplier::cjkFaceFollowsTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, family);
    QVERIFY2(QFontDatabase::hasFamily(family), "scripts/bootstrap installs fonts-noto-cjk");
    QCOMPARE(SkinApplier::cjkFamilyFor(language), family);
    const QStringList families = SkinApplier::interfaceFamilies(QFont(), language);
    QCOMPARE(families.size(), 2);
    QCOMPARE(families.first(), QFontInfo(QFont()).family());
    QCOMPARE(families.last(), family);
}

void TestSkinApplier::smallChineseLabelsUseTheChineseFace()
{
    // Small Chinese labels drawn with the Japanese face (what the system's fallback picks for Han
    // text outside a Chinese locale) read with odd strokes: the interface's Han text is drawn with
    // the simplified Chinese face, its Latin text with the desktop's font.
    test::UiTestFixture f;
    const QString before = StringTables::installedLanguage();
    const auto restore = qScopeGuard([&before] {
        if (!before.isEmpty())
            StringTables::installLanguage(before);
    });
    StringTables::installLanguage(QStringLiteral("zh-Hans"));
    SkinApplier applier(*qApp, f.preferences());
    QLabel label(QStringLiteral("设置邮件 Inbox"));
    label.setFont(textStyleFont(TextStyle::caption2));
    QTextLayout layout(label.text(), label.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList runs;
    for (const QGlyphRun &run : layout.glyphRuns())
        runs << run.rawFont().familyName();
    QCOMPARE(runs.size(), 2);
    QVERIFY2(runs.contains(QStringLiteral("Noto Sans CJK SC")), qPrintable(runs.join(u',')));
}

ORVELLE_TEST(TestSkinApplier)
#include "test_skin_applier.moc"
