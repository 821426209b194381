// The mail settings tab's built sections offscreen: bindings, values no control offers, the
// section switch and the image preferences entry.
#include "mock_dbus_bus.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "database/email_database.h"
#include "database/label_store.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "receive/freedesktop_notification_center.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_junk_filter_service.h"
#include "store/email_store.h"
#include "test_await.h"
#include "ui/settings/email/email_settings_tab.h"
#include "ui/settings/email/label_management_view.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

struct Tab {
    UiTestFixture fixture;
    MockDBusBus bus;
    std::unique_ptr<FreedesktopNotificationCenter> center;
    std::unique_ptr<EmailNotificationService> service;
    std::unique_ptr<EmailImageDisplayPreferences> images;
    std::unique_ptr<EmailJunkFilterService> junk;
    std::unique_ptr<LabelStore> labels;
    std::unique_ptr<EmailSettingsTab> tab;

    bool start()
    {
        if (!bus.start(QStringLiteral("email-settings-tab")))
            return false;
        center = std::make_unique<FreedesktopNotificationCenter>(bus.connection());
        EmailNotificationService::Dependencies d;
        d.center = center.get();
        d.preferences = &fixture.preferences();
        d.store = &fixture.store();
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
    template<typename T> T *find(const QString &name) { return tab->findChild<T *>(name); }
};

} // namespace

class TestEmailSettingsTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsOnReadingAndSwitches();
    void unknownValuesShowNoSelection();
    void ignoredLanguagesStaySorted();
    void sendingBindings();
    void privacyFooterAndImageEntry();
    void blockedSenders();
    void blockedSendersWithoutAccount();
    void labels();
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
    QVERIFY(!t.find<QCheckBox>(QStringLiteral("emailShowImages")));
    QVERIFY(t.find<QCheckBox>(QStringLiteral("emailAutoReplyEnabled")));
    QCOMPARE(t.tab->sectionContent()->objectName(), QStringLiteral("emailSectionContent-sending"));
}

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
    QCOMPARE(t.find<QComboBox>(QStringLiteral("undoSendDelaySeconds"))->currentIndex(), -1);
    t.tab->selectSection(EmailSettingsTab::Section::privacy);
    QCOMPARE(t.find<QComboBox>(QStringLiteral("emailMarkAsReadDelaySeconds"))->currentIndex(), -1);
    QCOMPARE(p.integerValue(Setting::emailReadingFontSize), 15);
    QCOMPARE(p.textValue(Setting::emailReadingThemeMode), QStringLiteral("x"));
    QCOMPARE(p.integerValue(Setting::undoSendDelaySeconds), 20);
    QCOMPARE(p.integerValue(Setting::emailMarkAsReadDelaySeconds), 2);
    // A pick writes its value.
    t.tab->selectSection(EmailSettingsTab::Section::reading);
    t.find<QAbstractButton>(QStringLiteral("theme-dark"))->click();
    QCOMPARE(p.textValue(Setting::emailReadingThemeMode), QStringLiteral("dark"));
    QVERIFY(t.find<QAbstractButton>(QStringLiteral("theme-dark"))->isChecked());
}

void TestEmailSettingsTab::ignoredLanguagesStaySorted()
{
    Tab t;
    UserPreferences &p = t.fixture.preferences();
    p.setTextList(Setting::emailAutoTranslateIgnoredLanguages, {QStringLiteral("yue")});
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.find<QCheckBox>(QStringLiteral("ignore-ko"))->click();
    t.find<QCheckBox>(QStringLiteral("ignore-en"))->click();
    QCOMPARE(p.textListValue(Setting::emailAutoTranslateIgnoredLanguages), (QStringList{"en", "ko", "yue"}));
    t.find<QCheckBox>(QStringLiteral("ignore-ko"))->click();
    QCOMPARE(p.textListValue(Setting::emailAutoTranslateIgnoredLanguages), (QStringList{"en", "yue"}));
    t.find<QCheckBox>(QStringLiteral("emailAutoTranslateEnabled"))->click();
    QVERIFY(!t.find<QWidget>(QStringLiteral("ignoredLanguages"))->isVisibleTo(t.tab.get()));
    QCOMPARE(p.textListValue(Setting::emailAutoTranslateIgnoredLanguages), (QStringList{"en", "yue"}));
}

