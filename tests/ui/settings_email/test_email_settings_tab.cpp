// The mail settings tab's built sections offscreen: bindings, values no control offers, the
// section switch and the image preferences entry.
#include "mock_dbus_bus.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "ai/email_ai_background_service.h"
#include "database/email_database.h"
#include "database/label_store.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "receive/freedesktop_notification_center.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_junk_filter_service.h"
#include "store/email_store.h"
#include "test_await.h"
#include "ui/common/ui_text.h"
#include "ui/settings/email/cleanup_duplicate_messages_view.h"
#include "ui/settings/email/email_settings_tab.h"
#include "ui/settings/email/label_management_view.h"
#include "ui/settings/email/removable_row_list.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Drives the mail settings tab offscreen with real preferences, stores and a database, and checks
// both what the controls show and what they write. A test creates a Tab, puts in place the
// settings or mail it needs, then calls start(), which builds the services on a private bus and
// shows the widget. Controls are found by object name, so a section has to be selected before its
// controls can be looked up. Results are read back from the preferences, the junk filter, the
// label store or the database tables. When the bus cannot start, the test is skipped.
struct Tab {
    UiTestFixture fixture;
    MockDBusBus bus;
    std::unique_ptr<FreedesktopNotificationCenter> center;
    std::unique_ptr<EmailNotificationService> service;
    std::unique_ptr<EmailImageDisplayPreferences> images;
    std::unique_ptr<EmailJunkFilterService> junk;
    std::unique_ptr<LabelStore> labels;
    // Declared last so that it is destroyed first: the widget was handed raw pointers to the
    // services above, and the services in turn use the fixture and the bus connection.
    std::unique_ptr<EmailSettingsTab> tab;

    // Call once, after the stored values a test wants to see at build time are set. On false
    // nothing below the bus exists and `tab` is null, so the caller must leave before using
    // find().
    bool start()
    {
        if (!bus.start(QStringLiteral("email-settings-tab")))
            return false;
        center = std::make_unique<FreedesktopNotificationCenter>(bus.connection());
        EmailNotificationService::Dependencies d;
        d.center = center.get();
        d.preferences = &fixture.preferences();
        d.store = &fixture.store();
        // A fixed empty answer keeps the desktop session of the machine running the tests out of
        // the result.
        d.currentDesktop = [] { return QString(); };
        service = std::make_unique<EmailNotificationService>(d);
        images = std::make_unique<EmailImageDisplayPreferences>(fixture.defaults());
        junk = std::make_unique<EmailJunkFilterService>(fixture.database(), fixture.defaults());
        labels = std::make_unique<LabelStore>(fixture.database());
        tab = std::make_unique<EmailSettingsTab>(&fixture.preferences(), service.get(), images.get(), junk.get(),
                                                 &fixture.store(), labels.get());
        tab->resize(760, 900);
        tab->show();
        return true;
    }
    // Searches the whole tree below the tab, hidden widgets included, and gives null when no
    // widget has both the type and the name. Null therefore means "not built", while isVisibleTo()
    // answers "built but hidden".
    template<typename T> T *find(const QString &name) { return tab->findChild<T *>(name); }
};

// Records the text of a button each time it becomes disabled.
class ButtonStates : public QObject
{
public:
    // The button must already exist, and only changes from here on are recorded, so create this
    // just before the click under test.
    explicit ButtonStates(QPushButton *button) : m_button(button) { button->installEventFilter(this); }
    QStringList disabledTexts;

protected:
    // Qt sends EnabledChange after the state has changed, so isEnabled() is already the new value
    // and the text is the one shown at that moment. A label set only after disabling the button
    // would be missed. Returning false lets the button handle the event as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::EnabledChange && !m_button->isEnabled())
            disabledTexts << m_button->text();
        return false;
    }

private:
    QPushButton *m_button;
};

// Counts what the re-analyse collector offers instead of analysing it.
class OfferCounter : public EmailAIBackgroundService
{
public:
    using EmailAIBackgroundService::EmailAIBackgroundService;
    // Adds up messages, not calls, so the total is the same whether the collector hands them over
    // in one list or several. The base method is not called, so nothing is analysed.
    void enqueue(const QList<EmailMessage> &messages) override { offered += int(messages.size()); }
    int offered = 0;
};

