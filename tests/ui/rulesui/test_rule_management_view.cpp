// The rule editor screen, offscreen, over a seeded database (1 200 messages, two accounts) and the
// real rule service.
#include "rules_ui_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "database/email_database.h"
#include "rules/email_rule_service.h"
#include "store/email_store.h"
#include "ui/rulesui/email_rule_management_view.h"
#include "ui/rulesui/new_folder_prompt.h"
#include "ui/rulesui/rule_editor_form.h"
#include "ui/rulesui/rule_list_model.h"
#include "viewmodel/rule_editor_model.h"
#include <QCoroSignal>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Counts straight from the table, bypassing both the view and the rule service, so a test can
// compare the stored state before and after an action. A result without an integer value gives -1,
// which no real count can be and which the check for a positive starting count would catch.
int unreadCount(EmailDatabase &db, const QUuid &account)
{
    return db.read([&](SqliteConnection &c) {
        return int(
            c.query(QStringLiteral("SELECT COUNT(*) AS n FROM email_messages WHERE account_id = ? AND is_read = 0"),
                    {uuid::toText(account)})
                .first()[QStringLiteral("n")]
                .integer()
                .value_or(-1));
    });
}

// Opens once; a task waiting on it resumes then.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Remembers the opening, because a signal emitted before anyone waits on it is lost.
    bool isOpen = false;
    void open()
    {
        // The flag is set before the signal goes out, so whoever the signal resumes already sees
        // the gate open.
        isOpen = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// The gate comes in by value: the parameter is kept with the suspended coroutine, so the shared
// pointer keeps the gate alive until the task resumes.
QCoro::Task<EmailRuleApplicationResult> heldPreview(std::shared_ptr<Gate> gate)
{
    // Waiting on a gate that is already open would never end, as opened() has already been
    // emitted; hence the check first.
    if (!gate->isOpen)
        co_await qCoro(gate.get(), &Gate::opened);
    co_return EmailRuleApplicationResult{};
}

} // namespace

// Each test builds its own fixture, screen and view, so no rule or message changed by one is seen
// by another. The locals are declared in that order because they are destroyed in reverse: the
// view goes before the screen and database it works on.
class TestRuleManagementView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void embeddedLayoutAndAudit();
    void filledTextFieldsKeepTheirTitles();
    void sheetReturnOnlyOutsideTextFields();
    void previewWritesNothingAndRunWrites();
    void matchAllSaveAndDestructiveRunAsk();
    void listFocusKeepsTheNewRuleDraft();
    void newFolderPromptCreatesAndSelects();
    void controlsDisabledWhileWorking();
};

void TestRuleManagementView::embeddedLayoutAndAudit()
{
    UiTestFixture fixture;
    RulesScreen screen(fixture, 1200);
    screen.addRule(QStringLiteral("Newsletters"));
    std::unique_ptr<EmailRuleManagementView> view(screen.makeView(true));
    view->resize(900, 600);
    view->show();
    // The list is polled with the event loop running, since the rules need not be there as soon as
    // show() returns.
    QTRY_COMPARE(view->ruleList()->model()->rowCount(), 1);
    // Only the sheet form of the view has this button; sheetReturnOnlyOutsideTextFields() checks
    // the opposite case.
    QVERIFY(!view->doneButton());
    QCOMPARE(view->splitter()->widget(0)->minimumWidth(), 200);
    QCOMPARE(view->splitter()->widget(1)->minimumWidth(), 340);
    // isVisibleTo() asks about hiding below the view only, so the answer does not depend on the
    // state of the window itself.
    QVERIFY(view->form()->runSection()->isVisibleTo(view.get()));
    QStringList folders;
    // Starts at 1, leaving the picker's first entry out of the order check.
    for (int i = 1; i < view->form()->folderPicker()->count(); ++i)
        folders << view->form()->folderPicker()->itemText(i);
    // By leaf name, without regard to case.
    const qsizetype alpha = folders.indexOf(QStringLiteral("alpha"));
    // indexOf() gives -1 for a missing name. Only "alpha" needs its own check: a missing "archive"
    // or "Work" would put -1 on the right of a comparison and fail it. The names also tell the two
    // sort orders apart, as a case-sensitive sort would put "Work" before "alpha".
    QVERIFY2(alpha >= 0 && alpha < folders.indexOf(QStringLiteral("archive")) &&
                 folders.indexOf(QStringLiteral("archive")) < folders.indexOf(QStringLiteral("Work")),
             qPrintable(folders.join(u',')));
    // Both accounts in the picker, by their labels.
    QCOMPARE(view->accountPicker()->count(), 2);
    // New rule: no selection, no run section.
    view->newRuleButton()->click();
    // An empty id is how the model marks a draft that is not stored yet.
    QVERIFY(!view->model().selectedRuleId());
    QVERIFY(!view->form()->runSection()->isVisibleTo(view.get()));
    QCOMPARE(view->form()->nameField()->text(), QStringLiteral("新邮件规则"));
    QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(view.get()).isEmpty());
    const QStringList markup = UiTestFixture::labelsNotPlainText(view.get());
    QVERIFY2(markup.isEmpty(), qPrintable(markup.join(u',')));
}

