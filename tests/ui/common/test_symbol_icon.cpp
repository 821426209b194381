#include "model/ai_protocol_type.h"
#include "model/email_provider_catalog.h"
#include "platform/log.h"
#include "test_registry.h"
#include "ui/common/symbol_icon.h"

#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>
#include <cmath>

using namespace orvelle;
using namespace orvelle::ui;

namespace {
// Line drawings of our own where the theme has none of the symbol's meaning.
const char *const ownLineDrawings[] = {"sparkles.square.filled.on.square",
                                       "calendar.badge.plus",
                                       "calendar.badge.clock",
                                       "hourglass",
                                       "hourglass.bottomhalf.filled",
                                       "lock.rectangle.stack",
                                       "person.crop.circle.badge.exclamationmark",
                                       "tray.and.arrow.down",
                                       "waveform",
                                       "waveform.path",
                                       "xmark",
                                       "heart.fill",
                                       "archivebox",
                                       "archivebox.fill",
                                       "briefcase",
                                       "briefcase.fill",
                                       "dumbbell.fill",
                                       "wind",
                                       "questionmark.circle",
                                       "brain.head.profile",
                                       "checkmark.circle",
                                       "ellipsis.circle",
                                       "clock.badge.checkmark",
                                       "person.crop.circle.badge.questionmark",
                                       "exclamationmark.circle.fill",
                                       "square.and.pencil",
                                       "bolt.horizontal.circle.fill",
                                       "puzzlepiece.fill"};

QStringList captured;
void capture(const QString &line)
{
    captured << line;
}
} // namespace

class TestSymbolIcon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void everySymbolGivesAnIconWithAnEmptySystemTheme();
    void tableMapsSpecNames_data();
    void tableMapsSpecNames();
    void unknownNameLogsOnceAndShowsPlaceholder();
    void darkWindowFallsBackToBreezeDark();
    void bundledLineIconsAreLightOnDark_data();
    void bundledLineIconsAreLightOnDark();
    void iconsOnScreenFollowASkinChange_data();
    void iconsOnScreenFollowASkinChange();
    void catalogueSymbolsAreInTheTable();
    void symbolsNamedInTheSourcesAreInTheTable();
    void symbolsAreShapesNotTiles();
    void bundledDrawingsAreWellFormed();
    void symbolsOfDifferentThingsLookDifferent_data();
    void symbolsOfDifferentThingsLookDifferent();
    void onlyQuestionSymbolsDrawAQuestionMark();
    void circledSymbolsCarryTheRing_data();
    void circledSymbolsCarryTheRing();
    void outlineSymbolsLeaveTheirMiddleClear_data();
    void outlineSymbolsLeaveTheirMiddleClear();
    void markedShapesKeepTheirOutline_data();
    void markedShapesKeepTheirOutline();
    void lineSymbolsAreMonochrome_data();
    void lineSymbolsAreMonochrome();
    void circledSymbolsKeepTheirRing_data();
    void circledSymbolsKeepTheirRing();
};

void TestSymbolIcon::init()
{
    QIcon::setThemeName(QString());
    useFallbackIconTheme(false);
    captured.clear();
    log::setSink(capture);
}

void TestSymbolIcon::cleanup()
{
    log::setSink(nullptr);
}

void TestSymbolIcon::everySymbolGivesAnIconWithAnEmptySystemTheme()
{
    QCOMPARE(QIcon::fallbackThemeName(), QStringLiteral("breeze"));
    QVERIFY(symbolTable().size() > 100);
    for (const SymbolEntry &entry : symbolTable()) {
        const QString symbol = QString::fromUtf8(entry.symbol.data(), qsizetype(entry.symbol.size()));
        const QIcon icon = symbolIcon(symbol);
        QVERIFY2(!icon.isNull(),
                 qPrintable(symbol + QLatin1Char(' ') + QIcon::themeName() + QLatin1Char(' ') +
                            QIcon::themeSearchPaths().join(u':')));
        QVERIFY2(!icon.pixmap(16, 16).isNull(), qPrintable(symbol));
        // A theme icon of its own name, never the placeholder.
        const QString themed = freedesktopIconName(symbol);
        if (!themed.isEmpty())
            QVERIFY2(QIcon::hasThemeIcon(themed), qPrintable(symbol + QStringLiteral(" -> ") + themed));
    }
    QVERIFY2(captured.isEmpty(), qPrintable(captured.join(u'\n')));
}

