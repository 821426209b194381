// The settings window: tabs and their rows, fresh pages, Return and Escape, the window bounds;
// the bound controls of the quick and features tabs against the settings file; launch at login in
// a temporary autostart folder; the AI tab's counters; the data tab's monitor; the memory sheet;
// the About view's frames and close action.
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "platform/user_defaults.h"
#include "platform/virtual_scheduler.h"
#include "preferences/localization_manager.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "ui/app/app_launch_service.h"
#include "ui/app/memory_monitor.h"
#include "ui/common/form_section.h"
#include "ui/settings/about_view.h"
#include "ui/settings/ai_model_settings_tab.h"
#include "ui/settings/data_other_settings_tab.h"
#include "ui/settings/feature_toggles_tab.h"
#include "ui/settings/memory_chart_views.h"
#include "ui/settings/quick_settings_tab.h"
#include "ui/settings/settings_tab_pages.h"
#include "ui/settings/settings_view.h"

#include "platform/memory_secret_store.h"

#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {
// An unreadable file and an empty one both give an empty array. For controlsWriteTheirKeys that
// parses to an empty JSON object, so a settings file that was not written shows up there as a
// missing key.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A settings file written before the preferences read it.
void writeDefaults(UiTestFixture &f, const QString &key, const QString &value)
{
    f.defaults().setValue(key, value);
}
} // namespace

// Qt Test runs these private slots in their declared order within one process, and a slot ending
// in _data fills the rows for the slot of the same name without the suffix. The tests build their
// own views, preferences and temporary folders. The page factories, the current language and the
// installed scheduler outlive a single test, so a test that changes one of them this way has to
// put it back before it ends.
class TestSettingsWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void languagePickerShowsTheRunningLanguageUntilOneIsChosen();
    void eachTabOpensWithItsRowSelected_data();
    void eachTabOpensWithItsRowSelected();
    void leavingAndReenteringATabBuildsAFreshPage();
    void returnClosesExceptInATextField();
    void embeddedWindowIsAtLeast820Wide();
    void registeredPageFactoryReplacesTheDefault();
    void controlsWriteTheirKeys_data();
    void controlsWriteTheirKeys();
    void unknownStoredValuesShowNoSelection();
    void launchAtLoginWritesAndRemovesTheEntry();
    void launchAtLoginFailureShowsRedTextAndTurnsBack();
    void skinGridColumns_data();
    void skinGridColumns();
    void aiCountersFollowTheProfilesOnReturn();
    void dataTabAsksForTheMonitorOnlyWhenPainted();
    void memorySheetReturnAddsOneRecordAndClearAsks();
    void aboutFramesWrapAndStopWhenClosed();
    void aboutCloseActionCallsOnCloseOrDismisses();
    void everyButtonHasAnAccessibleName();
};

void TestSettingsWindow::eachTabOpensWithItsRowSelected_data()
{
    // The tab travels as an int and is cast back in the test, so the table needs no meta type for
    // SettingsTab. A tab added to allSettingsTabs gets its row without a change here.
    QTest::addColumn<int>("tab");
    for (SettingsTab tab : allSettingsTabs())
        QTest::newRow(qPrintable(settingsTabIdentity(tab))) << int(tab);
}

