// The state models behind the signature sheets: editor prefill and checks, the design picker's
// categories and preview HTML, and the mail-template manager over the real TemplateStore on a
// fresh database file.
#include "database/template_store.h"
#include "database_test_support.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "signature_test_support.h"
#include "signatures/email_signature_service.h"
#include "signatures/signature_editor_model.h"
#include "signatures/signature_picker_model.h"
#include "signatures/template_management_model.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The id also fills the second member, which is why prefill expects the name "classic" for a
// design built with that id.
EmailSignatureTemplate design(const QString &id, const QString &content = QStringLiteral("x"), bool isHtml = true)
{
    return {id, id, QStringLiteral("d"), content, isHtml};
}

// Each text is derived from the name but differs by field, so a mixed-up field shows at once: "a"
// gives the subject "S a", the body "B a", the HTML "<p>a</p>" and the shortcut "/a". The id is
// new on each call, so keep the returned object to refer to the template later.
EmailTemplate makeTemplate(const QString &name, qint64 usage = 0)
{
    EmailTemplate t;
    t.id = uuid::create();
    t.name = name;
    t.subject = QStringLiteral("S ") + name;
    t.body = QStringLiteral("B ") + name;
    t.htmlBody = QStringLiteral("<p>") + name + QStringLiteral("</p>");
    t.category = EmailTemplate::Category::business;
    t.shortcut = QStringLiteral("/") + name;
    t.usageCount = usage;
    // Both times start at 1000 seconds, so a save under a clock fixed elsewhere shows which of the
    // two it changed.
    t.createdAt = clock::fromSeconds(1000);
    t.updatedAt = clock::fromSeconds(1000);
    return t;
}

// A store over its own file, holding the given templates (no defaults are seeded over them).
struct Templates {
    // Declared before the store because members are destroyed in reverse order: the store goes
    // first, then the database it was built on.
    std::unique_ptr<EmailDatabase> db;
    std::unique_ptr<TemplateStore> store;
    // A store on a fresh database starts with default templates, which have to go. With a seed, a
    // temporary store swaps the defaults for the seed, and the final store then loads those rows
    // from the database. Without one, the defaults are deleted through the final store itself,
    // since building another store afterwards could bring them back.
    explicit Templates(const QList<EmailTemplate> &seed, const QString &name)
    {
        db = openFreshDatabase(name);
        if (!seed.isEmpty()) {
            TemplateStore seeding(*db);
            // The loop walks its own copy of the list, because each deletion changes the one in
            // the store.
            const QList<EmailTemplate> defaults = seeding.templates();
            for (const EmailTemplate &t : defaults)
                seeding.deleteTemplate(t.id);
            for (const EmailTemplate &t : seed)
                seeding.addTemplate(t);
        }
        store = std::make_unique<TemplateStore>(*db);
        if (seed.isEmpty()) {
            const QList<EmailTemplate> defaults = store->templates();
            for (const EmailTemplate &t : defaults)
                store->deleteTemplate(t.id);
        }
    }
};

} // namespace

// Drives the models directly, with no widgets. The static functions of the editor and picker
// models are checked through data tables or the built-in catalogue, while record building and
// TemplateManagementModel run against real database files. Each management test builds its own
// Templates and model, so its steps depend on each other but not on another test. The clock is the
// shared state: the two tests that fix it reset it at their end.
class TestSignatureSheetModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void prefill_data();
    void prefill();
    void validationOrder_data();
    void validationOrder();
    void recordKeepsIdentityOnEdit();
    void categoriesSortTheCatalogue();
    void categoriesWithMissingDesigns();
    void previewHTML_data();
    void previewHTML();
    void appearSelectsFirst();
    void createSaveDelete();
    void deleteRowsTakesIdsFirst();
    void failedWriteKeepsTheListAsChanged();
};

