/*
 * Checks that the chosen skin, font scale and interface language reach the application's palette,
 * fonts and painted controls. A typical test sets preferences on a fresh fixture, creates a
 * SkinApplier on the application and looks at the outcome. Where the style's painting matters,
 * real widgets are shown, grabbed into an image and measured pixel by pixel, with small helpers
 * for contrast and colour distance. In those tests the applier must exist before the widgets are
 * shown, and the window must be exposed before it is grabbed.
 */
#include "model/email_reading_theme.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "stand_in_window.h"
#include "test_registry.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui_test_fixture.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QScopeGuard>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::ui;

// The tests share one QApplication, whose palette and font outlast a single test. Those that
// measure them build their own fixture and applier first and do not rely on what an earlier test
// left.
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
    void controlsReadOnEverySkin_data();
    void controlsReadOnEverySkin();
    void disabledProminentButtonLooksDisabled_data();
    void disabledProminentButtonLooksDisabled();
    void prominentButtonSymbolTakesTheTextColour_data();
    void prominentButtonSymbolTakesTheTextColour();
    void prominentButtonKeepsAPictureOfSeveralColours();
    void menuArrowSitsBesideTheText();
    void calendarMonthArrowTakesTheTitleColour_data();
    void calendarMonthArrowTakesTheTitleColour();
    void longButtonLabelsKeepRoomBesideThem_data();
    void longButtonLabelsKeepRoomBesideThem();
};

namespace {
// Reads the ground colour of the list's first row. The rectangle covers column 0 only and is in
// viewport coordinates, which is why the viewport is grabbed and not the whole view.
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
    // A selected row would show the selection colour instead of the row's own ground.
    window.messageList()->clearSelection();
    const QColor mistWindow = QApplication::palette().color(QPalette::Window);
    const QColor mistRow = rowColour(window.messageList());
    QVERIFY(mistWindow.lightnessF() > 0.5f);

    // The spy starts after the first skin was applied, so it counts the switch alone. No events
    // are processed between the change and the checks: the new skin must be in force when
    // setText() returns.
    QSignalSpy applied(&applier, &SkinApplier::skinApplied);
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("midnight"));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applier.appliedSkin(), AppVisualSkin::midnight);
    QCOMPARE(SkinColors::current().skin, AppVisualSkin::midnight);
    const QColor midnightWindow = QApplication::palette().color(QPalette::Window);
    QVERIFY(midnightWindow.lightnessF() < 0.5f);
    // The open window must have the new palette as well, not just the application.
    QCOMPARE(window.palette().color(QPalette::Window), midnightWindow);
    const QColor midnightRow = rowColour(window.messageList());
    // The painted row is checked apart from the palette, because a view could hold the new palette
    // and still draw its rows in the old colour.
    QVERIFY2(midnightRow != mistRow, qPrintable(midnightRow.name() + QLatin1Char(' ') + mistRow.name()));
    QVERIFY(midnightRow.lightnessF() < 0.5f);
    test::UiTestFixture::grabToArtifact(&window, QStringLiteral("skin-midnight"));
}

void TestSkinApplier::highlightStaysTheDesktopAccent()
{
    QPalette desktop;
    // A made-up desktop accent: finding it in a skin's palette shows that it was carried over and
    // not replaced.
    desktop.setColor(QPalette::Highlight, QColor(0xd9, 0x46, 0x2b));
    for (AppVisualSkin skin : allAppVisualSkins()) {
        const QPalette p = SkinApplier::paletteFor(skin, desktop);
        QCOMPARE(p.color(QPalette::Active, QPalette::Highlight), QColor(0xd9, 0x46, 0x2b));
        // The skin system takes its accent from the same place.
        if (skin == AppVisualSkin::system)
            QCOMPARE(SkinColors::forSkin(skin, p).accent, QColor(0xd9, 0x46, 0x2b));
    }
    // The system skin's panels take the desktop's base colour at 58 % opacity. rgb() leaves the
    // alpha out, so colour and opacity are checked one by one, the latter with room for rounding.
    const SkinColors system = SkinColors::forSkin(AppVisualSkin::system, desktop);
    QCOMPARE(system.panelFill.rgb(), desktop.color(QPalette::Base).rgb());
    QVERIFY(qAbs(system.panelFill.alphaF() - 0.58f) < 0.01f);
}