// Copies a stored message into `folder` under a new id (uid none when it changes folder).
void copyRow(EmailDatabase &db, const QUuid &messageId, const QUuid &folder, bool keepUid)
{
    // The column list is read from the table itself, so the copy carries over each column without
    // naming it here, and a schema change needs no edit unless a new column must differ between
    // copies.
    db.write([&](SqliteConnection &c) {
        QStringList columns;
        QStringList picks;
        for (const SqliteRow &col : c.query(QStringLiteral("PRAGMA table_info(email_messages)"))) {
            const QString name = *col[QStringLiteral("name")].text();
            columns << name;
            if (name == QLatin1String("id"))
                picks << QStringLiteral("?1");
            else if (name == QLatin1String("folder_id"))
                picks << QStringLiteral("?2");
            else if (name == QLatin1String("uid") && !keepUid)
                picks << QStringLiteral("NULL");
            else
                picks << name;
        }
        // With columns id, folder_id, uid, date and keepUid false this becomes INSERT
        // (id,folder_id,uid,date) SELECT ?1,?2,NULL,date. The arguments fill ?1 with a fresh id,
        // ?2 with the target folder and ?3 with the message to copy. An unknown message id selects
        // no row, so nothing is inserted and no error is raised.
        c.execute(QStringLiteral("INSERT INTO email_messages (%1) SELECT %2 FROM email_messages WHERE id = ?3")
                      .arg(columns.join(u','), picks.join(u',')),
                  {uuid::toText(uuid::create()), uuid::toText(folder), uuid::toText(messageId)});
    });
}

// COUNT(*) yields one integer even for an empty folder, so -1 can only mean that the value was not
// readable as an integer, and it never matches a real count.
qint64 rowCount(EmailDatabase &db, const QUuid &folder)
{
    return db.read([&](SqliteConnection &c) {
        return c
            .scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"), {uuid::toText(folder)})
            .integer()
            .value_or(-1);
    });
}

} // namespace

// Qt Test runs the private slots in the order declared on one object. The class has no fields:
// state lives in each test's local Tab, so the tests do not build on one another.
class TestEmailSettingsTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsOnReadingAndSwitches();
    void sectionTabsShareOneHeight();
    void unknownValuesShowNoSelection();
    void ignoredLanguagesStaySorted();
    void sendingBindings();
    void privacyFooterAndImageEntry();
    void blockedSenders();
    void blockedSendersWithoutAccount();
    void labels();
    // Qt Test pairs this by its "_data" suffix with the slot below and runs that slot once for
    // each row added here.
    void aiSwitchesAndReanalyse_data();
    void aiSwitchesAndReanalyse();
    void loadingThreshold();
    void duplicateCleanup();
    void duplicateCleanupFailureStays();
};

void TestEmailSettingsTab::startsOnReadingAndSwitches()
{
    Tab t;
    if (!t.start())
        QSKIP("needs dbus-daemon");
    QCOMPARE(t.tab->selectedSection(), EmailSettingsTab::Section::reading);
    QVERIFY(t.find<QAbstractButton>(QStringLiteral("emailSection-reading"))->isChecked());
    QVERIFY(t.find<QCheckBox>(QStringLiteral("emailShowImages")));
    t.find<QAbstractButton>(QStringLiteral("emailSection-sending"))->click();
    QCOMPARE(t.tab->selectedSection(), EmailSettingsTab::Section::sending);
    // The lookup also finds hidden widgets, so a null result shows that the reading section's
    // controls left the tree on the switch. Pointers into a section must not be kept across
    // selectSection() or a click on a section tab.
    QVERIFY(!t.find<QCheckBox>(QStringLiteral("emailShowImages")));
    QVERIFY(t.find<QCheckBox>(QStringLiteral("emailAutoReplyEnabled")));
    QCOMPARE(t.tab->sectionContent()->objectName(), QStringLiteral("emailSectionContent-sending"));
}

// "AI" is Latin, the other tabs are CJK: all of them still line up top and bottom.
void TestEmailSettingsTab::sectionTabsShareOneHeight()
{
    // Installed before the Tab is built, so that the section names are created in this language.
    StringTables::installLanguage(QStringLiteral("zh-Hans"));
    // The lookup and the default locale are process-wide. The guard also runs when a failed
    // QCOMPARE or a QSKIP returns early, which keeps the language from leaking into later tests.
    // It is declared before the Tab, so the widget is gone by the time it runs.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    Tab t;
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.tab->resize(760, 420);
    t.tab->show();
    // Geometry is compared only once the window is exposed, since the layout may not have placed
    // the tabs before that.
    QVERIFY(QTest::qWaitForWindowExposed(t.tab.get()));
    const auto *first = t.find<QAbstractButton>(QStringLiteral("emailSection-reading"));
    for (const QString name : {QStringLiteral("sending"), QStringLiteral("privacy"), QStringLiteral("filtering"),
                               QStringLiteral("ai"), QStringLiteral("data")}) {
        const auto *tab = t.find<QAbstractButton>(QStringLiteral("emailSection-") + name);
        QVERIFY2(tab, qPrintable(name));
        QCOMPARE(tab->geometry().top(), first->geometry().top());
        QCOMPARE(tab->height(), first->height());
    }
}

