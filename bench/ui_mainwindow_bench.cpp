// Main window benchmark, offscreen:
//   sidebar: 5 accounts x 60 folders, counts from the count cache; one tree update (a folder's
//            count changed) and a full rebuild;
//   list:    100 000 in-memory messages in the list pane; scroll frames (p95), a key event in the
//            search field through the view model's debounce and off-thread query to the painted
//            result rows, a new list ("folder switch") to the painted
//            list, and the row delegate's paint per row.
//   detail:  a message with 500 Cc recipients in the detail pane (ui_mainwindow_detail_bench.cpp).
// Usage: QT_QPA_PLATFORM=offscreen ui_mainwindow_bench [sidebar|list|detail] [message count]
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "database/email_thread_service.h"
#include "platform/clock.h"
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
#include "ui/mainwindow/main_view_sidebar_model.h"
#include "ui/mainwindow/main_view_sidebar_widget.h"
#include "ui/mainwindow/message_list_footer_proxy.h"
#include "ui/mainwindow/message_list_pane.h"
#include "ui/mainwindow/message_list_view.h"
#include "ui/mainwindow/message_row_delegate.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace orvelle;

int runDetailBench(EmailViewModel &viewModel, UserPreferences &preferences);

namespace {
struct NoAuthenticator : DeviceOwnerAuthenticator {
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    }
};

double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * double(v.size()))));
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