void TestSymbolIcon::tableMapsSpecNames_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("themeName");
    QTest::newRow("trash") << "trash"
                           << "edit-delete";
    QTest::newRow("paperclip") << "paperclip"
                               << "mail-attachment";
    QTest::newRow("bundled reply") << "arrowshape.turn.up.left"
                                   << "";
    QTest::newRow("bundled") << "folder.badge.questionmark"
                             << "";
    QTest::newRow("bundled signature") << "signature"
                                       << "";
    QTest::newRow("bundled grid") << "square.grid.2x2"
                                  << "";
    // A chain, not the dashed insert box.
    QTest::newRow("link") << "link"
                          << "link";
    QTest::newRow("link badge") << "link.badge.plus"
                                << "link";
    // The theme's archive box carries a plus: it reads as "new".
    QTest::newRow("archive box") << "archivebox"
                                 << "";
    QTest::newRow("archive box filled") << "archivebox.fill"
                                        << "";
    QTest::newRow("unknown") << "no.such.symbol"
                             << "";
}

void TestSymbolIcon::tableMapsSpecNames()
{
    QFETCH(QString, symbol);
    QFETCH(QString, themeName);
    QCOMPARE(freedesktopIconName(symbol), themeName);
}

void TestSymbolIcon::unknownNameLogsOnceAndShowsPlaceholder()
{
    const QIcon first = symbolIcon(QStringLiteral("not.a.real.symbol"));
    const QIcon second = symbolIcon(QStringLiteral("not.a.real.symbol"));
    QVERIFY(!first.isNull());
    QVERIFY(!second.pixmap(16, 16).isNull());
    QCOMPARE(captured.size(), 1);
    QVERIFY(captured.first().contains(QStringLiteral("not.a.real.symbol")));
}

void TestSymbolIcon::darkWindowFallsBackToBreezeDark()
{
    useFallbackIconTheme(true);
    QCOMPARE(QIcon::fallbackThemeName(), QStringLiteral("breeze-dark"));
    QVERIFY(!symbolIcon(QStringLiteral("trash")).isNull());
    useFallbackIconTheme(false);
    QCOMPARE(QIcon::fallbackThemeName(), QStringLiteral("breeze"));
}

void TestSymbolIcon::symbolsNamedInTheSourcesAreInTheTable()
{
    // Every literal in a symbolIcon(...), tintedSymbol(...) or setSymbolPixmap(label, ...) call of the views, both sides of a
    // choice included: an unknown name draws the placeholder square.
    const QString root = qEnvironmentVariable("ORVELLE_SOURCE_DIR");
    QVERIFY(!root.isEmpty());
    // The name as the first argument, or both names of a choice made right there.
    static const QRegularExpression call(QStringLiteral(
        R"re(\b(?:symbolIcon\(|tintedSymbol\(|setSymbolPixmap\([^,;]*,)\s*(?:[^;()?]*\?\s*QStringLiteral\("([\w.]+)"\)\s*:\s*)?QStringLiteral\("([\w.]+)"\))re"));
    // The detail toolbar's controls name theirs in the view model.
    static const QRegularExpression control(QStringLiteral(R"re(\badd\(DetailControl::\w+,\s*"([\w.]+)")re"));
    QSet<QString> known;
    for (const SymbolEntry &e : symbolTable())
        known.insert(QString::fromUtf8(e.symbol.data(), qsizetype(e.symbol.size())));
    QStringList missing;
    int seen = 0;
    QDirIterator it(root + QStringLiteral("/src"), {QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    int controls = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll());
        const auto note = [&](const QString &name) {
            ++seen;
            if (!known.contains(name))
                missing << name + QStringLiteral("  (") + path.mid(root.size() + 1) + u')';
        };
        for (const auto &c : call.globalMatch(source))
            for (const QString &name : {c.captured(1), c.captured(2)})
                if (!name.isEmpty())
                    note(name);
        for (const auto &c : control.globalMatch(source)) {
            ++controls;
            note(c.captured(1));
        }
    }
    QVERIFY(controls > 10);
    QVERIFY(seen > 100);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
}

