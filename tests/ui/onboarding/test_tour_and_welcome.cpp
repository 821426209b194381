// The feature tour and the welcome sheet offscreen; and the string tables of these screens.
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "platform/user_defaults.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "ui/common/ui_text.h"
#include "ui/onboarding/feature_intro_view.h"
#include "ui/onboarding/welcome_view.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Checks the tour through its buttons, page index, dots and animation state, and the welcome sheet
// through the flags it leaves behind. settingsFile() reads those flags from disk, so a value held
// only in memory does not pass; a file that cannot be opened gives an empty object, in which a
// flag reads as false. The key test opens no widget: it gathers text keys from the source files
// and looks them up in the string tables, for which ORVELLE_SOURCE_DIR must point at the source
// tree.
QJsonObject settingsFile(UserDefaults &defaults)
{
    QFile f(defaults.filePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

class TestTourAndWelcome : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tourButtons();
    void skipClosesFromAnyPage_data();
    void skipClosesFromAnyPage();
    void noAnimationWhileHidden();
    void welcomeStartAndReturn_data();
    void welcomeStartAndReturn();
    void everyKeyHasTexts();
    void featureSymbolsFillTheirDisc();
};

void TestTourAndWelcome::tourButtons()
{
    FeatureIntroView tour;
    tour.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tour));
    QCOMPARE(tour.size(), QSize(700, 550));
    QCOMPARE(tour.currentIndex(), 0);
    QVERIFY(!tour.previousButton()->isVisible());
    QCOMPARE(tour.nextButton()->text(), ui::text(QStringLiteral("feature.intro.next")));
    QVERIFY(!tour.nextButton()->icon().isNull());
    // The dot of the current page is 24 wide and the others 8; after three steps forward the wide
    // one has moved from the first place to the last.
    QCOMPARE(tour.dotWidths(), (QList<int>{24, 8, 8, 8}));
    // Nothing waits between these clicks, so the index has to advance with each click and not only
    // once the fade is over.
    tour.nextButton()->click();
    tour.nextButton()->click();
    tour.nextButton()->click();
    QCOMPARE(tour.currentIndex(), 3);
    QCOMPARE(tour.pages()->currentIndex(), 3);
    QVERIFY(tour.previousButton()->isVisible());
    QCOMPARE(tour.dotWidths(), (QList<int>{8, 8, 8, 24}));
    QCOMPARE(tour.nextButton()->text(), ui::text(QStringLiteral("feature.intro.start")));
    QVERIFY(tour.nextButton()->icon().isNull());
    QVERIFY(tour.isAutoPlaying());
    // The fade comes back to full opacity and size.
    QTRY_COMPARE(tour.opacity(), 1.0);
    QTRY_COMPARE(tour.scale(), 1.0);
    // On the last page the button that used to advance closes the tour and accepts it.
    tour.nextButton()->click();
    QVERIFY(!tour.isVisible());
    QCOMPARE(tour.result(), int(QDialog::Accepted));
}

void TestTourAndWelcome::skipClosesFromAnyPage_data()
{
    QTest::addColumn<int>("page");
    // One row for each of the tour's four pages, matching the four dots checked above.
    for (int i = 0; i < 4; ++i)
        QTest::addRow("page %d", i) << i;
}

void TestTourAndWelcome::skipClosesFromAnyPage()
{
    QFETCH(int, page);
    FeatureIntroView tour;
    tour.show();
    tour.setCurrentIndex(page);
    QVERIFY(tour.skipButton()->isVisible());
    tour.skipButton()->click();
    QVERIFY(!tour.isVisible());
}

void TestTourAndWelcome::noAnimationWhileHidden()
{
    FeatureIntroView tour;
    QVERIFY(!tour.isAnimating());
    tour.show();
    QVERIFY(tour.isAnimating());
    tour.hide();
    // This wait still allows a running animation once the opacity is back at 1.0, so a fade may
    // finish after hiding; the next one demands that nothing runs at all.
    QTRY_VERIFY(!tour.isAnimating() || tour.opacity() == 1.0);
    // The pulse of a hidden card never runs.
    QTRY_VERIFY(!tour.isAnimating());
}

void TestTourAndWelcome::welcomeStartAndReturn_data()
{
    QTest::addColumn<bool>("byReturn");
    QTest::newRow("button") << false;
    QTest::newRow("Return") << true;
}