void TestSignatureSheetModels::prefill_data()
{
    QTest::addColumn<bool>("withSignature");
    QTest::addColumn<bool>("withDesign");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isHtml");
    QTest::addColumn<bool>("isDefault");
    QTest::addColumn<QString>("title");
    QTest::newRow("new") << false << false << QString() << false << false << QStringLiteral("新建签名");
    QTest::newRow("from design") << false << true << QStringLiteral("classic") << true << false
                                 << QStringLiteral("新建签名");
    // With both given, the design supplies the name, the content and the flags, so the default
    // mark of the signature is not carried over. The title still says edit, because titleKey is
    // given only the signature.
    QTest::newRow("design wins") << true << true << QStringLiteral("classic") << true << false
                                 << QStringLiteral("编辑签名");
    QTest::newRow("edit") << true << false << QStringLiteral("Mine") << false << true << QStringLiteral("编辑签名");
}

void TestSignatureSheetModels::prefill()
{
    QFETCH(bool, withSignature);
    QFETCH(bool, withDesign);
    std::optional<EmailSignature> signature;
    // The signature is plain text, marked as default and named "Mine", so each of these values
    // differs from what the design would give.
    if (withSignature)
        signature = makeSignature(uuid::create(), QStringLiteral("plain"), false, true, QStringLiteral("Mine"));
    std::optional<EmailSignatureTemplate> d;
    if (withDesign)
        d = design(QStringLiteral("classic"), QStringLiteral("<b>{{name}}</b>"));
    const auto p = SignatureEditorModel::prefill(signature, d);
    QTEST(p.name, "name");
    QTEST(p.isHtml, "isHtml");
    QTEST(p.isDefault, "isDefault");
    // The expected content follows from the two flags, with the design checked first, the same
    // precedence the "design wins" row states.
    QCOMPARE(p.content,
             withDesign          ? QStringLiteral("<b>{{name}}</b>")
                 : withSignature ? QStringLiteral("plain")
                                 : QString());
    QTEST(SignatureEditorModel::titleKey(signature), "title");
}

void TestSignatureSheetModels::validationOrder_data()
{
    QTest::addColumn<bool>("hasAccount");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("error");
    // The name and the content are empty here too, so this message proves that the account is
    // checked before either of them.
    QTest::newRow("no account first") << false << QString() << QString()
                                      << QStringLiteral("未找到邮箱账号，请先添加邮箱账号后再创建签名");
    QTest::newRow("name before content") << true << QStringLiteral("  \n") << QStringLiteral(" ")
                                         << QStringLiteral("请先填写签名名称");
    // U+3000 is the full-width space of Chinese input; a name made only of it counts as blank.
    QTest::newRow("ideographic space name")
        << true << QStringLiteral("\u3000") << QStringLiteral("x") << QStringLiteral("请先填写签名名称");
    QTest::newRow("whitespace content") << true << QStringLiteral("n") << QStringLiteral("\n\t \n")
                                        << QStringLiteral("请先填写签名内容");
    // White space around real text is no error. buildRecord deals with it later.
    QTest::newRow("fine") << true << QStringLiteral(" n ") << QStringLiteral("\n\nx") << QString();
}

void TestSignatureSheetModels::validationOrder()
{
    QFETCH(bool, hasAccount);
    QFETCH(QString, name);
    QFETCH(QString, content);
    const auto error = SignatureEditorModel::validationError(
        hasAccount ? std::optional<QUuid>(uuid::create()) : std::nullopt, name, content);
    // No error becomes an empty string, which is what the "fine" row expects.
    QTEST(error.value_or(QString()), "error");
}

