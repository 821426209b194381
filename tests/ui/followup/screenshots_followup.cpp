// Screenshots of the to-do panels: the action inbox (open and done segments), the card under a
// message, and its due-date sheet.
#include "action_views_seed.h"
#include "platform/clock.h"
#include "screenshot_registry.h"
#include "store/email_store.h"
#include "ui/followup/action_due_date_dialog.h"
#include "ui/followup/action_inbox_model.h"
#include "ui/followup/action_inbox_view.h"
#include "ui/followup/action_items_card.h"
#include "ui_test_fixture.h"

#include <QToolButton>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The seed lives as long as the widget it was made for.
struct SeedHolder : QObject {
    // Deleted with the holder, and the stores that the panels refer to go with it.
    std::unique_ptr<ActionViewsSeed> seed;
};

ActionViewsSeed &seedFor(QWidget *widget, UiTestFixture &fixture)
{
    // The holder sits on the heap under the widget, so the returned reference stays valid after
    // this function ends.
    auto *holder = new SeedHolder;
    holder->setParent(widget);
    holder->setObjectName(QStringLiteral("seedHolder"));
    holder->seed = std::make_unique<ActionViewsSeed>(fixture);
    // The task is dropped on purpose of polling: a QCoro coroutine starts at once and goes on from
    // the event loop without its Task object. The caller therefore gets a seed that may still be
    // filling, and must check done().
    holder->seed->addItems();
    return *holder->seed;
}

bool seeded(QWidget *w)
{
    // SeedHolder has no Q_OBJECT, so findChild cannot look for its type. The object name stands in
    // for the type check, and the cast holds only while no other child uses that name.
    auto *holder = static_cast<SeedHolder *>(w->findChild<QObject *>(QStringLiteral("seedHolder")));
    return holder && holder->seed->done();
}

QWidget *inbox(ScreenshotContext &c, ActionInboxSegment segment)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The seed comes before the view because the view's constructor takes its store and gate by
    // reference.
    ActionViewsSeed &seed = seedFor(frame, c.fixture);
    auto *view = new ui::ActionInboxView(seed.store(), c.fixture.store(), seed.gate(), frame);
    view->setSegment(segment);
    layout->addWidget(view);
    return frame;
}

QWidget *card(ScreenshotContext &c)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    ActionViewsSeed &seed = seedFor(frame, c.fixture);
    // The card is made from the first itemsChanged that arrives with the seed done and message 0
    // loaded; later signals find the existing card and return. With frame as context object, the
    // connection ends when the frame is destroyed.
    QObject::connect(&seed.store(), &EmailActionStore::itemsChanged, frame, [frame, &seed, &c] {
        if (!seed.done() || frame->findChild<ui::EmailActionItemsCard *>())
            return;
        const auto message = c.fixture.store().message(ActionViewsSeed::message(0));
        if (!message)
            return;
        auto *cardWidget = new ui::EmailActionItemsCard(*message, seed.store(), c.fixture.store(), seed.gate(), frame);
        // Index 0 puts the card above the stretch added below, which keeps it at the top of the
        // frame.
        qobject_cast<QVBoxLayout *>(frame->layout())->insertWidget(0, cardWidget);
        // Opens the add row, so the shot includes it.
        cardWidget->addButton()->click();
        cardWidget->show();
    });
    layout->addStretch(1);
    return frame;
}

bool cardReady(QWidget *w)
{
    if (!seeded(w))
        return false;
    auto *cardWidget = w->findChild<ui::EmailActionItemsCard *>();
    if (!cardWidget) {
        // The last change of the seed may have come before the card could be made.
        Q_EMIT static_cast<SeedHolder *>(w->findChild<QObject *>(QStringLiteral("seedHolder")))
            ->seed->store()
            .itemsChanged();
        // The signal above runs the card-building lambda directly, but the shot still waits for
        // another poll.
        return false;
    }
    // Message 0 carries three seeded items: two added as AI items and one manual.
    return cardWidget->rows().size() >= 3;
}

QWidget *dueSheet(ScreenshotContext &)
{
    // This shot needs no seed, so it is registered without a readiness check.
    auto *dialog = new ui::ActionDueDateDialog(clock::now().addSecs(3600), true);
    return dialog;
}

} // namespace

ORVELLE_SCREENSHOT(actionInboxOpen,
                   {QStringLiteral("action-inbox-open"), QSize(600, 600),
                    [](ScreenshotContext &c) { return inbox(c, ActionInboxSegment::open); }, seeded})
ORVELLE_SCREENSHOT(actionInboxDone,
                   {QStringLiteral("action-inbox-done"), QSize(600, 600),
                    [](ScreenshotContext &c) { return inbox(c, ActionInboxSegment::done); }, seeded})
ORVELLE_SCREENSHOT(actionCard, {QStringLiteral("action-card"), QSize(640, 320), card, cardReady})
ORVELLE_SCREENSHOT(actionCardDue, {QStringLiteral("action-card-due"), QSize(360, 480), dueSheet, {}})
