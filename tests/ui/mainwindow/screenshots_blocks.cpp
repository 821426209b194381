// Screenshots of the main window's building blocks: the bulk action bar (nothing and three
// selected, both menus open), the statistics sheet (empty and over the seed), the label picker
// and the chips.
#include "screenshot_registry.h"
#include "test_await.h"
#include "ui_test_fixture.h"
#include "view_model_harness.h"

#include "database/email_stats_service.h"
#include "database/label_store.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui/mainwindow/email_bulk_action_bar.h"
#include "ui/mainwindow/email_stats_dashboard.h"
#include "ui/mainwindow/label_chips_view.h"
#include "ui/mainwindow/label_picker_menu.h"
#include "ui/mainwindow/message_context_menu.h"
#include "ui/mainwindow/remote_resources_banner.h"
#include "ui/mainwindow/shortcut_help_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The harness and stores live as long as the widget they were made for.
struct Holder : QObject {
    std::unique_ptr<ViewModelHarness> harness;
    std::unique_ptr<EmailStatsService> stats;
    std::unique_ptr<LabelStore> labels;
};

// Qt deletes children with their parent, so the holder and what it owns need no cleanup by the
// caller. Each call makes a new, empty holder; a scene calls it once per frame and fills just the
// member it needs.
Holder &holderFor(QWidget *widget)
{
    auto *holder = new Holder;
    holder->setParent(widget);
    return *holder;
}

enum class OpenMenu { none, move, tag };

// Keeps a drawn copy of a menu where the menu opens: under its button's bottom-left corner.
class MenuUnderButton : public QObject
{
public:
    MenuUnderButton(QWidget *frame, QToolButton *button, QMenu *copy)
        : QObject(frame), m_frame(frame), m_button(button), m_copy(copy)
    {
        // The object is a child of the frame it watches, so the filter ends with the frame.
        frame->installEventFilter(this);
    }
    // A filter sees an event before the frame does, when the layout may not yet have moved the
    // button. Placing is therefore queued until the frame has handled the event, and false is
    // returned so that it does.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_frame &&
            (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
             event->type() == QEvent::Show))
            QMetaObject::invokeMethod(
                this, [this] { place(); }, Qt::QueuedConnection);
        return false;
    }

private:
    // The copy sits in no layout, so it is sized and positioned by hand. mapTo turns the button's
    // bottom-left corner into frame coordinates: a button at (100, 8) that is 30 high puts the
    // menu at (100, 38). raise() keeps it above the bar.
    void place()
    {
        m_copy->resize(m_copy->sizeHint());
        m_copy->move(m_button->mapTo(m_frame, QPoint(0, m_button->height())));
        m_copy->raise();
    }
    QWidget *m_frame;
    QToolButton *m_button;
    QMenu *m_copy;
};

// Puts the view model into the wanted state directly, with the seeded inbox as both full and
// displayed list, rather than waiting for a selection to load it. The bar is created last, when
// account, folder, messages and ticks are already set.
QWidget *bar(ScreenshotContext &c, int selected, OpenMenu open)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    Holder &h = holderFor(frame);
    await(c.fixture.store().loadAccounts());
    await(c.fixture.store().loadFolders());
    await(c.fixture.store().loadMessages(c.seed.inbox, false));
    h.harness = std::make_unique<ViewModelHarness>(c.fixture);
    EmailViewModel &vm = h.harness->vm();
    vm.setSelectedAccountId(c.seed.account);
    vm.setFolders(c.fixture.store().folders(c.seed.account));
    vm.setSelectedFolderId(c.seed.inbox);
    const EmailViewModel::MessageList list = c.fixture.store().messages().value(c.seed.inbox);
    vm.setMessages(list);
    vm.setDisplayedMessages(list);
    vm.setIsMultiSelectMode(true);
    // A list shorter than asked for ends the loop early: asking for 3 of 2 messages ticks both.
    for (int i = 0; i < selected && i < list.size(); ++i)
        vm.toggleSelection(list.at(i).id);
    auto *b = new ui::EmailBulkActionBar(vm, {}, frame);
    layout->addWidget(b);
    layout->addStretch(1);
    if (open != OpenMenu::none) {
        // Nothing pops the menus up here, so they are filled by these explicit calls, with the tag
        // statistics fetched beforehand.
        vm.setTagStatsDirty(true);
        vm.tagStatistics();
        b->rebuildMoveMenu();
        b->rebuildTagMenu();
        // The open menu drawn as a child, where it pops up: under its button.
        QMenu *menu = open == OpenMenu::move ? b->moveMenu() : b->tagMenu();
        QToolButton *button = open == OpenMenu::move ? b->moveButton() : b->tagButton();
        auto *copy = new QMenu(frame);
        // The copy shares the action objects of the real menu without owning them, so they have to
        // stay alive as long as the copy shows them.
        for (QAction *a : menu->actions())
            copy->addAction(a);
        // A QMenu is a popup window by default; plain widget flags make it a child that is drawn
        // within the frame.
        copy->setWindowFlags(Qt::Widget);
        new MenuUnderButton(frame, button, copy);
    }
    return frame;
}