// A filled condition still says what it tests: every text field has a title beside it.
void TestRuleManagementView::filledTextFieldsKeepTheirTitles()
{
    UiTestFixture fixture;
    RulesScreen screen(fixture, 20);
    std::unique_ptr<EmailRuleManagementView> view(screen.makeView(true));
    view->resize(900, 600);
    view->show();
    // The field positions compared below are only meaningful once the window has been shown and
    // laid out.
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    view->newRuleButton()->click();
    // Text in the field hides any placeholder, so the title has to come from a separate label.
    QTest::keyClicks(view->findChild<QLineEdit *>(QStringLiteral("ruleFrom")), QStringLiteral("example"));
    const QList<QPair<QString, QString>> fields{{QStringLiteral("ruleName"), QStringLiteral("规则名称")},
                                                {QStringLiteral("ruleFrom"), QStringLiteral("发件人包含")},
                                                {QStringLiteral("ruleSubject"), QStringLiteral("主题包含")},
                                                {QStringLiteral("ruleBody"), QStringLiteral("正文包含")}};
    QList<QLabel *> labels = view->findChildren<QLabel *>();
    // -1 means that no condition field has been measured yet; the first one sets the column the
    // others must share.
    int left = -1;
    for (const auto &[name, title] : fields) {
        auto *field = view->findChild<QLineEdit *>(name);
        QVERIFY2(field, qPrintable(name));
        // The title is found through the label's buddy, the link that ties a QLabel to its input,
        // and not through its position or text.
        const auto titled =
            std::find_if(labels.cbegin(), labels.cend(), [field](QLabel *l) { return l->buddy() == field; });
        QVERIFY2(titled != labels.cend(), qPrintable(name));
        QCOMPARE((*titled)->text(), title);
        QVERIFY((*titled)->isVisibleTo(view.get()));
        // The name field is left out of the alignment check; only the three condition fields must
        // start at the same x.
        if (name != QLatin1String("ruleName")) {
            // Mapped to the view's coordinates, because x() alone is relative to the field's own
            // parent.
            const int x = field->mapTo(view.get(), QPoint()).x();
            QVERIFY(left < 0 || x == left);
            left = x;
        }
    }
    QCOMPARE(view->findChild<QLineEdit *>(QStringLiteral("ruleFrom"))->text(), QStringLiteral("example"));
}

