// Screenshots of the side panels: the follow-up inbox (each segment), the notes inbox, a
// sender's profile, the tag cloud and the last-opened-file banner.
#include "screenshot_registry.h"
#include "side_panels_seed.h"
#include "store/email_store.h"
#include "ui/followup/follow_up_inbox_view.h"
#include "ui/followup/last_video_banner_view.h"
#include "ui/followup/notes_inbox_view.h"
#include "ui/followup/sender_profile_view.h"
#include "ui/followup/tag_cloud_view.h"
#include "ui_test_fixture.h"

#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The seed lives as long as the widget it was made for.
struct PanelSeedHolder : QObject {
    // Owns the services the panel works on, so they end with the holder.
    std::unique_ptr<SidePanelsSeed> seed;
};

// Starts addMarks() and returns without waiting for it. The QCoro task runs on from the event loop
// after its Task object is dropped, so the seed handed back may not be done yet.
SidePanelsSeed &seedFor(QWidget *widget, UiTestFixture &fixture)
{
    auto *holder = new PanelSeedHolder;
    holder->setParent(widget);
    holder->setObjectName(QStringLiteral("panelSeedHolder"));
    holder->seed = std::make_unique<SidePanelsSeed>(fixture);
    holder->seed->addMarks();
    return *holder->seed;
}

PanelSeedHolder *holderOf(QWidget *w)
{
    // Without Q_OBJECT the holder cannot be found by type, so the lookup goes by object name and
    // the cast relies on that name being used for nothing else. The result is null when there is
    // no such child.
    return static_cast<PanelSeedHolder *>(w->findChild<QObject *>(QStringLiteral("panelSeedHolder")));
}

// A frame that builds its panel once the marks are in.
template<typename Build> QWidget *deferred(ScreenshotContext &c, Build build)
{
    // build runs straight away, just after the seeding was started, and so may see a store without
    // messages or marks. The ready functions make up for this by loading the panel once more when
    // the seed is done.
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    SidePanelsSeed &seed = seedFor(frame, c.fixture);
    auto *panel = build(seed, c, frame);
    panel->setObjectName(QStringLiteral("panel"));
    layout->addWidget(panel);
    return frame;
}

// The lambda copies the segment and selects it on the new view. addMarks() provides data for each
// choice: reply-later on messages 0 to 2, waiting-on on 2 and 3, a snooze on 4.
QWidget *followUpInbox(ScreenshotContext &c, FollowUpInboxSegment segment)
{
    return deferred(c, [segment](SidePanelsSeed &seed, ScreenshotContext &ctx, QWidget *frame) -> QWidget * {
        auto *view = new ui::FollowUpInboxView(seed.followUp(), seed.snooze(), ctx.fixture.store(),
                                               ctx.fixture.preferences(), seed.gate(), frame);
        view->setSegment(segment);
        return view;
    });
}

bool followUpReady(QWidget *w)
{
    // Polled until it returns true, in three stages: wait for the seed, start one reload, then
    // wait for that reload to end.
    PanelSeedHolder *holder = holderOf(w);
    auto *view = w->findChild<ui::FollowUpInboxView *>();
    if (!holder || !holder->seed->done() || !view)
        return false;
    // The panel loaded before the marks were in: load again once.
    if (!view->property("reloaded").toBool()) {
        // The flag lives on the view as a dynamic property, so each view reloads once. Without it
        // every poll would start another load and the shot might never settle.
        view->setProperty("reloaded", true);
        view->load();
        return false;
    }
    return !view->isLoading();
}

// The rows come from the notes that addMarks() sets on messages 0, 3 and 5.
QWidget *notesInbox(ScreenshotContext &c)
{
    return deferred(c, [](SidePanelsSeed &seed, ScreenshotContext &ctx, QWidget *frame) -> QWidget * {
        return new ui::NotesInboxView(seed.notes(), ctx.fixture.store(), seed.gate(), frame);
    });
}

bool notesReady(QWidget *w)
{
    // Same stages as followUpReady: the seed is done, the view has been reloaded once, and that
    // load has ended.
    PanelSeedHolder *holder = holderOf(w);
    auto *view = w->findChild<ui::NotesInboxView *>();
    if (!holder || !holder->seed->done() || !view)
        return false;
    if (!view->property("reloaded").toBool()) {
        // Marked before the load starts, so the next poll goes on to the isLoading() check instead
        // of reloading.
        view->setProperty("reloaded", true);
        view->load();
        return false;
    }
    return !view->isLoading();
}

