// Opening a message in the main window (Xvfb): a mouse click on the row in the message list until
// the body is painted in the detail column, for
//   cached  bodies already in the database: plain text, 50 KB HTML (target < 100 ms each) and
//           2 MB HTML (figure only), each in a series of its own;
//   fetched bodies not stored yet, fetched over IMAP from the rig's Dovecot (headers synced by the
//           store's own sync step first), plain text and HTML apart.
// The first, cold web view is reported apart. Then 20 publishes that do not touch the shown
// message, which must reload the web view 0 times.
// Usage (under scripts/test-env for the fetched series):
//   xvfb-run -a -s "-screen 0 1600x1200x24" ui_mainwindow_open_bench [runs]
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_thread_service.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "rules/relock_timer.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"
#include "ui/common/window_mode.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/message_list_footer_proxy.h"
#include "ui/mainwindow/message_list_pane.h"
#include "ui/mainwindow/message_list_view.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/wiring/reader_wiring.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

struct NoAuthenticator : DeviceOwnerAuthenticator {
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    }
};

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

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

enum class Kind { plain, html, large };

EmailMessage cachedMessage(const QUuid &account, const QUuid &folder, Kind kind, int salt)
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.accountId = account;
    m.folderId = folder;
    m.uid = quint32(salt + 1);
    m.messageId = QStringLiteral("<open%1@example.org>").arg(salt);
    m.subject = QStringLiteral("Message %1").arg(salt);
    m.from = EmailContact(QStringLiteral("News"), QStringLiteral("news@example.org"));
    m.date = QDateTime::currentDateTimeUtc().addSecs(-salt);
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("Paragraph %1 of a plain letter, long enough to wrap over the column once or twice.\n\n")
                    .arg(i);
    m.textBody = text;
    if (kind != Kind::plain)
        m.htmlBody = newsletterHtml(kind == Kind::large ? 2 * 1000 * 1000 : 50 * 1000, salt);
    m.isBodyLoaded = true;
    m.isRead = true;
    return m;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void settle(int ms = 300)
{
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct Window {
    EmailView &view;
    EmailViewModel &vm;
    MessageListView *list;
    EmailBodyWebView *body = nullptr;
    bool rendered = false;
    // The last render showed the selected message's fetched body (not the preview shown while the
    // body is on its way).
    bool renderedBody = false;

    void watchBody()
    {
        if (body)
            return;
        body = view.findChild<EmailBodyWebView *>();
        if (body)
            QObject::connect(body, &EmailBodyWebView::renderFinished, body, [this] {
                rendered = true;
                renderedBody = vm.selectedMessage() && vm.selectedMessage()->isBodyLoaded;
            });
    }

    // The row of a message in the list, scrolled into view; invalid when it is not listed.
    QModelIndex rowOf(const QUuid &id) const
    {
        for (int r = 0; r < list->proxy()->rowCount(); ++r) {
            const QModelIndex index = list->proxy()->index(r, 0);
            const std::optional<EmailMessage> m = list->messageAt(index);
            if (m && m->id == id)
                return index;
        }
        return {};
    }

    // A click on the message's row to its painted body; negative when it never rendered. A body
    // still to fetch counts only once the fetched body rendered.
    double click(const QUuid &id, bool fetched = false)
    {
        const QModelIndex index = rowOf(id);
        if (!index.isValid())
            return -1;
        list->scrollTo(index);
        QApplication::processEvents();
        const QPoint at = list->visualRect(index).center();
        watchBody();
        rendered = false;
        renderedBody = false;
        const auto done = [&] {
            return rendered && (!fetched || renderedBody) && vm.selectedMessage() && vm.selectedMessage()->id == id;
        };
        QElapsedTimer t;
        t.start();
        QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &press);
        QApplication::sendEvent(list->viewport(), &release);
        while (!done() && t.elapsed() < 30000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            watchBody();
        }
        if (!done())
            return -1;
        // The frame that shows it, through the event loop as the window paints.
        view.update();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return double(t.nsecsElapsed()) / 1e6;
    }
};

