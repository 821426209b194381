// The window's state: initial values, published writes, the derived lists and the enumerations.
#include "test_registry.h"
#include "view_model_fixture.h"

#include "platform/clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// Checks what the view model holds and announces, mostly without loading anything from the store.
// Tests write state through the setters and then read the two derived lists, the displayed
// messages and the conversation groups, which a new message list recomputes together. Search text
// or an advanced filter switches the source of both lists to the search results, while the
// category narrows the displayed list alone. Signal counts show which writes recompute what, and
// the manual clock drives the one change that comes without a write, the end of a snooze.
class TestViewModelState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initialState();
    void filterModeFromRaw_data();
    void filterModeFromRaw();
    void labelsFallBackToTheDefaultTexts();
    void everyWriteNotifiesAfterTheStore();
    void searchOfSpacesIsActive();
    void categoryRecomputesOnlyTheDisplayedList();
    void snoozedMailComesBackByItself();
    void selectedMessagePrefersTheStoreCopy();
    void privacyModeAndSuperPrivacy();
};

void TestViewModelState::initialState()
{
    ViewModelFixture f(QStringLiteral("vm-initial"));
    // Set before the view model is made, because showImages takes its starting value from the
    // preference.
    f.preferences().set<Setting::emailShowImages>(true);
    auto vm = f.makeViewModel();
    QVERIFY(!vm->selectedAccountId());
    QCOMPARE(vm->viewMode(), EmailViewModel::ViewMode::list);
    QCOMPARE(vm->filterMode(), EmailViewModel::EmailFilterMode::all);
    QCOMPARE(vm->sortMode(), EmailViewModel::EmailSortMode::dateDesc);
    QVERIFY(vm->hasMoreMessages());
    QVERIFY(vm->showCategoryTabs());
    QVERIFY(vm->tagStatsDirty());
    QVERIFY(vm->showImages());
    QVERIFY(!vm->showAttachments());
    QCOMPARE(EmailViewModel::pageSize, 200);
    // In seconds, so this is the 500 ms that the clock-driven tests step over.
    QCOMPARE(vm->updateDebounceInterval(), 0.5);
    QCOMPARE(EmailViewModel::tagStatsMessageLimit, 10000);
    const ReplyDraft empty;
    QCOMPARE(empty.replyType, ReplyDraft::ReplyType::reply);
    QVERIFY(!empty.draftId && !empty.htmlBody);
    QVERIFY(!vm->selectedMessage());
    QVERIFY(!vm->isSelectedAccountLocked());
}

void TestViewModelState::filterModeFromRaw_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("known");
    QTest::newRow("unread") << QStringLiteral("unread") << true;
    QTest::newRow("capital U") << QStringLiteral("Unread") << false;
    QTest::newRow("hasAttachments") << QStringLiteral("hasAttachments") << true;
    QTest::newRow("empty") << QString() << false;
}

// Unknown text must give an empty optional, not a default mode, and the match is case-sensitive:
// "Unread" is refused. A known mode must turn back into the same text.
void TestViewModelState::filterModeFromRaw()
{
    QFETCH(QString, raw);
    QFETCH(bool, known);
    const auto mode = EmailViewModel::fromRaw<EmailViewModel::EmailFilterMode>(raw);
    QCOMPARE(bool(mode), known);
    if (mode)
        QCOMPARE(EmailViewModel::rawValue(*mode), raw);
    QCOMPARE(EmailViewModel::fromRaw<EmailViewModel::EmailSortMode>(QStringLiteral("unreadFirst")),
             EmailViewModel::EmailSortMode::unreadFirst);
}

void TestViewModelState::labelsFallBackToTheDefaultTexts()
{
    // The tests run without string tables: every label is its default.
    QCOMPARE(EmailViewModel::displayName(EmailViewModel::EmailFilterMode::hasAttachments), QStringLiteral("有附件"));
    QCOMPARE(EmailViewModel::displayName(EmailViewModel::EmailSortMode::unreadFirst), QStringLiteral("未读优先"));
    QCOMPARE(EmailViewModel::allFilterModes().size(), 4);
    QCOMPARE(EmailViewModel::allSortModes().first(), EmailViewModel::EmailSortMode::dateDesc);
}

void TestViewModelState::everyWriteNotifiesAfterTheStore()
{
    ViewModelFixture f(QStringLiteral("vm-writes"));
    auto vm = f.makeViewModel();
    QList<qsizetype> seen;
    // The handler reads the list while the signal is being delivered, so the recorded sizes show
    // that the value was stored before anyone was told.
    connect(vm.get(), &EmailViewModel::messagesChanged, vm.get(), [&] { seen << vm->messages().size(); });
    QSignalSpy groups(vm.get(), &EmailViewModel::conversationGroupsChanged);
    QSignalSpy displayed(vm.get(), &EmailViewModel::displayedMessagesChanged);
    QSignalSpy filter(vm.get(), &EmailViewModel::filterModeChanged);
    const EmailMessage m = StoreFixture::message(QUuid::createUuid(), std::nullopt, 1);
    vm->setMessages({m});
    vm->setMessages({m}); // equal write
    // The second write carries an equal list and still notifies: writes are not compared with the
    // old value.
    QCOMPARE(seen, (QList<qsizetype>{1, 1}));
    QCOMPARE(groups.count(), 2);
    QCOMPARE(displayed.count(), 2);
    vm->modifyMessages([](EmailViewModel::MessageList &list) {
        list[0].isRead = true;
        list.append(list[0]);
    });
    // Setting a flag and appending a copy are two edits inside one call, and the listeners hear of
    // them once.
    QCOMPARE(seen.size(), 3); // one in-place change, one notification
    QCOMPARE(displayed.count(), 3);
    // A mode write only stores and notifies.
    vm->setFilterMode(EmailViewModel::EmailFilterMode::unread);
    QCOMPARE(filter.count(), 1);
    // The count stays at 3: the filter mode's setter does not recompute the displayed list.
    QCOMPARE(displayed.count(), 3);
}