QWidget *dashboard(ScreenshotContext &c, bool seeded)
{
    auto *frame = new QWidget;
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    Holder &h = holderFor(frame);
    h.stats = std::make_unique<EmailStatsService>(c.fixture.database());
    // The sheet and the query below get the same account list, so the figures match the accounts
    // the sheet was made for.
    auto *sheet = new ui::EmailStatsDashboard(*h.stats, {c.seed.privateAccount}, frame);
    sheet->setWindowFlags(Qt::Widget);
    if (seeded) {
        sheet->showStats(await(h.stats->loadStats({c.seed.privateAccount})));
    } else {
        sheet->showStats(EmailStats{});
    }
    layout->addWidget(sheet);
    return frame;
}

// Creates labels in the fixture's database, attaches three to one seeded message and shows the
// picker, the chips and an embedded copy of the picker's menu. The scene is finished only when the
// picker reports its labels loaded, which sets the property the entry's ready check reads.
QWidget *picker(ScreenshotContext &c)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    Holder &h = holderFor(frame);
    h.labels = std::make_unique<LabelStore>(c.fixture.database());
    await(h.labels->loadLabels());
    QList<EmailLabel> made;
    const QList<QPair<QString, QString>> wanted = {{QStringLiteral("Work"), QStringLiteral("#FF3B30")},
                                                   {QStringLiteral("Family"), QStringLiteral("#34C759")},
                                                   {QStringLiteral("R&D"), QStringLiteral("#007AFF")},
                                                   {QStringLiteral("Later"), QStringLiteral("#AF52DE")}};
    // A seeded message carries the first three; the chips show what it carries.
    const QUuid message = MailSeed::stableId(QStringLiteral("inbox:0"));
    for (const auto &[name, color] : wanted)
        if (auto label = await(h.labels->createLabel(name, color, QStringLiteral("tag.fill"))))
            made << *label;
    // A label that could not be created is missing from made, so the first three are counted among
    // those that exist: without Work, the other three would all be attached. Normally Later stays
    // unattached.
    for (const EmailLabel &label : made.mid(0, 3))
        await(h.labels->addLabel(label, message));
    // Read back from the store, so the chips show what was saved rather than what was requested.
    const QList<EmailLabel> applied = await(h.labels->labelsForMessage(message));
    auto *top = new QHBoxLayout;
    auto *pick = new ui::LabelPickerMenu(message, *h.labels, frame);
    top->addWidget(pick);
    top->addWidget(new ui::LabelChipsView(applied, frame));
    top->addStretch(1);
    layout->addLayout(top);
    // The open menu is drawn as a widget of the frame, filled once the picker has read the
    // message's labels (it does when shown).
    auto *menu = new QMenu(frame);
    menu->setWindowFlags(Qt::Widget);
    QObject::connect(pick, &ui::LabelPickerMenu::messageLabelsLoaded, menu, [pick, menu, frame] {
        // Clearing first keeps a second signal from listing the actions twice. This menu does not
        // own the actions, so clear() removes them here without deleting them.
        menu->clear();
        for (QAction *a : pick->labelMenu()->actions())
            menu->addAction(a);
        menu->adjustSize();
        frame->setProperty("orvelleLoaded", true);
    });
    layout->addWidget(menu);
    layout->addStretch(1);
    return frame;
}

} // namespace

ORVELLE_SCREENSHOT(
    bulkBar,
    {QStringLiteral("bulk-bar"), QSize(900, 60), [](ScreenshotContext &c) { return bar(c, 0, OpenMenu::none); }, {}})
ORVELLE_SCREENSHOT(bulkBarSelected,
                   {QStringLiteral("bulk-bar-selected"),
                    QSize(900, 60),
                    [](ScreenshotContext &c) { return bar(c, 3, OpenMenu::none); },
                    {}})