QWidget *senderProfile(ScreenshotContext &c)
{
    return deferred(c, [](SidePanelsSeed &seed, ScreenshotContext &ctx, QWidget *frame) -> QWidget * {
        const QUuid first = SidePanelsSeed::message(0);
        // Stands in while message 0 is not in the store yet, which can happen because the seeding
        // has only been started. If the message is there, its real sender replaces this contact.
        EmailContact contact(QStringLiteral("Ann Lee"), QStringLiteral("sender0@example.com"));
        if (const auto m = ctx.fixture.store().message(first))
            contact = m->from;
        return new ui::SenderProfileView(
            {seed.profiles(), seed.contacts(), ctx.fixture.preferences(), ctx.fixture.store(), seed.gate()}, contact,
            std::nullopt, false, frame);
    });
}

bool profileReady(QWidget *w)
{
    // The reload matters here too, since the profile may have been built before the mail and marks
    // were in.
    PanelSeedHolder *holder = holderOf(w);
    auto *view = w->findChild<ui::SenderProfileView *>();
    if (!holder || !holder->seed->done() || !view)
        return false;
    if (!view->property("reloaded").toBool()) {
        view->setProperty("reloaded", true);
        view->load();
        // The poll that starts the reload never accepts the shot; a later one has to see the load
        // finished.
        return false;
    }
    return !view->isLoading();
}

QWidget *tagCloud(ScreenshotContext &c)
{
    // Fixed sample data, so this shot needs neither a seed nor a ready check. The counts fall from
    // 48 to a tie at 1, and one name is not in Latin script.
    QList<TagStatistic> stats{
        {QStringLiteral("Finance"), 48}, {QStringLiteral("Travel"), 31},    {QStringLiteral("Newsletter"), 27},
        {QStringLiteral("Invoice"), 22}, {QStringLiteral("Meeting"), 19},   {QStringLiteral("Project X"), 14},
        {QStringLiteral("工作"), 12},    {QStringLiteral("Family"), 9},     {QStringLiteral("Receipts"), 7},
        {QStringLiteral("Shipping"), 5}, {QStringLiteral("Conference"), 4}, {QStringLiteral("Health"), 3},
        {QStringLiteral("Photos"), 2},   {QStringLiteral("Legal"), 1},      {QStringLiteral("Hiring"), 1},
    };
    // The provider captures stats by value because the view may call it after this function has
    // returned. The second callback ignores its argument.
    return new ui::TagCloudView({[stats] { return stats; }, [](const QString &) {}}, c.fixture.preferences());
}

QWidget *banner(ScreenshotContext &)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // fromLocalFile only builds a URL and does not look for the file, so none has to exist at this
    // path.
    layout->addWidget(
        new ui::LastVideoBannerView(QUrl::fromLocalFile(QStringLiteral("/home/u/Videos/offsite-2025.mkv")), frame));
    // Takes up the spare height, so the banner stays at the top of the frame.
    layout->addStretch(1);
    return frame;
}

} // namespace

// The three follow-up shots share one builder and one ready function and differ in the segment
// they pass.
ORVELLE_SCREENSHOT(followUpInboxReplyLater,
                   {QStringLiteral("followup-inbox-replyLater"), QSize(620, 640),
                    [](ScreenshotContext &c) { return followUpInbox(c, FollowUpInboxSegment::replyLater); },
                    followUpReady})
ORVELLE_SCREENSHOT(followUpInboxWaitingOn,
                   {QStringLiteral("followup-inbox-waitingOn"), QSize(620, 640),
                    [](ScreenshotContext &c) { return followUpInbox(c, FollowUpInboxSegment::waitingOn); },
                    followUpReady})
ORVELLE_SCREENSHOT(followUpInboxSnoozed,
                   {QStringLiteral("followup-inbox-snoozed"), QSize(620, 640),
                    [](ScreenshotContext &c) { return followUpInbox(c, FollowUpInboxSegment::snoozed); },
                    followUpReady})
ORVELLE_SCREENSHOT(notesInboxShot, {QStringLiteral("notes-inbox"), QSize(620, 640), notesInbox, notesReady})
ORVELLE_SCREENSHOT(senderProfileShot, {QStringLiteral("sender-profile"), QSize(520, 640), senderProfile, profileReady})
ORVELLE_SCREENSHOT(tagCloudShot, {QStringLiteral("tag-cloud"), QSize(620, 500), tagCloud, {}})
ORVELLE_SCREENSHOT(lastFileBanner, {QStringLiteral("last-file-banner"), QSize(560, 110), banner, {}})