// Stores values that match none of the choices before the tab is built, then visits each section
// that shows one. Showing such a value must leave the control unselected and must not replace the
// stored value with a nearby choice.
void TestEmailSettingsTab::unknownValuesShowNoSelection()
{
    Tab t;
    UserPreferences &p = t.fixture.preferences();
    p.setInteger(Setting::emailReadingFontSize, 15);
    p.setText(Setting::emailReadingThemeMode, QStringLiteral("x"));
    p.setInteger(Setting::undoSendDelaySeconds, 20);
    p.setInteger(Setting::emailMarkAsReadDelaySeconds, 2);
    if (!t.start())
        QSKIP("needs dbus-daemon");
    for (QAbstractButton *b :
         t.find<QWidget>(QStringLiteral("emailReadingFontSize"))->findChildren<QAbstractButton *>())
        QVERIFY(!b->isChecked());
    for (const char *mode : {"auto", "classic", "dark", "warmPaper", "eyeCare"})
        QVERIFY(!t.find<QAbstractButton>(QStringLiteral("theme-") + QLatin1String(mode))->isChecked());
    t.tab->selectSection(EmailSettingsTab::Section::sending);
    // -1 is the index QComboBox reports when no item is selected; the stored delay is still 20.
    QCOMPARE(t.find<QComboBox>(QStringLiteral("undoSendDelaySeconds"))->currentIndex(), -1);
    t.tab->selectSection(EmailSettingsTab::Section::privacy);
    QCOMPARE(t.find<QComboBox>(QStringLiteral("emailMarkAsReadDelaySeconds"))->currentIndex(), -1);
    // Read only after all three sections have been built, so a write made while filling any of
    // these controls would show up here.
    QCOMPARE(p.integerValue(Setting::emailReadingFontSize), 15);
    QCOMPARE(p.textValue(Setting::emailReadingThemeMode), QStringLiteral("x"));
    QCOMPARE(p.integerValue(Setting::undoSendDelaySeconds), 20);
    QCOMPARE(p.integerValue(Setting::emailMarkAsReadDelaySeconds), 2);
    // A pick writes its value.
    t.tab->selectSection(EmailSettingsTab::Section::reading);
    // Looked up again because the reading section was left and selected anew.
    t.find<QAbstractButton>(QStringLiteral("theme-dark"))->click();
    QCOMPARE(p.textValue(Setting::emailReadingThemeMode), QStringLiteral("dark"));
    QVERIFY(t.find<QAbstractButton>(QStringLiteral("theme-dark"))->isChecked());
}

// Checks that the stored list follows sorted order, not click order, and that hiding the choices
// does not clear them.
void TestEmailSettingsTab::ignoredLanguagesStaySorted()
{
    Tab t;
    UserPreferences &p = t.fixture.preferences();
    p.setTextList(Setting::emailAutoTranslateIgnoredLanguages, {QStringLiteral("yue")});
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.find<QCheckBox>(QStringLiteral("ignore-ko"))->click();
    t.find<QCheckBox>(QStringLiteral("ignore-en"))->click();
    // Starting from "yue", the clicks add "ko" and then "en", yet the list reads en, ko, yue. The
    // next click on "ko" takes it out again and leaves the others in order.
    QCOMPARE(p.textListValue(Setting::emailAutoTranslateIgnoredLanguages), (QStringList{"en", "ko", "yue"}));
    t.find<QCheckBox>(QStringLiteral("ignore-ko"))->click();
    QCOMPARE(p.textListValue(Setting::emailAutoTranslateIgnoredLanguages), (QStringList{"en", "yue"}));
    t.find<QCheckBox>(QStringLiteral("emailAutoTranslateEnabled"))->click();
    // isVisibleTo() asks whether the widget would show if the tab did, so the answer depends on
    // the section's own show and hide state, not on the window.
    QVERIFY(!t.find<QWidget>(QStringLiteral("ignoredLanguages"))->isVisibleTo(t.tab.get()));
    QCOMPARE(p.textListValue(Setting::emailAutoTranslateIgnoredLanguages), (QStringList{"en", "yue"}));
}

