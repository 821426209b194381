// Reader benchmark, offscreen:
//   conversation: a 200-message conversation with unread mail; from showing the view to the
//                 painted, centred newest unread card, and how many cards were built for it;
//   avatars:      1 000 avatar rows whose pictures are already in memory (warm); each row made,
//                 shown and painted on the main thread, and the list delegates' paint alone.
// Usage: QT_QPA_PLATFORM=offscreen ui_reader_bench [conversation|avatars|all]
#include "database/email_database.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "ui/common/window_mode.h"
#include "ui/reader/avatar_service.h"
#include "ui/reader/conversation_detail_view.h"
#include "ui/reader/email_avatar_view.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {
double elapsedMs(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Takes the list by value, so sorting here leaves the caller's samples in the order they were
// measured. An empty list gives 0.
double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    // The index is p times the count, cut to a whole number and held to the last element. For the
    // 20 conversation runs, 0.5 picks index 10 and 0.95 picks index 19, so p95 there equals the
    // maximum; for 1 000 avatar rows 0.95 picks index 950.
    return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * double(v.size()))));
}

ConversationGroup conversation()
{
    ConversationGroup g;
    g.id = QStringLiteral("bench-thread");
    g.subject = QStringLiteral("Release planning");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 200; ++i) {
        EmailMessage m;
        m.id = QUuid::createUuid();
        m.subject = g.subject;
        m.from = EmailContact(QStringLiteral("Person %1").arg(i % 17), QStringLiteral("p%1@example.org").arg(i % 17));
        m.to = {EmailContact(std::nullopt, QStringLiteral("team@example.org"))};
        // Messages are 30 minutes apart and run from oldest to newest: index 0 lies 100 hours
        // back, index 199 half an hour. latestMessage below relies on this order when it takes the
        // last element.
        m.date = now.addSecs(-1800LL * (200 - i));
        // Unread mail in the middle of the conversation: the opening scrolls far down.
        m.isRead = !(i == 120 || i == 150 || i == 151);
        m.preview = QStringLiteral("Status update number %1 with the latest numbers").arg(i);
        m.textBody =
            QStringLiteral("Hello team,\n\nhere is update %1.\nThe build is green; the release is on track.\n\n"
                           "Regards")
                .arg(i);
        g.messages << m;
    }
    g.latestMessage = g.messages.constLast();
    // Must match the three indexes marked unread in the loop.
    g.unreadCount = 3;
    return g;
}

void benchConversation(EmailViewModel &viewModel)
{
    const ConversationGroup g = conversation();
    QList<double> times;
    QList<int> built;
    bool centred = true;
    for (int run = 0; run < 20; ++run) {
        // The count runs on across views, so it is read before the view is constructed and the
        // difference after painting is this run's share, including cards the constructor made.
        const int before = ui::ConversationDetailView::cardsBuilt();
        ui::ConversationDetailView view(g, viewModel);
        view.resize(640, 800);
        QElapsedTimer t;
        t.start();
        view.show();
        // repaint() paints before it returns, so the time read next includes the paint without a
        // turn of the event loop.
        view.repaint();
        times << elapsedMs(t);
        built << ui::ConversationDetailView::cardsBuilt() - before;
        // Index 151 is the newest of the unread messages 120, 150 and 151. If it has no card, the
        // run counts as not centred.
        const ui::ConversationMessageRow *card = view.card(g.messages.at(151).id);
        // geometry() counts from the top of the card's parent, so the scroll value is taken off to
        // get a position in the viewport. A card centred at 30 400 with the bar at 30 000 gives
        // 400, which is the middle of a viewport 800 high.
        const int middle = card ? card->geometry().center().y() - view.scrollArea()->verticalScrollBar()->value() : -1;
        centred = centred && card && std::abs(middle - view.scrollArea()->viewport()->height() / 2) <= 2;
        QApplication::processEvents();
    }
    std::printf("conversation of 200 messages, centred card shown: median %.2f ms, p95 %.2f ms, max %.2f ms "
                "(target p95 < 100 ms)\n",
                percentile(times, 0.5), percentile(times, 0.95), *std::max_element(times.begin(), times.end()));
    std::printf("conversation cards built: %d, at most %d (target <= 20), centred %s\n", built.constFirst(),
                *std::max_element(built.begin(), built.end()), centred ? "yes" : "no");
}

void benchAvatars(const QString &cacheDir)
{
    ui::AvatarService::Options options;
    options.cacheDirectory = cacheDir;
    options.networkBlocked = [] { return true; };
    ui::AvatarService service(options);
    // 400 senders over 1 000 rows: every picture fits the memory cache.
    QStringList emails;
    // Both parts of the address come from i % 400, so row 400 repeats row 0 exactly and the first
    // 400 entries are all the distinct senders.
    for (int i = 0; i < 1000; ++i)
        emails << QStringLiteral("sender%1@example%2.org").arg(i % 400).arg(i % 400 % 7);
    int pending = 0;
    QObject context;
    for (int i = 0; i < 400; ++i) {
        ++pending;
        service.loadAvatar(emails.at(i), 36, false, &context, [&pending](const QImage &) { --pending; });
    }
    // Waits for all 400 callbacks; after this no callback is left that refers to the local
    // counter.
    while (pending > 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    QWidget host;
    host.resize(400, 60);
    host.show();
    QApplication::processEvents();
    QList<double> rows;
    for (const QString &email : std::as_const(emails)) {
        QElapsedTimer t;
        t.start();
        auto *view = new ui::EmailAvatarView(email, 36, false, &host, &service);
        view->show();
        view->repaint();
        rows << elapsedMs(t);
        if (view->image().isNull())
            std::printf("avatars: %s was not warm\n", qPrintable(email));
        // Deleted after the clock was read and before the next row, so the host holds one view at
        // a time.
        delete view;
    }
    QImage canvas(400, 60, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    QList<double> paints;
    for (const QString &email : std::as_const(emails)) {
        QElapsedTimer t;
        t.start();
        const QImage image = service.cached(email, 36).value_or(QImage());
        ui::EmailAvatarView::paintAvatar(painter, QRectF(8, 12, 36, 36), email, image);
        paints << elapsedMs(t);
    }
    std::printf("avatars, 1000 warm rows (view made, shown, painted): median %.3f ms, p95 %.3f ms, max %.3f ms "
                "(target p95 < 1 ms each)\n",
                percentile(rows, 0.5), percentile(rows, 0.95), *std::max_element(rows.begin(), rows.end()));
    std::printf("avatars: delegate paint median %.3f ms, p95 %.3f ms; requests %d\n", percentile(paints, 0.5),
                percentile(paints, 0.95), service.requestCount());
}
} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so the variable has to be set
    // before; a value from the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::prepareWindowMode();
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("all");
    // Declared before the database and the defaults, so it is destroyed after them and the folder
    // is removed only once they are gone.
    QTemporaryDir dir;
    EmailDatabase db(dir.path() + QStringLiteral("/bench.db"));
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    EmailViewModel::Services services;
    services.store = &store;
    services.preferences = &preferences;
    services.testHost = true;
    EmailViewModel viewModel(services);
    if (mode == QLatin1String("conversation") || mode == QLatin1String("all"))
        benchConversation(viewModel);
    if (mode == QLatin1String("avatars") || mode == QLatin1String("all"))
        benchAvatars(dir.path() + QStringLiteral("/avatars"));
    return 0;
}