// A menu opens alone, under its button: the move menu here, the tag menu in its own picture.
ORVELLE_SCREENSHOT(bulkBarMenus,
                   {QStringLiteral("bulk-bar-menus"),
                    QSize(900, 360),
                    [](ScreenshotContext &c) { return bar(c, 3, OpenMenu::move); },
                    {}})
ORVELLE_SCREENSHOT(bulkBarTagMenu,
                   {QStringLiteral("bulk-bar-tag-menu"),
                    QSize(900, 360),
                    [](ScreenshotContext &c) { return bar(c, 3, OpenMenu::tag); },
                    {}})
ORVELLE_SCREENSHOT(
    statsDashboard,
    {QStringLiteral("stats-dashboard"), QSize(560, 720), [](ScreenshotContext &c) { return dashboard(c, true); }, {}})
ORVELLE_SCREENSHOT(statsDashboardEmpty,
                   {QStringLiteral("stats-dashboard-empty"),
                    QSize(560, 640),
                    [](ScreenshotContext &c) { return dashboard(c, false); },
                    {}})
ORVELLE_SCREENSHOT(labelPicker, {QStringLiteral("label-picker"), QSize(360, 320), picker, [](QWidget *w) {
                                     // An unset property reads as false, so the scene waits until
                                     // the labels have arrived.
                                     return w->property("orvelleLoaded").toBool();
                                 }})
ORVELLE_SCREENSHOT(shortcutHelp,
                   {QStringLiteral("shortcut-help"),
                    QSize(620, 360),
                    [](ScreenshotContext &) {
                        auto *help = new ui::ShortcutHelpView;
                        help->setWindowFlags(Qt::Widget);
                        return static_cast<QWidget *>(help);
                    },
                    {}})

namespace {
// The mode is written for both values, so the picture does not depend on what the preference held
// before, and it is set before the banner is built. The message lives only in memory and is given
// nothing but a sender.
QWidget *banner(ScreenshotContext &c, bool privacy)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    Holder &h = holderFor(frame);
    h.harness = std::make_unique<ViewModelHarness>(c.fixture);
    c.fixture.preferences().set<Setting::emailSuperPrivacyMode>(privacy);
    EmailMessage message;
    message.from = EmailContact(QStringLiteral("Newsletter"), QStringLiteral("news@example.org"));
    layout->addWidget(new ui::RemoteResourcesBanner(message, h.harness->vm(), c.fixture.preferences(), frame));
    layout->addStretch(1);
    return frame;
}
} // namespace

ORVELLE_SCREENSHOT(
    remoteBanner,
    {QStringLiteral("remote-banner"), QSize(640, 140), [](ScreenshotContext &c) { return banner(c, false); }, {}})
ORVELLE_SCREENSHOT(remoteBannerPrivate,
                   {QStringLiteral("remote-banner-private"),
                    QSize(640, 110),
                    [](ScreenshotContext &c) { return banner(c, true); },
                    {}})

namespace {
// The state string sets at most one property: draft and read set their flag, snoozed sets a time,
// and any other text leaves a plain unread message. A snoozed message is therefore also unread.
QWidget *contextMenu(ScreenshotContext &c, const QString &state)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    Holder &h = holderFor(frame);
    h.harness = std::make_unique<ViewModelHarness>(c.fixture);
    EmailMessage m;
    m.accountId = c.seed.account;
    m.isDraft = state == u"draft";
    m.isRead = state == u"read";
    // A day ahead of the current time, so the snooze is still running when the picture is taken.
    if (state == u"snoozed")
        m.snoozedUntil = QDateTime::currentDateTimeUtc().addDays(1);
    auto *menu = new ui::MessageContextMenu(m, h.harness->vm(), {}, frame);
    menu->setWindowFlags(Qt::Widget);
    layout->addWidget(menu);
    layout->addStretch(1);
    return frame;
}
} // namespace

ORVELLE_SCREENSHOT(contextMenuDraft,
                   {QStringLiteral("context-menu-draft"),
                    QSize(300, 420),
                    [](ScreenshotContext &c) { return contextMenu(c, QStringLiteral("draft")); },
                    {}})
ORVELLE_SCREENSHOT(contextMenuRead,
                   {QStringLiteral("context-menu-read"),
                    QSize(300, 440),
                    [](ScreenshotContext &c) { return contextMenu(c, QStringLiteral("read")); },
                    {}})
ORVELLE_SCREENSHOT(contextMenuSnoozed,
                   {QStringLiteral("context-menu-snoozed"),
                    QSize(300, 440),
                    [](ScreenshotContext &c) { return contextMenu(c, QStringLiteral("snoozed")); },
                    {}})