void TestSkinApplier::fontScaleFollowsTheSetting()
{
    test::UiTestFixture f;
    SkinApplier applier(*qApp, f.preferences());
    const int standard = QApplication::font().pixelSize();
    // Pixel sizes are whole numbers, so the expected size is rounded before the comparison; 12.5
    // would be compared as 13.
    QCOMPARE(standard, int(std::lround(pointSize(AppInterfaceFontScale::standard))));
    f.preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("large"));
    QCOMPARE(applier.appliedFontScale(), AppInterfaceFontScale::large);
    QVERIFY(QApplication::font().pixelSize() > standard);
    // Only the order of the sizes is fixed here, title over body over smallest caption, so single
    // sizes can change without touching the test.
    QVERIFY(textStyleFont(TextStyle::title2).pixelSize() > textStyleFont(TextStyle::body).pixelSize());
    QVERIFY(textStyleFont(TextStyle::body).pixelSize() > textStyleFont(TextStyle::caption2).pixelSize());
    QCOMPARE(textStyleFont(TextStyle::headline).weight(), QFont::DemiBold);
    // Set back while the applier is still alive, so that the application's font returns to the
    // standard size for the tests that follow.
    f.preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("standard"));
}

void TestSkinApplier::appearanceAndReadingColoursFollowTheSkin()
{
    test::UiTestFixture f;
    // Set before the applier exists, so midnight is the first skin it applies.
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("midnight"));
    SkinApplier applier(*qApp, f.preferences());
    // The applier must be the process-wide appearance provider. The cast turns both sides into
    // pointers to the same base class, so the addresses can be compared.
    QVERIFY(appearanceProvider() == static_cast<const AppearanceProvider *>(&applier));
    QCOMPARE(resolvedTheme(EmailReadingThemeMode::automatic), EmailReadingTheme::dark);
    // The same applier stays in place: the automatic reading theme must turn from dark to classic
    // through the setting alone.
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
    QCOMPARE(resolvedTheme(EmailReadingThemeMode::automatic), EmailReadingTheme::classic);
    const QColor base = QApplication::palette().color(QPalette::Base);
    // Names a system colour and carries white at half opacity. The result must take red, green and
    // blue from the palette's base colour and only the opacity of 0.5 from the given value.
    const ReadingThemeColor control{SystemColor::controlBackground, RgbaColor{1, 1, 1, 0.5}};
    QCOMPARE(applier.resolve(control).rgb(), base.rgb());
    QVERIFY(qAbs(applier.resolve(control).alphaF() - 0.5f) < 0.01f);
    // A theme's own background has to come out fully opaque.
    QCOMPARE(applier.resolve(backgroundColor(EmailReadingTheme::warmPaper)).alphaF(), 1.0f);
}

void TestSkinApplier::cjkFaceFollowsTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("family");
    QTest::newRow("simplified Chinese") << "zh-Hans"
                                        << "Noto Sans CJK SC";
    // English has no Han face of its own and is given the simplified Chinese one.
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
    // The order matters: the desktop's family comes first and draws the characters it has, and the
    // CJK family is the fallback for the rest.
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
    // The installed language belongs to the whole process. The guard puts it back even when a
    // failing check leaves the function early; an empty name means there is nothing to restore.
    const QString before = StringTables::installedLanguage();
    const auto restore = qScopeGuard([&before] {
        if (!before.isEmpty())
            StringTables::installLanguage(before);
    });
    // Installed before the applier is made, so that the fonts it applies are chosen with Chinese
    // in force.
    StringTables::installLanguage(QStringLiteral("zh-Hans"));
    SkinApplier applier(*qApp, f.preferences());
    QLabel label(QStringLiteral("设置邮件 Inbox"));
    label.setFont(textStyleFont(TextStyle::caption2));
    // The text is laid out off screen, because glyph runs tell which face each piece is really
    // drawn with, while font() only tells what was asked for.
    QTextLayout layout(label.text(), label.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList runs;
    for (const QGlyphRun &run : layout.glyphRuns())
        runs << run.rawFont().familyName();
    // One run for the Chinese characters and one for the Latin word; a single run would mean one
    // face draws both.
    QCOMPARE(runs.size(), 2);
    QVERIFY2(runs.contains(QStringLiteral("Noto Sans CJK SC")), qPrintable(runs.join(u',')));
}