void TestEmailSettingsTab::sendingBindings()
{
    Tab t;
    if (!t.start())
        QSKIP("needs dbus-daemon");
    UserPreferences &p = t.fixture.preferences();
    t.tab->selectSection(EmailSettingsTab::Section::sending);
    auto *editor = t.find<QPlainTextEdit>(QStringLiteral("emailAutoReplyTemplate"));
    QVERIFY(!editor->isVisibleTo(t.tab.get()));
    t.find<QCheckBox>(QStringLiteral("emailAutoReplyEnabled"))->click();
    QVERIFY(editor->isVisibleTo(t.tab.get()));
    QCOMPARE(editor->toPlainText(), QStringLiteral("感谢您的邮件。我会尽快回复。"));
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Away"));
    QCOMPARE(p.textValue(Setting::emailAutoReplyTemplate), QStringLiteral("Away"));
    editor->clear();
    QCOMPARE(p.textValue(Setting::emailAutoReplyTemplate), QString());
    auto *delay = t.find<QComboBox>(QStringLiteral("undoSendDelaySeconds"));
    QCOMPARE(delay->count(), 4);
    QCOMPARE(delay->currentData().toInt(), 10);
    QCOMPARE(delay->itemText(0), QStringLiteral("5 秒"));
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
    t.images->setPreferences(
        {{QStringLiteral("a@x.com"), true}, {QStringLiteral("x.com"), false}, {QStringLiteral("b.com"), true}});
    t.tab->selectSection(EmailSettingsTab::Section::privacy);
    auto *mark = t.find<QComboBox>(QStringLiteral("emailMarkAsReadDelaySeconds"));
    mark->setCurrentIndex(mark->findData(-1));
    Q_EMIT mark->activated(mark->currentIndex());
    QCOMPARE(p.integerValue(Setting::emailMarkAsReadDelaySeconds), -1);
    QVERIFY(t.find<QLabel>(QStringLiteral("markAsReadFooter"))->text().startsWith(QStringLiteral("仅手动模式下")));
    QCOMPARE(mark->itemText(mark->findData(3)), QStringLiteral("3 秒后"));
    QCOMPARE(mark->itemText(mark->findData(5)), QStringLiteral("5 秒后"));
    t.find<QCheckBox>(QStringLiteral("emailSuperPrivacyMode"))->click();
    QVERIFY(t.find<QLabel>(QStringLiteral("superPrivacyNotice"))->isVisibleTo(t.tab.get()));
    auto *entry = t.find<QPushButton>(QStringLiteral("imagePreferencesEntry"));
    entry->click();
    QTRY_VERIFY(entry->text().endsWith(QStringLiteral("3 项")));
    QVERIFY(t.tab->findChild<QDialog *>(QStringLiteral("imagePreferencesManager")));
}

void TestEmailSettingsTab::blockedSenders()
{
    Tab t;
    const MailSeedResult seed = t.fixture.seed(5);
    await(t.fixture.store().loadAccounts());
    t.fixture.preferences().setText(Setting::emailJunkFilterAction, QStringLiteral("foo"));
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.junk->blockSender(seed.privateAccount, QStringLiteral("other@y.com"), std::nullopt);
    t.tab->selectSection(EmailSettingsTab::Section::filtering);
    QCOMPARE(t.find<QComboBox>(QStringLiteral("emailJunkFilterAction"))->currentIndex(), -1);
    QCOMPARE(t.fixture.preferences().textValue(Setting::emailJunkFilterAction), QStringLiteral("foo"));
    auto rows = [&] {
        QStringList out;
        for (QWidget *w : t.tab->findChildren<QWidget *>(QStringLiteral("blockedSenderRow")))
            out << w->property("email").toString();
        return out;
    };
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
    clock::advance(1000);
    field->setText(QStringLiteral("@spam.example"));
    add->click();
    QCOMPARE(rows(), (QStringList{"@spam.example", "foo@x.com"}));
    clock::advance(1000);
    field->setText(QStringLiteral("FOO@x.com"));
    add->click();
    QCOMPARE(rows(), (QStringList{"foo@x.com", "@spam.example"}));
    field->setText(QStringLiteral("  \n "));
    QVERIFY(!add->isEnabled());
}

void TestEmailSettingsTab::blockedSendersWithoutAccount()
{
    Tab t;
    // Accounts in the database, none in the store: no preferred account.
    const MailSeedResult seed = t.fixture.seed(1);
    if (!t.start())
        QSKIP("needs dbus-daemon");
    t.junk->blockSender(seed.account, QStringLiteral("a@b.com"), std::nullopt);
    t.junk->blockSender(seed.privateAccount, QStringLiteral("c@d.com"), std::nullopt);
    t.tab->selectSection(EmailSettingsTab::Section::filtering);
    QCOMPARE(t.tab->findChildren<QWidget *>(QStringLiteral("blockedSenderRow")).size(), 2);
    t.find<QLineEdit>(QStringLiteral("newBlockedSender"))->setText(QStringLiteral("x@y.com"));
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
    auto create = [&](const QString &name) {
        QSignalSpy done(view, &LabelManagementView::createFinished);
        view->nameField()->setText(name);
        view->createButton()->click();
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(view->nameField()->text().isEmpty());
    };
    create(QStringLiteral("Work"));
    create(QStringLiteral("   "));
    create(QStringLiteral("Work"));
    QCOMPARE(view->rowNames(), (QStringList{"Work", "   ", "Work"})); // the newest first
    QTest::keyClicks(view->nameField(), QStringLiteral("x"));
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    QCOMPARE(t.labels->labels().size(), 3);

    // A label in use asks, with its count, and takes its links with it.
    EmailLabel used = t.labels->labels().first();
    const QUuid messageId = *uuid::parse(*t.fixture.database().read([](SqliteConnection &c) {
        return c.query(QStringLiteral("SELECT id FROM email_messages LIMIT 1")).first()[QStringLiteral("id")].text();
    }));
    await(t.labels->addLabel(used, messageId));
    await(t.labels->loadLabels());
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
    for (const EmailLabel &l : t.labels->labels())
        if (l.id == used.id)
            used = l;
    QCOMPARE(used.usageCount, 1);
    QStringList asked;
    bool answer = false;
    view->setConfirmationHandler([&](QWidget *, QString message, std::function<void(bool)> reply) {
        asked << message;
        reply(answer);
    });
    view->deleteLabelFromRow(used);
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked.first().contains(QStringLiteral("1 ")));
    QCOMPARE(t.labels->labels().size(), 3);
    answer = true;
    QSignalSpy deleted(view, &LabelManagementView::deleteFinished);
    view->deleteLabelFromRow(used);
    QTRY_COMPARE(deleted.count(), 1);
    QCOMPARE(t.labels->labels().size(), 2);
    QCOMPARE(links(), 0);
    Q_UNUSED(before);
    Q_UNUSED(seed);
}

ORVELLE_TEST(TestEmailSettingsTab)
#include "test_email_settings_tab.moc"