void settle()
{
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::prepareWindowMode();
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("list");
    const int count = argc > 2 ? std::max(1000, atoi(argv[2])) : 100000;
    QTemporaryDir dir;
    EmailDatabase db(dir.path() + QStringLiteral("/bench.db"));
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    auto secrets = std::make_shared<MemorySecretStore>();
    UserPreferences preferences(defaults, secrets);
    EmailImageDisplayPreferences images(defaults);
    EmailPrivacyLockService lock(std::make_shared<NoAuthenticator>(), std::make_shared<QtRelockTimer>(),
                                 [&store](const QUuid &id) { return store.account(id); });
    EmailThreadService threads(db, nullptr);
    EmailService::Options options;
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    EmailService mail(options);
    struct NoPush : IdlePushService {
        void startIdle(const EmailAccount &) override {}
    } noPush;

    // 5 accounts x 60 folders; counts as the off-thread refresh leaves them.
    QList<QUuid> folderIds;
    QUuid firstAccount;
    db.write([&](SqliteConnection &c) {
        for (int a = 0; a < 5; ++a) {
            const EmailAccount account({.emailAddress = QStringLiteral("user%1@example.org").arg(a),
                                        // A closed loopback port: the server loads after a folder switch
                                        // fail at once and never leave the machine.
                                        .imapHost = QStringLiteral("127.0.0.1"),
                                        .imapPort = 9,
                                        .smtpHost = QStringLiteral("127.0.0.1"),
                                        .isDefault = a == 0,
                                        .applyPreset = false});
            if (a == 0)
                firstAccount = account.id;
            EmailAccountRow::upsert(c, account);
            for (int f = 0; f < 60; ++f) {
                const QUuid id = QUuid::createUuid();
                folderIds << id;
                const QString name = f == 0 ? QStringLiteral("INBOX") : QStringLiteral("Projects/Folder %1").arg(f);
                EmailFolderRow::upsert(c,
                                       EmailFolder(id, account.id, name,
                                                   f == 0 ? EmailFolderType::inbox : EmailFolderType::custom, name, 0,
                                                   0));
            }
        }
    });
    // The first account's INBOX holds `count` stored messages and its first project folder a fifth
    // of that: the folder switches below go through the store and the view model's own paging.
    std::optional<EmailFolder> inbox, projects;
    if (mode == QLatin1String("list")) {
        const QList<QUuid> seeded{folderIds.at(0), folderIds.at(1)};
        const double base = clock::nowSeconds();
        for (int f = 0; f < 2; ++f) {
            const int n = f == 0 ? count : count / 5;
            for (int start = 0; start < n; start += 5000) {
                QList<EmailMessage> batch;
                for (int i = start; i < std::min(n, start + 5000); ++i) {
                    EmailMessage m({.accountId = firstAccount,
                                    .messageId = QStringLiteral("<f%1m%2@bench>").arg(f).arg(i),
                                    .subject = QStringLiteral("Stored message %1 of folder %2").arg(i).arg(f),
                                    .from = EmailContact(QStringLiteral("Sender %1").arg(i % 300),
                                                         QStringLiteral("s%1@example.org").arg(i % 300)),
                                    .preview = QStringLiteral("Preview of stored message %1.").arg(i),
                                    .date = clock::fromSeconds(base - i * 600.0),
                                    .isRead = (i % 3) != 0});
                    m.folderId = seeded.at(f);
                    m.uid = quint32(i + 1);
                    m.updatedAt = m.date;
                    batch << m;
                }
                db.write([&](SqliteConnection &c) { EmailMessageRow::upsert(c, batch); });
            }
        }
    }
    QHash<QUuid, qint64> counts;
    for (int i = 0; i < folderIds.size(); ++i)
        counts.insert(folderIds.at(i), i % 7 == 0 ? 0 : 200000 / folderIds.size());
    cache.setCounts(counts);
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());

    EmailViewModel::Services services;
    services.idle = &noPush;
    services.store = &store;
    services.mailService = &mail;
    services.preferences = &preferences;
    services.privacyLock = &lock;
    services.imageDisplayPreferences = &images;
    services.threadService = &threads;
    services.testHost = true;
    ui::EmailView::Dependencies d;
    d.services = services;
    d.defaults = &defaults;
    ui::EmailView view(d);
    view.resize(1440, 900);
    view.show();
    QCoro::waitFor(view.viewModel().loadAccounts());
    settle();
    if (mode == QLatin1String("detail"))
        return runDetailBench(view.viewModel(), preferences);

    if (mode == QLatin1String("sidebar")) {
        auto *sidebar = view.findChild<ui::MainViewSidebar *>();
        ui::MainViewSidebarModel *model = sidebar->model();
        QList<double> updates;
        for (int i = 0; i < 200; ++i) {
            // New mail in one folder, as the count refresh reports it.
            cache.setCount(i % 2 ? 0 : 5, folderIds.at(7 * (i % 40)));
            QElapsedTimer t;
            t.start();
            model->rebuild();
            updates << ms(t);
        }
        std::printf("sidebar: %d accounts, %lld folders\n", 5, static_cast<long long>(folderIds.size()));
        std::printf("one tree update: p50 %.3f ms, p95 %.3f ms (target < 5)\n", percentile(updates, 0.5),
                    percentile(updates, 0.95));
        std::printf("counts: from the count cache and loaded lists only; the account totals are read by "
                    "getTotalMessageCountAsync off the main thread\n");
        return 0;
    }

    EmailViewModel &vm = view.viewModel();
    auto *pane = view.findChild<ui::MessageListPane *>();
    ui::MessageListView *list = pane->list();
    for (const EmailFolder &f : store.folders(firstAccount)) {
        if (f.id == folderIds.at(0))
            inbox = f;
        if (f.id == folderIds.at(1))
            projects = f;
    }
    // A folder switch as the user makes it: the folder picked, the view model shows the store's
    // loaded head of it (a database read the first time) and the list paints the folder's rows.
    struct SwitchSpy : QObject {
        bool armed = false;
        bool painted = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (armed && e->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    } switchSpy;
    list->viewport()->installEventFilter(&switchSpy);
    QList<double> firstVisits, returns;
    if (inbox && projects) {
        for (int i = 0; i < 12; ++i) {
            const EmailFolder &target = i % 2 == 0 ? *inbox : *projects;
            switchSpy.armed = false;
            switchSpy.painted = false;
            const auto c = QObject::connect(&vm, &EmailViewModel::displayedMessagesChanged, &vm, [&] {
                const auto &shown = vm.displayedMessages();
                if (!shown.isEmpty() && shown.constFirst().folderId == target.id)
                    switchSpy.armed = true;
            });
            QElapsedTimer t;
            t.start();
            vm.selectFolder(target);
            while (!switchSpy.painted && t.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            QObject::disconnect(c);
            (i < 2 ? firstVisits : returns) << (switchSpy.painted ? ms(t) : 99999.0);
            // The follow-up rebuild, the server attempt and the paging settle before the next switch.
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 700)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // The bench's accounts have no server: the failed load's alert is dismissed as a user would.
            vm.setErrorMessage(std::nullopt);
            QCoreApplication::processEvents();
        }
        std::printf("folder switch (store: %d and %d messages in the database), click to the painted rows: first "
                    "visits %.1f and %.1f ms (database read)\n",
                    count, count / 5, firstVisits.value(0), firstVisits.value(1));
        std::printf(
            "folder switch to the painted list: p50 %.1f ms, max %.1f ms over %lld switches (target p50 < 100)\n",
            percentile(returns, 0.5), percentile(returns, 1.0), qlonglong(returns.size()));
    }
    list->viewport()->removeEventFilter(&switchSpy);

    // The list pane over many in-memory rows (as after paging far down a long list).
    EmailViewModel::MessageList rows;
    rows.reserve(count);
    const double base = clock::nowSeconds();
    for (int i = 0; i < count; ++i) {
        EmailMessage m(
            {.accountId = firstAccount,
             .messageId = QStringLiteral("<m%1@bench>").arg(i),
             .subject = QStringLiteral("Subject number %1 about the quarterly report").arg(i),
             .from =
                 EmailContact(QStringLiteral("Sender %1").arg(i % 300), QStringLiteral("s%1@example.org").arg(i % 300)),
             .preview = QStringLiteral("A preview line of message %1 that runs past the column edge.").arg(i),
             .date = clock::fromSeconds(base - i * 600.0),
             .isRead = (i % 3) != 0,
             .isStarred = (i % 50) == 0});
        m.updatedAt = m.date;
        rows << m;
    }
    // The rows are the bench's own: the store's rebuilds must not replace them. The view model's
    // own connections stay: the keystroke below goes through its search debounce.
    QObject::disconnect(&store, nullptr, &vm, nullptr);
    // Let the start-up's list jobs finish: their results would replace the rows.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QElapsedTimer t;
    t.start();
    vm.setMessages(rows);
    const double published = ms(t);
    // These rows are the whole folder: no further page to load from a server the bench has not.
    vm.setHasMoreMessages(false);
    // The first frame: the list lays out its first batch of rows and paints them.
    list->viewport()->repaint();
    const double firstFrame = ms(t);
    settle();
    const double settled = ms(t);
    list->viewport()->repaint();
    std::printf("  view model and item models %.1f ms; first painted frame at %.1f ms; 50 event-loop passes "
                "(50 more layout batches) %.1f ms\n",
                published, firstFrame, settled - firstFrame);
    std::printf("messages %lld displayed %lld\n", static_cast<long long>(vm.messages().size()),
                static_cast<long long>(vm.displayedMessages().size()));
    std::printf("rows: %d (list rows %d, shown %s)\n%d rows published at once, to the painted list after 50 more "
                "layout batches: %.1f ms\n",
                count, list->proxy()->rowCount() - 1, list->isVisible() ? "yes" : "no", count, ms(t));

    QList<double> frames;
    QScrollBar *bar = list->verticalScrollBar();
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer f;
        f.start();
        bar->setValue(bar->value() + bar->singleStep() * 6);
        list->viewport()->repaint();
        frames << ms(f);
    }
    std::printf("scroll frame: p50 %.2f ms, p95 %.2f ms (target p95 < 16)\n", percentile(frames, 0.5),
                percentile(frames, 0.95));

    // A keystroke as the user types it: a key event in the search field, the view model's own
    // search debounce (150 ms, kept), the query over the list on the search pool, the result rows
    // for this text published and the list's next painted frame. A result whose rows are those on
    // screen already changes no row: nothing is left to paint once its publication has been handled.
    struct PaintSpy : QObject {
        bool armed = false; // set once this key's result rows are published
        bool painted = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (armed && e->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    } spy;
    list->viewport()->installEventFilter(&spy);
    bool rowsChanged = false;
    const auto noteChange = [&rowsChanged] { rowsChanged = true; };
    QObject::connect(list->proxy(), &QAbstractItemModel::rowsInserted, &vm, noteChange);
    QObject::connect(list->proxy(), &QAbstractItemModel::rowsRemoved, &vm, noteChange);
    QObject::connect(list->proxy(), &QAbstractItemModel::modelReset, &vm, noteChange);
    QObject::connect(list->proxy(), &QAbstractItemModel::layoutChanged, &vm, noteChange);
    QObject::connect(list->proxy(), &QAbstractItemModel::dataChanged, &vm, noteChange);
    QLineEdit *field = pane->searchField();
    // The user clicks into the field first: its window is the active one and the field has focus.
    QApplication::setActiveWindow(&view);
    field->setFocus();
    QCoreApplication::processEvents();
    QList<double> keys;
    int timedOut = 0;
    int unchanged = 0;
    QList<qsizetype> resultCounts;
    const auto typeKey = [&](int key, const QString &text) {
        bool published = false;
        double publishedAt = 0;
        spy.armed = false;
        spy.painted = false;
        const quint64 generation = vm.searchGeneration();
        QElapsedTimer k;
        // Only a publication of a search started after the key: an older one may still land.
        const auto c = QObject::connect(&vm, &EmailViewModel::searchResultsChanged, &vm, [&] {
            if (vm.searchGeneration() <= generation || vm.searchText() != field->text())
                return;
            published = true;
            rowsChanged = false;
            spy.armed = true;
        });
        k.start();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
        bool drained = false;
        while (!spy.painted && !drained && k.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (published && publishedAt == 0)
                publishedAt = double(k.nsecsElapsed()) / 1e6;
            // Handled, and no row of the list changed: the frame on screen already shows it.
            if (published && !rowsChanged) {
                QCoreApplication::processEvents();
                drained = !rowsChanged && !spy.painted;
            }
        }
        QObject::disconnect(c);
        if (!published || !(spy.painted || drained)) {
            ++timedOut;
            keys << 99999.0;
        } else {
            if (drained)
                ++unchanged;
            keys << (drained ? publishedAt : ms(k));
        }
        // The next keystroke after the list settled, as a reader of the results types it.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        resultCounts << vm.searchResultCount();
        return vm.displayedMessages().size();
    };
    QList<qsizetype> shown;
    for (const QChar c : QStringLiteral("number 77"))
        shown << typeKey(c.toUpper().unicode(), QString(c)); // Qt::Key values of space, digits, letters
    for (int i = 0; i < 3; ++i)
        shown << typeKey(Qt::Key_Backspace, QString());
    QStringList rowCounts;
    for (qsizetype n : shown)
        rowCounts << QString::number(n);
    QStringList countTexts;
    for (qsizetype n : resultCounts)
        countTexts << QString::number(n);
    std::printf(
        "search: typed \"number 77\" and 3 backspaces; rows shown after each key: %s; results counted: %s%s%s\n",
        qPrintable(rowCounts.join(QStringLiteral(", "))), qPrintable(countTexts.join(QStringLiteral(", "))),
        timedOut ? qPrintable(QStringLiteral(" (%1 keys never repainted)").arg(timedOut)) : "",
        unchanged ? qPrintable(QStringLiteral(" (%1 keys left the rows on screen as they were)").arg(unchanged)) : "");
    QStringList keyTexts;
    for (double v : std::as_const(keys))
        keyTexts << QString::number(v, 'f', 1);
    std::printf("search: ms per key: %s\n", qPrintable(keyTexts.join(QStringLiteral(", "))));
    // The view model's search debounce bounds the figure from below; the target allows 50 ms past it.
    std::printf("keystroke to painted result rows through the 150 ms search debounce: max %.1f ms, p50 %.1f ms "
                "over %lld keys (target p50 <= 200: debounce + 50)\n",
                percentile(keys, 1.0), percentile(keys, 0.5), qlonglong(keys.size()));

    QImage image(420, 120, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 420, 100);
    option.palette = list->palette();
    const QModelIndex first = list->proxy()->index(0, 0);
    QElapsedTimer p;
    p.start();
    timespec cpuStart{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    for (int i = 0; i < 2000; ++i)
        list->messageDelegate()->paint(&painter, option, list->proxy()->index(i % 50, 0));
    const double paintMs = ms(p);
    timespec cpuEnd{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    const double cpuMs =
        double(cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + double(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
    std::printf("delegate paint: %.3f ms per row (target < 0.2) [%d]; GUI thread processor time %.3f ms per row\n",
                paintMs / 2000.0, first.row(), cpuMs / 2000.0);
    return 0;
}