namespace {
// How far the most distinct pixel of an area stands out against a colour.
double strongestContrast(const QImage &image, const QRect &area, const QColor &against)
{
    // 1 is the lowest contrast ratio, that of two equal colours. It is also the result when the
    // area lies outside the picture, because the clipped rectangle is then empty and nothing is
    // read.
    double best = 1;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, contrastRatio(image.pixelColor(x, y), against));
    return best;
}

// The pixel of an area that differs most from a colour.
QColor mostDistinct(const QImage &image, const QRect &area, const QColor &from)
{
    // Starts with the compared colour, which is returned when nothing in the area differs from it.
    // Among pixels equally far away the first one found stays, since only a larger distance
    // replaces it.
    QColor found = from;
    double best = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the three channel differences: from (10, 10, 10) to (20,
            // 5, 10) it is 10 + 5 + 0 = 15.
            const double d =
                std::abs(c.red() - from.red()) + std::abs(c.green() - from.green()) + std::abs(c.blue() - from.blue());
            if (d > best) {
                best = d;
                found = c;
            }
        }
    return found;
}

// Equal within 3 steps of 255 on each channel, which leaves room for rounding when colours are
// blended: (100, 100, 100) matches (103, 97, 100) but not (104, 100, 100).
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
        std::abs(a.blue() - b.blue()) <= 3;
}

QString pair(const QColor &seen, const QColor &wanted)
{
    return QStringLiteral("seen %1, wanted %2").arg(seen.name(), wanted.name());
}
} // namespace

// One row for each skin, named after its stored value, so a skin added to the list is tested
// without a change here.
void TestSkinApplier::controlsReadOnEverySkin_data()
{
    QTest::addColumn<QString>("skin");
    for (AppVisualSkin skin : allAppVisualSkins())
        QTest::newRow(qPrintable(rawValue(skin))) << rawValue(skin);
}