void TestEmailSettingsTab::sendingBindings()
{
    Tab t;
    if (!t.start())
        QSKIP("needs dbus-daemon");
    UserPreferences &p = t.fixture.preferences();
    // The sending section is not the one shown at the start, so its controls can only be found
    // after this.
    t.tab->selectSection(EmailSettingsTab::Section::sending);
    auto *editor = t.find<QPlainTextEdit>(QStringLiteral("emailAutoReplyTemplate"));
    QVERIFY(!editor->isVisibleTo(t.tab.get()));
    t.find<QCheckBox>(QStringLiteral("emailAutoReplyEnabled"))->click();
    QVERIFY(editor->isVisibleTo(t.tab.get()));
    // Nothing was stored in this test, so this is the default template.
    QCOMPARE(editor->toPlainText(), QStringLiteral("感谢您的邮件。我会尽快回复。"));
    editor->selectAll();
    // With all text selected the first key replaces the default, and the rest is appended. The
    // setting is read straight after, with no focus change or save step.
    QTest::keyClicks(editor, QStringLiteral("Away"));
    QCOMPARE(p.textValue(Setting::emailAutoReplyTemplate), QStringLiteral("Away"));
    editor->clear();
    // Clearing the field stores an empty text; the default template must not come back. QCOMPARE
    // treats null and empty strings as equal, so either form passes.
    QCOMPARE(p.textValue(Setting::emailAutoReplyTemplate), QString());
    auto *delay = t.find<QComboBox>(QStringLiteral("undoSendDelaySeconds"));
    QCOMPARE(delay->count(), 4);
    QCOMPARE(delay->currentData().toInt(), 10);
    QCOMPARE(delay->itemText(0), QStringLiteral("5 秒"));
    // Switching undo off only changes the switch: the delay of 10 stays stored for when it is
    // switched on again.
    t.find<QCheckBox>(QStringLiteral("undoSendEnabled"))->click();
    QVERIFY(!p.boolValue(Setting::undoSendEnabled));
    QCOMPARE(p.integerValue(Setting::undoSendDelaySeconds), 10);
}

void TestEmailSettingsTab::privacyFooterAndImageEntry()
{
    Tab t;
    if (!t.start())
        QSKIP("needs dbus-daemon");
    UserPreferences &p = t.fixture.preferences();
    // Two allowed entries and one refused one, a mix of addresses and domains. All three count in
    // the entry's text checked below.
    t.images->setPreferences(
        {{QStringLiteral("a@x.com"), true}, {QStringLiteral("x.com"), false}, {QStringLiteral("b.com"), true}});
    t.tab->selectSection(EmailSettingsTab::Section::privacy);
    auto *mark = t.find<QComboBox>(QStringLiteral("emailMarkAsReadDelaySeconds"));
    // The -1 here is the item's data, a stored setting value, not an index: findData() turns it
    // into the position of that choice.
    mark->setCurrentIndex(mark->findData(-1));
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // the test emits it to stand in for that choice.
    Q_EMIT mark->activated(mark->currentIndex());
    QCOMPARE(p.integerValue(Setting::emailMarkAsReadDelaySeconds), -1);
    QVERIFY(t.find<QLabel>(QStringLiteral("markAsReadFooter"))->text().startsWith(QStringLiteral("仅手动模式下")));
    QCOMPARE(mark->itemText(mark->findData(3)), QStringLiteral("3 秒后"));
    QCOMPARE(mark->itemText(mark->findData(5)), QStringLiteral("5 秒后"));
    t.find<QCheckBox>(QStringLiteral("emailSuperPrivacyMode"))->click();
    QVERIFY(t.find<QLabel>(QStringLiteral("superPrivacyNotice"))->isVisibleTo(t.tab.get()));
    auto *entry = t.find<QPushButton>(QStringLiteral("imagePreferencesEntry"));
    entry->click();
    // Retried through the event loop, so the text may be updated either during the click or
    // shortly after it.
    QTRY_VERIFY(entry->text().endsWith(QStringLiteral("3 项")));
    QVERIFY(t.tab->findChild<QDialog *>(QStringLiteral("imagePreferencesManager")));
}