// A search is active while its text is non-empty, spaces included, or while the advanced filter
// holds a criterion.
void TestViewModelState::searchOfSpacesIsActive()
{
    ViewModelFixture f(QStringLiteral("vm-search"));
    auto vm = f.makeViewModel();
    const EmailMessage listed = StoreFixture::message(QUuid::createUuid(), std::nullopt, 1);
    const EmailMessage found = StoreFixture::message(QUuid::createUuid(), std::nullopt, 2);
    vm->setMessages({listed});
    vm->setSearchResults({found});
    // Results set without an active search are kept but not shown.
    QCOMPARE(vm->displayedMessages().constFirst().id, listed.id);
    vm->setSearchText(QStringLiteral("   "));
    QVERIFY(vm->isSearchActive());
    QCOMPARE(vm->displayedMessages().constFirst().id, found.id);
    // The text is cleared first, so that in the next check the filter alone keeps the search
    // active.
    vm->setSearchText(QString());
    SearchFilter filter;
    filter.subject = QStringLiteral("x");
    vm->setAdvancedFilter(filter);
    QCOMPARE(vm->conversationGroups().constFirst().latestMessage.id, found.id);
    // A filter without criteria ends the search, and the lists go back to the message list.
    vm->setAdvancedFilter(SearchFilter());
    QCOMPARE(vm->displayedMessages().constFirst().id, listed.id);
}

void TestViewModelState::categoryRecomputesOnlyTheDisplayedList()
{
    ViewModelFixture f(QStringLiteral("vm-category"));
    auto vm = f.makeViewModel();
    EmailMessage promo = StoreFixture::message(QUuid::createUuid(), std::nullopt, 1);
    promo.aiCategory = EmailCategory::promotions;
    const EmailMessage plain = StoreFixture::message(QUuid::createUuid(), std::nullopt, 2);
    vm->setMessages({promo, plain});
    QSignalSpy groups(vm.get(), &EmailViewModel::conversationGroupsChanged);
    vm->setSelectedCategory(EmailCategory::promotions);
    // The spy was attached after setMessages, so zero speaks of the category change alone: one
    // message is displayed while the groups still cover both.
    QCOMPARE(groups.count(), 0);
    QCOMPARE(vm->displayedMessages().size(), 1);
    QCOMPARE(vm->conversationGroups().size(), 2);
}

void TestViewModelState::snoozedMailComesBackByItself()
{
    ViewModelFixture f(QStringLiteral("vm-snooze"));
    auto vm = f.makeViewModel();
    EmailMessage snoozed = StoreFixture::message(QUuid::createUuid(), std::nullopt, 1);
    // Taken from clock::now, which the fixture steps, and not from wall time. The message stays
    // hidden at 89 s and is back at 90 s.
    snoozed.snoozedUntil = clock::now().addSecs(90);
    const EmailMessage plain = StoreFixture::message(QUuid::createUuid(), std::nullopt, 2);
    vm->setMessages({snoozed, plain});
    QCOMPARE(vm->displayedMessages().size(), 1);
    QCOMPARE(vm->conversationGroups().size(), 1);
    f.clock()->advance(std::chrono::seconds(89));
    QCOMPARE(vm->displayedMessages().size(), 1);
    f.clock()->advance(std::chrono::seconds(1));
    // No setter was called since the last check: the view model woke at the snooze's end and
    // recomputed both lists itself.
    QCOMPARE(vm->displayedMessages().size(), 2);
    QCOMPARE(vm->conversationGroups().size(), 2);
}

void TestViewModelState::selectedMessagePrefersTheStoreCopy()
{
    ViewModelFixture f(QStringLiteral("vm-selected"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    EmailMessage stored = StoreFixture::message(account.id, inbox.id, 1, QStringLiteral("<s@x>"));
    stored.subject = QStringLiteral("store copy");
    f.data().save(stored);
    f.loadFolderIntoStore(inbox.id, 1);
    auto vm = f.makeViewModel();
    // Same id, different subject, so the subject tells which copy selectedMessage returned.
    EmailMessage listed = stored;
    listed.subject = QStringLiteral("list copy");
    vm->setMessages({listed});
    vm->setSelectedMessageId(stored.id);
    QCOMPARE(vm->selectedMessage()->subject, QStringLiteral("list copy")); // no folder: only the list
    vm->setSelectedFolderId(inbox.id);
    QCOMPARE(vm->selectedMessage()->subject, QStringLiteral("store copy"));
    vm->setSelectedMessageId(QUuid::createUuid());
    // The id is in neither the store nor the list, which gives an empty result and not the
    // previous message.
    QVERIFY(!vm->selectedMessage());
}

void TestViewModelState::privacyModeAndSuperPrivacy()
{
    ViewModelFixture f(QStringLiteral("vm-privacy"));
    const EmailAccount plain = f.addAccount();
    auto vm = f.makeViewModel();
    QVERIFY(!vm->isPrivacyModeActive());
    f.preferences().set<Setting::emailSuperPrivacyMode>(true);
    QVERIFY(vm->isPrivacyModeActive());
    // The global switch makes privacy active for the window but leaves the account's own flag as
    // it was.
    QVERIFY(!vm->isPrivacyModeEnabled(plain.id));
    vm->setSelectedAccountId(QUuid::createUuid()); // unknown to the store
    QVERIFY(!vm->selectedAccount());
}

ORVELLE_TEST(TestViewModelState)
#include "test_view_model_state.moc"