void TestTourAndWelcome::welcomeStartAndReturn()
{
    QFETCH(bool, byReturn);
    UiTestFixture fixture;
    WelcomeView welcome(&fixture.preferences());
    welcome.show();
    QVERIFY(QTest::qWaitForWindowExposed(&welcome));
    QCOMPARE(welcome.size(), QSize(600, 500));
    const auto sections = welcome.sections();
    QCOMPARE(sections.size(), 4);
    QCOMPARE(sections.first()->title(), ui::text(QStringLiteral("welcome.feature.global.shortcut")));
    // Both ways of closing must end in the same state, so the checks after this branch are shared.
    if (byReturn)
        QTest::keyClick(&welcome, Qt::Key_Return);
    else
        welcome.startButton()->click();
    QVERIFY(!welcome.isVisible());
    QVERIFY(fixture.preferences().hasShownWelcome());
    const QJsonObject file = settingsFile(fixture.defaults());
    // toBool() gives false for a JSON number, so a flag stored as 1 is accepted through toInt().
    QVERIFY(file.value(QStringLiteral("hasShownWelcome")).toBool() ||
            file.value(QStringLiteral("hasShownWelcome")).toInt() == 1);
    // The sheet marks only itself as shown. Finishing the onboarding is a separate flag and must
    // stay unset, in the preferences and in the file.
    QVERIFY(!fixture.preferences().boolValue(Setting::hasCompletedOnboarding));
    QVERIFY(!file.value(QStringLiteral("hasCompletedOnboarding")).toBool());
}

void TestTourAndWelcome::everyKeyHasTexts()
{
    const QString root = qEnvironmentVariable("ORVELLE_SOURCE_DIR") + QStringLiteral("/src/ui/onboarding");
    QSet<QString> keys;
    // Captures the literal inside a call such as text(QStringLiteral("welcome.title")), which
    // yields welcome.title. Keys put together at run time do not match.
    static const QRegularExpression re(QStringLiteral("text\\(QStringLiteral\\(\"([^\"]+)\"\\)"));
    for (const QString &name : QDir(root).entryList({QStringLiteral("*.cpp")})) {
        QFile f(root + u'/' + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(f.readAll());
        for (auto it = re.globalMatch(source); it.hasNext();)
            keys.insert(it.next().captured(1));
    }
    // These keys are therefore added by hand: four pages times three parts makes twelve, the first
    // being feature.intro.speed.title.
    for (const QString &page :
         {QStringLiteral("speed"), QStringLiteral("accuracy"), QStringLiteral("smart"), QStringLiteral("multilang")})
        for (const QString &part :
             {QStringLiteral("title"), QStringLiteral("description"), QStringLiteral("highlight")})
            keys.insert(QStringLiteral("feature.intro.") + page + u'.' + part);
    // Guards against an empty search. With a wrong source directory no file would be listed, and
    // this key would be absent.
    QVERIFY(keys.contains(QStringLiteral("welcome.title")));
    QStringList missing;
    for (const QString &code : {QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("ja"),
                                QStringLiteral("ko"), QStringLiteral("yue")}) {
        const auto table = StringTables::load(code);
        for (const QString &key : std::as_const(keys)) {
            // These keys need a text in all five languages, the rest only in zh-Hans and en. A
            // welcome key absent from ja is reported as ja:welcome.title, while an onboarding key
            // absent there is accepted.
            const bool needsAll = key.startsWith(QLatin1String("welcome.")) ||
                key.startsWith(QLatin1String("feature.")) || key == QLatin1String("还没有AI摘要") ||
                key == QLatin1String("%lld 封");
            if ((needsAll || code == QLatin1String("zh-Hans") || code == QLatin1String("en")) && !table.contains(key))
                missing << code + u':' + key;
        }
    }
    // The keys come from a hash set with no fixed order; sorting keeps the failure message stable.
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
}

void TestTourAndWelcome::featureSymbolsFillTheirDisc()
{
    // Each page's symbol is drawn white at its full size in the middle of the disc, also where
    // the icon theme draws it only for small sizes.
    FeatureIntroView tour;
    tour.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tour));
    const QList<QWidget *> icons = tour.findChildren<QWidget *>(QStringLiteral("featureIcon"));
    // Without this count, a changed object name would leave the list empty and the loop would
    // check nothing.
    QCOMPARE(icons.size(), FeatureIntroView::features().size());
    for (QWidget *icon : icons) {
        const QImage image = icon->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint c = QRect(QPoint(0, 0), icon->size()).center();
        // Starts empty and grows into the bounding box of the nearly white pixels within 40 pixels
        // of the centre.
        QRect white;
        for (int y = c.y() - 40; y <= c.y() + 40; ++y)
            for (int x = c.x() - 40; x <= c.x() + 40; ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p.red() > 235 && p.green() > 235 && p.blue() > 235)
                    white |= QRect(x, y, 1, 1);
            }
        // Symbols need not be square, so the longer side counts: 34 by 20 passes, 24 by 24 does
        // not.
        QVERIFY2(std::max(white.width(), white.height()) >= 30,
                 qPrintable(QStringLiteral("%1x%2").arg(white.width()).arg(white.height())));
    }
}

ORVELLE_TEST(TestTourAndWelcome)
#include "test_tour_and_welcome.moc"
