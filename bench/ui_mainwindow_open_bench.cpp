// Opening a message in the main window's detail column (Xvfb): from the selection (the click) to
// the painted body, for a 50 KB HTML body (target < 150 ms) and a 2 MB one (figure only), each in a
// series of its own; the first, cold web view and a 50 KB open right after a 2 MB page are reported
// apart. Then 20 publishes that do not touch the shown message, which
// must reload the web view 0 times.
// Usage: xvfb-run -a -s "-screen 0 1600x1200x24" ui_mainwindow_open_bench [runs] [small]
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"
#include "ui/common/window_mode.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/reader/email_detail_pane.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

QString newsletterHtml(qsizetype bytes, int salt)
{
    QString html = QStringLiteral("<html><body>");
    const QString block =
        QStringLiteral("<table width=\"100%\"><tr><td><h3>Story %1</h3><p>Text of the story with a "
                       "<a href=\"https://news.example/%1\">link</a> and <b>some</b> <i>style</i>.</p>"
                       "<img src=\"https://img.example/%1.png\" width=\"120\" height=\"80\"></td></tr></table>\n");
    for (int i = 0; html.size() < bytes; ++i)
        html += block.arg(salt * 100000 + i);
    return html + QStringLiteral("</body></html>");
}

EmailMessage message(const QUuid &account, const QUuid &folder, qsizetype bytes, int salt)
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.accountId = account;
    m.folderId = folder;
    m.uid = quint32(salt + 1);
    m.messageId = QStringLiteral("<open%1@example.org>").arg(salt);
    m.subject = QStringLiteral("Newsletter %1").arg(salt);
    m.from = EmailContact(QStringLiteral("News"), QStringLiteral("news@example.org"));
    m.date = QDateTime::currentDateTimeUtc().addSecs(-salt);
    m.htmlBody = newsletterHtml(bytes, salt);
    m.textBody = QStringLiteral("Newsletter text %1").arg(salt);
    m.isBodyLoaded = true;
    m.isRead = true;
    return m;
}

