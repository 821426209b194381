// The list pane over the real view model: clicks and keys, the content states, the header's
// controls, the footer proxy, paging and the row menu's message.
#include "damaged_page.h"
#include "main_view_environment.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "database/email_database.h"
#include "platform/sqlite_connection.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "store/email_store_counts.h"
#include "ui/common/app_notifications.h"
#include "ui/common/skin_applier.h"
#include "ui/mainwindow/category_tab_button.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/list_placeholders.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/mainwindow/message_list_footer_proxy.h"
#include "ui/mainwindow/message_list_pane.h"
#include "ui/mainwindow/message_list_view.h"
#include "ui/mainwindow/message_row_delegate.h"
#include "ui/mainwindow/persistent_three_column_split_view.h"
#include "viewmodel/message_date_label.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

#include <sqlite3.h>

namespace {
// A whole EmailView over a seeded mailbox. The main view actions are replaced by lambdas that
// append a line to calls, such as "toggle:" plus the id, so tests can tell what the list asked for
// without opening windows or changing mail.
struct PaneRig {
    UiTestFixture fixture;
    MainViewEnvironment env{fixture};
    AppNotifications hub;
    MailSeedResult seed;
    std::unique_ptr<EmailView> view;
    QStringList calls;

    explicit PaneRig(int messages = 40, bool load = true)
    {
        // The order matters: the seed supplies the account and folders, the recording actions are
        // installed before the view exists, and only then is the view built and shown.
        seed = fixture.seed(messages);
        MainViewActions a;
        a.toggleSelection = [this](EmailViewModel &, const QUuid &id) { calls << "toggle:" + id.toString(); };
        a.extendSelection = [this](EmailViewModel &, const QUuid &id) { calls << "extend:" + id.toString(); };
        a.openMessageWindow = [this](const EmailMessage &m, bool chat) {
            // The last part is the chat flag, written as 1 or 0; the tests that expect a window
            // look for the 1.
            calls << QStringLiteral("window:%1:%2").arg(m.id.toString()).arg(chat);
        };
        a.archiveMessage = [this](EmailViewModel &, EmailMessage m) -> QCoro::Task<> {
            calls << "archive:" + m.id.toString();
            co_return;
        };
        setMainViewActions(a);
        EmailView::Dependencies d;
        d.services = env.services();
        d.defaults = &fixture.defaults();
        d.notifications = &hub;
        view = std::make_unique<EmailView>(d);
        view->resize(1280, 800);
        view->show();
        // With load false the test loads the inbox and selects the folder itself. Otherwise the
        // rig waits until nearly the first 20 messages are displayed: at least 18 for a mailbox of
        // 40, or 3 for one of 5.
        if (load) {
            QCoro::waitFor(env.loadInbox(&view->viewModel(), seed));
            vm().selectFolder(inbox());
            (void)waitUntil([&] { return vm().displayedMessages().size() >= std::min(messages, 20) - 2; });
        }
    }
    // The view goes first, while the actions it may call still exist. The actions are then cleared
    // because their lambdas hold this rig, and the menu creator because tests install ones that
    // refer to their own locals.
    ~PaneRig()
    {
        view.reset();
        setMainViewActions({});
        setMessageMenuCreator({});
    }
    EmailViewModel &vm() { return view->viewModel(); }
    // Looks the folder up in the store on each call and returns a copy. A missing inbox aborts the
    // run, since no test here could go on without it.
    EmailFolder inbox()
    {
        for (const EmailFolder &f : fixture.store().folders(seed.account))
            if (f.id == seed.inbox)
                return f;
        qFatal("the seeded INBOX is not loaded");
    }
    MessageListPane *pane() { return view->findChild<MessageListPane *>(); }
    MessageListView *list() { return pane()->list(); }
    // Row numbers are those of the proxy, which adds a footer as its last row, so the last message
    // is at rowCount() - 2.
    QModelIndex row(int r) { return list()->proxy()->index(r, 0); }
    // 100 px left of the centre, to keep clicks on the row itself and off the hover buttons near
    // its right end.
    QPoint rowPoint(int r) { return list()->visualRect(row(r)).center() + QPoint(-100, 0); }
};
} // namespace

// Drives the pane through real mouse, key and wheel events or through the view model's setters,
// then checks the model, the widgets or the recorded calls. Much of the loading is asynchronous,
// so results are polled with waitUntil; a fixed wait is used where a test must show that nothing
// happens.
class TestListPane : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clicks_data();
    void clicks();
    void conversationClicks();
    void conversationNamesEachPersonOnce();
    void keys();
    void states();
    void attachmentsFolderListsTheAttachmentMail();
    void header();
    void searchFieldPaintsNoGroundOfItsOwn_data();
    void searchFieldPaintsNoGroundOfItsOwn();
    void categoryStripReachesEveryTab();
    void footerProxyAndResort();
    void menuKeepsItsMessage();
    void pagesUntilFull();
    void pagingStopsAfterFiveEmptyPages();
    void endShowsTheLastRow();
    void shortSearchResultPagesTheFolderOnlyWhenAsked();
    void folderOpensAtItsFirstRowAndSelectionShows();
    void arrivingMailKeepsAScrolledListInPlace();
    void damageFoundEmptiesTheListAndTheReader();
};

