// The notification settings offscreen, over real preferences and the desktop notification
// service on a private bus, with and without a notification server.
#include "mock_dbus_bus.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "receive/freedesktop_notification_center.h"
#include "receive/private_account_gate.h"
#include "ui/settings/email/notification_settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Runs the notification settings view over real preferences and a notification service on a
// private bus. Screen builds that chain, with a mock notification server when asked, and reports
// through `ready` whether it got to the end. A test checks `ready` first, then builds the view on
// the service, works its controls and compares them with the stored settings.
struct Screen {
    UiTestFixture fixture;
    MockDBusBus bus;
    std::unique_ptr<FreedesktopNotificationCenter> center;
    std::unique_ptr<EmailNotificationService> service;
    // Set only at the end of the constructor. While it is false `service` may be null, so a test
    // has to skip before it dereferences it.
    bool ready = false;

    explicit Screen(bool withServer)
    {
        if (!bus.start(QStringLiteral("notification-settings")))
            return;
        // The mock server has to own its bus name before the notification center is created.
        // Without it the bus still runs, which is the "no server" case and not a failed setup.
        if (withServer &&
            !bus.startMock(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           {QStringLiteral("--template"), QStringLiteral("notification_daemon")},
                           QStringLiteral("org.freedesktop.Notifications")))
            return;
        center = std::make_unique<FreedesktopNotificationCenter>(bus.connection());
        EmailNotificationService::Dependencies d;
        d.center = center.get();
        d.preferences = &fixture.preferences();
        d.store = &fixture.store();
        d.currentDesktop = [] { return QStringLiteral("GNOME"); };
        // The type is named: a deduced QStringBuilder would refer to the literal after it went.
        d.findExecutable = [](const QString &p) -> QString { return QStringLiteral("/usr/bin/") + p; };
        // Reports success without starting anything, so no settings program opens during a test.
        d.startDetached = [](const QString &, const QStringList &) { return true; };
        service = std::make_unique<EmailNotificationService>(d);
        ready = true;
    }
};

} // namespace

class TestNotificationSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void permission_data();
    void permission();
    void vipSenders();
    void hoursAndMaster();
};

// The titles are the texts expected for each case: one when a server answers on the bus, the other
// when none does.
void TestNotificationSettings::permission_data()
{
    QTest::addColumn<bool>("withServer");
    QTest::addColumn<QString>("title");
    QTest::newRow("server present") << true << "已允许通知";
    QTest::newRow("no server") << false << "通知已被系统关闭";
}

void TestNotificationSettings::permission()
{
    QFETCH(bool, withServer);
    QFETCH(QString, title);
    Screen s(withServer);
    if (!s.ready)
        QSKIP("needs dbus-daemon and python3-dbusmock");
    NotificationSettingsView view(s.fixture.preferences(), *s.service);
    view.show();
    // Retried through the event loop, because the answer about the server may arrive after the
    // view is shown.
    QTRY_COMPARE(view.statusTitle()->text(), title);
    QVERIFY(!view.requestButton()->isVisible());
    // Compared with the service's own answer, not a fixed value, so the button and the service
    // have to agree.
    QCOMPARE(view.openSettingsButton()->isVisible(), s.service->canOpenSystemNotificationSettings());
    if (!withServer)
        QCOMPARE(view.statusDescription()->text(), QStringLiteral("请在系统设置中允许 Orvelle 通知。"));
}

void TestNotificationSettings::vipSenders()
{
    Screen s(false);
    if (!s.ready)
        QSKIP("needs dbus-daemon");
    UserPreferences &p = s.fixture.preferences();
    NotificationSettingsView view(p, *s.service);
    view.show();
    // The spaces around the address are typed on purpose: the entry is stored without them.
    QTest::keyClicks(view.vipField(), QStringLiteral("  boss@x.com "));
    QTest::keyClick(view.vipField(), Qt::Key_Return); // Return adds nothing
    QVERIFY(p.textListValue(Setting::emailVIPSenders).isEmpty());
    view.vipAddButton()->click();
    QCOMPARE(p.textListValue(Setting::emailVIPSenders), QStringList{QStringLiteral("boss@x.com")});
    QVERIFY(view.vipField()->text().isEmpty());
    QTest::keyClicks(view.vipField(), QStringLiteral("boss@x.com"));
    view.vipAddButton()->click();
    // An exact repeat is refused and the list keeps its one entry.
    QCOMPARE(p.textListValue(Setting::emailVIPSenders).size(), 1);
    QCOMPARE(view.vipField()->text(), QStringLiteral("boss@x.com")); // the text stays
    view.vipField()->setText(QStringLiteral("Boss@x.com"));
    view.vipAddButton()->click();
    QCOMPARE(view.vipRows(), (QStringList{"boss@x.com", "Boss@x.com"}));
    view.vipField()->setText(QStringLiteral("   "));
    // Blank text leaves the button on, but a click adds nothing and keeps the text in the field.
    QVERIFY(view.vipAddButton()->isEnabled());
    view.vipAddButton()->click();
    QCOMPARE(view.vipField()->text(), QStringLiteral("   "));
    // Removal respects case too: the entry with the capital letter stays.
    view.removeVIPSender(QStringLiteral("boss@x.com"));
    QCOMPARE(view.vipRows(), QStringList{QStringLiteral("Boss@x.com")});
}

void TestNotificationSettings::hoursAndMaster()
{
    Screen s(false);
    if (!s.ready)
        QSKIP("needs dbus-daemon");
    UserPreferences &p = s.fixture.preferences();
    // Switched on before the view is built, so that the view starts with do not disturb active.
    p.setBool(Setting::emailDoNotDisturbEnabled, true);
    NotificationSettingsView view(p, *s.service);
    view.show();
    QCOMPARE(view.fromHour()->count(), 24);
    QCOMPARE(view.fromHour()->itemText(0), QStringLiteral("00:00"));
    QCOMPARE(view.fromHour()->itemText(23), QStringLiteral("23:00"));
    // No hours were stored in this test, so 22:00 and 07:00 are the defaults, a span that runs
    // past midnight.
    QCOMPARE(view.fromHour()->currentText(), QStringLiteral("22:00"));
    QCOMPARE(view.toHour()->currentText(), QStringLiteral("07:00"));
    // A stored hour the picker does not offer: no selection, not rewritten.
    p.setInteger(Setting::emailDoNotDisturbFrom, 40);
    QCOMPARE(view.fromHour()->currentIndex(), -1);
    QCOMPARE(p.integerValue(Setting::emailDoNotDisturbFrom), 40);
    // Turning notifications off stores the setting and hides the option groups; turning them on
    // again brings the groups back.
    view.masterSwitch()->setChecked(false);
    QVERIFY(!p.boolValue(Setting::emailNotificationsEnabled));
    QVERIFY(!view.optionGroups()->isVisibleTo(&view));
    view.masterSwitch()->setChecked(true);
    QVERIFY(view.optionGroups()->isVisibleTo(&view));
    QVERIFY(UiTestFixture::labelsNotPlainText(&view).isEmpty());
    QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(&view).isEmpty());
}

ORVELLE_TEST(TestNotificationSettings)
#include "test_notification_settings.moc"