void TestSkinApplier::controlsReadOnEverySkin()
{
    // The controls as the applied style paints them, measured in pixels: an unchecked box, a plain
    // rule, a prominent button, a selected list row and a checked segment beside an unchecked one.
    QFETCH(QString, skin);
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, skin);
    SkinApplier applier(*qApp, f.preferences());
    // Read after the applier is made, since these are the colours of the skin in force at that
    // moment.
    const SkinColors colors = SkinColors::current();

    QWidget host;
    host.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto *box = new QCheckBox(QStringLiteral("Remember this choice"), &host);
    layout->addWidget(box);
    QFrame *rule = horizontalRule(&host);
    layout->addWidget(rule);
    auto *send = new QPushButton(QStringLiteral("Send"), &host);
    makeProminent(send);
    layout->addWidget(send);
    auto *list = new QListWidget(&host);
    list->addItems({QStringLiteral("Acknowledge"), QStringLiteral("Decline")});
    list->setCurrentRow(0);
    list->setFixedHeight(80);
    layout->addWidget(list);
    auto *segments = new QHBoxLayout;
    auto *on = new QPushButton(QStringLiteral("Privacy"), &host);
    auto *off = new QPushButton(QStringLiteral("Privacy"), &host);
    // Both buttons share label and size, so the pixel comparison at the end sees nothing but the
    // checked state.
    for (QPushButton *b : {on, off}) {
        b->setCheckable(true);
        b->setFixedSize(100, 26);
        segments->addWidget(b);
    }
    on->setChecked(true);
    segments->addStretch();
    layout->addLayout(segments);
    host.resize(360, 320);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Widget positions are used as image coordinates from here on, which needs a device pixel
    // ratio of 1.
    const QImage image = host.grab().toImage();
    // This point lies inside the 16-pixel margin, where no control paints.
    const QColor ground = image.pixelColor(2, 2);
    QCOMPARE(ground.rgb(), host.palette().color(QPalette::Window).rgb());

    // An unchecked box keeps a frame that stands out at 3:1 (non-text contrast).
    QStyleOptionButton boxOption;
    boxOption.initFrom(box);
    // The style gives the indicator in the check box's own coordinates; the translation moves it
    // into those of the host, and so of the picture.
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &boxOption, box).translated(box->pos());
    const double frame = strongestContrast(image, indicator, ground);
    QVERIFY2(frame >= 3.0, qPrintable(QStringLiteral("unchecked box %1:1").arg(frame, 0, 'f', 2)));

    // A rule is the skin's hairline, not the text colour.
    const QColor line = mostDistinct(image, rule->geometry(), ground);
    // The separator colour may be translucent, so it is laid over the ground before it is compared
    // with the painted pixel.
    QVERIFY2(near(line, composited(colors.separator, ground)),
             qPrintable(QStringLiteral("rule: ") + pair(line, composited(colors.separator, ground))));

    // A prominent button is filled with the accent itself and its text reads at 4.5:1 on it.
    const QRect sendRect = send->geometry();
    // Six pixels in from the left is past the frame and still well before the centred label.
    const QColor fill = image.pixelColor(sendRect.left() + 6, sendRect.center().y());
    QVERIFY2(near(fill, colors.accent), qPrintable(QStringLiteral("button: ") + pair(fill, colors.accent)));
    // The inset keeps the button's frame out of the search, so the contrast found belongs to the
    // text.
    const double label = strongestContrast(image, sendRect.adjusted(6, 4, -6, -4), fill);
    QVERIFY2(label >= 4.5, qPrintable(QStringLiteral("button text %1:1").arg(label, 0, 'f', 2)));

    // A selected row takes the skin's selection over the list's ground, with readable text.
    const QRect row = list->visualItemRect(list->item(0)).translated(list->viewport()->mapTo(&host, QPoint(0, 0)));
    // Close to the right edge, beyond the end of the short item text.
    const QColor selected = image.pixelColor(row.right() - 3, row.center().y());
    // The row is painted on the list's base colour, so the selection is blended over that and not
    // over the window's ground.
    const QColor wanted = composited(colors.selection, list->palette().color(QPalette::Base));
    QVERIFY2(near(selected, wanted), qPrintable(QStringLiteral("selected row: ") + pair(selected, wanted)));
    // Only the left half is searched, where the text begins.
    const double rowText =
        strongestContrast(image, QRect(row.left(), row.top(), row.width() / 2, row.height()), selected);
    QVERIFY2(rowText >= 4.5, qPrintable(QStringLiteral("selected row text %1:1").arg(rowText, 0, 'f', 2)));

    // A checked segment differs from an unchecked one at 3:1 somewhere, not by a shade.
    const QImage checked = image.copy(on->geometry());
    const QImage unchecked = image.copy(off->geometry());
    double mark = 1;
    for (int y = 0; y < checked.height(); ++y)
        for (int x = 0; x < checked.width(); ++x)
            mark = std::max(mark, contrastRatio(checked.pixelColor(x, y), unchecked.pixelColor(x, y)));
    QVERIFY2(mark >= 3.0, qPrintable(QStringLiteral("checked segment %1:1").arg(mark, 0, 'f', 2)));
}

// Borrows the rows of the controls test, one for each skin.
void TestSkinApplier::disabledProminentButtonLooksDisabled_data()
{
    controlsReadOnEverySkin_data();
}

void TestSkinApplier::disabledProminentButtonLooksDisabled()
{
    // While a window is busy every button of its bar is disabled: the tinted one may keep a trace
    // of its tint, but it must not stand out from its disabled neighbours as if it still worked.
    QFETCH(QString, skin);
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, skin);
    SkinApplier applier(*qApp, f.preferences());
    QWidget host;
    host.setAutoFillBackground(true);
    auto *row = new QHBoxLayout(&host);
    // The plain button is the yardstick: the contrast its disabled label reaches sets the limit
    // for the tinted button's label.
    auto *plain = new QPushButton(QStringLiteral("Send Now"), &host);
    auto *send = new QPushButton(QStringLiteral("Send"), &host);
    makeProminent(send);
    for (QPushButton *b : {plain, send}) {
        b->setEnabled(false);
        b->setFixedSize(110, 26);
        row->addWidget(b);
    }
    host.resize(280, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage image = host.grab().toImage();
    const QColor ground = image.pixelColor(2, 2);
    const QRect sendRect = send->geometry();
    const QColor fill = image.pixelColor(sendRect.left() + 6, sendRect.center().y());
    // A ratio of 1 would be a fill no different from the ground; the limit of 1.5 allows a faint
    // trace of the tint.
    const double wash = contrastRatio(fill, ground);
    QVERIFY2(wash <= 1.5,
             qPrintable(QStringLiteral("disabled fill %1:1 (%2)").arg(wash, 0, 'f', 2).arg(pair(fill, ground))));
    const QRect plainRect = plain->geometry();
    const QColor plainFill = image.pixelColor(plainRect.left() + 6, plainRect.center().y());
    // Each label is measured against the fill of its own button, because the two fills may differ.
    const double sendLabel = strongestContrast(image, sendRect.adjusted(6, 4, -6, -4), fill);
    const double plainLabel = strongestContrast(image, plainRect.adjusted(6, 4, -6, -4), plainFill);
    // The tinted button's label may stand out a quarter more than its neighbour's: beside 2.0:1 it
    // may reach 2.5:1.
    QVERIFY2(
        sendLabel <= plainLabel * 1.25,
        qPrintable(
            QStringLiteral("disabled label %1:1 beside %2:1").arg(sendLabel, 0, 'f', 2).arg(plainLabel, 0, 'f', 2)));
}