// Builds the 16 combinations of four flags. Shift wins over multi-select, and multi-select over a
// plain selection. A double-click adds a window unless the row is a draft or multi-select is on;
// shift does not prevent it, so a double shift-click on normal mail expects "extend+window".
void TestListPane::clicks_data()
{
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("multi");
    QTest::addColumn<bool>("draft");
    QTest::addColumn<bool>("twice");
    QTest::addColumn<QString>("expected"); // select, toggle, extend; "+window" when a window opens
    for (bool twice : {false, true})
        for (bool shift : {false, true})
            for (bool multi : {false, true})
                for (bool draft : {false, true}) {
                    QString e = shift ? "extend" : multi ? "toggle" : "select";
                    if (twice && !multi && !draft)
                        e += "+window";
                    QTest::addRow("%s%s%s%s", twice ? "double" : "single", shift ? ", shift" : "",
                                  multi ? ", multi-select" : "", draft ? ", draft" : "")
                        << shift << multi << draft << twice << e;
                }
}

void TestListPane::clicks()
{
    QFETCH(bool, shift);
    QFETCH(bool, multi);
    QFETCH(bool, draft);
    QFETCH(bool, twice);
    QFETCH(QString, expected);
    PaneRig rig(20);
    if (draft) {
        // Turns the third loaded message into a draft in place. The check on target.isDraft below
        // confirms that row 2 of the list really shows that message.
        rig.vm().modifyMessages([](EmailViewModel::MessageList &l) { l[2].isDraft = true; });
    }
    rig.vm().setIsMultiSelectMode(multi);
    // Copied before the clicks, so the id stays valid whatever they do to the list.
    const EmailMessage target = *rig.list()->messageAt(rig.row(2));
    QCOMPARE(target.isDraft, draft);
    const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
    QWidget *vp = rig.list()->viewport();
    // A double-click is a click, then the double-click event.
    QTest::mouseClick(vp, Qt::LeftButton, mods, rig.rowPoint(2));
    if (twice)
        QTest::mouseDClick(vp, Qt::LeftButton, mods, rig.rowPoint(2));
    const QString id = target.id.toString();
    if (expected.startsWith(QLatin1String("select")))
        QCOMPARE(rig.vm().selectedMessageId(), std::optional(target.id));
    else if (expected.startsWith(QLatin1String("toggle")))
        QVERIFY(rig.calls.contains("toggle:" + id));
    else
        QVERIFY(rig.calls.contains("extend:" + id));
    // Compares in both directions, so a window opened where none is expected fails as well.
    QCOMPARE(rig.calls.contains(QStringLiteral("window:%1:1").arg(id)), expected.endsWith(QLatin1String("+window")));
}

// A row with one message acts like a message: it selects it and leaves the selected thread alone.
// A row with several selects one of its messages and sets the thread.
void TestListPane::conversationClicks()
{
    PaneRig rig(20);
    rig.vm().setViewMode(EmailViewModel::ViewMode::thread);
    QVERIFY(rig.list()->isConversationMode());
    const auto groups = rig.vm().conversationGroups();
    int single = -1;
    int many = -1;
    // Finds the first conversation of each kind. The group index doubles as the row number, so the
    // groups and the rows must be in the same order. The seed must supply a conversation with
    // several messages; the single one is checked only if there is one.
    for (int i = 0; i < groups.size(); ++i) {
        if (groups.at(i).messageCount() == 1 && single < 0)
            single = i;
        if (groups.at(i).messageCount() > 1 && many < 0)
            many = i;
    }
    QVERIFY(many >= 0);
    const auto threadBefore = rig.vm().selectedThreadId();
    if (single >= 0) {
        QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, {}, rig.rowPoint(single));
        QCOMPARE(rig.vm().selectedMessageId(), std::optional(groups.at(single).latestMessage.id));
        QCOMPARE(rig.vm().selectedThreadId(), threadBefore);
    }
    QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, {}, rig.rowPoint(many));
    // Accepts any message of the group as the selected one; which one is chosen is not fixed here.
    bool inGroup = false;
    for (const EmailMessage &m : groups.at(many).messages)
        inGroup = inGroup || rig.vm().selectedMessageId() == m.id;
    QVERIFY(inGroup);
    QVERIFY(rig.vm().selectedThreadId());
    // No window from a conversation row.
    QTest::mouseDClick(rig.list()->viewport(), Qt::LeftButton, {}, rig.rowPoint(many));
    QVERIFY(rig.calls.filter(QStringLiteral("window:")).isEmpty());
}

void TestListPane::conversationNamesEachPersonOnce()
{
    // The seeded mailbox's people: a first name that shows twice in one row reads as one person
    // listed twice.
    PaneRig rig(60);
    rig.vm().setViewMode(EmailViewModel::ViewMode::thread);
    const auto groups = rig.vm().conversationGroups();
    // Makes sure there are enough conversations for the check on names to mean something.
    QVERIFY(groups.size() >= 15);
    for (const ConversationGroup &g : groups) {
        const QStringList names = conversationParticipantsText(g.participants).split(QStringLiteral(", "));
        // Putting the names in a set drops repeats, so equal sizes mean nobody is listed twice. A
        // failure prints the names.
        QVERIFY2(QSet<QString>(names.begin(), names.end()).size() == names.size(), qPrintable(names.join(", ")));
    }
}