void TestSymbolIcon::bundledLineIconsAreLightOnDark_data()
{
    QTest::addColumn<QString>("symbol");
    for (const char *s : {"signature",
                          "square.grid.2x2",
                          "cpu",
                          "terminal.fill",
                          "sunrise",
                          "sun.max",
                          "a.circle.fill",
                          "t.square.fill",
                          "gearshape",
                          "arrowshape.turn.up.left",
                          "circle",
                          "square",
                          "stairs",
                          "brain",
                          "leaf",
                          "tray.full",
                          "checkmark.circle.fill",
                          "exclamationmark.triangle",
                          "plus.circle",
                          "pause.circle.fill",
                          "person.crop.circle.badge.plus",
                          "sparkles.rectangle.stack.fill"})
        QTest::newRow(s) << QString::fromLatin1(s);
    for (const char *s : ownLineDrawings)
        QTest::newRow(s) << QString::fromLatin1(s);
}

void TestSymbolIcon::bundledLineIconsAreLightOnDark()
{
    // The drawing's mean lightness: dark on a light skin, light on a dark one (else it vanishes
    // into the midnight window).
    QFETCH(QString, symbol);
    const auto lightness = [&symbol] {
        const QImage image = symbolIcon(symbol).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        double sum = 0;
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 128) {
                    sum += c.lightnessF();
                    ++count;
                }
            }
        return count ? sum / count : -1.0;
    };
    useFallbackIconTheme(false);
    const double onLight = lightness();
    useFallbackIconTheme(true);
    const double onDark = lightness();
    useFallbackIconTheme(false);
    QVERIFY2(onLight >= 0 && onLight < 0.45, qPrintable(QString::number(onLight)));
    QVERIFY2(onDark > 0.7, qPrintable(QString::number(onDark)));
}

namespace {
// The drawing's mean lightness (-1: nothing drawn).
double meanLightness(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128) {
                sum += c.lightnessF();
                ++count;
            }
        }
    return count ? sum / count : -1.0;
}
} // namespace

void TestSymbolIcon::iconsOnScreenFollowASkinChange_data()
{
    QTest::addColumn<QString>("symbol");
    // A bundled drawing with a dark twin, and a theme icon (breeze / breeze-dark).
    QTest::newRow("bundled") << "signature";
    QTest::newRow("themed") << "paperclip";
}

void TestSymbolIcon::iconsOnScreenFollowASkinChange()
{
    // Icons made on a light skin, as a button, an action or a label holds them, drawn again after
    // the switch to a dark skin and back: each time in the skin's drawing, without being made anew.
    QFETCH(QString, symbol);
    const QIcon icon = symbolIcon(symbol);
    QLabel label;
    setSymbolPixmap(&label, symbol, 32);
    const auto labelLightness = [&label] { return meanLightness(label.pixmap()); };
    const double iconOnLight = meanLightness(icon.pixmap(32, 32));
    const double labelOnLight = labelLightness();
    QVERIFY2(iconOnLight >= 0 && iconOnLight < 0.45, qPrintable(QString::number(iconOnLight)));
    QCOMPARE(labelOnLight, iconOnLight);

    useFallbackIconTheme(true);
    QEvent paletteChange(QEvent::PaletteChange);
    QCoreApplication::sendEvent(&label, &paletteChange);
    const double iconOnDark = meanLightness(icon.pixmap(32, 32));
    QVERIFY2(iconOnDark > 0.7, qPrintable(QString::number(iconOnDark)));
    QCOMPARE(labelLightness(), iconOnDark);
    // A copy made while dark stays with the skin too.
    const QIcon copy = icon;

    useFallbackIconTheme(false);
    QEvent styleChange(QEvent::StyleChange);
    QCoreApplication::sendEvent(&label, &styleChange);
    QCOMPARE(meanLightness(copy.pixmap(32, 32)), iconOnLight);
    QCOMPARE(labelLightness(), iconOnLight);
}

