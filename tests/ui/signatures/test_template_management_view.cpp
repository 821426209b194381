// The mail-template manager, offscreen, over the real TemplateStore on the fixture's database.
#include "database/email_database.h"
#include "database/template_store.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "signatures/template_management_model.h"
#include "test_registry.h"
#include "ui/common/symbol_icon.h"
#include "ui/signatures/template_management_view.h"
#include "ui_test_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

// Drives the template manager through its widgets and checks both what the form and list show and
// what the store holds afterwards. A helper empties a real store, refills it with a known number
// of templates and keeps it alive beside its database. A test then builds the view on that store,
// so the templates have to be in place before the view is constructed. Clicks and typed keys go in
// through the view's controls, and results are read back from the view and from the store.
struct Manager {
    test::UiTestFixture fixture;
    // Declared after the fixture, so it is destroyed first, while the database it was built on
    // still exists.
    std::unique_ptr<TemplateStore> store;
    explicit Manager(int templates)
    {
        store = std::make_unique<TemplateStore>(fixture.database());
        // A list of its own, so deleting from the store in the loop does not disturb the
        // iteration. The tests compare exact counts, so templates the store starts with have to
        // go.
        const QList<EmailTemplate> defaults = store->templates();
        for (const EmailTemplate &t : defaults)
            store->deleteTemplate(t.id);
        for (int i = 0; i < templates; ++i) {
            EmailTemplate t;
            t.id = uuid::create();
            t.name = QStringLiteral("T%1").arg(i);
            t.subject = QStringLiteral("S%1").arg(i);
            t.body = QStringLiteral("B%1").arg(i);
            t.category = EmailTemplate::Category::reply;
            // Falls with the index: three templates get 10, 9 and 8. The two dates are the same
            // for all of them, so they cannot set one template apart from another. The tests rely
            // on T0 being in row 0 and T1 in row 1.
            t.usageCount = 10 - i;
            t.createdAt = clock::fromSeconds(100);
            t.updatedAt = clock::fromSeconds(100);
            store->addTemplate(t);
        }
    }
};

} // namespace

class TestTemplateManagementView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test row. Without it the language installed by titles() would still be in
    // force in emptyStateAddsAndSelects(), which expects the Chinese default name.
    void cleanup() { localized::setLookup({}); }
    void titles_data();
    void titles();
    void opensOnTheFirstTemplate();
    void rowsOfEveryCategoryLineUp();
    void emptyStateAddsAndSelects();
    void blankNameDisablesSave();
    void clickingAnotherDiscardsTheDraft();
    void listDeletionSelectsTheFirst();
};

void TestTemplateManagementView::opensOnTheFirstTemplate()
{
    Manager m(3);
    TemplateManagementView view(m.store.get());
    view.show();
    QVERIFY(!view.showsEmptyState());
    QCOMPARE(view.list()->count(), 3);
    QCOMPARE(view.list()->currentRow(), 0);
    QCOMPARE(view.nameField()->text(), QStringLiteral("T0"));
    QCOMPARE(view.subjectField()->text(), QStringLiteral("S0"));
    QCOMPARE(view.bodyEditor()->toPlainText(), QStringLiteral("B0"));
    QCOMPARE(view.categoryPicker()->count(), 5);
    // Index 0 stands for the reply category, which the helper gives to its templates.
    QCOMPARE(view.categoryPicker()->currentIndex(), 0);
    QVERIFY(view.minimumWidth() >= 760 && view.minimumHeight() >= 520);
    QVERIFY(test::UiTestFixture::labelsNotPlainText(&view).isEmpty());
}

// The category symbols differ in their natural sizes; the names still start at one edge.
void TestTemplateManagementView::rowsOfEveryCategoryLineUp()
{
    ui::useFallbackIconTheme(false); // the installed theme, as the application draws it
    Manager m(0);
    int n = 0;
    for (const EmailTemplate::Category c :
         {EmailTemplate::Category::reply, EmailTemplate::Category::business, EmailTemplate::Category::personal,
          EmailTemplate::Category::followUp, EmailTemplate::Category::custom}) {
        EmailTemplate t;
        t.id = uuid::create();
        t.name = QStringLiteral("Same");
        t.category = c;
        // Gives 10, 9, 8, 7 and 6, one step down for each category in the list above.
        t.usageCount = 10 - n++;
        t.createdAt = clock::fromSeconds(100);
        t.updatedAt = clock::fromSeconds(100);
        m.store->addTemplate(t);
    }
    TemplateManagementView view(m.store.get());
    view.show();
    QListWidget *list = view.list();
    QCOMPARE(list->count(), 5);
    // Same names: a row differs from another only by its symbol's box.
    QStyleOptionViewItem option;
    // initFrom() takes state, palette, rectangle and font metrics from the list, but not the icon
    // size, so that is set by hand on the next line. Otherwise the delegate would measure the rows
    // for a different symbol box.
    option.initFrom(list);
    option.decorationSize = list->iconSize();
    const QSize first = list->itemDelegate()->sizeHint(option, list->model()->index(0, 0));
    // Row 0 is the reference, so the comparison starts at row 1. The size hint covers width as
    // well as height; the item rectangle then checks the height the list really laid out.
    for (int row = 1; row < list->count(); ++row) {
        QCOMPARE(list->itemDelegate()->sizeHint(option, list->model()->index(row, 0)), first);
        QCOMPARE(list->visualItemRect(list->item(row)).height(), list->visualItemRect(list->item(0)).height());
    }
}