void TestRuleManagementView::sheetReturnOnlyOutsideTextFields()
{
    UiTestFixture fixture;
    RulesScreen screen(fixture, 20);
    EmailRuleManagementView *view = screen.makeView(false);
    std::unique_ptr<QDialog> sheet(EmailRuleManagementView::sheetFor(view, nullptr));
    // The unique_ptr deletes the sheet. With delete-on-close left on, closing it would destroy it
    // a second time and leave the visibility and result checks below reading a dead object.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    sheet->show();
    QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
    QVERIFY(sheet->minimumWidth() >= 760 && sheet->minimumHeight() >= 560);
    QVERIFY(view->doneButton());
    QLineEdit *name = view->form()->nameField();
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Boss"));
    // Return in a text field must not reach the dialog as an accept; the sheet has to stay open.
    QTest::keyClick(name, Qt::Key_Return);
    QVERIFY(sheet->isVisible());
    // With the focus outside the text fields the same key closes the sheet, and closes it as
    // accepted.
    view->form()->saveButton()->setFocus();
    QTest::keyClick(view->form()->saveButton(), Qt::Key_Return);
    QTRY_VERIFY(!sheet->isVisible());
    QCOMPARE(sheet->result(), int(QDialog::Accepted));
}

void TestRuleManagementView::previewWritesNothingAndRunWrites()
{
    UiTestFixture fixture;
    RulesScreen screen(fixture, 1200);
    // The rule matches all unread mail and marks it read, so any write it makes shows as a falling
    // unread count.
    screen.addRule(QStringLiteral("Read all"), [](EmailRule &r) {
        r.conditions.fromContains.reset();
        r.conditions.isRead = false;
        r.actions.markAsRead = true;
    });
    std::unique_ptr<EmailRuleManagementView> view(screen.makeView(true));
    view->show();
    QTRY_VERIFY(view->model().selectedRuleId());
    const int unreadBefore = unreadCount(fixture.database(), screen.seed.account);
    QVERIFY(unreadBefore > 0);
    view->form()->previewButton()->click();
    // The model is already working when click() returns, as controlsDisabledWhileWorking() checks,
    // so this cannot pass before the preview has begun.
    QTRY_VERIFY(!view->model().isWorking());
    const QStringList lines = view->form()->statusLabel()->text().split(QLatin1Char('\n'));
    // More messages are seeded than either action scans. The 500 here and the 1000 of the run
    // below are therefore the limits of the two actions, not the end of the mail.
    QVERIFY2(lines.first().startsWith(QStringLiteral("扫描 500 封")), qPrintable(lines.first()));
    // The status text stays short however many of the scanned messages match.
    QVERIFY(lines.size() <= 12);
    QCOMPARE(unreadCount(fixture.database(), screen.seed.account), unreadBefore);

    view->form()->runOnceButton()->click();
    // The result box does not block: the click has returned, and the test finds the box by object
    // name while it is open.
    QTRY_VERIFY(view->findChild<QMessageBox *>(QStringLiteral("ruleRunResult")));
    QTRY_VERIFY(!view->model().isWorking());
    auto *alert = view->findChild<QMessageBox *>(QStringLiteral("ruleRunResult"));
    QVERIFY2(alert->text().contains(QStringLiteral("扫描 1000 封")), qPrintable(alert->text()));
    // Fewer, not zero: the run stops at its scan limit, so unread mail beyond it may remain.
    QVERIFY(unreadCount(fixture.database(), screen.seed.account) < unreadBefore);
    alert->buttons().first()->click();
    // Dismissing the box must also clear the message in the model, not just close the window.
    QTRY_VERIFY(!view->model().runResultMessage());
}