// One continuous walk: each key acts on the row the previous one left current. After Up the
// current row is last - 1, and it stays the target of Return, Space and the menu keys.
void TestListPane::keys()
{
    PaneRig rig(20);
    MessageListView *list = rig.list();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list->messageAt(rig.row(0))->id));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list->messageAt(rig.row(1))->id));
    QTest::keyClick(list, Qt::Key_End);
    // The footer is the proxy's last row, so the last message sits one before it. End has to stop
    // there and not on the footer.
    const int last = list->proxy()->rowCount() - 2;
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list->messageAt(rig.row(last))->id));
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(list->messageAt(rig.row(last - 1))->id));
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(rig.calls.contains(QStringLiteral("window:%1:1").arg(list->messageAt(rig.row(last - 1))->id.toString())));
    // Space toggles the current row's selection in multi-select mode, so the mode is switched on
    // first.
    rig.vm().setIsMultiSelectMode(true);
    QTest::keyClick(list, Qt::Key_Space);
    QVERIFY(rig.calls.contains("toggle:" + list->messageAt(rig.row(last - 1))->id.toString()));
    // The Menu key opens the row's menu.
    QString menuFor;
    setMessageMenuCreator([&menuFor](EmailView &, const EmailMessage &m, QWidget *parent) {
        menuFor = m.id.toString();
        return new QMenu(parent);
    });
    QTest::keyClick(list, Qt::Key_Menu);
    QCOMPARE(menuFor, list->messageAt(rig.row(last - 1))->id.toString());
    // Cleared so that the Shift+F10 check cannot pass on what the Menu key left behind.
    menuFor.clear();
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(!menuFor.isEmpty());
}

void TestListPane::attachmentsFolderListsTheAttachmentMail()
{
    // Every twentieth seeded INBOX message carries an attachment: the virtual folder lists those
    // and its title and count say so.
    PaneRig rig(60);
    rig.vm().selectVirtualFolder(EmailVirtualFolderKind::attachments);
    QVERIFY(waitUntil([&] { return !rig.vm().isLoading() && rig.vm().messages().size() == 3; }));
    // The footer is taken off the row count: three messages make four proxy rows.
    QCOMPARE(rig.list()->proxy()->rowCount() - 1, 3);
    for (const EmailMessage &m : rig.vm().messages())
        QVERIFY(m.hasAttachments);
    QCOMPARE(rig.pane()->countLabel()->text(), QStringLiteral("3 封邮件"));
    QCOMPARE(rig.pane()->content()->currentWidget()->objectName(), QStringLiteral("messageList"));
}

// Steps the pane through its pages by changing the view model directly and reads the current page
// by its object name. Steps build on one another, so their order matters.
void TestListPane::states()
{
    PaneRig rig(20);
    QStackedWidget *content = rig.pane()->content();
    auto shown = [&] { return content->currentWidget()->objectName(); };
    QCOMPARE(shown(), QStringLiteral("messageList"));
    // Filtered to zero: still the list.
    rig.vm().setSelectedCategory(EmailCategory::forums);
    QVERIFY(rig.vm().displayedMessages().isEmpty());
    QCOMPARE(shown(), QStringLiteral("messageList"));
    rig.vm().setSelectedCategory(std::nullopt);
    // Loading with mail keeps the list; loading with none shows the progress.
    rig.vm().setIsLoading(true);
    QCOMPARE(shown(), QStringLiteral("messageList"));
    // A copy of the mail, put back later to show that a locked account hides its messages even
    // when they are loaded.
    const auto kept = rig.vm().messages();
    rig.vm().setMessages({});
    QCOMPARE(shown(), QStringLiteral("listLoading"));
    rig.vm().setIsLoading(false);
    QCOMPARE(shown(), QStringLiteral("emptyListPlaceholder"));
    // One placeholder serves the three empty selections and only its hint differs: none for a
    // folder, one text for a virtual folder and another when neither is selected.
    auto *empty = content->findChild<EmptyListPlaceholder *>();
    // Empty in each of the three selections.
    QCOMPARE(empty->hint(), QString()); // a folder: no hint
    rig.vm().setSelectedVirtualFolder(EmailVirtualFolderKind::unread);
    rig.vm().setMessages({});
    QCOMPARE(empty->hint(), QStringLiteral("email.virtual_folder.empty.hint"));
    rig.vm().setSelectedVirtualFolder(std::nullopt);
    // With the virtual folder cleared as well, nothing is selected, which is the third case.
    rig.vm().setSelectedFolderId(std::nullopt);
    rig.vm().setMessages({});
    QCOMPARE(empty->hint(), QStringLiteral("email.no.messages.sync.hint"));
    // A locked account with loaded mail: the locked placeholder, and the count shows no number.
    rig.vm().setSelectedAccountId(rig.seed.privateAccount);
    rig.vm().setMessages(kept);
    QVERIFY(rig.vm().isSelectedAccountLocked());
    QCOMPARE(shown(), QStringLiteral("lockedListPlaceholder"));
    QCOMPARE(rig.pane()->countLabel()->text(), QStringLiteral("xx 封邮件"));
    // Unlock: the accounts reload and the list comes back.
    auto *unlock = content->findChild<LockedListPlaceholder *>()->unlockButton();
    unlock->click();
    // The unlock finishes some time after the click, so the test waits for the account to stop
    // counting as locked.
    QVERIFY(waitUntil([&] { return !rig.vm().isSelectedAccountLocked(); }));
}