void TestEmailSettingsTab::blockedSenders()
{
    Tab t;
    const MailSeedResult seed = t.fixture.seed(5);
    // Puts the accounts into the store before the tab is built, which gives the list a preferred
    // account to follow. blockedSendersWithoutAccount() leaves this step out on purpose.
    await(t.fixture.store().loadAccounts());
    t.fixture.preferences().setText(Setting::emailJunkFilterAction, QStringLiteral("foo"));
    if (!t.start())
        QSKIP("needs dbus-daemon");
    // Blocked for the private account, which is not the preferred one, so the list shown below
    // must stay empty.
    t.junk->blockSender(seed.privateAccount, QStringLiteral("other@y.com"), std::nullopt);
    t.tab->selectSection(EmailSettingsTab::Section::filtering);
    QCOMPARE(t.find<QComboBox>(QStringLiteral("emailJunkFilterAction"))->currentIndex(), -1);
    QCOMPARE(t.fixture.preferences().textValue(Setting::emailJunkFilterAction), QStringLiteral("foo"));
    // Finds the list again on each call, so it reads whichever list widget is in the tree at that
    // moment.
    auto rows = [&] { return t.find<RemovableRowList>(QStringLiteral("blockedSenderList"))->rowTexts(); };
    QVERIFY(rows().isEmpty()); // only the preferred account's entries
    QVERIFY(t.find<QLabel>(QStringLiteral("blockedSendersEmpty")));
    auto *field = t.find<QLineEdit>(QStringLiteral("newBlockedSender"));
    auto *add = t.find<QPushButton>(QStringLiteral("blockedSenderAdd"));
    QVERIFY(!add->isEnabled());
    QTest::keyClicks(field, QStringLiteral(" Foo@X.com "));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(rows().isEmpty());
    add->click();
    QCOMPARE(rows(), QStringList{QStringLiteral("foo@x.com")});
    QVERIFY(field->text().isEmpty());
    // Moves the test clock on so that the next entry gets a later time. The list is newest first,
    // and equal times would leave the order of the two entries open.
    clock::advance(1000);
    field->setText(QStringLiteral("@spam.example"));
    add->click();
    QCOMPARE(rows(), (QStringList{"@spam.example", "foo@x.com"}));
    clock::advance(1000);
    // The same address in another case is not a second entry. It renews the first one, which moves
    // from second place back to the top, and the list still has two rows.
    field->setText(QStringLiteral("FOO@x.com"));
    add->click();
    QCOMPARE(rows(), (QStringList{"foo@x.com", "@spam.example"}));
    // A space, a line break and a space trim to nothing, so there is no sender to add and the
    // button goes off.
    field->setText(QStringLiteral("  \n "));
    QVERIFY(!add->isEnabled());
    // A click on a row's delete mark removes it at once.
    auto *list = t.find<RemovableRowList>(QStringLiteral("blockedSenderList"));
    // The delete mark's rectangle comes from the laid-out rows, so the window has to be exposed
    // and the list scrolled to the top before the click is aimed.
    QVERIFY(QTest::qWaitForWindowExposed(t.tab.get()));
    list->scrollToTop();
    // Item views take mouse events on their viewport, so the click goes there. Row 1 is the second
    // one, "@spam.example".
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->deleteRect(1).center());
    QCOMPARE(rows(), QStringList{QStringLiteral("foo@x.com")});
    QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(t.tab.get()).isEmpty());
}

void TestEmailSettingsTab::blockedSendersWithoutAccount()
{
    Tab t;
    // Accounts in the database, none in the store: no preferred account.
    const MailSeedResult seed = t.fixture.seed(1);
    if (!t.start())
        QSKIP("needs dbus-daemon");
    // One entry for each of two accounts. With no preferred account to narrow the list, both
    // appear, hence the two rows below.
    t.junk->blockSender(seed.account, QStringLiteral("a@b.com"), std::nullopt);
    t.junk->blockSender(seed.privateAccount, QStringLiteral("c@d.com"), std::nullopt);
    t.tab->selectSection(EmailSettingsTab::Section::filtering);
    QCOMPARE(t.find<RemovableRowList>(QStringLiteral("blockedSenderList"))->rows().size(), 2);
    t.find<QLineEdit>(QStringLiteral("newBlockedSender"))->setText(QStringLiteral("x@y.com"));
    // The text alone would be enough to add, but without a preferred account there is none to
    // block the sender for, so the button stays off.
    QVERIFY(!t.find<QPushButton>(QStringLiteral("blockedSenderAdd"))->isEnabled());
}