void TestSymbolIcon::catalogueSymbolsAreInTheTable()
{
    // The provider brands and AI protocols name their icons in data: each must be drawable.
    QStringList symbols;
    for (const EmailProviderBrand &b : EmailProviderCatalog::brands())
        symbols << b.symbol;
    for (AIProtocolType p : allAIProtocolTypes())
        symbols << iconName(p);
    for (const QString &symbol : std::as_const(symbols)) {
        symbolIcon(symbol);
        QVERIFY2(captured.isEmpty(), qPrintable(captured.join(u'\n')));
    }
}

void TestSymbolIcon::symbolsAreShapesNotTiles()
{
    // Views tint symbols (one colour over the icon's shape): a full-colour application or device
    // icon fills its square and tints into a plain tile.
    QStringList tiles;
    for (const SymbolEntry &entry : symbolTable()) {
        const QString symbol = QString::fromUtf8(entry.symbol.data(), qsizetype(entry.symbol.size()));
        for (const int size : {16, 24, 40}) {
            const QImage image = symbolIcon(symbol).pixmap(size, size).toImage();
            qsizetype opaque = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    opaque += qAlpha(image.pixel(x, y)) > 128;
            const double covered = double(opaque) / double(image.width() * image.height());
            if (covered >= 0.75)
                tiles << symbol + QStringLiteral(" at ") + QString::number(size) + QStringLiteral(": ") +
                        QString::number(covered);
        }
    }
    QVERIFY2(tiles.isEmpty(), qPrintable(tiles.join(u'\n')));
}

void TestSymbolIcon::bundledDrawingsAreWellFormed()
{
    // A drawing the SVG reader refuses (a repeated attribute, say) shows the placeholder instead.
    symbolIcon(QStringLiteral("signature")); // loads the resources
    QStringList bad;
    int seen = 0;
    QDirIterator it(QStringLiteral(":/orvelle/icons"), {QStringLiteral("*.svg")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        while (!xml.atEnd())
            xml.readNext();
        ++seen;
        if (xml.hasError())
            bad << path + QStringLiteral(": ") + xml.errorString();
    }
    QVERIFY(seen > 40);
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join(u'\n')));
}

namespace {
QImage drawn(const QString &symbol, int size = 22)
{
    return symbolIcon(symbol).pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Share of the ink of both drawings that only one of them has (-1: neither has ink).
double inkApart(const QImage &a, const QImage &b)
{
    int either = 0;
    int one = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool inkA = qAlpha(a.pixel(x, y)) > 96;
            const bool inkB = b.valid(x, y) && qAlpha(b.pixel(x, y)) > 96;
            either += inkA || inkB;
            one += inkA != inkB;
        }
    return either ? double(one) / double(either) : -1.0;
}
} // namespace

