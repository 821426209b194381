// Launch at login: the autostart entry in a private XDG_CONFIG_HOME, its status, and the failures
// that leave the switch and the preference on the real status with the system's error text.
#include "preferences/user_preferences.h"
#include "test_registry.h"
#include "ui/app/app_launch_service.h"
#include "ui_test_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

// Checks AppLaunchService against real files: a desktop entry in the autostart folder stands for
// launch at login, and its presence and Hidden key decide the status. For each test, init() points
// XDG_CONFIG_HOME at a new temporary folder and derives m_path from it, and a test that needs an
// existing entry writes it before building the service. The tests then compare the service's own
// status with the stored preference and the file on disk. In the failure cases an obstacle blocks
// the folder, and both status and preference must end up off.
class TestAppLaunchService : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiTestFixture> m_fixture;
    // Deletes its folder when it is released, so no entry passes from one test to the next.
    std::unique_ptr<QTemporaryDir> m_config;
    // Built by hand rather than asked from the service, so that standardPath() has something
    // independent to compare with.
    QString m_path;

    // Reads the stored preference, not the service, so a test can tell when the two differ.
    bool launchAtLogin() { return m_fixture->preferences().boolValue(Setting::launchAtLogin); }
    // The temporary folder starts empty, so the autostart folder is made first. The file closes
    // when the helper returns, which puts the content on disk before a service reads it.
    void writeFile(const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(m_path).path());
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<UiTestFixture>();
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", m_config->path().toLocal8Bit());
        m_path = m_config->path() + QStringLiteral("/autostart/orvelle.desktop");
    }
    // Full rights on the autostart folder come back before the temporary folder is removed,
    // because entries in a folder without write permission cannot be deleted. Where no such folder
    // exists the chmod fails, and its result is ignored.
    void cleanup()
    {
        ::chmod(QFile::encodeName(m_config->path() + QStringLiteral("/autostart")).constData(), 0700);
        m_config.reset();
        m_fixture.reset();
    }

    void standardPath() { QCOMPARE(AppLaunchService::standardFilePath(), m_path); }

    // Each switch must move the status, the preference and the file together, with one change
    // signal per switch.
    void enableThenDisable()
    {
        AppLaunchService service(m_fixture->preferences());
        QVERIFY(!service.isLaunchAtLoginEnabled());
        QSignalSpy changed(&service, &AppLaunchService::launchAtLoginEnabledChanged);
        service.setLaunchAtLogin(true);
        QVERIFY(service.isLaunchAtLoginEnabled());
        QVERIFY(!service.lastErrorMessage());
        QVERIFY(launchAtLogin());
        QCOMPARE(changed.count(), 1);
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray entry = file.readAll();
        QCOMPARE(entry, AppLaunchService::desktopEntry());
        QVERIFY(entry.contains("Exec=orvelle %u"));
        // The mask keeps only the read bits of group and others, so an empty result means that
        // neither can read the entry.
        QCOMPARE(QFile::permissions(m_path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // No temporary file is left beside it.
        QCOMPARE(QDir(QFileInfo(m_path).path()).entryList(QDir::Files), QStringList{"orvelle.desktop"});

        service.setLaunchAtLogin(false);
        QVERIFY(!service.isLaunchAtLoginEnabled());
        QVERIFY(!QFile::exists(m_path));
        QVERIFY(!launchAtLogin());
        QCOMPARE(changed.count(), 2);
    }

    // Only Hidden=true in the [Desktop Entry] group turns an entry off. A missing key or
    // Hidden=false leaves it on.
    void status_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=orvelle\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nHidden=true\n") << false;
        // This entry has neither Type nor Exec, so the status does not depend on them.
        QTest::newRow("hidden false") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
        // Here the key belongs to the group of an action, so a search through the whole file would
        // wrongly report the entry as off.
        QTest::newRow("hidden in another group")
            << QByteArray("[Desktop Entry]\nExec=orvelle\n[Desktop Action x]\nHidden=true\n") << true;
    }
    void status()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, enabled);
        writeFile(content);
        AppLaunchService service(m_fixture->preferences());
        QCOMPARE(service.isLaunchAtLoginEnabled(), enabled);
    }

    // The file exists but counts as off, so enabling must replace its content and not stop because
    // a file is already there.
    void enablingAHiddenEntryWritesOurs()
    {
        writeFile("[Desktop Entry]\nHidden=true\n");
        AppLaunchService service(m_fixture->preferences());
        service.setLaunchAtLogin(true);
        QVERIFY(service.isLaunchAtLoginEnabled());
        // Takes the path and so judges the file on disk, apart from the status held by the
        // service.
        QVERIFY(AppLaunchService::isEntryEnabled(m_path));
    }

    // A hidden entry counts as not registered, so there is nothing to remove and only the
    // preference goes from on to off.
    void disablingWhenNotRegisteredDoesNothing()
    {
        writeFile("[Desktop Entry]\nHidden=true\n");
        AppLaunchService service(m_fixture->preferences());
        m_fixture->preferences().setBool(Setting::launchAtLogin, true);
        service.setLaunchAtLogin(false);
        QVERIFY(!service.lastErrorMessage());
        QVERIFY(!launchAtLogin());
        QVERIFY(QFile::exists(m_path)); // the user's own hidden entry stays
    }

    void preferenceReappliedAtLaunch()
    {
        // Stored as on, the entry removed elsewhere: the next launch registers again.
        m_fixture->preferences().setBool(Setting::launchAtLogin, true);
        AppLaunchService service(m_fixture->preferences());
        // Building the service does not act on the stored preference. The entry stays absent until
        // applyPreference() is called.
        QVERIFY(!service.isLaunchAtLoginEnabled());
        service.applyPreference();
        QVERIFY(service.isLaunchAtLoginEnabled());
        QVERIFY(QFile::exists(m_path));
    }

    // The expected texts come from strerror, so they match the system's own wording in whatever
    // language it uses.
    void failures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");
        // Permissions do not bind root; a regular file in the path stops every user.
        if (::geteuid() != 0)
            QTest::newRow("read-only folder") << "readonly" << QString::fromLocal8Bit(strerror(EACCES));
        // In both of these rows a regular file stands where a folder is needed, which the system
        // reports as ENOTDIR. It is the autostart folder itself in the first and lies two levels
        // above it in the second.
        QTest::newRow("folder is a file") << "file" << QString::fromLocal8Bit(strerror(ENOTDIR));
        QTest::newRow("a folder above is a file") << "parent" << QString::fromLocal8Bit(strerror(ENOTDIR));
    }
    void failures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        const QString folder = QFileInfo(m_path).path();
        if (setup == QLatin1String("readonly")) {
            QVERIFY(QDir().mkpath(folder));
            // Mode 0500 lets the owner list and enter the folder but not create an entry in it.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
        } else if (setup == QLatin1String("parent")) {
            const QString plain = m_config->filePath(QStringLiteral("plain"));
            QFile file(plain);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Moves the service's path away from m_path for this row only, since init() sets the
            // variable again for the next test.
            qputenv("XDG_CONFIG_HOME", (plain + QStringLiteral("/config")).toLocal8Bit());
            QCOMPARE(AppLaunchService::standardFilePath(), plain + QStringLiteral("/config/autostart/orvelle.desktop"));
        } else {
            // Opening for writing creates an empty file under the folder's name, which is obstacle
            // enough.
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        AppLaunchService service(m_fixture->preferences());
        QSignalSpy errors(&service, &AppLaunchService::lastErrorMessageChanged);
        service.setLaunchAtLogin(true);
        QVERIFY(!service.isLaunchAtLoginEnabled());
        QVERIFY(!launchAtLogin());
        // Without a message this compares an empty string, so a missing error fails the test.
        QCOMPARE(service.lastErrorMessage().value_or(QString()), error);
        QCOMPARE(errors.count(), 1);
        // The next change clears the text first.
        service.setLaunchAtLogin(false);
        // Turning off when nothing is registered succeeds, so no new text takes the old one's
        // place.
        QVERIFY(!service.lastErrorMessage());
    }
};

ORVELLE_TEST(TestAppLaunchService)
#include "test_app_launch_service.moc"