void TestTemplateManagementView::titles_data()
{
    QTest::addColumn<QString>("language");
    // The order has to match the list built in titles(): window title, done, add, save, delete,
    // then the fourth category entry.
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans")
                             << QStringList{QStringLiteral("管理模板"), QStringLiteral("完成"), QStringLiteral("新增"),
                                            QStringLiteral("保存"),     QStringLiteral("删除"), QStringLiteral("跟进")};
    QTest::newRow("en") << QStringLiteral("en") << QStringList{QStringLiteral("Manage Templates"),
                                                               QStringLiteral("Done"),
                                                               QStringLiteral("Add"),
                                                               QStringLiteral("Save"),
                                                               QStringLiteral("Delete"),
                                                               QStringLiteral("Follow-up")};
}

void TestTemplateManagementView::titles()
{
    QFETCH(QString, language);
    // Comes before the view is built, so texts the view reads in its constructor are already in
    // this language.
    StringTables::installLanguage(language);
    Manager m(1);
    TemplateManagementView view(m.store.get());
    view.show();
    // Entry 3 of the picker, counted from 0, is the follow-up category, hence the last expected
    // text in each row.
    const QStringList shown = {view.windowTitle(),          view.doneButton()->text(),
                               view.addButton()->text(),    view.saveButton()->text(),
                               view.deleteButton()->text(), view.categoryPicker()->itemText(3)};
    QTEST(shown, "texts");
}

void TestTemplateManagementView::emptyStateAddsAndSelects()
{
    Manager m(0);
    TemplateManagementView view(m.store.get());
    view.show();
    QVERIFY(view.showsEmptyState());
    view.emptyAddButton()->click();
    QVERIFY(!view.showsEmptyState());
    QCOMPARE(m.store->templates().size(), 1);
    // No language is installed in this test, so the name appears in its Chinese source form.
    QCOMPARE(view.nameField()->text(), QStringLiteral("新模板"));
    QCOMPARE(view.list()->currentItem()->text(), QStringLiteral("新模板"));
    view.addButton()->click();
    QCOMPARE(m.store->templates().size(), 2);
    // The second template is placed after the first and becomes the selected row, so the form is
    // on it when the deletions start.
    QCOMPARE(view.list()->currentRow(), 1);
    // Deleting both from the form ends in the empty state.
    view.deleteButton()->click();
    // Works without picking a row in between, because the first deletion has to leave the
    // remaining template selected.
    view.deleteButton()->click();
    QVERIFY(view.showsEmptyState());
    QVERIFY(!view.model().selection());
}

void TestTemplateManagementView::blankNameDisablesSave()
{
    Manager m(1);
    TemplateManagementView view(m.store.get());
    view.show();
    view.nameField()->clear();
    // Typed rather than set, so the field reports a user's edit. Three spaces make the field
    // non-empty, yet the name still counts as blank.
    QTest::keyClicks(view.nameField(), QStringLiteral("   "));
    QVERIFY(!view.saveButton()->isEnabled());
    view.nameField()->clear();
    QTest::keyClicks(view.nameField(), QStringLiteral("  Kept  "));
    QVERIFY(view.saveButton()->isEnabled());
    view.saveButton()->click();
    // Saving trims the name: "  Kept  " is stored and listed as "Kept", while the field keeps the
    // spaces as they were typed.
    QCOMPARE(m.store->templates().first().name, QStringLiteral("Kept"));
    QCOMPARE(view.nameField()->text(), QStringLiteral("  Kept  "));
    QCOMPARE(view.list()->item(0)->text(), QStringLiteral("Kept"));
}

void TestTemplateManagementView::clickingAnotherDiscardsTheDraft()
{
    Manager m(2);
    TemplateManagementView view(m.store.get());
    view.show();
    QTest::keyClicks(view.nameField(), QStringLiteral(" unsaved"));
    // Moving to another row without saving replaces the form's contents with those of T1.
    view.list()->setCurrentRow(1);
    QCOMPARE(view.nameField()->text(), QStringLiteral("T1"));
    // Going back shows the stored name again, so the edit was dropped and not set aside for a
    // later return. The store check below confirms that it was not saved on the way either.
    view.list()->setCurrentRow(0);
    QCOMPARE(view.nameField()->text(), QStringLiteral("T0"));
    QCOMPARE(m.store->templates().first().name, QStringLiteral("T0"));
}

void TestTemplateManagementView::listDeletionSelectsTheFirst()
{
    Manager m(3);
    TemplateManagementView view(m.store.get());
    view.show();
    view.list()->setCurrentRow(0);
    view.list()->setFocus();
    // Sent to the list and not to a text field, so the key means the selected row and not a
    // character in the form.
    QTest::keyClick(view.list(), Qt::Key_Delete);
    QCOMPARE(m.store->templates().size(), 2);
    QCOMPARE(view.list()->count(), 2);
    // With T0 gone, T1 moves up to row 0, and the form has to follow it.
    QCOMPARE(view.nameField()->text(), QStringLiteral("T1"));
    QCOMPARE(view.list()->currentRow(), 0);
}

ORVELLE_TEST(TestTemplateManagementView)
#include "test_template_management_view.moc"