void TestListPane::header()
{
    PaneRig rig(20);
    MessageListPane *pane = rig.pane();
    // The title follows once the window's folders are in.
    QVERIFY(waitUntil([&] { return pane->titleLabel()->text() == QStringLiteral("INBOX"); }));
    QCOMPARE(pane->countLabel()->text(), QStringLiteral("%1 封邮件").arg(rig.vm().messages().size()));
    // An unknown folder id gives the all-messages title.
    rig.vm().setSelectedFolderId(QUuid::createUuid());
    QCOMPARE(pane->titleLabel()->text(), QStringLiteral("email.all.messages"));
    // The search field writes on edits and keeps its cursor when the model agrees.
    QLineEdit *field = pane->searchField();
    QTest::keyClicks(field, QStringLiteral("abc"));
    QCOMPARE(rig.vm().searchText(), QStringLiteral("abc"));
    field->setCursorPosition(1);
    rig.vm().setSearchText(QStringLiteral("abc"));
    // QLineEdit::setText moves the cursor to the end, so a cursor still at 1 shows that the pane
    // did not write a text the field already had. Without that, typing in the middle of a search
    // would throw the cursor to the end.
    QCOMPARE(field->cursorPosition(), 1);
    rig.vm().setSearchText(QStringLiteral("tag:x"));
    QCOMPARE(field->text(), QStringLiteral("tag:x"));
    // The search is emptied so that it does not filter the list in the steps that follow.
    rig.vm().setSearchText(QString());
    // Advanced search: a 520 px popup under its button; hiding it clears the flag.
    pane->advancedButton()->click();
    QVERIFY(rig.vm().showAdvancedSearch());
    QVERIFY(pane->advancedPopup()->isVisible());
    QCOMPARE(pane->advancedPopup()->width(), 520);
    QCOMPARE(pane->advancedButton()->property("symbol").toString(),
             QStringLiteral("line.3.horizontal.decrease.circle.fill"));
    // Hiding the popup directly stands for closing it without the button; the model's flag and the
    // button's tint have to follow.
    pane->advancedPopup()->hide();
    QVERIFY(!rig.vm().showAdvancedSearch());
    QVERIFY(!pane->advancedButton()->property("tinted").toBool());
    // Filter and sort menus check the current mode.
    QAction *oldest = pane->sortButton()->menu()->findChild<QAction *>(QStringLiteral("dateAsc"));
    QVERIFY(oldest);
    oldest->trigger();
    QCOMPARE(rig.vm().sortMode(), EmailViewModel::EmailSortMode::dateAsc);
    QCOMPARE(pane->sortButton()->text(), EmailViewModel::displayName(EmailViewModel::EmailSortMode::dateAsc));
    // The action is looked up again and not taken from the earlier pointer, so the check holds
    // even if the menu was rebuilt.
    QVERIFY(pane->sortButton()->menu()->findChild<QAction *>(QStringLiteral("dateAsc"))->isChecked());
    // Category tabs: promotions, then all.
    QCOMPARE(pane->categoryTabs().size(), 6);
    // Tab 0 stands for no category, so it is the one selected at the start, and clicking it later
    // clears the category instead of setting one.
    QVERIFY(pane->categoryTabs().at(0)->isSelected());
    pane->categoryTabs().at(3)->click();
    QCOMPARE(rig.vm().selectedCategory(), std::optional(EmailCategory::promotions));
    QVERIFY(pane->categoryTabs().at(3)->isSelected() && !pane->categoryTabs().at(0)->isSelected());
    pane->categoryTabs().at(0)->click();
    QVERIFY(!rig.vm().selectedCategory());
    rig.vm().setShowCategoryTabs(false);
    QVERIFY(!pane->categoryStrip()->isVisible());
    // Multi-select: the bar appears; leaving empties the selection.
    pane->multiSelectButton()->click();
    QVERIFY(rig.vm().isMultiSelectMode());
    QVERIFY(pane->bulkBar()->isVisible());
    QCOMPARE(pane->multiSelectButton()->toolTip(), QStringLiteral("email.exit.multi.select"));
    rig.vm().setSelectedMessageIds({rig.list()->messageAt(rig.row(0))->id});
    // The bar's delete: the multi-selection's confirmation.
    pane->bulkBar()->findChild<QPushButton *>(QStringLiteral("bulkDelete"))->click();
    QVERIFY(rig.view->state().showDeleteConfirmation());
    // A confirmation with no single message to delete is the one for the multi-selection.
    QVERIFY(!rig.view->state().messageToDelete());
    rig.view->state().setShowDeleteConfirmation(false);
    pane->multiSelectButton()->click();
    QVERIFY(!rig.vm().isMultiSelectMode());
    QVERIFY(rig.vm().selectedMessageIds().isEmpty());
    QVERIFY(!pane->bulkBar()->isVisible());
    // A tag click replaces the search text.
    rig.vm().setSearchText(QStringLiteral("typed"));
    // Emitted straight from the delegate, since this step tests the pane's reaction and not the
    // hit area. The search text typed just before must be gone, not extended.
    Q_EMIT rig.list()->messageDelegate()->tagTapped(QStringLiteral("finance"));
    QCOMPARE(rig.vm().searchText(), QStringLiteral("tag:finance"));
}

// One row per skin, so a newly added skin is covered without touching the test.
void TestListPane::searchFieldPaintsNoGroundOfItsOwn_data()
{
    QTest::addColumn<QString>("skin");
    for (AppVisualSkin skin : allAppVisualSkins())
        QTest::newRow(qPrintable(rawValue(skin))) << rawValue(skin);
}