void TestEmailSettingsTab::labels()
{
    Tab t;
    const MailSeedResult seed = t.fixture.seed(3);
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.tab->selectSection(EmailSettingsTab::Section::filtering);
    auto *view = t.tab->findChild<LabelManagementView *>();
    QVERIFY(view);
    QCOMPARE(view->newLabelColor(), QStringLiteral("#007AFF"));
    QVERIFY(!view->createButton()->isEnabled());
    // The spy is made before the click, as the creation may finish before click() returns. A
    // failed check in here returns from the lambda only: the test is marked as failed but carries
    // on with the lines after the call.
    auto create = [&](const QString &name) {
        QSignalSpy done(view, &LabelManagementView::createFinished);
        view->nameField()->setText(name);
        view->createButton()->click();
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(view->nameField()->text().isEmpty());
    };
    create(QStringLiteral("Work"));
    // A name of spaces is accepted, and so is a second "Work": neither trimming nor uniqueness
    // applies to label names.
    create(QStringLiteral("   "));
    create(QStringLiteral("Work"));
    QCOMPARE(view->rowNames(), (QStringList{"Work", "   ", "Work"})); // the newest first
    QTest::keyClicks(view->nameField(), QStringLiteral("x"));
    // Return in the name field creates nothing, so the count stays at three.
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    QCOMPARE(t.labels->labels().size(), 3);

    // A label in use asks, with its count, and takes its links with it.
    EmailLabel used = t.labels->labels().first();
    // Any seeded message will do; only the link between it and the label matters.
    const QUuid messageId = *uuid::parse(*t.fixture.database().read([](SqliteConnection &c) {
        return c.query(QStringLiteral("SELECT id FROM email_messages LIMIT 1")).first()[QStringLiteral("id")].text();
    }));
    await(t.labels->addLabel(used, messageId));
    // Reloaded so that the store's labels carry the new usage count.
    await(t.labels->loadLabels());
    // Counts the link rows in the table itself, so the check does not depend on what the label
    // store has loaded.
    auto links = [&] {
        return t.fixture.database().read([&](SqliteConnection &c) {
            return c
                .query(QStringLiteral("SELECT COUNT(*) AS n FROM email_message_labels WHERE label_id = ?"),
                       {uuid::toText(used.id)})
                .first()[QStringLiteral("n")]
                .integer()
                .value_or(-1);
        });
    };
    const qint64 before = links();
    QCOMPARE(before, 1);
    // `used` is a copy taken before the link was added. It is replaced by the reloaded label so
    // that the row handed to the view has a usage count of 1.
    for (const EmailLabel &l : t.labels->labels())
        if (l.id == used.id)
            used = l;
    QCOMPARE(used.usageCount, 1);
    QStringList asked;
    bool answer = false;
    // Replaces the question dialog and replies at once, inside the delete call. `answer` is
    // captured by reference, so changing it below changes the next reply.
    view->setConfirmationHandler([&](QWidget *, QString message, std::function<void(bool)> reply) {
        asked << message;
        reply(answer);
    });
    // Answered with no: the question is asked once, names the count, and the label stays.
    view->deleteLabelFromRow(used);
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked.first().contains(QStringLiteral("1 ")));
    QCOMPARE(t.labels->labels().size(), 3);
    answer = true;
    QSignalSpy deleted(view, &LabelManagementView::deleteFinished);
    view->deleteLabelFromRow(used);
    // Waits for the delete to finish; only then are both the label and its link row expected to be
    // gone.
    QTRY_COMPARE(deleted.count(), 1);
    QCOMPARE(t.labels->labels().size(), 2);
    QCOMPARE(links(), 0);
    Q_UNUSED(before);
    Q_UNUSED(seed);
}

// One row where the messages are offered, and one for each of the two reasons that block it on its
// own.
void TestEmailSettingsTab::aiSwitchesAndReanalyse_data()
{
    QTest::addColumn<bool>("superPrivacy");
    QTest::addColumn<bool>("running");
    QTest::newRow("offers the unanalysed") << false << true;
    QTest::newRow("super privacy: nothing") << true << true;
    QTest::newRow("service stopped: nothing") << false << false;
}

void TestEmailSettingsTab::aiSwitchesAndReanalyse()
{
    QFETCH(bool, superPrivacy);
    QFETCH(bool, running);
    Tab t;
    const MailSeedResult seed = t.fixture.seed(12);
    UserPreferences &p = t.fixture.preferences();
    // The messages are loaded into the store first, because the expected number is counted from
    // what the store holds.
    await(t.fixture.store().loadAccounts());
    await(t.fixture.store().loadFolders());
    await(t.fixture.store().loadMessages(seed.inbox));
    OfferCounter background(nullptr, &p, &t.fixture.store());
    if (running)
        background.start();
    p.setBool(Setting::emailSuperPrivacyMode, superPrivacy);
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.tab->setBackgroundService(&background);
    t.tab->selectSection(EmailSettingsTab::Section::ai);
    auto *reanalyse = t.find<QPushButton>(QStringLiteral("reanalyzeAll"));
    QVERIFY(reanalyse);
    // The switches write their settings; background analysis also enables the button.
    auto *backgroundBox = t.find<QCheckBox>(QStringLiteral("emailAIBackgroundAnalysisEnabled"));
    QVERIFY(backgroundBox->isChecked());
    // The box starts checked. The first click turns it off and the button with it, the second
    // restores both, so the click on the button further down has an enabled button.
    backgroundBox->click();
    QVERIFY(!p.boolValue(Setting::emailAIBackgroundAnalysisEnabled));
    QVERIFY(!reanalyse->isEnabled());
    backgroundBox->click();
    QVERIFY(reanalyse->isEnabled());
    auto *summary = t.find<QCheckBox>(QStringLiteral("emailAISummaryEnabled"));
    // The binding is tested both ways: a click writes the setting, and a write to the setting made
    // outside the box moves the box.
    summary->click();
    QVERIFY(!p.boolValue(Setting::emailAISummaryEnabled));
    p.setBool(Setting::emailAISummaryEnabled, true); // changed elsewhere: shown at once
    QVERIFY(summary->isChecked());

    int unanalysed = 0;
    // The expected number comes from the service's own test for unanalysed messages, so it follows
    // the seeded mail instead of a fixed figure. It has to be above zero, or the blocked rows
    // would prove nothing.
    for (const QList<EmailMessage> &list : t.fixture.store().messages())
        for (const EmailMessage &m : list)
            unanalysed += EmailAIBackgroundService::isUnanalysed(m) ? 1 : 0;
    QVERIFY(unanalysed > 0);
    reanalyse->click();
    // Lets work that the click posted to the event loop run before the offers are counted.
    QCoreApplication::processEvents();
    // The condition reads (superPrivacy || !running) ? 0 : unanalysed. The rows give false and
    // true for the full number, true and true for 0, and false and false for 0.
    QCOMPARE(background.offered, superPrivacy || !running ? 0 : unanalysed);
    // The button must come back even when nothing was offered.
    QVERIFY(reanalyse->isEnabled());
    QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(t.tab.get()).isEmpty());
}

