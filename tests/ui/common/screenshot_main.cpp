// orvelle_screenshot: renders every registered screenshot over a seeded database, for each skin
// (mist, midnight) and language (zh-Hans, en), into <out>/<name>-<skin>-<lang>.png.
//   orvelle_screenshot --list
//   orvelle_screenshot [--out DIR] [--messages N] [--only NAME[,NAME...]]
#include "platform/clock.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "screenshot_registry.h"
#include "test_env.h"
#include "ui/app/app_resources.h"
#include "ui/common/skin_applier.h"
#include "ui/common/ui_text.h"
#include "ui/common/window_mode.h"
#include "ui_test_fixture.h"

#include "database/email_database.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

using namespace orvelle;

namespace {

// A web view shows the last frame its engine delivered: a page that grew just before the picture
// (a body reporting its height) still shows the frame of its old size. Waits until each page has
// drawn twice at the size its view has now.
void awaitWebFrames(QWidget *widget)
{
    const QDeadlineTimer deadline(10000);
    for (QWebEngineView *view : widget->findChildren<QWebEngineView *>()) {
        if (!view->isVisible() || !view->page() || view->height() <= 0)
            continue;
        struct Answer {
            bool arrived = false;
            int height = -1;
        };
        bool armed = false;
        while (!deadline.hasExpired()) {
            if (!armed) {
                view->page()->runJavaScript(QStringLiteral("window.__orvelleFramed = -1; requestAnimationFrame(() => "
                                                           "requestAnimationFrame(() => { window.__orvelleFramed = "
                                                           "window.innerHeight; }));"),
                                            QWebEngineScript::ApplicationWorld);
                armed = true;
            }
            auto answer = std::make_shared<Answer>();
            view->page()->runJavaScript(QStringLiteral("window.__orvelleFramed"), QWebEngineScript::ApplicationWorld,
                                        [answer](const QVariant &v) {
                                            answer->arrived = true;
                                            answer->height = v.isValid() ? v.toInt() : -1;
                                        });
            QTest::qWaitFor([&] { return answer->arrived; }, int(std::max<qint64>(1, deadline.remainingTime())));
            if (answer->height == view->height())
                break;
            // Drawn, but at a size from before the last resize: once more.
            if (answer->height >= 0)
                armed = false;
            QTest::qWait(10);
        }
    }
    QCoreApplication::processEvents();
}

// A menu a scene draws in place sits in a layout that would stretch it to the page's width, while
// its items keep the width it pops up at: the picture then shows rules and submenu arrows stopping
// short of the edge. Drawn at the size it pops up at instead.
void showMenusAtPopupSize(QWidget *widget)
{
    bool changed = false;
    for (QMenu *menu : widget->findChildren<QMenu *>()) {
        if (menu->isWindow() || !menu->isVisible())
            continue;
        const QSize popup = menu->sizeHint();
        if (menu->size() != popup) {
            menu->setFixedSize(popup);
            changed = true;
        }
    }
    if (changed)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    test::setUpIsolatedEnvironment();
    qputenv("TZ", "UTC");
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_ALL", "C.UTF-8");
    tzset();
    // The engine's sandbox refuses to start as root (containers, CI machines).
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ui::prepareWindowMode();
    QApplication app(argc, argv);
    // The program's own icon, as the application sets it (the sidebar header shows it).
    ui::ensureAppResources();
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("orvelle"), QIcon(QStringLiteral(":/orvelle/orvelle.svg"))));

    QCommandLineParser parser;
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print the screenshot names."));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Output folder."), QStringLiteral("dir"),
                                 QStringLiteral("build/screenshots"));
    const QCommandLineOption messages(QStringLiteral("messages"), QStringLiteral("Seeded INBOX messages."),
                                      QStringLiteral("n"), QStringLiteral("10000"));
    const QCommandLineOption only(QStringLiteral("only"), QStringLiteral("Render only these names (comma-separated)."),
                                    QStringLiteral("names"));
    parser.addOptions({list, out, messages, only});
    parser.addHelpOption();
    parser.process(app);

    const QList<test::ScreenshotEntry> entries = test::ScreenshotRegistry::shared().entries();
    if (parser.isSet(list)) {
        for (const auto &e : entries)
            std::printf("%s %dx%d\n", qPrintable(e.name), e.size.width(), e.size.height());
        return 0;
    }

    const QString outDir = QDir(parser.value(out)).absolutePath();
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    // The seeded mail is written once into a closed file; every scene starts on a fresh copy of
    // it with fresh settings, so what one scene adds or changes never reaches another.
    QTemporaryDir seedDir;
    if (!seedDir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QString seedPath = seedDir.filePath(QStringLiteral("email.db"));
    clock::setFixed(clock::fromSeconds(test::MailSeed::baseSeconds));
    test::MailSeedResult seeded;
    {
        EmailDatabase database(seedPath);
        seeded = test::MailSeed().seed(database, parser.value(messages).toInt());
        database.catchUpSearchIndex();
    }

    const QStringList names = parser.value(only).split(QLatin1Char(','), Qt::SkipEmptyParts);
    int written = 0;
    int failed = 0;
    std::unique_ptr<test::UiTestFixture> fixture;
    for (const QString skin : {QStringLiteral("mist"), QStringLiteral("midnight")}) {
        for (const QString language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            for (const auto &e : entries) {
                if (!names.isEmpty() && !names.contains(e.name))
                    continue;
                auto next = std::make_unique<test::UiTestFixture>(seedPath);
                next->preferences().setText(Setting::appVisualSkin, skin);
                // Views built on the shared settings (the settings window) read the skin from
                // there: it must name the skin the scene applies.
                UserPreferences::shared().setText(Setting::appVisualSkin, skin);
                // The chosen interface language, as the program stores it (what depends on the
                // setting, such as the translation's target, follows the scene's language).
                next->preferences().setText(Setting::defaultLanguage, language);
                ui::installFoundations(app, next->preferences());
                fixture = std::move(next);
                StringTables::installLanguage(language);
                ui::LanguageSwitch::shared().relabelOpenWindows();
                // The fixture that ended reset the clock: every scene starts on the seed's fixed time.
                clock::setFixed(clock::fromSeconds(test::MailSeed::baseSeconds));
                test::ScreenshotContext context{*fixture, seeded, skin, language};
                std::unique_ptr<QWidget> widget(e.factory(context));
                widget->resize(e.size);
                widget->show();
                const bool ready = QTest::qWaitForWindowExposed(widget.get()) &&
                    (!e.ready || QTest::qWaitFor([&] { return e.ready(widget.get()); }, 20000));
                QCoreApplication::processEvents();
                showMenusAtPopupSize(widget.get());
                awaitWebFrames(widget.get());
                const QString path = outDir + QLatin1Char('/') + e.name + QLatin1Char('-') + skin + QLatin1Char('-') +
                    language + QStringLiteral(".png");
                const bool saved = ready && widget->grab().save(path);
                widget.reset();
                // Work the widget left queued (deferred deletes, finished jobs) ends before its fixture.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QCoreApplication::processEvents();
                test::ScreenshotRegistry::shared().endScene();
                if (!saved) {
                    std::fprintf(stderr, "failed: %s\n", qPrintable(path));
                    ++failed;
                    continue;
                }
                std::printf("%s\n", qPrintable(path));
                std::fflush(stdout);
                ++written;
            }
        }
    }
    std::fprintf(stderr, "%d screenshots written to %s\n", written, qPrintable(outDir));
    return failed == 0 && written > 0 ? 0 : 1;
}