void TestSettingsWindow::eachTabOpensWithItsRowSelected()
{
    QFETCH(int, tab);
    // The braces matter: with round brackets this line would declare a function that takes a
    // SettingsTab named tab, and no view would be built.
    SettingsView view{SettingsTab(tab)};
    QCOMPARE(int(view.selectedTab()), tab);
    // The loop compares the tab of checked buttons only, so it would also pass if no button were
    // checked. The count closes that gap and rules out two checked rows as well.
    int checked = 0;
    for (SettingsSidebarButton *b : view.sidebarButtons()) {
        if (b->isChecked()) {
            ++checked;
            QCOMPARE(int(b->tab()), tab);
        }
        QCOMPARE(b->accessibleName(), settingsTabTitle(b->tab()));
        // Assistive tools read the role and the state from this interface and not from the widget.
        // A row has to announce itself as a button and still tell whether it is the selected one.
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Button);
        // The checked state is a bit-field of an integer type. QCOMPARE needs two values of the
        // same type, hence the cast to bool.
        QCOMPARE(bool(a->state().checked), b->isChecked());
    }
    QCOMPARE(checked, 1);
    QVERIFY(view.currentPage());
    // The page carries the identity of its tab as a dynamic property, so this shows that the
    // content belongs to the tab and not just that the right row is highlighted.
    QCOMPARE(view.currentPage()->property("settingsTabIdentity").toString(), settingsTabIdentity(SettingsTab(tab)));
    QCOMPARE(view.minimumSize(), QSize(820, 600));
    QCOMPARE(view.maximumSize(), QSize(1600, 1200));
}

void TestSettingsWindow::leavingAndReenteringATabBuildsAFreshPage()
{
    SettingsView view(SettingsTab::rules);
    // QPointer turns null when the page is destroyed. A plain pointer would dangle after the
    // switch and could not show that the old page is gone.
    QPointer<QWidget> first = view.currentPage();
    first->setProperty("halfFilled", true);
    // The enum value serves as the index, so the sidebar buttons must stand in the order of the
    // SettingsTab values.
    view.sidebarButtons().at(int(SettingsTab::quick))->click();
    QCOMPARE(view.selectedTab(), SettingsTab::quick);
    // The wait lets the event loop run, so a page that is deleted later, and not within the click,
    // passes too.
    QTRY_VERIFY(!first);
    view.sidebarButtons().at(int(SettingsTab::rules))->click();
    QVERIFY(view.currentPage());
    // The mark set on the first page must be missing. Comparing addresses would prove less,
    // because a new page may be allocated where the old one was.
    QVERIFY(!view.currentPage()->property("halfFilled").isValid());
    // Clicking the selected row keeps the page.
    QWidget *current = view.currentPage();
    view.sidebarButtons().at(int(SettingsTab::rules))->click();
    QCOMPARE(view.currentPage(), current);
    // A click normally switches a checkable button off. The selected row has to stay checked, or
    // the sidebar would show no selection while the page is still open.
    QVERIFY(view.sidebarButtons().at(int(SettingsTab::rules))->isChecked());
}

void TestSettingsWindow::returnClosesExceptInATextField()
{
    auto *view = new SettingsView(SettingsTab::quick);
    // The view is used after it closes, for its result and for a second show, so closing must not
    // delete it. The delete at the end of the test takes over that task.
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // The field is added to the open page by the test, so the check does not depend on what the
    // quick tab contains. It needs focus, as in real typing, before Return is sent to it.
    auto *field = new QLineEdit(view->currentPage());
    field->show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(view->isVisible());
    view->doneButton()->setFocus();
    QTest::keyClick(view->doneButton(), Qt::Key_Return);
    QVERIFY(!view->isVisible());
    QCOMPARE(view->result(), int(QDialog::Accepted));
    // The button has to be the dialog's default by explicit setting. An auto-default button takes
    // that part only while it has focus, and push buttons in a QDialog are auto-default unless
    // this is turned off.
    QVERIFY(static_cast<QPushButton *>(view->doneButton())->isDefault());
    QVERIFY(!static_cast<QPushButton *>(view->doneButton())->autoDefault());
    // The dialog is shown a second time because Return has closed it; Escape is then tested on a
    // visible window.
    view->show();
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(!view->isVisible());
    delete view;
}