void TestEmailSettingsTab::loadingThreshold()
{
    Tab t;
    UserPreferences &p = t.fixture.preferences();
    // Both values are set before the tab is built: a threshold that is not among the choices, and
    // the switch that reveals the threshold row turned off.
    p.setInteger(Setting::emailInitialLoadThreshold, 40);
    p.setBool(Setting::emailStopAutoSyncAfterThreshold, false);
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.tab->selectSection(EmailSettingsTab::Section::data);
    auto *stop = t.find<QCheckBox>(QStringLiteral("emailStopAutoSyncAfterThreshold"));
    auto *row = t.find<QWidget>(QStringLiteral("initialLoadThresholdRow"));
    auto *picker = t.find<QComboBox>(QStringLiteral("emailInitialLoadThreshold"));
    QVERIFY(stop && row && picker);
    QVERIFY(!row->isVisibleTo(t.tab.get()));
    stop->click();
    QVERIFY(p.boolValue(Setting::emailStopAutoSyncAfterThreshold));
    QVERIFY(row->isVisibleTo(t.tab.get()));
    QVERIFY(t.find<QLabel>(QStringLiteral("initialLoadThresholdCaption"))->isVisibleTo(t.tab.get()));
    // 40 is no choice: nothing selected, nothing rewritten.
    QCOMPARE(picker->currentIndex(), -1);
    QCOMPARE(p.integerValue(Setting::emailInitialLoadThreshold), 40);
    QCOMPARE(picker->count(), 5);
    QCOMPARE(picker->itemText(0), text(QStringLiteral("20 封")));
    // Emitting the signal does not move the combo box by itself. That the index is 4 afterwards
    // shows that the choice went into the setting as 200 and came back to the control.
    picker->activated(4);
    QCOMPARE(p.integerValue(Setting::emailInitialLoadThreshold), 200);
    QCOMPARE(picker->currentIndex(), 4);
    // Hides the row again but keeps the chosen 200.
    stop->click();
    QVERIFY(!row->isVisibleTo(t.tab.get()));
    QCOMPARE(p.integerValue(Setting::emailInitialLoadThreshold), 200);
}

