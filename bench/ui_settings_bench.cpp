// The settings window over 10 accounts, in fresh XDG folders: each tab shown (built, laid out and
// painted) with the goal < 200 ms, a switch between two tabs (< 50 ms) and a skin change repainted
// (< 50 ms). Offscreen. Usage: ui_settings_bench
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui/common/skin_applier.h"
#include "ui/settings/settings_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace orvelle;
using namespace orvelle::ui;

namespace {
double showTab(SettingsView &view, SettingsTab tab)
{
    QElapsedTimer t;
    t.start();
    view.setSelectedTab(tab);
    QCoreApplication::sendPostedEvents();
    view.repaint();
    return double(t.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + u'/' + QString::fromLatin1(name)).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVELLE_TEST_RUN", "1");
    QApplication app(argc, argv);
    SkinApplier skins(app, UserPreferences::shared());

    EmailStore &store = EmailStore::shared();
    QCoro::waitFor(store.loadAccounts());
    for (int i = 0; i < 10; ++i) {
        const EmailAccount a({.emailAddress = QStringLiteral("user%1@example.org").arg(i),
                              .displayName = QStringLiteral("User %1").arg(i),
                              .imapHost = QStringLiteral("imap.example.org"),
                              .smtpHost = QStringLiteral("smtp.example.org"),
                              .isDefault = i == 0,
                              .requiresBiometricUnlock = i % 4 == 1,
                              .isPrivacyModeEnabled = i % 3 == 2,
                              .applyPreset = false});
        QCoro::waitFor(store.addAccount(a));
    }

    SettingsView view(SettingsTab::quick);
    view.resize(980, 720);
    view.show();
    QCoreApplication::processEvents();
    bool ok = true;
    double worst = 0;
    for (SettingsTab tab : allSettingsTabs()) {
        view.setSelectedTab(SettingsTab::quick == tab ? SettingsTab::data : SettingsTab::quick);
        QCoreApplication::processEvents();
        const double ms = showTab(view, tab);
        worst = std::max(worst, ms);
        std::printf("  tab %-10s shown in %6.1f ms\n", qPrintable(settingsTabIdentity(tab)), ms);
    }
    ok = ok && worst < 200;
    double switchMs = 0;
    const int switches = 20;
    for (int i = 0; i < switches; ++i)
        switchMs += showTab(view, i % 2 ? SettingsTab::features : SettingsTab::aiModel);
    switchMs /= switches;
    ok = ok && switchMs < 50;

    view.setSelectedTab(SettingsTab::quick);
    QCoreApplication::processEvents();
    double skinMs = 0;
    const QStringList cycle{QStringLiteral("midnight"), QStringLiteral("ink"), QStringLiteral("aurora"),
                            QStringLiteral("mist")};
    for (const QString &skin : cycle) {
        QElapsedTimer t;
        t.start();
        UserPreferences::shared().setText(Setting::appVisualSkin, skin);
        QCoreApplication::sendPostedEvents();
        view.repaint();
        skinMs += double(t.nsecsElapsed()) / 1e6;
    }
    skinMs /= cycle.size();
    ok = ok && skinMs < 50;
    std::printf("settings: slowest tab %.1f ms (goal < 200), tab switch %.1f ms (goal < 50), skin repaint %.1f ms "
                "(goal < 50)\n",
                worst, switchMs, skinMs);
    return ok ? 0 : 1;
}