void TestListPane::searchFieldPaintsNoGroundOfItsOwn()
{
    // The search row paints the rounded field; the text field inside it paints no ground of its own.
    QFETCH(QString, skin);
    PaneRig rig(5);
    rig.fixture.preferences().setText(Setting::appVisualSkin, skin);
    SkinApplier applier(*qApp, rig.fixture.preferences());
    // Lets pending style and layout events arrive before the field is measured and drawn.
    QCoreApplication::processEvents();
    QLineEdit *field = rig.pane()->searchField();
    // Drawn alone over nothing: whatever the field fills away from its text would hide the row.
    QImage alone(field->size(), QImage::Format_ARGB32_Premultiplied);
    alone.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps the inherited window ground out of the image, so what
    // remains is painted by the field itself.
    field->render(&alone, QPoint(), QRegion(), QWidget::DrawChildren);
    // Near the right edge at mid height, clear of the text, so a non-zero alpha there can only be
    // a ground. The failure message gives the colour with its alpha.
    const QPoint clear(field->width() - 4, field->height() / 2);
    QVERIFY2(qAlpha(alone.pixel(clear)) == 0, qPrintable(alone.pixelColor(clear).name(QColor::HexArgb)));
}

void TestListPane::categoryStripReachesEveryTab()
{
    // At 800 x 600 the strip is narrower than its tabs and shows no scroll bar.
    PaneRig rig(20);
    rig.view->resize(800, 600);
    MessageListPane *pane = rig.pane();
    auto *area = qobject_cast<QScrollArea *>(pane->categoryStrip());
    QVERIFY(area);
    // A maximum above zero means the tabs are wider than the strip; the test waits because the
    // layout may settle after the resize.
    QVERIFY(waitUntil([&] { return area->horizontalScrollBar()->maximum() > 0; }));
    const QList<CategoryTabButton *> tabs = pane->categoryTabs();
    // Maps the tab into the viewport's coordinates and asks for full containment, so a tab cut off
    // at the edge does not count as shown.
    const auto shownWhole = [&](QWidget *tab) {
        const QRect r(tab->mapTo(area->viewport(), QPoint(0, 0)), tab->size());
        return area->viewport()->rect().contains(r);
    };
    QVERIFY(!shownWhole(tabs.last()));

    // The wheel, either way round, moves the strip sideways.
    const QPoint at = area->viewport()->rect().center();
    // One wheel notch is 120: first as an ordinary vertical turn, then as a sideways one. Both
    // must move the strip right from 0. The pixel delta is left empty, so only the angle counts.
    for (const QPoint delta : {QPoint(0, -120), QPoint(-120, 0)}) {
        area->horizontalScrollBar()->setValue(0);
        QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &wheel);
        // The message prints the x delta, which tells the two wheel cases apart: 0 for the
        // vertical one and -120 for the sideways one.
        QVERIFY2(area->horizontalScrollBar()->value() > 0, qPrintable(QString::number(delta.x())));
    }
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    QVERIFY(shownWhole(tabs.last()));

    // A selected tab and a tab reached by the keyboard come into view whole.
    area->horizontalScrollBar()->setValue(0);
    // Selecting through the model and not by a click shows that the strip follows a change made
    // elsewhere. Forums is the last tab and clearing the category goes back to the first, so the
    // strip has to travel to both ends.
    rig.vm().setSelectedCategory(EmailCategory::forums);
    QVERIFY(shownWhole(tabs.last()));
    rig.vm().setSelectedCategory(std::nullopt);
    QVERIFY(shownWhole(tabs.first()));
    // A widget gets focus only in an active window, so the window is activated first. The tab
    // focus reason imitates arriving with the keyboard.
    rig.view->activateWindow();
    tabs.at(tabs.size() - 2)->setFocus(Qt::TabFocusReason);
    QVERIFY(shownWhole(tabs.at(tabs.size() - 2)));
}

void TestListPane::footerProxyAndResort()
{
    PaneRig rig(60);
    MessageListFooterProxy *proxy = rig.list()->proxy();
    // Stays attached for the whole test, so the removal and the re-sort below are also checked for
    // correct model signals.
    QAbstractItemModelTester tester(proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(proxy->rowCount(), int(rig.vm().displayedMessages().size()) + 1);
    QVERIFY(proxy->isFooter(proxy->index(proxy->rowCount() - 1, 0)));
    // Rows come and go in front of the footer.
    rig.vm().modifyMessages([](EmailViewModel::MessageList &l) { l.removeAt(3); });
    QCOMPARE(proxy->rowCount(), int(rig.vm().displayedMessages().size()) + 1);
    // A re-sort keeps the selected message and the message at the top.
    rig.list()->resize(rig.list()->width(), 300);
    const auto shown = rig.vm().displayedMessages();
    rig.vm().selectMessage(shown.at(10));
    rig.list()->scrollTo(rig.row(10), QAbstractItemView::PositionAtTop);
    // Read from the view at its top left corner instead of being assumed to be row 10, since the
    // scroll range may not allow an exact placement.
    const QUuid top = rig.list()->messageAt(rig.list()->indexAt(QPoint(1, 1)))->id;
    // The reversed list moves the selected message far away: with n rows it goes from row 10 to
    // row n - 11. Keeping the row number instead of the message would therefore be noticed.
    EmailViewModel::MessageList reversed(shown.crbegin(), shown.crend());
    rig.vm().setMessages(reversed);
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(shown.at(10).id));
    QVERIFY(waitUntil([&] {
        const auto current = rig.list()->messageAt(rig.list()->currentIndex());
        return current && current->id == shown.at(10).id;
    }));
    QCOMPARE(rig.list()->messageAt(rig.list()->indexAt(QPoint(1, 1)))->id, top);
}

