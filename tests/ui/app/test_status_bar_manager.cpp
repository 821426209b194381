// The tray item and the main window: the drawn icon, the menu, and how the main window is found,
// made and brought back.
#include "app_test_support.h"
#include "preferences/string_tables.h"
#include "test_registry.h"
#include "ui/app/status_bar_manager.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace orvelle;
using namespace orvelle::ui;
using orvelle::test::deleteTopLevelWidgets;

namespace {

// The window gets no parent, so no other widget deletes it and it counts as a top-level widget.
// The central widget is its child and goes with it.
QMainWindow *plainMainWindow()
{
    auto *window = new QMainWindow;
    window->setCentralWidget(new QWidget(window));
    return window;
}

// Counts every pixel with an alpha above zero, so a faint, smoothed edge pixel weighs as much as a
// solid one.
int opaquePixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return n;
}

} // namespace

// QTest calls init() and cleanup() around each test function and each data row, so no test sees a
// manager, a window or a count left by another.
class TestStatusBarManager : public QObject
{
    Q_OBJECT

    int m_made = 0;
    std::unique_ptr<StatusBarManager> m_manager;

private Q_SLOTS:
    void initTestCase() { StringTables::installLanguage(QStringLiteral("zh-Hans")); }

    void init()
    {
        m_made = 0;
        // The factory stands in for the real main window and counts its calls, so a test can tell
        // a reused window from a newly made one.
        m_manager = std::make_unique<StatusBarManager>([this] {
            ++m_made;
            return plainMainWindow();
        });
    }

    void cleanup()
    {
        // The manager goes first, while the windows it may still point to exist; the widgets are
        // deleted after it.
        m_manager.reset();
        deleteTopLevelWidgets();
    }