void report(const char *label, const QList<double> &times, const char *target)
{
    QList<double> ok;
    int failed = 0;
    for (double v : times) {
        if (v < 0)
            ++failed;
        else
            ok << v;
    }
    if (ok.isEmpty()) {
        std::printf("%s: never rendered (%d tries)%s\n", label, failed, target ? " (target missed)" : "");
        return;
    }
    std::printf("%s (%lld opens, range %.1f-%.1f ms%s): median %.1f ms%s%s\n", label, qlonglong(ok.size()),
                *std::min_element(ok.begin(), ok.end()), *std::max_element(ok.begin(), ok.end()),
                failed ? qPrintable(QStringLiteral(", %1 never rendered").arg(failed)) : "", median(ok),
                target ? " " : "", target ? target : "");
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // No background services of their own (avatars, AI) during the timing.
    qputenv("ORVELLE_TEST_RUN", "1");
    // The engine as the application starts it.
    ui::setWebEngineFlags();
    ui::prepareWindowMode();
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 9;
    const bool rig = !env("ORVELLE_RIG_FIXTURE").isEmpty();
    QTemporaryDir dir;
    EmailDatabase db(dir.path() + QStringLiteral("/bench.db"));
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    auto secrets = std::make_shared<MemorySecretStore>();
    UserPreferences preferences(defaults, secrets);
    preferences.set<Setting::emailMarkAsReadDelaySeconds>(-1);
    preferences.set<Setting::emailReadingThemeMode>(QStringLiteral("classic"));
    // No AI service runs in the bench.
    preferences.set<Setting::emailAutoTranslateEnabled>(false);
    EmailImageDisplayPreferences images(defaults);
    EmailPrivacyLockService lock(std::make_shared<NoAuthenticator>(), std::make_shared<QtRelockTimer>(),
                                 [&store](const QUuid &id) { return store.account(id); });
    EmailThreadService threads(db, nullptr);
    EmailService::Options options;
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(env("ORVELLE_RIG_PASS1"));
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    EmailService mail(options);
    struct NoPush : IdlePushService {
        void startIdle(const EmailAccount &) override {}
    } noPush;
    const EmailAccount account({.emailAddress = rig ? env("ORVELLE_RIG_USER1") : QStringLiteral("me@example.org"),
                                .imapHost = rig ? env("ORVELLE_RIG_IMAP_HOST") : QStringLiteral("imap.example.org"),
                                .imapPort = rig ? env("ORVELLE_RIG_IMAP_TLS_PORT").toLongLong() : 993,
                                .imapEncryption = EmailEncryption::ssl,
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .isDefault = true,
                                .applyPreset = false});
    db.write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    QCoro::waitFor(store.loadAccounts());

    // The cached series live in a folder of their own; the fetched one in a rig mailbox.
    const EmailFolder cachedFolder(QUuid::createUuid(), account.id, QStringLiteral("Cached"), EmailFolderType::custom,
                                   QStringLiteral("Cached"), 0, 0);
    QCoro::waitFor(store.saveFolder(cachedFolder));
    QList<EmailMessage> made;
    QHash<QUuid, Kind> kinds;
    for (int i = 0; i < runs + 1; ++i) {
        for (Kind kind : {Kind::plain, Kind::html, Kind::large}) {
            made << cachedMessage(account.id, cachedFolder.id, kind, int(made.size()));
            kinds.insert(made.last().id, kind);
        }
    }
    QCoro::waitFor(store.saveFetchedMessages(made, cachedFolder));

    const QString mailbox = QStringLiteral("OpenBench%1").arg(QCoreApplication::applicationPid());
    const EmailFolder fetchedFolder(QUuid::createUuid(), account.id, mailbox, EmailFolderType::custom, mailbox, 0, 0);
    bool fetchedReady = false;
    if (rig &&
        QProcess::execute(
            env("ORVELLE_RIG_FIXTURE"),
            {QStringLiteral("generate"), QString::number(4 * runs), QStringLiteral("--mailbox"), mailbox}) == 0) {
        QCoro::waitFor(store.saveFolder(fetchedFolder));
        const auto synced = QCoro::waitFor(store.syncFolder(account, fetchedFolder, 4 * runs, &mail));
        fetchedReady = bool(synced);
        if (!synced)
            std::printf("header sync of %s failed: %s\n", qPrintable(mailbox),
                        qPrintable(synced.error().localizedDescription()));
    }

    EmailViewModel::Services services;
    services.idle = &noPush;
    services.store = &store;
    services.mailService = &mail;
    services.preferences = &preferences;
    services.privacyLock = &lock;
    services.imageDisplayPreferences = &images;
    services.threadService = &threads;
    services.testHost = true;
    EmailView::Dependencies d;
    d.services = services;
    d.defaults = &defaults;
    // The reader column, as the desktop module registers it when it loads: without it the window
    // has no detail column and no body is ever shown.
    installReaderWiring();
    EmailView view(d);
    view.resize(1500, 1000);
    view.show();
    EmailViewModel &vm = view.viewModel();
    QCoro::waitFor(vm.loadAccounts());
    settle();
    auto *pane = view.findChild<MessageListPane *>();
    Window window{view, vm, pane->list()};

    const auto openFolder = [&](const EmailFolder &folder, qsizetype expected) {
        vm.selectFolder(folder);
        QElapsedTimer wait;
        wait.start();
        while (window.list->proxy()->rowCount() < expected && wait.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
        return window.list->proxy()->rowCount() >= expected;
    };
    if (!openFolder(cachedFolder, made.size())) {
        std::printf("the cached folder lists %d of %lld rows\n", window.list->proxy()->rowCount(),
                    qlonglong(made.size()));
        std::fflush(stdout);
        _exit(1);
    }
    QList<QUuid> plain, html, large;
    for (const EmailMessage &m : std::as_const(made))
        (kinds.value(m.id) == Kind::plain ? plain : kinds.value(m.id) == Kind::html ? html : large) << m.id;

    std::printf("cold first open (new web view), 50 KB HTML: %.1f ms\n", window.click(html.first()));
    settle();
    // Each kind in a series of its own: leaving a 2 MB page costs the next open its teardown, which
    // is reported apart.
    QList<double> plainTimes, htmlTimes, largeTimes, afterLargeTimes;
    for (int i = 1; i < plain.size(); ++i) {
        plainTimes << window.click(plain.at(i));
        settle();
    }
    for (int i = 1; i < html.size(); ++i) {
        htmlTimes << window.click(html.at(i));
        settle();
    }
    for (int i = 1; i < large.size(); ++i) {
        largeTimes << window.click(large.at(i));
        settle();
        afterLargeTimes << window.click(html.at(i));
        settle();
    }
    report("click -> body painted, cached plain text", plainTimes, "(target < 100)");
    report("click -> body painted, cached 50 KB HTML", htmlTimes, "(target < 100)");
    report("click -> body painted, cached 2 MB HTML", largeTimes, nullptr);
    report("click -> body painted, cached 50 KB HTML right after a 2 MB one", afterLargeTimes, nullptr);

    if (fetchedReady && openFolder(fetchedFolder, 4 * runs)) {
        QList<double> fetchedPlain, fetchedHtml;
        QList<EmailMessage> listed = store.messages().value(fetchedFolder.id);
        for (const EmailMessage &m : std::as_const(listed)) {
            if (m.isBodyLoaded)
                continue;
            const double ms = window.click(m.id, true);
            const std::optional<EmailMessage> shown = vm.selectedMessage();
            const bool isHtml = shown && shown->htmlBody && !shown->htmlBody->isEmpty();
            (isHtml ? fetchedHtml : fetchedPlain) << ms;
            settle();
        }
        report("click -> body painted, fetched over IMAP, plain text", fetchedPlain, nullptr);
        report("click -> body painted, fetched over IMAP, HTML", fetchedHtml, nullptr);
    } else {
        std::printf("fetched series skipped: %s\n",
                    rig ? "the rig mailbox did not list" : "not under scripts/test-env");
    }

    // Publishes that leave the shown message alone.
    openFolder(cachedFolder, made.size());
    window.click(html.first());
    settle();
    // A reload is a new load sequence of the body view (a re-measure of the same page is none).
    EmailBodyWebView *body = window.body;
    const quint64 firstSequence = body ? body->sequence() : 0;
    int renders = 0;
    if (body)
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
            vm.setErrorMessage(QString());
            break;
        }
        QApplication::processEvents();
    }
    for (int i = 0; i < 5; ++i)
        settle();
    std::printf("20 unrelated publishes: %lld web reloads (target at most 0), %d render signals\n",
                qint64(body ? body->sequence() - firstSequence : 0), renders);
    std::fflush(stdout);
    // The web engine's teardown is not part of the figures.
    _exit(0);
}