void TestRuleManagementView::matchAllSaveAndDestructiveRunAsk()
{
    UiTestFixture fixture;
    RulesScreen screen(fixture, 200);
    // The returned rule is kept for its id, which the selection check and the preview counts below
    // use.
    const EmailRule purge = screen.addRule(QStringLiteral("Purge"), [](EmailRule &r) { r.actions.delete_ = true; });
    std::unique_ptr<EmailRuleManagementView> view(screen.makeView(true));
    QStringList asked;
    bool answer = false;
    // Stands in for the confirmation dialog: it records the question and replies at once with the
    // current value of answer, so the test switches between "no" and "yes" by setting that
    // variable.
    view->setConfirmationHandler([&](QWidget *, QString message, std::function<void(bool)> reply) {
        asked << message;
        reply(answer);
    });
    view->show();
    QTRY_COMPARE(view->model().selectedRuleId(), std::optional(purge.id));

    // Run once of a deleting rule: the count dialog first; "no" deletes nothing.
    view->form()->runOnceButton()->click();
    QTRY_COMPARE(asked.size(), 1);
    // Counted independently through the service. The limit of 1000 is above the 200 seeded
    // messages, so it cannot cut the count short.
    const qint64 matched = await(screen.rules->previewRule(purge.id, 1000)).matchedCount;
    QVERIFY(matched > 0);
    QVERIFY2(asked.first().contains(QString::number(matched)), qPrintable(asked.first()));
    QCOMPARE(await(screen.rules->previewRule(purge.id, 1000)).matchedCount, matched); // nothing deleted
    // A refusal has to end the working state too, or the controls would stay disabled.
    QTRY_VERIFY(!view->model().isWorking());
    QVERIFY(!view->model().runResultMessage());

    // A new rule without conditions is saved only after confirming.
    view->newRuleButton()->click();
    // An action without any condition: the rule would match every message, which is what the
    // question is about.
    view->model().markImportant = true;
    view->form()->saveButton()->click();
    QTRY_COMPARE(asked.size(), 2);
    QVERIFY(asked.last().startsWith(QStringLiteral("此规则没有任何条件")));
    // Only "Purge" is stored; the refused draft has not been written.
    QCOMPARE(await(screen.rules->rules(screen.seed.account)).size(), 1);
    // The draft outlives the refusal, so the second click saves the same rule without filling in
    // the form again.
    answer = true;
    view->form()->saveButton()->click();
    QTRY_COMPARE(await(screen.rules->rules(screen.seed.account)).size(), 2);
    QTRY_COMPARE(view->form()->statusLabel()->text(), QStringLiteral("规则已保存。"));
}

// Focus coming into the list (Tab, or the window becoming active again) makes its first row current
// on its own; the new rule typed in the form stays, and is what a save stores.
void TestRuleManagementView::listFocusKeepsTheNewRuleDraft()
{
    UiTestFixture fixture;
    RulesScreen screen(fixture, 20);
    screen.addRule(QStringLiteral("Alpha"));
    screen.addRule(QStringLiteral("Beta"));
    std::unique_ptr<EmailRuleManagementView> view(screen.makeView(true));
    view->show();
    view->activateWindow();
    // A widget has the keyboard focus only inside the active window, and the focus checks below
    // depend on that.
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    QTRY_VERIFY(view->model().selectedRuleId());

    view->newRuleButton()->click();
    QLineEdit *name = view->form()->nameField();
    name->setFocus(Qt::MouseFocusReason);
    // The draft starts with a default name; selecting it makes the typed text replace it, leaving
    // exactly "Boss".
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Boss"));
    // The condition also keeps the save further down from stopping at the question asked for rules
    // without conditions.
    view->model().fromContains = QStringLiteral("boss@example.org");
    // Writing to the model's field directly bypasses the form, so the edit has to be announced by
    // hand.
    view->model().formEdited();
    view->ruleList()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(view->ruleList()->hasFocus());
    // Still no selected rule: had the focus selected "Alpha", the draft would be gone and the save
    // would go to that rule.
    QVERIFY(!view->model().selectedRuleId());
    QCOMPARE(name->text(), QStringLiteral("Boss"));

    view->form()->saveButton()->click();
    QTRY_COMPARE(view->form()->statusLabel()->text(), QStringLiteral("规则已保存。"));
    QStringList names;
    for (const EmailRule &r : await(screen.rules->rules(screen.seed.account)))
        names << r.name;
    // Sorted because only the set of names matters here, not the order in which the service
    // returns them.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Boss")}));

    // The keyboard still chooses rules in the list.
    view->ruleList()->setFocus(Qt::TabFocusReason);
    const QModelIndex top = view->ruleList()->model()->index(0, 0);
    // Starts from the second row so that the Up key has a row to move to.
    view->ruleList()->setCurrentIndex(view->ruleList()->model()->index(1, 0));
    QTest::keyClick(view->ruleList(), Qt::Key_Up);
    QTRY_COMPARE(view->model().selectedRuleId(), std::optional(top.data(RuleListModel::ruleIdRole).toUuid()));
}