void TestSettingsWindow::embeddedWindowIsAtLeast820Wide()
{
    // A presenter's sheet that asks for 800 px still ends at 820.
    QDialog sheet;
    sheet.setMinimumSize(800, 600);
    auto *layout = new QVBoxLayout(&sheet);
    SettingsView *view = SettingsView::makeEmbedded(SettingsTab::accounts, &sheet);
    layout->addWidget(view);
    sheet.resize(800, 600);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    // The sheet asked for 800, so a width of 820 or more can only come from the embedded view
    // pushing its own minimum through to the window. The maximum size checked next reaches the
    // sheet in the same way.
    QVERIFY(sheet.width() >= 820);
    QCOMPARE(sheet.maximumSize(), QSize(1600, 1200));
    // The view is a child widget here. Hiding just the view would leave the sheet open, so dismiss
    // has to close the window around it.
    view->dismiss();
    QVERIFY(!sheet.isVisible());
}

void TestSettingsWindow::registeredPageFactoryReplacesTheDefault()
{
    // The factory is set through a free function and applies to views built later, so it would
    // also reach the following tests. That is why the test resets it before it ends.
    setSettingsTabPageFactory(SettingsTab::email, [](QWidget *parent) {
        auto *page = new QLabel(parent);
        page->setObjectName(QStringLiteral("installedEmailTab"));
        return page;
    });
    SettingsView view(SettingsTab::email);
    QCOMPARE(view.currentPage()->objectName(), QStringLiteral("installedEmailTab"));
    resetSettingsTabPageFactory(SettingsTab::email);
    // Setting the tab that is already open builds its page again, unlike a click on the selected
    // sidebar row, which keeps the page. The default placeholder can appear in the same view only
    // because of this.
    view.setSelectedTab(SettingsTab::email);
    QCOMPARE(view.currentPage()->objectName(), QStringLiteral("settingsSlotPlaceholder"));
}

void TestSettingsWindow::controlsWriteTheirKeys_data()
{
    // The control column holds an object name. For the language picker a colon and the language
    // code follow, as in languagePicker:en. The value column holds the stored value as text, with
    // booleans written as true or false.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The switches are clicked once, so the expected value is the opposite of the starting one:
    // action items start on and end as false, while notes and tags start off and end as true.
    QTest::newRow("action items off") << "settings.features.actionItems"
                                      << "featureActionItemsEnabled"
                                      << "false";
    QTest::newRow("notes on") << "settings.features.internalNotes"
                              << "featureInternalNotesEnabled"
                              << "true";
    QTest::newRow("tags on") << "settings.features.tagSystem"
                             << "featureTagSystemEnabled"
                             << "true";
    QTest::newRow("large text") << "segment_large"
                                << "appInterfaceFontScale"
                                << "large";
    QTest::newRow("ink skin") << "skinCard_ink"
                              << "appVisualSkin"
                              << "ink";
    QTest::newRow("english") << "languagePicker:en"
                             << "defaultLanguage"
                             << "en";
}