void TestSignatureSheetModels::recordKeepsIdentityOnEdit()
{
    auto db = openFreshDatabase(QStringLiteral("editor-record"));
    EmailSignatureService service(*db);
    // Fixed before any record is built, so the times buildRecord takes from the clock can be
    // compared exactly.
    clock::setFixed(clock::fromSeconds(5000));
    const EmailSignature original = makeSignature(uuid::create(), QStringLiteral("c"), false, false);
    SignatureEditorModel edit(service, {}, original, std::nullopt);
    edit.setName(QStringLiteral("  Trimmed \n"));
    // The name is trimmed but the content is not: its leading and trailing line breaks must reach
    // the record unchanged.
    edit.setContent(QStringLiteral("\n\nbody\n"));
    const EmailSignature r = edit.buildRecord(original.accountId);
    QCOMPARE(r.id, original.id);
    QCOMPARE(r.accountId, original.accountId);
    QCOMPARE(r.createdAt, original.createdAt);
    QCOMPARE(r.updatedAt, clock::fromSeconds(5000));
    QCOMPARE(r.name, QStringLiteral("Trimmed"));
    QCOMPARE(r.content, QStringLiteral("\n\nbody\n"));
    // The edited signature's own account, whatever the preferred one is.
    QCOMPARE(edit.resolvedAccountId(), std::optional<QUuid>(original.accountId));
    // With no signature to edit, each buildRecord call makes a new id, so two calls describe two
    // different signatures. A caller that wants to store one signature has to build the record
    // once and keep it.
    SignatureEditorModel fresh(service, {}, std::nullopt, design(QStringLiteral("classic")));
    const EmailSignature n1 = fresh.buildRecord(original.accountId);
    const EmailSignature n2 = fresh.buildRecord(original.accountId);
    QVERIFY(n1.id != n2.id);
    QCOMPARE(n1.createdAt, clock::fromSeconds(5000));
    // There is no edited signature to take an account from and none was passed in, so nothing is
    // resolved.
    QVERIFY(!fresh.resolvedAccountId());
    clock::reset();
}

void TestSignatureSheetModels::categoriesSortTheCatalogue()
{
    const auto categorized = SignaturePickerModel::categorizedTemplates(EmailSignatureTemplates::shared().templates());
    QStringList names;
    int total = 0;
    for (const auto &pair : categorized) {
        names << pair.category;
        total += int(pair.templates.size());
    }
    // The order of the groups is part of the result, so this compares a list and not a set.
    QCOMPARE(names,
             (QStringList{QStringLiteral("简洁风格"), QStringLiteral("商务风格"), QStringLiteral("创意风格"),
                          QStringLiteral("精致风格"), QStringLiteral("纯文本风格")}));
    // A design whose id belongs to no group is dropped without notice, as the next test shows.
    // This total is what reveals a catalogue entry that was added or renamed but not assigned to a
    // group.
    QCOMPARE(total, 17);
    const auto plain = SignaturePickerModel::designs(categorized, QStringLiteral("纯文本风格"));
    QCOMPARE(plain.size(), 3);
    for (const auto &d : plain)
        QVERIFY(!d.isHtml);
    // An unknown category gives an empty list, not a failure.
    QVERIFY(SignaturePickerModel::designs(categorized, QStringLiteral("nothing")).isEmpty());
}

void TestSignatureSheetModels::categoriesWithMissingDesigns()
{
    // Catalogue order wins over the list's order; an unknown id goes nowhere; ids match exactly.
    const QList<EmailSignatureTemplate> catalogue = {design(QStringLiteral("clean")), design(QStringLiteral("Classic")),
                                                     design(QStringLiteral("classic")),
                                                     design(QStringLiteral("extra"))};
    const auto categorized = SignaturePickerModel::categorizedTemplates(catalogue);
    // Groups are returned even when nothing falls into them: the second one is present and empty.
    QCOMPARE(categorized.size(), 5);
    QStringList first;
    for (const auto &d : categorized.at(0).templates)
        first << d.id;
    // The result follows the list passed in, clean before classic. "Classic" is left out because
    // of its capital, and "extra" because no group names it.
    QCOMPARE(first, (QStringList{QStringLiteral("clean"), QStringLiteral("classic")}));
    QVERIFY(categorized.at(1).templates.isEmpty());
}