void TestSymbolIcon::symbolsOfDifferentThingsLookDifferent_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("dark");
    const char *pairs[][2] = {
        {"gearshape", "slider.horizontal.3"},
        {"gearshape.fill", "slider.horizontal.3"},
        {"gear", "slider.horizontal.3"},
        {"flame", "slider.horizontal.3"},
        {"flame.fill", "eye.slash"},
        {"stairs", "chevron.up"},
        {"brain", "info.circle"},
        {"lightbulb.fill", "info.circle"},
        {"basketball.fill", "circle.fill"},
        {"tennisball.fill", "circle.fill"},
        {"circle", "circle.fill"},
        {"arrowshape.turn.up.left", "envelope"},
        {"arrowshape.turn.up.left.2", "envelope"},
        {"arrowshape.turn.up.left.circle", "envelope"},
        {"arrowshape.turn.up.right", "envelope"},
        {"arrow.uturn.forward", "envelope"},
        {"bolt.fill", "video.fill"},
        {"chevron.up.chevron.down", "arrow.up.right"},
        {"graduationcap.fill", "questionmark.circle.fill"},
        {"tray.full", "tray"},
        // Arrows are arrows, not the chevrons of a disclosure.
        {"arrow.up.right", "chevron.up"},
        {"arrow.down.left", "chevron.down"},
        {"arrow.up.circle.fill", "chevron.up"},
        {"arrow.up.right.circle", "chevron.up"},
        {"arrow.down.circle", "chevron.down"},
        {"arrow.down.circle.fill", "chevron.down"},
        {"clock.arrow.circlepath", "magnifyingglass"},
        {"lock.shield", "checkmark.seal.fill"},
        {"lock.shield.fill", "checkmark.seal.fill"},
        // "Don't show images" beside "show images".
        {"photo", "photo.fill"},
        {"exclamationmark.triangle", "text.bubble"},
        {"plus.circle", "plus"},
        {"plus.circle.fill", "plus"},
        {"person.crop.circle.badge.plus", "person"},
        {"sparkles.rectangle.stack", "book.pages"},
        {"sparkles.rectangle.stack.fill", "book.pages"},
        // Stand-ins that were a clock, an alarm clock, a shield, a badgeless person, a floppy disk, a
        // loudspeaker, a red ring, a bare "?".
        {"calendar.badge.plus", "clock.fill"},
        {"calendar.badge.plus", "calendar"},
        {"hourglass", "clock.badge.checkmark"},
        {"hourglass.bottomhalf.filled", "clock.badge.checkmark"},
        {"lock.rectangle.stack", "exclamationmark.shield.fill"},
        {"lock.rectangle.stack", "lock.fill"},
        {"person.crop.circle.badge.exclamationmark", "person"},
        {"tray.and.arrow.down", "square.and.arrow.down"},
        {"waveform", "waveform.path"},
        {"waveform", "wave.3.right"},
        {"xmark", "xmark.circle.fill"},
        {"sparkles.square.filled.on.square", "sparkles.rectangle.stack.fill"},
        // A star, a dated checklist, a stopwatch, water drops, a calendar with an alert.
        {"heart.fill", "star.fill"},
        {"briefcase", "checklist"},
        {"briefcase.fill", "checklist"},
        {"dumbbell.fill", "clock"},
        {"wind", "drop.fill"},
        {"calendar.badge.clock", "exclamationmark.circle.fill"},
        {"questionmark.circle", "info.circle"},
        // Stand-ins that were a plain person, a new-mail envelope, a block with tabs.
        {"brain.head.profile", "person"},
        {"square.and.pencil", "envelope.badge.fill"},
        {"puzzlepiece.fill", "stop.fill"},
    };
    for (const bool dark : {false, true})
        for (const auto &[a, b] : pairs)
            QTest::newRow(
                qPrintable(QStringLiteral("%1 / %2%3")
                               .arg(QLatin1String(a), QLatin1String(b), dark ? QStringLiteral(" (dark)") : QString())))
                << QString::fromLatin1(a) << QString::fromLatin1(b) << dark;
}

void TestSymbolIcon::symbolsOfDifferentThingsLookDifferent()
{
    // A stand-in that is some other symbol's picture (or nearly) tells the user the wrong thing.
    // Share of the ink of both drawings that only one of them has, at the sizes views use.
    QFETCH(QString, symbol);
    QFETCH(QString, other);
    QFETCH(bool, dark);
    useFallbackIconTheme(dark);
    for (const int size : {16, 22}) {
        const QImage a = drawn(symbol, size);
        const QImage b = drawn(other, size);
        QCOMPARE(a.size(), b.size());
        const double apart = inkApart(a, b);
        QVERIFY(apart >= 0);
        QVERIFY2(apart > 0.25, qPrintable(QStringLiteral("%1 px: %2").arg(size).arg(apart)));
    }
}