// A menu stays open while mail arrives, so its action has to find its message by id. The test
// opens the menu on row 5, pushes that message down by 20 rows and then triggers the action.
void TestListPane::menuKeepsItsMessage()
{
    PaneRig rig(40);
    QUuid menuMessage;
    QAction *archive = nullptr;
    setMessageMenuCreator([&](EmailView &view, const EmailMessage &m, QWidget *parent) {
        auto *menu = new QMenu(parent);
        menuMessage = m.id;
        archive = menu->addAction(QStringLiteral("archive"));
        // The view may be closed before the action runs, so it is held through a guarded pointer.
        // Only the id is kept from the message, because a row number would point at another
        // message after a sync.
        QPointer<EmailView> guard(&view);
        const QUuid id = m.id;
        QObject::connect(archive, &QAction::triggered, menu, [guard, id] {
            // Re-resolved by id when it runs.
            if (!guard)
                return;
            for (const EmailMessage &x : guard->viewModel().displayedMessages())
                if (x.id == id)
                    mainViewActions().archiveMessage(guard->viewModel(), x);
        });
        return menu;
    });
    // Copied out of the model, since the list is replaced while the menu is open.
    const EmailMessage x = *rig.list()->messageAt(rig.row(5));
    QContextMenuEvent event(QContextMenuEvent::Mouse, rig.rowPoint(5),
                            rig.list()->viewport()->mapToGlobal(rig.rowPoint(5)));
    QCoreApplication::sendEvent(rig.list()->viewport(), &event);
    QCOMPARE(menuMessage, x.id);
    // A sync puts 20 new rows above X while the menu is open.
    EmailViewModel::MessageList fresh;
    // Copies of X with ids of their own and dates at least an hour later, so they are distinct
    // messages that belong above it.
    for (int i = 0; i < 20; ++i) {
        EmailMessage m = x;
        m.id = QUuid::createUuid();
        m.messageId = QStringLiteral("<new-%1@example.org>").arg(i);
        m.date = x.date.addSecs(3600 + i);
        fresh << m;
    }
    rig.vm().setMessages(fresh + rig.vm().messages());
    // Confirms that the rows really moved; otherwise an action bound to row 5 would pass as well.
    QVERIFY(rig.list()->messageAt(rig.row(5))->id != x.id);
    archive->trigger();
    // The recorded list must hold exactly one archive call, the one for X.
    QCOMPARE(rig.calls.filter(QStringLiteral("archive:")), QStringList{"archive:" + x.id.toString()});
}

// A view taller than one page keeps asking for pages until its footer is pushed out of sight, but
// a new request must not start while a page is still loading.
void TestListPane::pagesUntilFull()
{
    PaneRig rig(2000, false);
    int concurrent = 0;
    QCoro::waitFor(rig.env.loadInbox(&rig.vm(), rig.seed));
    rig.vm().selectFolder(rig.inbox());
    MessageListView *list = rig.list();
    int requests = 0;
    connect(list, &MessageListView::pageRequested, this, [&] {
        ++requests;
        // Counts requests made while the view model already reports a page on its way; the test
        // expects none.
        if (rig.vm().isLoadingMore())
            ++concurrent;
    });
    // A tall list: the trigger is on screen after every page until the view is full or all is loaded.
    list->resize(list->width(), 4000);
    QVERIFY(waitUntil([&] {
        const QRect footer = list->visualRect(list->proxy()->footerIndex());
        // The footer serves as the paging trigger, so the view counts as full once the footer's
        // rect no longer meets the viewport. Running out of messages ends the wait too, but in
        // both cases nothing may still be loading.
        const bool full = !list->viewport()->rect().intersects(footer);
        return (full || !rig.vm().hasMoreMessages()) && !rig.vm().isLoadingMore();
    }));
    QCOMPARE(concurrent, 0);
    QVERIFY(rig.vm().displayedMessages().size() >= 20);
}

// With a filter that shows nothing, the footer never leaves the view, so automatic paging would
// walk through the whole folder. The gate counts automatic pages that add no visible row and stops
// at five; a key press may still ask for more.
void TestListPane::pagingStopsAfterFiveEmptyPages()
{
    PaneRig rig(2000, false);
    QCoro::waitFor(rig.env.loadInbox(&rig.vm(), rig.seed));
    rig.vm().selectFolder(rig.inbox());
    (void)waitUntil([&] { return !rig.vm().displayedMessages().isEmpty(); });
    MessageListView *list = rig.list();
    int requests = 0;
    connect(list, &MessageListView::pageRequested, this, [&] { ++requests; });
    // A filter that hides every row: pages add nothing displayed.
    rig.vm().setSelectedCategory(EmailCategory::forums);
    QVERIFY(rig.vm().displayedMessages().isEmpty());
    list->checkPagingTrigger();
    // Ends at five fruitless pages or when the folder runs out, whichever comes first, and then
    // lets the last load finish before counting.
    QVERIFY(waitUntil([&] { return list->pagingGate().emptyAutomaticPages() >= 5 || !rig.vm().hasMoreMessages(); }));
    QVERIFY(waitUntil([&] { return !rig.vm().isLoadingMore(); }));
    const int stopped = requests;
    QVERIFY(stopped <= 5);
    // Nothing more starts by itself.
    list->checkPagingTrigger();
    // Gives a stray request time to turn up before the count is compared.
    QTest::qWait(400);
    QCOMPARE(requests, stopped);
    if (rig.vm().hasMoreMessages()) {
        // The exact count of five can be asked for only if messages remain; otherwise the folder
        // ended the paging and not the gate.
        QCOMPARE(list->pagingGate().emptyAutomaticPages(), 5);
        // End at the end asks again.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_End);
        QVERIFY(waitUntil([&] { return requests > stopped; }));
    }
}