void TestSignatureSheetModels::previewHTML_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("hasAccount");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("isHtml");
    // The first seven placeholders have a value in the preview. The last two have none and must
    // come through as written.
    const QString all = QStringLiteral("{{name}}|{{email}}|{{title}}|{{company}}|{{phone}}|{{website}}|{{address}}|"
                                       "{{position}}|{{date}}");
    QTest::newRow("samples") << all << false << QString()
                             << QStringLiteral("张三|zhang.san@example.com|产品经理|科技有限公司|+86 138 0000 0000|"
                                               "www.example.com|北京市朝阳区|{{position}}|{{date}}")
                             << true;
    // An account replaces only the sample name and address; the other five values stay samples.
    QTest::newRow("account") << all << true << QStringLiteral("Li Si")
                             << QStringLiteral("Li Si|li@example.org|产品经理|科技有限公司|+86 138 0000 0000|"
                                               "www.example.com|北京市朝阳区|{{position}}|{{date}}")
                             << true;
    // An empty display name is used as it is. The sample name stands in only when there is no
    // account.
    QTest::newRow("empty name") << QStringLiteral("[{{name}}]") << true << QString() << QStringLiteral("[]") << true;
    // Values are filled in one after another, name before title, so a placeholder inside the name
    // is replaced as well: {{name}} becomes "A {{title}}", then "A 产品经理".
    QTest::newRow("name holding title") << QStringLiteral("{{name}}") << true << QStringLiteral("A {{title}}")
                                        << QStringLiteral("A 产品经理") << true;
    // A value is escaped before it enters an HTML design, so markup in a display name shows as
    // text. The design's own td tags stay markup.
    QTest::newRow("name escaped") << QStringLiteral("<td>{{name}}</td>") << true
                                  << QStringLiteral("<b>\"x\" & <img src=x onerror=alert(1)>")
                                  << QStringLiteral("<td>&lt;b&gt;&quot;x&quot; &amp; &lt;img src=x "
                                                    "onerror=alert(1)&gt;</td>")
                                  << true;
    // The same address fills the link target and the visible text, and its @ stays as it is in
    // both.
    QTest::newRow("mailto encoded") << QStringLiteral("<a href=\"mailto:{{email}}\">{{email}}</a>") << true
                                    << QStringLiteral("n")
                                    << QStringLiteral("<a href=\"mailto:li@example.org\">li@example.org</a>") << true;
    // A plain design keeps its lines (blank ones inside included) and shows its text as written,
    // values escaped once; the line breaks around it go, as when it enters a plain body.
    QTest::newRow("plain lines") << QStringLiteral("\n--\n{{name}}\n{{title}} | {{company}}\n\nE: {{email}}\n") << true
                                 << QStringLiteral("A <b> & C")
                                 << QStringLiteral("--<br>A &lt;b&gt; &amp; C<br>产品经理 | 科技有限公司<br><br>E: "
                                                   "li@example.org")
                                 << false;
    // The design's own angle brackets are escaped here, while its double quotes stay, since they
    // need no escaping in text. Line breaks turn into br only as real markup, so they must be
    // added after the escaping or be left out of it.
    QTest::newRow("plain markup stays text")
        << QStringLiteral("<b>{{name}}</b>\n\"{{email}}\"") << false << QString()
        << QStringLiteral("&lt;b&gt;张三&lt;/b&gt;<br>\"zhang.san@example.com\"") << false;
    QTest::newRow("plain name holding title")
        << QStringLiteral("{{name}}") << true << QStringLiteral("A {{title}}") << QStringLiteral("A 产品经理") << false;
}

void TestSignatureSheetModels::previewHTML()
{
    QFETCH(QString, content);
    QFETCH(bool, hasAccount);
    QFETCH(QString, displayName);
    std::optional<EmailAccount> account;
    if (hasAccount)
        account = makeAccount(displayName, QStringLiteral("li@example.org"));
    QFETCH(bool, isHtml);
    QTEST(SignaturePickerModel::previewHTML(design(QStringLiteral("x"), content, isHtml), account), "expected");
}

void TestSignatureSheetModels::appearSelectsFirst()
{
    const EmailTemplate a = makeTemplate(QStringLiteral("a"), 5);
    const EmailTemplate b = makeTemplate(QStringLiteral("b"), 1);
    // Seeded with b first, so selecting a can only come from its higher usage count, 5 against 1,
    // and not from the order of insertion.
    Templates t({b, a}, QStringLiteral("tm-appear"));
    TemplateManagementModel model(*t.store);
    // Building the model selects nothing; that waits for appear.
    QVERIFY(!model.selection());
    model.appear();
    // The store's order: most used first.
    QCOMPARE(model.selection(), std::optional<QUuid>(a.id));
    QCOMPARE(model.draft(), TemplateEditorDraft::from(a));
    // A second appearance keeps the selection and the draft.
    model.setDraftName(QStringLiteral("edited"));
    model.appear();
    QCOMPARE(model.draft().name, QStringLiteral("edited"));
    // Another selection drops the unsaved draft.
    model.setSelection(b.id);
    QCOMPARE(model.draft(), TemplateEditorDraft::from(b));

    Templates none({}, QStringLiteral("tm-empty"));
    TemplateManagementModel empty(*none.store);
    // With nothing to select, appear leaves the selection empty and the draft at its default
    // value.
    empty.appear();
    QVERIFY(!empty.selection());
    QVERIFY(!empty.selectedTemplate());
    QCOMPARE(empty.draft(), TemplateEditorDraft());
}