// Selection to the rendered and painted body.
double open(EmailViewModel &vm, EmailDetailColumn &column, const EmailMessage &m)
{
    EmailBodyWebView *body = column.pane()->bodyView();
    QEventLoop loop;
    const auto done = QObject::connect(body, &EmailBodyWebView::renderFinished, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    vm.selectMessage(m);
    guard.start(30000);
    loop.exec();
    QObject::disconnect(done);
    if (!guard.isActive())
        std::printf("  no render for %s: selected %d, body %lld, failure \"%s\"\n", qPrintable(m.subject),
                    int(vm.selectedMessage().has_value()),
                    qint64(vm.selectedMessage() ? vm.selectedMessage()->htmlBody.value_or(QString()).size() : -1),
                    qPrintable(vm.bodyLoadFailures().value(m.id)));
    // The paint that follows the render, through the event loop as the window does it.
    column.update();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return double(t.nsecsElapsed()) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // No background services of their own (avatars, AI) during the timing.
    qputenv("ORVELLE_TEST_RUN", "1");
    ui::prepareWindowMode();
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 9;
    // "small": the 50 KB figure and the publishes only.
    const bool smallOnly = argc > 2 && QByteArray(argv[2]) == "small";
    QTemporaryDir dir;
    EmailDatabase db(dir.path() + QStringLiteral("/bench.db"));
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    preferences.set<Setting::emailMarkAsReadDelaySeconds>(-1);
    preferences.set<Setting::emailReadingThemeMode>(QStringLiteral("classic"));
    // No AI service runs in the bench.
    preferences.set<Setting::emailAutoTranslateEnabled>(false);
    EmailService::Options options;
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    EmailService mail(options);
    const EmailAccount account({.emailAddress = QStringLiteral("me@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .isDefault = true,
                                .applyPreset = false});
    db.write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    QCoro::waitFor(store.loadAccounts());
    EmailViewModel::Services services;
    services.store = &store;
    services.mailService = &mail;
    services.preferences = &preferences;
    services.testHost = true;
    EmailViewModel vm(services);

    // The messages live in the store's INBOX, so the list's own reloads keep them.
    const EmailFolder inbox(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    QCoro::waitFor(store.saveFolder(inbox));
    QList<EmailMessage> made;
    for (int i = 0; i < runs + 1; ++i) {
        made << message(account.id, inbox.id, 50 * 1000, i);
        made << message(account.id, inbox.id, 2 * 1000 * 1000, 1000 + i);
    }
    QCoro::waitFor(store.saveFetchedMessages(made, inbox));
    QCoro::waitFor(store.loadMessages(inbox.id, false));
    QList<EmailMessage> small;
    QList<EmailMessage> large;
    for (const EmailMessage &m : store.messages().value(inbox.id))
        (m.htmlBody.value_or(QString()).size() > 1000 * 1000 ? large : small) << m;
    vm.setFolders({inbox});
    vm.setSelectedAccountId(account.id);
    vm.setSelectedFolderId(inbox.id);
    vm.setMessages(store.messages().value(inbox.id));
    std::printf("%lld messages of 50 KB and %lld of 2 MB in the store\n", qint64(small.size()), qint64(large.size()));

    EmailDetailColumn column(vm, preferences);
    column.resize(1000, 900);
    column.show();

    std::printf("cold first open, 50 KB HTML: %.1f ms\n", open(vm, column, small.first()));
    const auto settle = [] {
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    settle();
    // Each size in a series of its own: leaving a 2 MB page costs the next open its teardown, which
    // is reported apart.
    QList<double> smallTimes;
    QList<double> largeTimes;
    QList<double> afterLargeTimes;
    const int count = int(std::min(small.size(), large.size()));
    for (int i = 1; i < count; ++i) {
        smallTimes << open(vm, column, small.at(i));
        settle();
    }
    std::printf("open 50 KB HTML, click to painted body: median %.1f ms, range %.1f-%.1f ms over %d (target < 150)\n",
                median(smallTimes), *std::min_element(smallTimes.begin(), smallTimes.end()),
                *std::max_element(smallTimes.begin(), smallTimes.end()), runs);
    for (int i = 1; !smallOnly && i < count; ++i) {
        largeTimes << open(vm, column, large.at(i));
        settle();
        afterLargeTimes << open(vm, column, small.at(i));
        settle();
    }
    if (!largeTimes.isEmpty()) {
        std::printf("open 2 MB HTML, click to painted body: median %.1f ms, range %.1f-%.1f ms over %d\n",
                    median(largeTimes), *std::min_element(largeTimes.begin(), largeTimes.end()),
                    *std::max_element(largeTimes.begin(), largeTimes.end()), runs);
        std::printf("open 50 KB HTML right after a 2 MB one: median %.1f ms, range %.1f-%.1f ms\n",
                    median(afterLargeTimes), *std::min_element(afterLargeTimes.begin(), afterLargeTimes.end()),
                    *std::max_element(afterLargeTimes.begin(), afterLargeTimes.end()));
    }

    // Publishes that leave the shown message alone.
    open(vm, column, small.first());
    // A reload is a new load sequence of the body view (a re-measure of the same page is none).
    EmailBodyWebView *body = column.pane()->bodyView();
    const quint64 firstSequence = body->sequence();
    int renders = 0;
    QObject::connect(body, &EmailBodyWebView::renderFinished, [&renders] { ++renders; });
    for (int i = 0; i < 20; ++i) {
        switch (i % 4) {
        case 0:
            vm.setErrorMessage(QStringLiteral("x%1").arg(i));
            break;
        case 1:
            vm.setIsLoading(i % 8 == 1);
            break;
        case 2:
            vm.modifyMessages([&](auto &list) { list[list.size() - 1].isStarred ^= true; });
            break;
        case 3:
            vm.setSearchText(QStringLiteral("q%1").arg(i));
            break;
        }
        QApplication::processEvents();
        if (qEnvironmentVariableIsSet("ORVELLE_BENCH_TRACE"))
            std::printf("  publish %d (kind %d): %lld loads, %d render signals so far\n", i, i % 4,
                        qint64(body->sequence() - firstSequence), renders);
    }
    for (int i = 0; i < 5; ++i)
        settle();
    std::printf("20 unrelated publishes: %lld web reloads (target 0), %d render signals\n",
                qint64(body->sequence() - firstSequence), renders);
    std::fflush(stdout);
    // The web engine's teardown is not part of the figures.
    _exit(0);
}
