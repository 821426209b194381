// The settings window over 10 accounts, in fresh XDG folders: each tab shown (built, laid out and
// painted) with the goal < 200 ms, a switch between two tabs (< 50 ms) and a skin change repainted
// (< 50 ms). Then the mail tab over 2 000 image choices, 5 000 blocked senders and 1 000 labels:
// opened (< 200 ms), each section switch (< 50 ms), 200 characters typed into the automatic reply
// template (longest keystroke < 16 ms), and the duplicate clean-up of 100 000 rows with 5 %
// duplicates (time printed; the longest gap between two turns of the event loop < 50 ms).
// Figures, not tests: the exit status is 1 only when a step did not do its work (the typed template
// not stored, the copies not removed); a missed target shows in its figure line.
// Offscreen. Usage: ui_settings_bench
#include "database/email_database.h"
#include "database/label_store.h"
#include "mail_seed.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_junk_filter_service.h"
#include "store/email_store.h"
#include "ui/common/skin_applier.h"
#include "ui/settings/email/email_settings_tab.h"
#include "ui/settings/settings_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>

using namespace orvelle;
using namespace orvelle::ui;

namespace {
double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The mail tab's cases; true when every goal held.
bool emailTabBench(EmailStore &store, const QUuid &account)
{
    EmailDatabase &db = EmailDatabase::shared();
    QMap<QString, bool> choices;
    for (int i = 0; i < 2000; ++i)
        choices.insert(i % 2 ? QStringLiteral("sender%1@example.org").arg(i) : QStringLiteral("host%1.example").arg(i),
                       i % 3 != 0);
    EmailImageDisplayPreferences::shared().setPreferences(choices);
    db.write([&](SqliteConnection &c) {
        for (int i = 0; i < 5000; ++i)
            c.execute(QStringLiteral("INSERT INTO email_blocked_senders (id, account_id, email, note, created_at, "
                                     "updated_at) VALUES (?, ?, ?, NULL, ?, ?)"),
                      {uuid::toText(uuid::create()), uuid::toText(account),
                       QStringLiteral("blocked%1@spam.example").arg(i), 1.7e9 + i, 1.7e9 + i});
        for (int i = 0; i < 1000; ++i)
            c.execute(QStringLiteral("INSERT INTO email_labels (id, name, color_hex, system_image, usage_count, "
                                     "created_at) VALUES (?, ?, '#34C759', 'tag.fill', ?, ?)"),
                      {uuid::toText(uuid::create()), QStringLiteral("Label %1").arg(i), i % 7, 1.7e9 + i});
    });
    // The rows above went in by SQL, past the filter service and the label store, so both are told
    // to load them before the tab is built.
    EmailJunkFilterService::shared().reloadBlockedSenders();
    QCoro::waitFor(LabelStore::shared().loadLabels());

    bool ok = true;
    QElapsedTimer t;
    t.start();
    auto *tab = new EmailSettingsTab;
    tab->resize(760, 900);
    tab->show();
    // Delivers the waiting layout requests at once, so that the repaint draws the tab in its final
    // geometry.
    QCoreApplication::sendPostedEvents();
    tab->repaint();
    const double openMs = msSince(t);
    std::printf("mail tab with 2000 image choices, 5000 blocked senders, 1000 labels, opened in: %.1f ms "
                "(target < 200)\n",
                openMs);
    double worstSwitch = 0;
    for (EmailSettingsTab::Section section : EmailSettingsTab::allSections()) {
        // Selecting the section already shown would measure no change, so another one is shown
        // first and settled outside the clock: sending before reading, reading before all others.
        tab->selectSection(section == EmailSettingsTab::Section::reading ? EmailSettingsTab::Section::sending
                                                                         : EmailSettingsTab::Section::reading);
        QCoreApplication::processEvents();
        t.restart();
        tab->selectSection(section);
        QCoreApplication::sendPostedEvents();
        tab->repaint();
        const double ms = msSince(t);
        worstSwitch = std::max(worstSwitch, ms);
        std::printf("  section %-9s shown in %6.1f ms\n", qPrintable(EmailSettingsTab::rawValue(section)), ms);
    }
    std::printf("mail tab, slowest section switch: %.1f ms (target < 50 ms)\n", worstSwitch);

    tab->selectSection(EmailSettingsTab::Section::sending);
    UserPreferences::shared().setBool(Setting::emailAutoReplyEnabled, true);
    QCoreApplication::processEvents();
    // Takes the first plain text editor found in the tab. With none the typing is skipped, the key
    // figures stay 0, and the stored template alone decides the check.
    auto *editor = tab->findChild<QPlainTextEdit *>();
    double worstKey = 0;
    double allKeys = 0;
    int slowKeys = 0;
    if (editor) {
        editor->setFocus();
        for (int i = 0; i < 200; ++i) {
            const QString ch(QChar(u'a' + i % 26));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, ch);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, ch);
            t.restart();
            // Sent to the viewport: Qt passes a key event that a child does not accept on to its
            // parent, here the editor.
            QCoreApplication::sendEvent(editor->viewport(), &press);
            QCoreApplication::sendEvent(editor->viewport(), &release);
            QCoreApplication::sendPostedEvents();
            editor->repaint();
            const double ms = msSince(t);
            worstKey = std::max(worstKey, ms);
            allKeys += ms;
            slowKeys += ms >= 16 ? 1 : 0;
        }
    }
    // At least, not exactly, 200: the typed characters may join text the setting already had.
    const bool typed = UserPreferences::shared().textValue(Setting::emailAutoReplyTemplate).size() >= 200;
    ok = ok && typed;
    std::printf(
        "mail tab, 200 template keystrokes (mean %.2f ms, %d over 16 ms%s), longest: %.2f ms (target < 16 ms)\n",
        allKeys / 200, slowKeys, typed ? "" : ", not stored", worstKey);
    delete tab;

    // 100 000 rows, 5 % of them copies (same folder, same Message-ID) of another row.
    const test::MailSeedResult seed = test::MailSeed().seed(db, 20);
    // The column list comes from the table itself, so the copy below names every column, also ones
    // this code does not know.
    QStringList columns;
    db.read([&](SqliteConnection &c) {
        for (const SqliteRow &col : c.query(QStringLiteral("PRAGMA table_info(email_messages)")))
            columns << *col[QStringLiteral("name")].text();
    });
    const int total = 100000;
    const int duplicates = total / 20;
    db.write([&](SqliteConnection &c) {
        // One seeded inbox message serves as the pattern for all the new rows, so the inbox must
        // hold at least one.
        const auto row = c.queryOne(QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? LIMIT 1"),
                                    {uuid::toText(seed.inbox)});
        const QString templateId = *(*row)[QStringLiteral("id")].text();
        QStringList picks;
        // One expression is added for each column, in the same order, as the INSERT pairs the two
        // lists by position. Row 26 gets the id 0000001A-0000-4000-8000-00000000001A. With ?2 at
        // 95 000, row 95 001 gets the Message-ID of row 1 and row 100 000 that of row 5 000.
        // Columns without a branch, the folder among them, are copied from the pattern row, so
        // these pairs are duplicates within one folder.
        for (const QString &name : columns) {
            if (name == QLatin1String("id"))
                picks << QStringLiteral("printf('%08X-0000-4000-8000-%012X', n, n)");
            else if (name == QLatin1String("message_id"))
                picks << QStringLiteral("'<bench-' || (CASE WHEN n > ?2 THEN n - ?2 ELSE n END) || '@example.org>'");
            else if (name == QLatin1String("uid"))
                picks << QStringLiteral("n + 100000");
            else if (name == QLatin1String("subject"))
                picks << QStringLiteral("'Bench ' || n");
            else
                picks << name;
        }
        // k counts from 1 to ?1 and meets exactly one pattern row, so one row is written for each
        // n. Both lists go in through one arg() call, which leaves the percent signs of the printf
        // pattern alone.
        c.execute(QStringLiteral("WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < ?1) "
                                 "INSERT INTO email_messages (%1) SELECT %2 FROM k, email_messages WHERE "
                                 "email_messages.id = ?3")
                      .arg(columns.join(u','), picks.join(u',')),
                  {total, total - duplicates, templateId});
    });
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());
    // A 1 ms probe on the event loop: the longest gap between two of its turns is the GUI stall.
    QElapsedTimer gap;
    gap.start();
    double worstGap = 0;
    timing::Timer probe;
    probe.setInterval(std::chrono::milliseconds(1));
    // waitFor() below turns an event loop, which lets this probe tick while the clean-up runs. A
    // turn that takes 40 ms delays the next tick, and the gap reads about 40.
    QObject::connect(&probe, &timing::Timer::timeout, [&] {
        worstGap = std::max(worstGap, msSince(gap));
        gap.restart();
    });
    probe.start();
    gap.restart();
    t.restart();
    const auto removed = QCoro::waitFor(store.deduplicateFolderMessages(std::nullopt, std::nullopt));
    const double dedupMs = msSince(t);
    probe.stop();
    // More than the planted 5 000 is accepted, fewer is not. A result without a value fails the
    // check and prints as -1.
    const bool counted = removed && *removed >= duplicates;
    ok = ok && counted;
    std::printf("dedup of %d rows, %d duplicates, removed %d in %.0f ms, longest GUI stall: %.1f ms (target < 50 ms)\n",
                total, duplicates, removed ? *removed : -1, dedupMs, worstGap);
    return ok;
}