// One long sequence in which each step starts from the list the last one left: a, b; then a, b,
// n1, n2 after the two additions; then n2, b, n1 and a are deleted in that order.
void TestSignatureSheetModels::createSaveDelete()
{
    const EmailTemplate a = makeTemplate(QStringLiteral("a"), 5);
    const EmailTemplate b = makeTemplate(QStringLiteral("b"), 1);
    Templates t({a, b}, QStringLiteral("tm-edit"));
    TemplateManagementModel model(*t.store);
    model.appear();
    clock::setFixed(clock::fromSeconds(9000));
    model.setDraftName(QStringLiteral("  Renamed  "));
    model.setDraftSubject(QStringLiteral(" Subj\n"));
    model.setDraftBody(QStringLiteral("\n\nBody\n\n"));
    model.setDraftCategory(EmailTemplate::Category::followUp);
    // save takes the stored template and lays the draft over it. A selection is needed here, since
    // selectedTemplate is dereferenced.
    model.save(*model.selectedTemplate());
    // The draft still shows what was typed.
    QCOMPARE(model.draft().name, QStringLiteral("  Renamed  "));
    // A second store on the same database loads the rows afresh, so the checks below see what was
    // written and not what the first store holds in memory.
    TemplateStore reread(*t.db);
    const EmailTemplate saved = reread.templates().first();
    QCOMPARE(saved.id, a.id);
    QCOMPARE(saved.name, QStringLiteral("Renamed"));
    QCOMPARE(saved.subject, QStringLiteral("Subj"));
    QCOMPARE(saved.body, QStringLiteral("\n\nBody\n\n"));
    QCOMPARE(saved.category, EmailTemplate::Category::followUp);
    // The draft setters used above do not touch these fields, so they keep their old values: the
    // HTML is still "<p>a</p>" although name and body have changed.
    QCOMPARE(saved.htmlBody, a.htmlBody);
    QCOMPARE(saved.shortcut, a.shortcut);
    QCOMPARE(saved.usageCount, a.usageCount);
    QCOMPARE(saved.createdAt, a.createdAt);
    QCOMPARE(saved.updatedAt, clock::fromSeconds(9000));

    // A blank name cannot be saved.
    model.setDraftName(QStringLiteral(" \u3000 "));
    QVERIFY(!model.canSave());

    // Add twice: two stored templates with the same name, the last one selected.
    const EmailTemplate n1 = model.createTemplate(QStringLiteral("新模板"));
    const EmailTemplate n2 = model.createTemplate(QStringLiteral("新模板"));
    QCOMPARE(model.selection(), std::optional<QUuid>(n2.id));
    QCOMPARE(model.draft().name, QStringLiteral("新模板"));
    QCOMPARE(model.draft().category, EmailTemplate::Category::custom);
    // Counted in the table itself, so both additions are known to be stored and not just listed.
    // Names need not be unique; the id tells the two apart.
    QCOMPARE(count(*t.db, QStringLiteral("SELECT COUNT(*) FROM email_templates WHERE name = '新模板'")), 2);
    QCOMPARE(t.store->templates().last().id, n2.id);
    QVERIFY(n1.id != n2.id);

    // Delete selects the first template left.
    model.deleteTemplate(*model.selectedTemplate());
    // n2 was selected and is gone, leaving a, b, n1. The draft is reloaded from a and carries the
    // name saved earlier, not the blank one typed before the additions.
    QCOMPARE(model.selection(), std::optional<QUuid>(a.id));
    QCOMPARE(model.draft().name, QStringLiteral("Renamed"));
    // Deleting a later one while the first is selected keeps selection and draft.
    model.setDraftBody(QStringLiteral("unsaved"));
    model.deleteTemplate(b);
    QCOMPARE(model.selection(), std::optional<QUuid>(a.id));
    QCOMPARE(model.draft().body, QStringLiteral("unsaved"));
    model.deleteTemplate(n1);
    // Only a is left by now, so this deletion empties the list and clears the selection.
    model.deleteTemplate(*model.selectedTemplate());
    QVERIFY(!model.selection());
    QVERIFY(t.store->templates().isEmpty());
    clock::reset();
}