void TestSettingsWindow::controlsWriteTheirKeys()
{
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QString, value);
    UiTestFixture f;
    QTemporaryDir autostart;
    // The desktop entry path points into a temporary folder, which keeps the autostart folder of
    // the user running the tests out of play.
    AppLaunchService launch(f.preferences(), autostart.filePath(QStringLiteral("orvelle.desktop")));
    QWidget holder;
    auto *layout = new QVBoxLayout(&holder);
    layout->addWidget(new QuickSettingsTab(f.preferences(), launch, &holder));
    layout->addWidget(new FeatureTogglesTab(f.preferences(), &holder));
    holder.resize(820, 900);
    holder.show();
    if (control.startsWith(QLatin1String("languagePicker:"))) {
        auto *combo = holder.findChild<QComboBox *>(QStringLiteral("languagePicker"));
        // The part after the colon is looked up as item data and not as visible text, so
        // languagePicker:en finds the entry whose data is en. findData gives -1 when there is
        // none.
        const int index = combo->findData(control.section(u':', 1));
        QVERIFY(index >= 0);
        combo->setCurrentIndex(index);
        // QComboBox emits activated for a choice made by the user and not for setCurrentIndex, so
        // the signal is sent by hand to stand for that choice.
        Q_EMIT combo->activated(index);
        QCOMPARE(LocalizationManager::shared().currentLanguage(), QStringLiteral("en"));
        // LocalizationManager is shared by the whole process. Without this line the tests that
        // follow would run in English, and those that compare Chinese texts would fail.
        LocalizationManager::shared().setCurrentLanguage(QStringLiteral("zh-Hans"));
    } else {
        auto *button = holder.findChild<QAbstractButton *>(control);
        QVERIFY2(button, qPrintable(control));
        button->click();
    }
    // The file is read back from disk, and not through the preferences, so the check covers the
    // whole way from the control to the stored JSON.
    const QJsonObject stored = QJsonDocument::fromJson(fileBytes(f.defaults().filePath())).object();
    QVERIFY2(stored.contains(key), qPrintable(QString::fromUtf8(fileBytes(f.defaults().filePath()))));
    const QJsonValue v = stored.value(key);
    // Booleans are spelled out to match the text column: a stored false becomes "false", while a
    // stored string such as large passes through unchanged.
    QCOMPARE(v.isBool() ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false")) : v.toVariant().toString(),
             value);
}

void TestSettingsWindow::languagePickerShowsTheRunningLanguageUntilOneIsChosen()
{
    UiTestFixture f;
    UserPreferences preferences(f.defaults(), std::make_shared<MemorySecretStore>());
    QTemporaryDir autostart;
    AppLaunchService launch(preferences, autostart.filePath(QStringLiteral("orvelle.desktop")));
    // This installs the English string tables without touching the stored setting, so the running
    // language and the default setting differ.
    StringTables::installLanguage(QStringLiteral("en"));
    {
        // The setting still holds its default (zh-Hans); the run is English.
        QuickSettingsTab tab(preferences, launch);
        QCOMPARE(tab.languagePicker()->currentData().toString(), QStringLiteral("en"));
    }
    // Once a language is stored it wins over the running one: English is still installed, yet the
    // new tab shows ja. A second tab is built because the first one is gone with its block.
    preferences.setText(Setting::defaultLanguage, QStringLiteral("ja"));
    QuickSettingsTab tab(preferences, launch);
    QCOMPARE(tab.languagePicker()->currentData().toString(), QStringLiteral("ja"));
}

void TestSettingsWindow::unknownStoredValuesShowNoSelection()
{
    UiTestFixture f;
    writeDefaults(f, QStringLiteral("appInterfaceFontScale"), QStringLiteral("huge"));
    writeDefaults(f, QStringLiteral("appVisualSkin"), QStringLiteral("x"));
    writeDefaults(f, QStringLiteral("defaultLanguage"), QStringLiteral("xx"));
    // A new preferences object is built after the writes, so it starts out with the unknown values
    // already in the settings file.
    UserPreferences preferences(f.defaults(), std::make_shared<MemorySecretStore>());
    const QByteArray before = fileBytes(f.defaults().filePath());
    QTemporaryDir autostart;
    AppLaunchService launch(preferences, autostart.filePath(QStringLiteral("orvelle.desktop")));
    QuickSettingsTab tab(preferences, launch);
    tab.resize(820, 900);
    tab.show();
    QVERIFY(tab.fontScalePicker()->value().isEmpty());
    QCOMPARE(tab.languagePicker()->currentIndex(), -1);
    // An unknown skin is treated differently from the other two settings: the grid falls back to
    // mist and checks that card, while the font scale and the language show no selection.
    for (VisualSkinCard *card : tab.skinGrid()->cards())
        QCOMPARE(card->isChecked(), card->skin() == AppVisualSkin::mist);
    // Pending events run before the bytes are compared, so a delayed write is caught too. Merely
    // opening the tab must not replace a stored value that it does not recognise.
    QCoreApplication::processEvents();
    QCOMPARE(fileBytes(f.defaults().filePath()), before);
}