// Gives the time for one tab switch, painting included. The caller sees to it that another tab is
// selected first, or nothing would change.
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
    // Set before the application and the shared objects exist, so that settings, data and cache go
    // to the temporary folder. Each variable gets a subfolder of its own name.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + u'/' + QString::fromLatin1(name)).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVELLE_TEST_RUN", "1");
    QApplication app(argc, argv);
    SkinApplier skins(app, UserPreferences::shared());

    EmailStore &store = EmailStore::shared();
    QCoro::waitFor(store.loadAccounts());
    // The flags spread over the accounts: 0 is the default, 1, 5 and 9 need the unlock, 2, 5 and 8
    // are private, so account 5 has both.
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

    // The window is shown and settled on one tab first, so its own opening is not in any tab's
    // figure.
    SettingsView view(SettingsTab::quick);
    view.resize(980, 720);
    view.show();
    QCoreApplication::processEvents();
    bool ok = true;
    double worst = 0;
    qsizetype placeholders = 0;
    for (SettingsTab tab : allSettingsTabs()) {
        // Leaves the tab about to be measured, so showTab() makes a real change; quick itself goes
        // by way of data.
        view.setSelectedTab(SettingsTab::quick == tab ? SettingsTab::data : SettingsTab::quick);
        QCoreApplication::processEvents();
        const double ms = showTab(view, tab);
        worst = std::max(worst, ms);
        // Every page is the program's own: a stand-in would make the figure meaningless.
        const qsizetype standIns = view.findChildren<QWidget *>(QStringLiteral("settingsSlotPlaceholder")).size();
        placeholders += standIns;
        std::printf("  tab %-10s shown in %6.1f ms%s\n", qPrintable(settingsTabIdentity(tab)), ms,
                    standIns ? " [placeholder page]" : "");
    }
    std::printf("settings, placeholder pages among the tabs: %lld (target at most 0)\n", qlonglong(placeholders));
    double switchMs = 0;
    const int switches = 20;
    // Each tab has been shown by now, so this measures going back to one rather than the first
    // showing. Even rounds go to aiModel, odd ones to features.
    for (int i = 0; i < switches; ++i)
        switchMs += showTab(view, i % 2 ? SettingsTab::features : SettingsTab::aiModel);
    switchMs /= switches;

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
    std::printf("settings, slowest tab: %.1f ms (target < 200 ms)\n", worst);
    std::printf("settings, tab switch: %.1f ms (target < 50 ms)\n", switchMs);
    std::printf("settings, skin repaint: %.1f ms (target < 50 ms)\n", skinMs);
    // Hidden so that its repaints do not fall into the mail tab's figures.
    view.hide();
    const auto preferred = store.preferredAccount();
    // The call stands left of &&, so it runs whatever ok holds. Without a preferred account the
    // blocked senders are filed under a null id.
    ok = emailTabBench(store, preferred ? preferred->id : QUuid()) && ok;
    return ok ? 0 : 1;
}