void TestSymbolIcon::onlyQuestionSymbolsDrawAQuestionMark()
{
    // A bare "?" reads as a missing icon. Every name the program shows is in the table (see the
    // source and catalogue walks above): none but a question mark's own draws the theme's "?".
    QVERIFY(QIcon::hasThemeIcon(QStringLiteral("question")));
    QStringList symbols;
    for (const SymbolEntry &e : symbolTable())
        symbols << QString::fromUtf8(e.symbol.data(), qsizetype(e.symbol.size()));
    for (const EmailProviderBrand &b : EmailProviderCatalog::brands())
        symbols << b.symbol;
    for (AIProtocolType p : allAIProtocolTypes())
        symbols << iconName(p);
    QStringList questions;
    for (const bool dark : {false, true}) {
        useFallbackIconTheme(dark);
        for (const int size : {16, 22}) {
            const QImage mark = QIcon::fromTheme(QStringLiteral("question"))
                                    .pixmap(size, size)
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
            for (const QString &symbol : std::as_const(symbols)) {
                if (symbol.contains(QLatin1String("questionmark")))
                    continue;
                const double apart = inkApart(drawn(symbol, size), mark);
                if (apart >= 0 && apart <= 0.25)
                    questions << QStringLiteral("%1 at %2%3: %4")
                                     .arg(symbol)
                                     .arg(size)
                                     .arg(dark ? QStringLiteral(" (dark)") : QString())
                                     .arg(apart);
            }
        }
    }
    useFallbackIconTheme(false);
    QVERIFY2(questions.isEmpty(), qPrintable(questions.join(u'\n')));
}

void TestSymbolIcon::circledSymbolsCarryTheRing_data()
{
    QTest::addColumn<QString>("symbol");
    for (const char *s :
         {"arrow.up.circle.fill", "arrow.up.right.circle", "arrow.down.circle", "arrow.down.circle.fill"})
        QTest::newRow(s) << QString::fromLatin1(s);
}

void TestSymbolIcon::circledSymbolsCarryTheRing()
{
    // A ".circle" symbol is its sign in a ring: most of the plain ring's ink is ink of it too.
    QFETCH(QString, symbol);
    const QImage ring = drawn(QStringLiteral("circle"), 22);
    const QImage image = drawn(symbol, 22);
    int ringInk = 0;
    int shared = 0;
    for (int y = 0; y < ring.height(); ++y)
        for (int x = 0; x < ring.width(); ++x) {
            // The ring drawn a pixel wider or narrower still counts.
            if (qAlpha(ring.pixel(x, y)) <= 96)
                continue;
            ++ringInk;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = image.valid(x + dx, y + dy) && qAlpha(image.pixel(x + dx, y + dy)) > 96;
            shared += near;
        }
    QVERIFY(ringInk > 0);
    QVERIFY2(double(shared) / ringInk > 0.8, qPrintable(QString::number(double(shared) / ringInk)));
}

void TestSymbolIcon::outlineSymbolsLeaveTheirMiddleClear_data()
{
    QTest::addColumn<QString>("symbol");
    for (const char *s : {"circle", "square"})
        QTest::newRow(s) << QString::fromLatin1(s);
}

void TestSymbolIcon::outlineSymbolsLeaveTheirMiddleClear()
{
    // An open task box or an unselected ring is drawn as an outline, not a solid block.
    QFETCH(QString, symbol);
    const QImage image = drawn(symbol, 16);
    int ink = 0;
    for (int y = 5; y < 11; ++y)
        for (int x = 5; x < 11; ++x)
            ink += qAlpha(image.pixel(x, y)) > 64;
    QCOMPARE(ink, 0);
}

void TestSymbolIcon::markedShapesKeepTheirOutline_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("outline");
    QTest::newRow("checked circle") << "checkmark.circle.fill"
                                    << "circle";
}

void TestSymbolIcon::markedShapesKeepTheirOutline()
{
    // A chosen option's mark and the open one stand side by side: both are the same round shape,
    // never a bare tick beside a ring.
    QFETCH(QString, symbol);
    QFETCH(QString, outline);
    const auto inkBox = [](const QImage &image) {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 96)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    for (const int size : {16, 22}) {
        const QRect marked = inkBox(drawn(symbol, size));
        const QRect open = inkBox(drawn(outline, size));
        QVERIFY(!open.isEmpty());
        QVERIFY2(qAbs(marked.left() - open.left()) <= 1 && qAbs(marked.right() - open.right()) <= 1 &&
                     qAbs(marked.top() - open.top()) <= 1 && qAbs(marked.bottom() - open.bottom()) <= 1,
                 qPrintable(QStringLiteral("%1 at %2: ink %3,%4 %5x%6, outline %7,%8 %9x%10")
                                .arg(symbol)
                                .arg(size)
                                .arg(marked.x())
                                .arg(marked.y())
                                .arg(marked.width())
                                .arg(marked.height())
                                .arg(open.x())
                                .arg(open.y())
                                .arg(open.width())
                                .arg(open.height())));
    }
}