void TestSkinApplier::prominentButtonSymbolTakesTheTextColour_data()
{
    // The symbols of the filled buttons (send, from template, use this template, sign in, save
    // rule) on every skin: theme icons and bundled drawings alike.
    QTest::addColumn<QString>("skin");
    QTest::addColumn<QString>("symbol");
    // Pairs every skin with each of the five symbols. The row name joins the two, so a failure
    // tells which symbol on which skin.
    for (AppVisualSkin skin : allAppVisualSkins())
        for (const char *symbol : {"paperplane.fill", "square.grid.2x2", "checkmark.circle.fill",
                                   "arrow.up.right.square", "square.and.arrow.down"})
            QTest::newRow(qPrintable(rawValue(skin) + u' ' + QLatin1String(symbol)))
                << rawValue(skin) << QString::fromLatin1(symbol);
}

void TestSkinApplier::prominentButtonSymbolTakesTheTextColour()
{
    QFETCH(QString, skin);
    QFETCH(QString, symbol);
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, skin);
    SkinApplier applier(*qApp, f.preferences());
    QWidget host;
    host.setAutoFillBackground(true);
    auto *row = new QHBoxLayout(&host);
    // The button has no text, so the only ink on it is the symbol.
    auto *button = new QPushButton(symbolIcon(symbol), QString(), &host);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(48, 28);
    makeProminent(button);
    row->addWidget(button);
    host.resize(100, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage image = host.grab().toImage();
    const QRect area = button->geometry();
    // The 16-pixel icon sits in the middle of 48 pixels, from about 16 to 32, so the fourth pixel
    // shows the bare fill.
    const QColor fill = image.pixelColor(area.left() + 4, area.center().y());
    // The wanted colour is worked out from the fill as it was painted, not from the skin's table.
    const QColor text = readableOn(fill);
    // A square of 19 pixels around the centre: the icon and a small border, in case it is placed a
    // pixel off.
    const QRect icon(area.center() - QPoint(9, 9), QSize(19, 19));
    // Pixels at the edge of a stroke are blends of ink and fill. The one farthest from the fill
    // comes closest to the ink itself.
    const QColor ink = mostDistinct(image, icon, fill);
    QVERIFY2(near(ink, text), qPrintable(QStringLiteral("symbol: ") + pair(ink, text)));
    const double contrast = contrastRatio(ink, fill);
    QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("symbol %1:1").arg(contrast, 0, 'f', 2)));
}