namespace {
// A row counts as shown when its centre is in the viewport, so one slightly cut off at an edge
// still passes.
bool rowShown(MessageListView *list, int row)
{
    const QRect rect = list->visualRect(list->proxy()->index(row, 0));
    return rect.isValid() && list->viewport()->rect().contains(rect.center());
}
// The row at the viewport's top left pixel, even if it is partly scrolled off. Returns -1 when
// there is no row at that point.
int topRow(MessageListView *list)
{
    return list->indexAt(QPoint(1, 1)).row();
}
} // namespace

void TestListPane::endShowsTheLastRow()
{
    PaneRig rig(300);
    MessageListView *list = rig.list();
    // The last row must start out of sight, or End would have nothing to prove.
    QVERIFY(!rowShown(list, list->proxy()->rowCount() - 2));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    // The last row is selected and on screen.
    QVERIFY(waitUntil([&] {
        // Worked out again on each poll, because reaching the end can load another page and move
        // the last row.
        const int last = list->proxy()->rowCount() - 2;
        const auto selected = rig.vm().selectedMessageId();
        return selected && list->messageAt(rig.row(last))->id == *selected && rowShown(list, last);
    }));
}

// A search with few hits leaves the footer in view, which must not start paging through the folder
// by itself. Only End pressed at the end of the results asks for a page.
void TestListPane::shortSearchResultPagesTheFolderOnlyWhenAsked()
{
    PaneRig rig(2000, false);
    QCoro::waitFor(rig.env.loadInbox(&rig.vm(), rig.seed));
    rig.vm().selectFolder(rig.inbox());
    QVERIFY(waitUntil([&] { return !rig.vm().displayedMessages().isEmpty() && rig.vm().hasMoreMessages(); }));
    MessageListView *list = rig.list();
    int requests = 0;
    connect(list, &MessageListView::pageRequested, this, [&] { ++requests; });
    // One message's own preview: a result of a row or two, the trigger in view below it.
    const QString preview = rig.vm().displayedMessages().constFirst().preview;
    QVERIFY(!preview.isEmpty());
    rig.vm().setSearchText(preview);
    QVERIFY(waitUntil([&] { return !rig.vm().searchResults().isEmpty() && !rig.vm().isLoadingMore(); }));
    // The result has to be short enough for the footer to remain visible below it; otherwise the
    // absence of requests would mean nothing.
    QVERIFY(rig.vm().searchResults().size() < 10);
    list->checkPagingTrigger();
    QTest::qWait(400);
    QCOMPARE(requests, 0);
    // End at the end of the results goes on into the folder.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    // Waits for exactly one request, after the 400 ms in which there were none.
    QVERIFY(waitUntil([&] { return requests == 1; }));
}

void TestListPane::folderOpensAtItsFirstRowAndSelectionShows()
{
    PaneRig rig(300);
    MessageListView *list = rig.list();
    const EmailFolder inbox = rig.inbox();
    // A selection made elsewhere (the reader, a link) scrolls its row into view.
    const int deep = list->proxy()->rowCount() - 2;
    // Selected through the view model without a click, so the scrolling must come from the list
    // following the selection.
    rig.vm().selectMessage(*list->messageAt(rig.row(deep)));
    QVERIFY(waitUntil([&] { return rowShown(list, deep); }));
    QVERIFY(topRow(list) > 0);
    // Another folder and back: the first row at the top each time.
    std::optional<EmailFolder> other;
    // Picks some folder of the account that is neither the inbox nor a local one, to have
    // somewhere to switch to.
    for (const EmailFolder &f : rig.fixture.store().folders(rig.seed.account))
        if (f.id != inbox.id && !f.isLocalFolder())
            other = f;
    QVERIFY(other);
    for (int i = 0; i < 3; ++i) {
        rig.vm().selectFolder(*other);
        // Waits until the other folder is really selected; otherwise going back to the inbox might
        // not be a change at all.
        QVERIFY(waitUntil([&] { return rig.vm().selectedFolderId() == other->id; }));
        rig.vm().selectFolder(inbox);
        // Asking for more than 20 rows keeps the wait from ending on a list that is empty or only
        // partly filled.
        QVERIFY(waitUntil([&] { return list->proxy()->rowCount() > 20 && topRow(list) == 0; }));
        // The top row can be 0 while it is partly scrolled off, so the scroll bar itself is
        // checked to be at its start.
        QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->minimum());
    }
}