void TestRuleManagementView::newFolderPromptCreatesAndSelects()
{
    UiTestFixture fixture;
    RulesScreen screen(fixture, 10);
    std::unique_ptr<EmailRuleManagementView> view(screen.makeView(true));
    view->show();
    // Folders are created in the current account, so one has to be chosen before the prompt is
    // used.
    QTRY_VERIFY(view->model().currentAccountId());
    NewFolderPrompt *prompt = view->openNewFolderPrompt();
    QVERIFY(prompt);
    QVERIFY(prompt->nameField()->text().isEmpty());
    // The surrounding spaces must be trimmed: the path created is "Clients/ACME", while the status
    // text and the picker show only its last part, "ACME".
    QTest::keyClicks(prompt->nameField(), QStringLiteral(" Clients/ACME "));
    prompt->createButton()->click();
    QTRY_COMPARE(view->form()->statusLabel()->text(), QStringLiteral("已创建文件夹「ACME」并设为移动目标。"));
    QCOMPARE(*screen.created, QStringList{QStringLiteral("Clients/ACME")});
    QTRY_COMPARE(view->form()->folderPicker()->currentText(), QStringLiteral("ACME"));
    // The same name again finds the folder instead of creating a second one.
    prompt = view->openNewFolderPrompt();
    QTest::keyClicks(prompt->nameField(), QStringLiteral("Clients/ACME"));
    prompt->createButton()->click();
    QTRY_VERIFY(!view->model().isWorking());
    // Still the one entry from the first round, so no second creation was requested.
    QCOMPARE(screen.created->size(), 1);
}

void TestRuleManagementView::controlsDisabledWhileWorking()
{
    UiTestFixture fixture;
    RulesScreen screen(fixture, 10);
    screen.addRule(QStringLiteral("R"));
    // The preview answers when the test says so.
    auto release = std::make_shared<Gate>();
    std::unique_ptr<EmailRuleManagementView> view(
        screen.makeView(true, std::nullopt, [release](RuleEditorModel::Services &s) {
            // The lambda is not a coroutine itself; it hands its pointer to heldPreview(), which
            // keeps its own copy. The rule id and the limit are ignored.
            s.previewRule = [release](QUuid, int) { return heldPreview(release); };
        }));
    view->show();
    QTRY_VERIFY(view->model().selectedRuleId());
    view->form()->previewButton()->click();
    // Checked without waiting: the state must be set before click() returns, or a second click
    // could start another action.
    QVERIFY(view->model().isWorking());
    // The element type is spelled out because the list mixes buttons with a combo box, whose
    // pointer types differ.
    for (QWidget *w : std::initializer_list<QWidget *>{view->form()->saveButton(), view->form()->previewButton(),
                                                       view->form()->deleteButton(), view->form()->runOnceButton(),
                                                       view->form()->newFolderButton(), view->accountPicker()})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    // Resumes the held preview; from here the model can finish its work and enable the controls
    // again.
    release->open();
    QTRY_VERIFY(!view->model().isWorking());
    QVERIFY(view->form()->saveButton()->isEnabled());
}

// Q_OBJECT classes defined in a .cpp need their generated moc code included in the same file,
// after the classes.
ORVELLE_TEST(TestRuleManagementView)
#include "test_rule_management_view.moc"