void TestSkinApplier::prominentButtonKeepsAPictureOfSeveralColours()
{
    // A logo is not a line symbol: its colours stay.
    test::UiTestFixture f;
    SkinApplier applier(*qApp, f.preferences());
    QPixmap logo(16, 16);
    logo.fill(QColor(0xd0, 0x20, 0x20));
    {
        // The inner scope ends the painter before the pixmap is turned into an icon.
        QPainter p(&logo);
        p.fillRect(QRect(8, 0, 8, 16), QColor(0x20, 0x40, 0xd0));
    }
    QWidget host;
    host.setAutoFillBackground(true);
    auto *row = new QHBoxLayout(&host);
    auto *button = new QPushButton(QIcon(logo), QString(), &host);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(48, 28);
    makeProminent(button);
    row->addWidget(button);
    host.resize(100, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage image = host.grab().toImage();
    // Each colour fills a half 8 pixels wide, so 4 pixels to either side of the centre is the
    // middle of a half, away from the seam.
    const QPoint centre = button->geometry().center();
    const QColor left = image.pixelColor(centre + QPoint(-4, 0));
    const QColor right = image.pixelColor(centre + QPoint(4, 0));
    QVERIFY2(near(left, QColor(0xd0, 0x20, 0x20)), qPrintable(pair(left, QColor(0xd0, 0x20, 0x20))));
    QVERIFY2(near(right, QColor(0x20, 0x40, 0xd0)), qPrintable(pair(right, QColor(0x20, 0x40, 0xd0))));
}

void TestSkinApplier::menuArrowSitsBesideTheText()
{
    // A button that opens a menu shows its arrow after the text, centred on it, not in the
    // bottom corner under the baseline; and the text keeps clear of it.
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
    SkinApplier applier(*qApp, f.preferences());
    QWidget host;
    host.setAutoFillBackground(true);
    auto *row = new QHBoxLayout(&host);
    auto *button = new QToolButton(&host);
    button->setText(QStringLiteral("Move to"));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setPopupMode(QToolButton::InstantPopup);
    // An empty menu will do: it makes the button draw its arrow and is not opened here.
    button->setMenu(new QMenu(button));
    row->addWidget(button);
    row->addStretch(1);
    host.resize(240, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage image = host.grab().toImage();
    const QRect r = button->geometry();
    // Taken inside the button, so that its own fill counts as ground and not the window's.
    const QColor ground = image.pixelColor(r.left() + 3, r.top() + 3);
    // Ink columns, scanned from the right: the arrow, a gap, then the text.
    const auto inkRows = [&](int x) {
        // The first and last inked row of column x, or -1 for both when there is none. The limit
        // of 1.6 passes over faint shades, and two rows at top and bottom are left out so the
        // frame is not taken for ink.
        std::pair<int, int> span{-1, -1};
        for (int y = r.top() + 2; y <= r.bottom() - 2; ++y)
            if (contrastRatio(image.pixelColor(x, y), ground) > 1.6) {
                if (span.first < 0)
                    span.first = y;
                span.second = y;
            }
        return span;
    };
    // Starts inside the right edge and walks left across empty columns until it meets the arrow.
    int x = r.right() - 2;
    while (x > r.left() && inkRows(x).first < 0)
        --x;
    // The span starts inside out, so the first inked column sets both ends. If no arrow is found
    // it stays that way, and the check below that bottom is not above top fails.
    int arrowTop = r.bottom(), arrowBottom = r.top();
    while (x > r.left() && inkRows(x).first >= 0) {
        arrowTop = std::min(arrowTop, inkRows(x).first);
        arrowBottom = std::max(arrowBottom, inkRows(x).second);
        --x;
    }
    // x now stands on the first empty column left of the arrow. The next loop stops at the text,
    // so the difference is the width of the gap: from 70 to 66 there are 4 empty columns, 70 down
    // to 67.
    const int gapEnd = x;
    while (x > r.left() && inkRows(x).first < 0)
        --x;
    QVERIFY2(gapEnd - x >= 2, qPrintable(QStringLiteral("text touches the arrow (%1)").arg(gapEnd - x)));
    int textTop = r.bottom(), textBottom = r.top();
    // Goes through the rest of the button, skipping the empty columns between letters, and stops
    // short of the left edge to leave the frame out.
    for (; x > r.left() + 1; --x)
        if (const auto span = inkRows(x); span.first >= 0) {
            textTop = std::min(textTop, span.first);
            textBottom = std::max(textBottom, span.second);
        }
    QVERIFY(arrowBottom >= arrowTop && textBottom > textTop);
    // Middles are compared because the heights differ: an arrow on rows 24 to 29 has its middle at
    // 26.5, text on rows 20 to 32 at 26, which is half a pixel apart.
    const double arrowMiddle = (arrowTop + arrowBottom) / 2.0;
    const double textMiddle = (textTop + textBottom) / 2.0;
    QVERIFY2(
        std::abs(arrowMiddle - textMiddle) <= 2.5,
        qPrintable(
            QStringLiteral("arrow %1-%2, text %3-%4").arg(arrowTop).arg(arrowBottom).arg(textTop).arg(textBottom)));
}

void TestSkinApplier::calendarMonthArrowTakesTheTitleColour_data()
{
    // A light skin: its window text is dark, the bar's text light.
    QTest::addColumn<QString>("skin");
    QTest::newRow("mist") << QStringLiteral("mist");
}

void TestSkinApplier::calendarMonthArrowTakesTheTitleColour()
{
    // The month button's drop-down arrow on the calendar's coloured title bar is drawn in the
    // bar's text colour, like the month beside it, not in the window's text colour.
    QFETCH(QString, skin);
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, skin);
    SkinApplier applier(*qApp, f.preferences());
    QCalendarWidget calendar;
    // A fixed date keeps the month's name, and with it the width of the button, independent of the
    // day the test runs.
    calendar.setSelectedDate(QDate(2025, 10, 1));
    calendar.resize(360, 260);
    calendar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&calendar));
    // Both parts are found by the object names Qt gives them inside the calendar. The check after
    // the lookup stops the test if either is missing, before it is used.
    auto *bar = calendar.findChild<QWidget *>(QStringLiteral("qt_calendar_navigationbar"));
    auto *month = calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
    QVERIFY(bar && month);
    const QImage image = bar->grab().toImage();
    // The button's rectangle in the bar's coordinates, which are those of the picture.
    const QRect r(month->mapTo(bar, QPoint(0, 0)), month->size());
    // The bar's colour: the commonest one in the picture.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    const QColor ground =
        QColor::fromRgb(std::max_element(counts.cbegin(), counts.cend(), [](int a, int b) { return a < b; }).key());
    // The arrow is the inkiest pixel in the room after the label.
    QColor ink = ground;
    for (int x = r.right() - 14; x <= r.right() - 1; ++x)
        for (int y = r.top() + 1; y < r.bottom(); ++y)
            if (contrastRatio(image.pixelColor(x, y), ground) > contrastRatio(ink, ground))
                ink = image.pixelColor(x, y);
    const QColor title = month->palette().color(QPalette::Active, QPalette::ButtonText);
    const QColor window = calendar.palette().color(QPalette::Active, QPalette::WindowText);
    // A condition for the last check: if the two text colours were nearly alike, being closer to
    // one of them would prove nothing.
    QVERIFY2(contrastRatio(title, window) > 2, "the title and window text colours are told apart");
    // Adds up the channel differences on a scale from 0 to 3. A thin arrow may have blended pixels
    // only, so its ink must lie closer to the title colour than to the window's, not equal it.
    const auto apart = [](const QColor &a, const QColor &b) {
        return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) + std::abs(a.blueF() - b.blueF());
    };
    QVERIFY2(contrastRatio(ink, ground) > 1.8 && apart(ink, title) < apart(ink, window),
             qPrintable(QStringLiteral("arrow %1 on %2, title %3, window text %4")
                            .arg(ink.name(), ground.name(), title.name(), window.name())));
}

void TestSkinApplier::longButtonLabelsKeepRoomBesideThem_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("chinese") << QStringLiteral("清除截止时间");
    QTest::newRow("english") << QStringLiteral("Clear Due Date");
}

void TestSkinApplier::longButtonLabelsKeepRoomBesideThem()
{
    // A label wider than the button's minimum still has room between it and the frame.
    QFETCH(QString, label);
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("midnight"));
    SkinApplier applier(*qApp, f.preferences());
    // The button is not shown: the test needs only its size hint and the width of its text.
    QPushButton button(label);
    const int text = button.fontMetrics().horizontalAdvance(label);
    // At least 20 pixels must remain, 10 on each side if the label is centred. A label 90 pixels
    // wide needs a hint of 110 or more.
    QVERIFY2(button.sizeHint().width() - text >= 20,
             qPrintable(QStringLiteral("%1 for a label of %2").arg(button.sizeHint().width()).arg(text)));
    // A flat button stays as tight as the text it reads like.
    QPushButton flat(label);
    flat.setFlat(true);
    QVERIFY(flat.sizeHint().width() < button.sizeHint().width());
}

ORVELLE_TEST(TestSkinApplier)
#include "test_skin_applier.moc"