void TestEmailSettingsTab::duplicateCleanup()
{
    // Declared before the Tab so that it is in place while the panel exists and outlives it. The
    // time until the result disappears then passes only through advance().
    timing::VirtualScheduler clock;
    Tab t;
    const MailSeedResult seed = t.fixture.seed(8);
    EmailDatabase &db = t.fixture.database();
    // Takes the three newest inbox messages; each gets a different kind of copy below.
    const QList<QUuid> ids = db.read([&](SqliteConnection &c) {
        QList<QUuid> out;
        for (const SqliteRow &r : c.query(QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? "
                                                         "ORDER BY date DESC LIMIT 3"),
                                          {uuid::toText(seed.inbox)}))
            out << *uuid::parse(*r[QStringLiteral("id")].text());
        return out;
    });
    QCOMPARE(ids.size(), 3);
    // Two copies of one message and one of another in the inbox; a copy in the archive is no duplicate.
    copyRow(db, ids[0], seed.inbox, true);
    copyRow(db, ids[0], seed.inbox, true);
    // This copy stays in the inbox but has no uid, so it must be recognised as a duplicate by
    // something other than an equal uid.
    copyRow(db, ids[1], seed.inbox, false);
    copyRow(db, ids[2], seed.archive, false);
    // Counted after the copies are in. The first message now has three rows and the second has
    // two; keeping one of each removes 2 + 1 = 3 from the inbox and none from the archive.
    const qint64 inboxBefore = rowCount(db, seed.inbox);
    const qint64 archiveBefore = rowCount(db, seed.archive);
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.tab->selectSection(EmailSettingsTab::Section::data);
    auto *panel = t.tab->findChild<CleanupDuplicateMessagesView *>();
    QVERIFY(panel);
    bool answer = false;
    int asked = 0;
    // Stands in for the dialog and replies at once. It also checks that the panel reports the
    // question as open while the reply is still due.
    panel->setConfirmationHandler([&](QWidget *, std::function<void(bool)> reply) {
        ++asked;
        QVERIFY(panel->showConfirmation());
        reply(answer);
    });
    // Cancel: nothing happens.
    panel->cleanButton()->click();
    QCOMPARE(asked, 1);
    QVERIFY(!panel->isCleaning());
    QVERIFY(!panel->cleanupResult());
    QCOMPARE(rowCount(db, seed.inbox), inboxBefore);

    answer = true;
    QSignalSpy finished(panel, &CleanupDuplicateMessagesView::cleanupFinished);
    // What the button showed while it was disabled (the run may end before click() returns).
    ButtonStates states(panel->cleanButton());
    panel->cleanButton()->click();
    QTRY_COMPARE(finished.count(), 1);
    // Exactly one entry: the button went off once in the whole run, and its text had already
    // changed by then.
    QCOMPARE(states.disabledTexts, QStringList{text(QStringLiteral("正在清理..."))});
    QVERIFY(!panel->isCleaning());
    QVERIFY(panel->cleanButton()->isEnabled());
    QCOMPARE(panel->resultText(), format(text(QStringLiteral("清理完成，已删除 %lld 封重复邮件")), 3));
    QCOMPARE(rowCount(db, seed.inbox), inboxBefore - 3);
    QCOMPARE(rowCount(db, seed.archive), archiveBefore);
    // The success goes after 3 s.
    clock.advance(std::chrono::milliseconds(2900));
    QVERIFY(panel->cleanupResult());
    clock.advance(std::chrono::milliseconds(200));
    QVERIFY(!panel->cleanupResult());
    QVERIFY(!t.tab->findChild<QWidget *>(QStringLiteral("cleanupResult"))->isVisibleTo(panel));

    // Nothing left to remove: a success of 0.
    panel->cleanButton()->click();
    // The spy was not reset, so it counts both runs; the cancelled one did not emit.
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(panel->resultText(), format(text(QStringLiteral("清理完成，已删除 %lld 封重复邮件")), 0));
}

void TestEmailSettingsTab::duplicateCleanupFailureStays()
{
    timing::VirtualScheduler clock;
    Tab t;
    t.fixture.seed(4);
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.tab->selectSection(EmailSettingsTab::Section::data);
    auto *panel = t.tab->findChild<CleanupDuplicateMessagesView *>();
    QVERIFY(panel);
    // Agrees to each question, so each click starts a run.
    panel->setConfirmationHandler([](QWidget *, std::function<void(bool)> reply) { reply(true); });
    QSignalSpy finished(panel, &CleanupDuplicateMessagesView::cleanupFinished);
    panel->cleanButton()->click();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(panel->cleanupResult()->kind, CleanupDuplicateMessagesView::CleanupResult::Kind::success);

    // A run that fails right after the success: the success's timer must not clear the failure.
    t.fixture.database().write([](SqliteConnection &c) {
        // With the table under another name the cleanup's SQL fails, which gives a real database
        // error to show.
        c.execute(QStringLiteral("ALTER TABLE email_messages RENAME TO email_messages_gone"));
    });
    // Uses up 1 of the success's 3 seconds, so that timer still has 2 to go when the second run
    // replaces the result.
    clock.advance(std::chrono::milliseconds(1000));
    panel->cleanButton()->click();
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(panel->cleanupResult()->kind, CleanupDuplicateMessagesView::CleanupResult::Kind::failure);
    const QString failure = panel->resultText();
    QVERIFY(failure.startsWith(format(text(QStringLiteral("清理失败: %@")), QString())));
    // Formatting with an empty argument gives the bare prefix. The text must be longer than that,
    // so an error detail follows it.
    QVERIFY(failure.size() > format(text(QStringLiteral("清理失败: %@")), QString()).size());
    // Far past the remaining 2 seconds and past a fresh 3: the failure has no time limit of its
    // own either.
    clock.advance(std::chrono::milliseconds(10000));
    QCOMPARE(panel->resultText(), failure);
}

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included here, after the class.
ORVELLE_TEST(TestEmailSettingsTab)
#include "test_email_settings_tab.moc"