void TestSymbolIcon::lineSymbolsAreMonochrome_data()
{
    QTest::addColumn<QString>("symbol");
    for (const char *s : {"exclamationmark.circle", "info.circle.fill", "character.bubble", "person.2", "person.2.fill",
                          "person.3.fill", "leaf", "gearshape", "brain", "photo", "lock.shield",
                          "clock.arrow.circlepath", "arrow.up.right", "exclamationmark.triangle",
                          "sparkles.rectangle.stack.fill", "person.crop.circle.badge.plus"})
        QTest::newRow(s) << QString::fromLatin1(s);
    for (const char *s : ownLineDrawings)
        QTest::newRow(s) << QString::fromLatin1(s);
}

void TestSymbolIcon::lineSymbolsAreMonochrome()
{
    // These sit among the theme's one-colour line icons (and are tinted by some views): a
    // coloured picture stands out as from another set.
    QFETCH(QString, symbol);
    for (const int size : {16, 22}) {
        const QImage image = drawn(symbol, size);
        double most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 128)
                    most = std::max(most, double(c.hsvSaturationF()));
            }
        QVERIFY2(most < 0.3, qPrintable(QStringLiteral("%1 px: saturation %2").arg(size).arg(most)));
    }
}

void TestSymbolIcon::circledSymbolsKeepTheirRing_data()
{
    QTest::addColumn<QString>("symbol");
    // Of 24 angles, how many must meet the ring: a badge over the ring's lower right hides a few.
    QTest::addColumn<int>("least");
    for (const char *s :
         {"circle", "exclamationmark.circle", "plus.circle", "plus.circle.fill", "pause.circle", "pause.circle.fill",
          "checkmark.circle", "ellipsis.circle", "exclamationmark.circle.fill", "bolt.horizontal.circle.fill"})
        QTest::newRow(s) << QString::fromLatin1(s) << 23;
    for (const char *s : {"person.crop.circle.badge.plus", "person.crop.circle.badge.exclamationmark",
                          "person.crop.circle.badge.questionmark", "clock.badge.checkmark"})
        QTest::newRow(s) << QString::fromLatin1(s) << 16;
}

void TestSymbolIcon::circledSymbolsKeepTheirRing()
{
    // A ".circle" symbol whose stand-in lost its circle ("plus.circle" as a bare plus) reads as
    // another symbol: ink lies on the ring round the middle at every angle, not only where the
    // inner sign happens to reach it.
    QFETCH(QString, symbol);
    QFETCH(int, least);
    const QImage image = drawn(symbol, 32);
    // A badge symbol's ring sits up and left of the middle, to leave the badge its corner.
    const QPointF centre = symbol.contains(QLatin1String(".badge."))
        ? QPointF(image.width() * 7.0 / 16.0, image.height() * 7.5 / 16.0)
        : QPointF(image.width() / 2.0, image.height() / 2.0);
    int inked = 0;
    const int angles = 24;
    for (int a = 0; a < angles; ++a) {
        const double t = 2 * M_PI * a / angles;
        bool hit = false;
        for (double r = 10.5; r <= 15.0 && !hit; r += 0.5) {
            const QPoint at = (centre + QPointF(r * std::cos(t), r * std::sin(t))).toPoint();
            hit = image.rect().contains(at) && qAlpha(image.pixel(at)) > 96;
        }
        inked += hit;
    }
    QVERIFY2(inked >= least, qPrintable(QStringLiteral("%1 of %2 angles").arg(inked).arg(angles)));
}

ORVELLE_TEST(TestSymbolIcon)
#include "test_symbol_icon.moc"