    void icon_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("18 px") << 18;
        QTest::newRow("36 px") << 36;
    }
    void icon()
    {
        QFETCH(int, size);
        const QImage image = StatusBarManager::drawIcon(size, Qt::black).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // The star's top point (9, 17) lies near the top edge; the envelope's bottom (y 4.1) near
        // the lower edge: y' = 18 - y puts both where they belong.
        const double s = size / 18.0;
        // The points are given on an 18-unit grid with y upwards and are scaled by s. The star
        // centre (9, 14) becomes pixel (9, 4) at 18 px and (18, 8) at 36 px; int() cuts the lower
        // edge from 13.9 to row 13, and from 27.8 to row 27.
        QVERIFY(qAlpha(image.pixel(int(9.0 * s), int((18 - 14.0) * s))) > 0); // star centre
        QVERIFY(qAlpha(image.pixel(int(9.0 * s), int((18 - 4.1) * s))) > 0);  // envelope's lower edge
        QCOMPARE(qAlpha(image.pixel(int(9.0 * s), int((18 - 2.0) * s))), 0);  // below the envelope
        QCOMPARE(qAlpha(image.pixel(int(1.0 * s), int(1.0 * s))), 0);         // top-left corner
        const int opaque = opaquePixels(image);
        // These are loose bounds against an empty or a filled image. At 18 px there are 324
        // pixels, so between 33 and 242 of them must be painted.
        QVERIFY2(opaque > size * size / 10 && opaque < size * size * 3 / 4, qPrintable(QString::number(opaque)));
    }

    void iconFollowsPalette()
    {
        const QImage dark = StatusBarManager::drawIcon(18, Qt::black).toImage();
        const QImage light = StatusBarManager::drawIcon(18, Qt::white).toImage();
        // This is the star centre of the 18 px grid, since 18 - 14 = 4, a point that icon() shows
        // to be painted.
        const QPoint star(9, 4);
        // QColor made from a pixel value drops the alpha, so only the colour is compared, with a
        // small margin for rounding.
        QVERIFY(QColor(dark.pixel(star)).lightness() <= 5);
        QVERIFY(QColor(light.pixel(star)).lightness() >= 250);

        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::WindowText, QColor(200, 10, 10));
        QApplication::setPalette(palette);
        // Runs the events that the palette change has posted before the icon is read back from the
        // tray item.
        QCoreApplication::processEvents();
        const QImage redrawn = m_manager->statusItem()->icon().pixmap(18, 18).toImage();
        // A red of 198 to 202 passes. The check uses the item's own icon, not drawIcon(), so it
        // proves that the manager redrew it after the change.
        QVERIFY(qAbs(QColor(redrawn.pixel(star)).red() - 200) <= 2);
        QApplication::setPalette(saved);
    }

    void menuAndTooltip()
    {
        QSystemTrayIcon *item = m_manager->statusItem();
        QVERIFY(item);
        QCOMPARE(item->toolTip(), QStringLiteral("Orvelle"));
        QMenu *menu = item->contextMenu();
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        // A failed QCOMPARE leaves the function, so the indexes 0 to 2 below stay within the list.
        QCOMPARE(actions.size(), 3);
        // The labels are the Chinese ones because initTestCase() installed zh-Hans for the whole
        // class.
        QCOMPARE(actions[0]->text(), QStringLiteral("显示 Orvelle"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("退出"));
        QCOMPARE(actions[2]->shortcut(), QKeySequence(Qt::Key_Q));
    }

    void showMakesOneWindowAndReusesIt()
    {
        QSignalSpy shown(m_manager.get(), &StatusBarManager::mainWindowShown);
        m_manager->showMainWindow();
        // The signal must not come from within the call itself; QTRY_COMPARE then runs the event
        // loop until it arrives.
        QCOMPARE(shown.count(), 0); // deferred
        QTRY_COMPARE(shown.count(), 1);
        auto *window = shown.first().first().value<QWidget *>();
        QCOMPARE(m_made, 1);
        QCOMPARE(window->size(), QSize(1000, 700));
        QCOMPARE(window->objectName(), QStringLiteral("orvelle.mainWindow"));
        // With this attribute set, close() would delete the window, and both the pointer held here
        // and the later reuse would break.
        QVERIFY(!window->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(window->isVisible());

        window->close();
        QVERIFY(!window->isVisible());
        m_manager->showMainWindow();
        QTRY_COMPARE(shown.count(), 2);
        // The same pointer and an unchanged count together show that the closed window was shown
        // again and the factory was not asked twice.
        QCOMPARE(shown.last().first().value<QWidget *>(), window);
        QCOMPARE(m_made, 1);
        QVERIFY(window->isVisible());
    }

    void minimizedWindowRestored()
    {
        auto *window = plainMainWindow();
        // The window is handed over directly, so neither the factory nor the search for a main
        // window takes part in this test.
        m_manager->registerMainWindow(window);
        window->showMinimized();
        m_manager->bringWindowToFront(window);
        QVERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());
    }

    // A window passes by its object name, whatever its class, or by being an ordinary main window.
    // The tool and frameless rows are main windows by class, so their window flags alone must rule
    // them out.
    void findMainWindow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("found");
        QTest::newRow("named window") << "named" << true;
        QTest::newRow("titled main window") << "main" << true;
        QTest::newRow("dialog") << "dialog" << false;
        QTest::newRow("tool window") << "tool" << false;
        QTest::newRow("frameless") << "frameless" << false;
        QTest::newRow("plain widget") << "widget" << false;
    }
    void findMainWindow()
    {
        QFETCH(QString, kind);
        QFETCH(bool, found);
        QWidget *window = nullptr;
        if (kind == QLatin1String("named")) {
            window = new QWidget;
            window->setObjectName(QStringLiteral("orvelle.mainWindow"));
        } else if (kind == QLatin1String("main")) {
            window = plainMainWindow();
        } else if (kind == QLatin1String("dialog")) {
            window = new QDialog;
        } else if (kind == QLatin1String("tool")) {
            auto *tool = plainMainWindow();
            tool->setWindowFlag(Qt::Tool);
            window = tool;
        } else if (kind == QLatin1String("frameless")) {
            auto *frameless = plainMainWindow();
            frameless->setWindowFlag(Qt::FramelessWindowHint);
            window = frameless;
        } else {
            window = new QWidget;
        }
        // Each kind gets the same title, so a title by itself cannot decide the result. None of
        // the windows is shown, so the search must also work on hidden ones.
        window->setWindowTitle(QStringLiteral("title"));
        QCOMPARE(m_manager->findMainWindow(), found ? window : nullptr);
        if (found) {
            // Finding a window also adopts it: the manager remembers it, clears its title and
            // gives it the fixed object name, by which the first row is recognised.
            QCOMPARE(m_manager->mainWindow(), window);
            QCOMPARE(window->windowTitle(), QString());
            QCOMPARE(window->objectName(), QStringLiteral("orvelle.mainWindow"));
        }
    }

    void removedForGood()
    {
        m_manager->showStatusItem();
        m_manager->removeStatusItem();
        // Removal is final for this manager: a later showStatusItem() must not make a new item,
        // and hideStatusItem() must cope with there being none.
        QVERIFY(!m_manager->statusItem());
        m_manager->showStatusItem();
        m_manager->hideStatusItem();
        QVERIFY(!m_manager->statusItem());
    }
};

ORVELLE_TEST(TestStatusBarManager)
#include "test_status_bar_manager.moc"