void TestSettingsWindow::launchAtLoginWritesAndRemovesTheEntry()
{
    UiTestFixture f;
    QTemporaryDir config;
    // The autostart folder does not exist yet inside the temporary one, so the service has to
    // create it along with the entry.
    const QString entry = config.filePath(QStringLiteral("autostart/orvelle.desktop"));
    AppLaunchService launch(f.preferences(), entry);
    QuickSettingsTab tab(f.preferences(), launch);
    tab.launchAtLoginSwitch()->click();
    QVERIFY(QFile::exists(entry));
    QVERIFY(f.preferences().boolValue(Setting::launchAtLogin));
    // The tab is never shown in this test, so isVisible would be false for the label in any case.
    // isHidden tells whether the label itself has been hidden.
    QVERIFY(tab.launchErrorLabel()->isHidden());
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The validator is an optional tool. On a machine without it this part is left out and the
    // rest of the test still counts.
    if (!validator.isEmpty()) {
        QProcess check;
        check.start(validator, {entry});
        QVERIFY(check.waitForFinished(20000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
    }
    tab.launchAtLoginSwitch()->click();
    QVERIFY(!QFile::exists(entry));
    QVERIFY(!f.preferences().boolValue(Setting::launchAtLogin));
}

void TestSettingsWindow::launchAtLoginFailureShowsRedTextAndTurnsBack()
{
    UiTestFixture f;
    QTemporaryDir config;
    // A file where the folder should be: no user, root included, can create the entry.
    QFile blocker(config.filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppLaunchService launch(f.preferences(), config.filePath(QStringLiteral("autostart/orvelle.desktop")));
    QuickSettingsTab tab(f.preferences(), launch);
    // The tab has to be on screen here, since isVisible on the error label is true only when its
    // parents are shown as well.
    tab.show();
    tab.launchAtLoginSwitch()->click();
    // The click first turns the switch on. After the failed write both the switch and the stored
    // setting must be off, so that neither claims an entry that does not exist.
    QVERIFY(!tab.launchAtLoginSwitch()->isChecked());
    QVERIFY(!f.preferences().boolValue(Setting::launchAtLogin));
    QVERIFY(tab.launchErrorLabel()->isVisible());
    QVERIFY(!tab.launchErrorLabel()->text().isEmpty());
    QCOMPARE(tab.launchErrorLabel()->palette().color(QPalette::WindowText), QColor(255, 59, 48));
}

void TestSettingsWindow::skinGridColumns_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    // 305 and 306 lie on either side of the step from one column to two, so this pair pins the
    // exact limit. The other rows check wider grids away from a limit.
    QTest::newRow("narrow") << 305 << 1;
    QTest::newRow("two") << 306 << 2;
    QTest::newRow("detail column") << 560 << 3;
    QTest::newRow("wide") << 1000 << 6;
}

void TestSettingsWindow::skinGridColumns()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    QCOMPARE(VisualSkinGrid::columnsForWidth(width), columns);
}

void TestSettingsWindow::aiCountersFollowTheProfilesOnReturn()
{
    UiTestFixture f;
    UserPreferences &prefs = f.preferences();
    // Clearing both lists makes the counters start from zero whatever the fixture's preferences
    // hold.
    prefs.setAIServiceProfiles({});
    prefs.setAIScenarioBindings({});
    AIModelSettingsTab tab(prefs);
    tab.resize(700, 600);
    tab.show();
    QCOMPARE(tab.aiServiceCount(), 0);
    QCOMPARE(tab.bindingCounterLabel()->text(), QStringLiteral("使用默认配置"));
    QCOMPARE(tab.statusTitleLabel()->text(), QStringLiteral("尚未配置 AI 服务"));
    tab.openServices();
    QVERIFY(tab.openPage());
    AIServiceProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Local");
    profile.protocolType = AIProtocolType::ollama;
    profile.endpoint = QStringLiteral("http://127.0.0.1:11434");
    profile.defaultModel = QStringLiteral("qwen");
    prefs.saveProfile(profile);
    AIScenarioBinding binding;
    binding.scenario = AIScenario::emailSummary;
    binding.profileId = profile.id;
    prefs.saveScenarioBinding(binding);
    QCOMPARE(tab.aiServiceCount(), 0); // counters refresh only on return
    // Closing the sub-page is the return that makes the tab count again: the profile and the
    // binding saved meanwhile appear now, and each counter goes from none to one.
    tab.closePage();
    QVERIFY(!tab.openPage());
    QCOMPARE(tab.aiServiceCount(), 1);
    QCOMPARE(tab.serviceCounterLabel()->text(), QStringLiteral("1 个服务"));
    QCOMPARE(tab.bindingCounterLabel()->text(), QStringLiteral("1 个自定义配置"));
    // Both counters in the same quiet style.
    QCOMPARE(tab.bindingCounterLabel()->foregroundRole(), tab.serviceCounterLabel()->foregroundRole());
    QCOMPARE(tab.bindingCounterLabel()->foregroundRole(), QPalette::PlaceholderText);
}

void TestSettingsWindow::dataTabAsksForTheMonitorOnlyWhenPainted()
{
    UiTestFixture f;
    QTemporaryDir dir;
    MemoryMonitor monitor(dir.filePath(QStringLiteral("memory.json")), {}, [] { return 321.0; });
    int asked = 0;
    // The tab receives a function and not the monitor itself, so the test can count how often it
    // asks. The monitor is declared before the tab and therefore outlives it.
    DataOtherSettingsTab tab(nullptr, [&]() -> MemoryMonitor & {
        ++asked;
        return monitor;
    });
    QCOMPARE(asked, 0);
    tab.resize(600, 500);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // Painting may come slightly after the window is exposed, so the count is awaited. It must
    // stop at one: the forced repaint below has to reuse the monitor already obtained.
    QTRY_COMPARE(asked, 1);
    tab.repaint();
    QCOMPARE(asked, 1);
    QVERIFY(tab.supportSection()->isHidden()); // no support address in this build, no recommended apps
}

void TestSettingsWindow::memorySheetReturnAddsOneRecordAndClearAsks()
{
    QTemporaryDir dir;
    MemoryMonitor monitor(dir.filePath(QStringLiteral("memory.json")), {}, [] { return 512.0; });
    MonitorChartView view(monitor);
    int asked = 0;
    bool agree = false;
    // The replaced confirmation answers at once, where a real question would wait for a user. It
    // captures agree by reference, so changing the variable later changes the answer to the next
    // click.
    view.setClearConfirmation([&](QWidget *) {
        ++asked;
        return agree;
    });
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The count is taken once the window is up, so the comparison measures what Return adds and
    // not what was recorded before.
    const int before = int(monitor.memoryHistory().size());
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(int(monitor.memoryHistory().size()), before + 1);
    QCOMPARE(int(view.chartData().size()), before + 1);
    QVERIFY(view.isVisible());
    // The first click is refused: the question is asked once and the records stay. The second
    // click, with agree set to true, empties both the history and the chart.
    view.clearButton()->click();
    QCOMPARE(asked, 1);
    QCOMPARE(int(monitor.memoryHistory().size()), before + 1);
    agree = true;
    view.clearButton()->click();
    QVERIFY(monitor.memoryHistory().isEmpty());
    QVERIFY(view.chartData().isEmpty());
    QTest::keyClick(&view, Qt::Key_Escape);
    QVERIFY(!view.isVisible());
    // The history file lies in the temporary folder, so the pending save is awaited before the
    // folder is removed at the end of the test.
    monitor.waitForSaved();
}

void TestSettingsWindow::aboutFramesWrapAndStopWhenClosed()
{
    timing::VirtualScheduler scheduler;
    // With this scheduler installed time moves only through advance, so the frames can be checked
    // exactly and without waiting. The inner block destroys the view while the scheduler is still
    // installed.
    timing::install(&scheduler);
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *about = new AboutView({}, &window);
        layout->addWidget(about);
        window.show();
        AboutAnimationView *animation = about->animation();
        QCOMPARE(animation->frameName(), QStringLiteral("PenguinWalkAbout00"));
        // A frame lasts 65 ms. After 15 steps, 975 ms, frame 15 shows, and one more step at 1040
        // ms wraps to 00, which makes a cycle of 16 frames.
        scheduler.advance(timing::Milliseconds(65 * 15));
        QCOMPARE(animation->frameName(), QStringLiteral("PenguinWalkAbout15"));
        scheduler.advance(timing::Milliseconds(65));
        QCOMPARE(animation->frameName(), QStringLiteral("PenguinWalkAbout00"));
        // Three steps move the animation off frame 0. Otherwise a frame that was kept while hidden
        // could not be told from one that was reset.
        scheduler.advance(timing::Milliseconds(65 * 3));
        window.hide();
        QVERIFY(!animation->isTicking());
        const int frame = animation->frameIndex();
        // A result of 0 shows that nothing ran during these 650 ms, so the hidden view leaves no
        // timer behind. Showing the window again starts from frame 0 and not from the kept frame.
        QCOMPARE(scheduler.advance(timing::Milliseconds(65 * 10)), 0);
        QCOMPARE(animation->frameIndex(), frame);
        window.show();
        QCOMPARE(animation->frameIndex(), 0);
        QVERIFY(about->developerLabel()->text().contains(QString::number(QDate::currentDate().year())));
    }
    // The scheduler is a local object, so it must be uninstalled before it goes out of scope, or
    // the installed pointer would dangle.
    timing::install(nullptr);
}