void TestListPane::arrivingMailKeepsAScrolledListInPlace()
{
    PaneRig rig(300);
    MessageListView *list = rig.list();
    QVERIFY(waitUntil([&] { return list->proxy()->rowCount() > 50; }));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    const int top = topRow(list);
    QVERIFY(top > 0);
    const QUuid shown = list->messageAt(rig.row(top))->id;
    // The pixel offset is remembered along with the message, since the view may start in the
    // middle of a row.
    const int y = list->visualRect(rig.row(top)).top();
    // New mail above the rows in view.
    QList<EmailMessage> fresh;
    for (int i = 0; i < 3; ++i) {
        EmailMessage m;
        m.id = QUuid::createUuid();
        m.accountId = rig.seed.account;
        m.folderId = rig.seed.inbox;
        m.uid = quint32(900000 + i);
        m.messageId = QStringLiteral("<arrived.%1@example.org>").arg(i);
        m.subject = QStringLiteral("Arrived %1").arg(i);
        m.from = EmailContact(std::nullopt, QStringLiteral("new@example.org"));
        // Dates about an hour ahead sort the new mail above the seeded rows. The third message has
        // the latest one, so "Arrived 2" is expected in row 0.
        m.date = QDateTime::currentDateTimeUtc().addSecs(3600 + i);
        m.receivedDate = m.date;
        m.syncedAt = m.date;
        m.updatedAt = m.date;
        fresh << m;
    }
    // Saved through the store as a sync would do it, so the list learns of the mail the usual way
    // and not from a direct setMessages.
    QVERIFY(QCoro::waitFor(rig.fixture.store().saveFetchedMessages(fresh, rig.inbox())));
    QVERIFY(waitUntil([&] { return list->messageAt(rig.row(0))->subject == QStringLiteral("Arrived 2"); }));
    // The same message must end up at the top at the same pixel, although three new rows above it
    // raise its row number.
    const bool kept = waitUntil([&] {
        const int row = topRow(list);
        return list->messageAt(rig.row(row))->id == shown && list->visualRect(rig.row(row)).top() == y;
    });
    QVERIFY2(kept,
             qPrintable(QStringLiteral("top %1 (was %2) %3 at %4, was %5")
                            .arg(topRow(list))
                            .arg(top)
                            .arg(list->messageAt(rig.row(topRow(list)))->subject)
                            .arg(list->visualRect(rig.row(topRow(list))).top())
                            .arg(y)));
}

// A page of the messages' rows breaks while the window shows them: once a read meets it and the
// file is found damaged, the list lets its rows go and says why, nothing stays selected, rows the
// store still holds in memory are not listed again, and the file is left as it is.
void TestListPane::damageFoundEmptiesTheListAndTheReader()
{
    PaneRig rig(60);
    EmailViewModel &vm = rig.vm();
    QVERIFY(vm.messages().size() >= 20);
    vm.selectMessage(vm.messages().constFirst());
    QVERIFY(vm.selectedMessageId());
    QVERIFY(rig.list()->proxy()->sourceModel()->rowCount() >= 20);
    EmailDatabase &db = rig.fixture.database();
    const QString path = db.path();
    // The file is overwritten behind the open database, while the list is already filled and a
    // message selected.
    QVERIFY(test::overwriteMessagePage(path, 1) > 1);
    // Hashes the whole database file. The first digest is taken after the page was overwritten, so
    // the final comparison shows that nothing repaired or rewrote the damaged file.
    const auto digest = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                           : QByteArray();
    };
    const QByteArray before = digest();
    // Once idle the database gives its page cache back, so this read goes to the file.
    QTest::qWait(1500);
    // The read may throw when it meets the broken page. That is expected and swallowed here,
    // because what the test waits for is the fault the database records.
    try {
        db.read([](SqliteConnection &c) { c.query(QStringLiteral("SELECT * FROM email_messages")); });
    } catch (const std::exception &) {
    }
    QVERIFY(waitUntil([&] { return db.fault().has_value(); }));
    // A separate wait: the view model may learn of the damage some time after the database has
    // recorded it.
    QVERIFY(waitUntil([&] { return vm.isStoreDamaged(); }));
    QVERIFY(vm.messages().isEmpty());
    QVERIFY(vm.displayedMessages().isEmpty());
    QVERIFY(!vm.selectedMessageId());
    QCOMPARE(rig.list()->proxy()->sourceModel()->rowCount(), 0);
    auto *empty = qobject_cast<EmptyListPlaceholder *>(rig.pane()->content()->currentWidget());
    QVERIFY(empty);
    // The hint has to name the database file, so the user knows which one is damaged.
    QVERIFY2(empty->hint().contains(path), qPrintable(empty->hint()));
    QCOMPARE(rig.pane()->countLabel()->text(), QString());
    // The store still holds the folder's rows in memory; choosing the folder again lists none of them.
    QVERIFY(!rig.fixture.store().messages(rig.seed.inbox).isEmpty());
    vm.selectFolder(rig.inbox());
    // Time for a late listing to arrive; checking at once would pass even if the rows came back a
    // moment later.
    QTest::qWait(300);
    QVERIFY(vm.messages().isEmpty());
    QCOMPARE(rig.list()->proxy()->sourceModel()->rowCount(), 0);
    QCOMPARE(digest(), before);
}

// As the test class is declared in this .cpp file, its moc output has to be included after it.
ORVELLE_TEST(TestListPane)
#include "test_list_pane.moc"