void TestSignatureSheetModels::deleteRowsTakesIdsFirst()
{
    const EmailTemplate a = makeTemplate(QStringLiteral("a"), 3);
    const EmailTemplate b = makeTemplate(QStringLiteral("b"), 2);
    const EmailTemplate c = makeTemplate(QStringLiteral("c"), 1);
    // The usage counts 3, 2 and 1 fix the displayed order as a, b, c, which gives the row numbers
    // below their meaning.
    Templates t({a, b, c}, QStringLiteral("tm-rows"));
    TemplateManagementModel model(*t.store);
    model.appear();
    // Rows 0 and 1 as displayed: a and b (not a and then the new row 1, c).
    model.deleteTemplates({0, 1});
    QCOMPARE(t.store->templates().size(), 1);
    QCOMPARE(t.store->templates().first().id, c.id);
    // a was selected by appear and is among the deleted rows, so both the selection and the draft
    // have to move to the one template left.
    QCOMPARE(model.selection(), std::optional<QUuid>(c.id));
    QCOMPARE(model.draft(), TemplateEditorDraft::from(c));
}

void TestSignatureSheetModels::failedWriteKeepsTheListAsChanged()
{
    const EmailTemplate a = makeTemplate(QStringLiteral("a"), 3);
    const EmailTemplate b = makeTemplate(QStringLiteral("b"), 2);
    Templates t({a, b}, QStringLiteral("tm-fail"));
    TemplateManagementModel model(*t.store);
    model.appear();
    // With the table gone, each later write by the store fails while the list it has already
    // loaded stays usable. The drop must follow the seeding and appear, which need the table.
    t.db->write([](SqliteConnection &c) { c.execute(QStringLiteral("DROP TABLE email_templates")); });
    // Started after the setup, so only lines logged from here on are examined.
    LogCapture log;
    model.setDraftName(QStringLiteral("changed"));
    model.save(*model.selectedTemplate());
    QCOMPARE(t.store->templates().first().name, QStringLiteral("changed"));
    const EmailTemplate added = model.createTemplate(QStringLiteral("新模板"));
    QCOMPARE(t.store->templates().last().id, added.id);
    QCOMPARE(model.selection(), std::optional<QUuid>(added.id));
    // a still carries its old name while the store's entry is now called "changed". The deletion
    // works all the same, because the id is what matches.
    model.deleteTemplate(a);
    QCOMPARE(t.store->templates().size(), 2);
    // The added template was selected and still exists, yet the selection moves to b: a deletion
    // selects the first template left, whichever was selected before. In createSaveDelete the
    // first one was already selected, which is why its unsaved draft survived.
    QCOMPARE(model.selection(), std::optional<QUuid>(b.id));
    // Each failure is the store's single log line; the model reports nothing itself.
    QStringList failures;
    // Lines from other parts of the program are skipped, and each kept line is cut at its first
    // colon, so the error detail after it does not matter.
    for (const QString &line : log.lines()) {
        if (line.contains(QLatin1String("[TemplateStore]")))
            failures << line.section(u':', 0, 0);
    }
    // The entries match the calls above in order: update, add, delete. Comparing the whole list
    // also rules out a second line for the same failure.
    QCOMPARE(
        failures,
        (QStringList{QStringLiteral("❌ [TemplateStore] 更新模板失败"), QStringLiteral("❌ [TemplateStore] 保存模板失败"),
                     QStringLiteral("❌ [TemplateStore] 删除模板失败")}));
}

// The class is declared in a source file, so the moc output for its Q_OBJECT has to be included
// below it.
ORVELLE_TEST(TestSignatureSheetModels)
#include "test_signature_sheet_models.moc"
