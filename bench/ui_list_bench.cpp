// Message list benchmark, offscreen, over 100 000 in-memory rows of the window's view model:
//   - the list's first layout after the rows arrive;
//   - page-down scrolling, one painted frame per step (p50, p95);
//   - 10 000 relative date labels;
//   - a star flip to the repainted row.
// Usage: QT_QPA_PLATFORM=offscreen ui_list_bench [row count]
#include "database/email_database.h"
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
#include "ui/mainwindow/message_row_delegate.h"
#include "viewmodel/email_message_list_model.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/message_date_label.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {
struct NoAuthenticator : DeviceOwnerAuthenticator {
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    }
};

// Takes the sorted value at index p * size, cut to a whole number and held to the last element.
// For 300 frames p95 is index 285; for 20 flips it is index 19, the slowest one. The list is
// passed by value, so sorting leaves the caller's order alone. An empty list gives 0.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size()))));
}

// Repaints now and returns the milliseconds it took.
double paintNow(QListView &view)
{
    QElapsedTimer t;
    t.start();
    // repaint paints before it returns, where update would just queue a paint event and leave next
    // to nothing to time.
    view.viewport()->repaint();
    return double(t.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    // Qt reads the platform when the QApplication is constructed, so the default has to be set
    // before that. A value from the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::prepareWindowMode();
    QApplication app(argc, argv);
    // The count never goes below 1000; text that is no number reads as 0 and so gives 1000 as
    // well.
    const int count = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    EmailDatabase db(dir.path() + QStringLiteral("/bench.db"));
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    auto secrets = std::make_shared<MemorySecretStore>();
    UserPreferences preferences(defaults, secrets);
    preferences.set<Setting::featureTagSystemEnabled>(true);
    EmailImageDisplayPreferences images(defaults);
    // The lookup keeps a reference to the store, which is declared earlier and so destroyed later.
    EmailPrivacyLockService lock(std::make_shared<NoAuthenticator>(), std::make_shared<QtRelockTimer>(),
                                 [&store](const QUuid &id) { return store.account(id); });
    EmailThreadService threads(db, nullptr);
    EmailService::Options options;
    // Reports success with no password, so a lookup is not an error.
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    EmailService mail(options);
    struct NoPush : IdlePushService {
        void startIdle(const EmailAccount &) override {}
    } noPush;
    EmailViewModel::Services services;
    services.idle = &noPush;
    services.store = &store;
    services.mailService = &mail;
    services.preferences = &preferences;
    services.privacyLock = &lock;
    services.imageDisplayPreferences = &images;
    services.threadService = &threads;
    services.testHost = true;
    EmailViewModel vm(services);

    const QUuid account = QUuid::createUuid();
    // Rows are 10 minutes apart, newest first: 100 000 of them reach back about 694 days.
    const double base = clock::nowSeconds();
    EmailViewModel::MessageList rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        EmailMessage m({.accountId = account,
                        .messageId = QStringLiteral("<m%1@bench>").arg(i),
                        .subject = QStringLiteral("Subject number %1 about the quarterly report").arg(i),
                        .from = EmailContact(QStringLiteral("Sender %1").arg(i % 300),
                                             QStringLiteral("s%1@example.org").arg(i % 300)),
                        .preview = QStringLiteral("A preview line of message %1, long enough to be elided at the "
                                                  "edge of the list column in most windows.")
                                       .arg(i),
                        .date = clock::fromSeconds(base - i * 600.0),
                        .isRead = (i % 3) != 0,
                        .isStarred = (i % 50) == 0,
                        .hasAttachments = (i % 20) == 0});
        // Row 0 and each 11th row after it get two tags, 9091 rows of 100 000.
        if (i % 11 == 0)
            m.aiTags = {QStringLiteral("finance"), QStringLiteral("work")};
        m.updatedAt = m.date;
        rows.append(m);
    }

    QListView view;
    view.setObjectName(QStringLiteral("messageList"));
    // With uniform sizes off, the view asks the delegate for the size of each row it lays out, so
    // that cost is part of the layout figures.
    view.setUniformItemSizes(false);
    view.setLayoutMode(QListView::Batched);
    // A layout pass handles 200 rows and leaves the rest to later event-loop turns: 500 batches
    // for 100 000 rows.
    view.setBatchSize(200);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    EmailMessageListModel model(&vm);
    view.setModel(&model);
    ui::MessageRowDelegate delegate(vm, preferences);
    delegate.attach(&view);
    view.setItemDelegate(&delegate);
    view.resize(420, 900);
    view.show();
    // Handles the events of showing the still empty window now, so they do not fall into the first
    // layout's time.
    QCoreApplication::processEvents();

    // First layout: the rows arrive, the view lays out its first batch and paints.
    QElapsedTimer t;
    t.start();
    // Handed over, as a list job's page is: a second copy kept here would make the first change in
    // place copy every row.
    vm.setMessages(std::move(rows));
    const double published = double(t.nsecsElapsed()) / 1e6;
    // Lays out the first batch at once instead of waiting for the event loop. The other batches
    // are not in this figure.
    view.doItemsLayout();
    view.viewport()->repaint();
    // The clock runs on from the publishing step: 40 ms in total with 15 ms published gives 25 ms
    // here.
    const double firstLayout = double(t.nsecsElapsed()) / 1e6 - published;
    std::printf("view model publishes the rows: %.2f ms\n", published);
    std::printf("rows: %d (displayed %lld)\n", count, static_cast<long long>(model.rowCount()));
    std::printf("first layout and paint: %.2f ms (target < 150)\n", firstLayout);

    // Let the batched layout finish in the background, as it does while the user reads.
    QElapsedTimer settle;
    settle.start();
    // Scrolling is per pixel, so this waits until the laid out rows give at least 1000 pixels of
    // travel, or for 20 s. The 200 passes after it let more batches in, so that the first page
    // steps have room to move.
    while (settle.elapsed() < 20000 && view.verticalScrollBar()->maximum() < 1000)
        QCoreApplication::processEvents();
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents();

    // Page-down scrolling.
    QList<double> frames;
    QScrollBar *bar = view.verticalScrollBar();
    for (int i = 0; i < 300; ++i) {
        QElapsedTimer f;
        f.start();
        // The scroll bar clamps the value at its maximum, so on a short list the later steps
        // repaint the bottom without moving.
        bar->setValue(bar->value() + bar->pageStep());
        // Batches still due run inside the timed step and count towards the frame.
        QCoreApplication::processEvents();
        view.viewport()->repaint();
        frames << double(f.nsecsElapsed()) / 1e6;
    }
    std::printf("page-down frame: p50 %.2f ms, p95 %.2f ms (target p95 < 16)\n", percentile(frames, 0.5),
                percentile(frames, 0.95));

    // 10 000 date labels.
    t.restart();
    // The summed lengths are printed in brackets, so the labels' results are used and the work
    // cannot be optimised away.
    int length = 0;
    // The index wraps round when there are fewer than 10 000 rows. The target of 5 ms comes to 0.5
    // microseconds a label.
    for (int i = 0; i < 10000; ++i)
        length += int(formatRelativeMessageDate(vm.messages().at(i % vm.messages().size()).date).size());
    std::printf("10 000 date labels: %.2f ms (target < 5) [%d]\n", double(t.nsecsElapsed()) / 1e6, length);

    // A star flip of a visible row to its repaint.
    const QModelIndex top = view.indexAt(QPoint(10, 10));
    const int row = top.isValid() ? top.row() : 0;
    QList<double> flips;
    // An even number of flips leaves the star as it was.
    for (int i = 0; i < 20; ++i) {
        t.restart();
        // As the window's star action changes a loaded row: in place.
        const QUuid id = model.messageAt(row)->id;
        vm.patchLoadedMessage(id, [](EmailMessage &m) { m.isStarred = !m.isStarred; });
        // From here to the end of the loop body this number hides the item model of the same name,
        // so the model has to be asked for the row before this line.
        const double model = double(t.nsecsElapsed()) / 1e6;
        // Delivers queued change notices and paints first. The full repaint after it ensures a
        // painted frame even if none was queued; its own return value is not needed, as t covers
        // the whole flip.
        QCoreApplication::processEvents();
        paintNow(view);
        flips << double(t.nsecsElapsed()) / 1e6;
        // The first flip is shown by itself because a copy of all rows, if the list were still
        // shared, would fall on it and vanish in the median.
        if (i == 0)
            std::printf("  first flip: view model and item model %.2f ms\n", model);
    }
    std::printf("star flip to repaint: p50 %.2f ms, p95 %.2f ms (target < 16)\n", percentile(flips, 0.5),
                percentile(flips, 0.95));
    return 0;
}