void TestSettingsWindow::aboutCloseActionCallsOnCloseOrDismisses()
{
    int closed = 0;
    {
        QDialog sheet;
        auto *layout = new QVBoxLayout(&sheet);
        auto *about = new AboutView([&] { ++closed; }, &sheet);
        layout->addWidget(about);
        sheet.show();
        QTest::keyClick(about, Qt::Key_Return);
        QCOMPARE(closed, 1);
        // With a callback given, the view leaves closing to it: both Return and the OK button
        // raise the count, and the sheet stays open.
        QVERIFY(sheet.isVisible());
        about->okButton()->click();
        QCOMPARE(closed, 2);
        QVERIFY(sheet.isVisible());
    }
    QDialog sheet;
    auto *layout = new QVBoxLayout(&sheet);
    // With an empty callback the same button closes the window that contains the view.
    auto *about = new AboutView({}, &sheet);
    layout->addWidget(about);
    sheet.show();
    about->okButton()->click();
    QVERIFY(!sheet.isVisible());
}

void TestSettingsWindow::everyButtonHasAnAccessibleName()
{
    for (SettingsTab tab : {SettingsTab::quick, SettingsTab::features, SettingsTab::aiModel, SettingsTab::data}) {
        SettingsView view(tab);
        view.show();
        QVERIFY2(UiTestFixture::buttonsWithoutAccessibleName(&view).isEmpty(),
                 qPrintable(UiTestFixture::buttonsWithoutAccessibleName(&view).join(u',')));
        // A QLabel left on automatic text format renders a text that looks like markup as rich
        // text, so the labels have to be set to plain text. The joined list in the message names
        // the offenders.
        QVERIFY2(UiTestFixture::labelsNotPlainText(&view).isEmpty(),
                 qPrintable(UiTestFixture::labelsNotPlainText(&view).join(u',')));
    }
}

ORVELLE_TEST(TestSettingsWindow)
#include "test_settings_window.moc"
