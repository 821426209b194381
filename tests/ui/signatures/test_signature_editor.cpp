// The signature editor, offscreen, over the real signature service on the fixture's database:
// titles and prefill, the checks in their order, chips and undo, plain paste, the save and its
// failure on a read-only database, the overlap guard and a sheet closed while it saves.
#include "database/email_database.h"
#include "model/email_signature.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "signatures/email_signature_service.h"
#include "signatures/email_signature_view_model.h"
#include "signatures/signature_editor_model.h"
#include "store/email_store.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui/signatures/email_signature_editor_view.h"
#include "ui/signatures/email_signature_view.h"
#include "ui/signatures/signature_dialog_opener.h"
#include "ui/signatures/signature_editor_controller.h"
#include "ui/signatures/signature_text_editor.h"
#include "ui_test_fixture.h"
#include "viewmodel/error_sentence.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

// Holds a save until the test opens it.
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // Wakes only a save that is already waiting. An emission before the save reaches the gate is
    // lost, so tests call save() first and emit afterwards.
    void opened();
};

// The real service, counting the saves it was asked for; with a gate, each save waits for it.
class CountingService : public EmailSignatureService
{
public:
    using EmailSignatureService::EmailSignatureService;
    // Counts requests, not finished writes: it goes up before the gate, so a held save is already
    // included. A save the editor's own checks turn down never gets here.
    int saves = 0;
    // Not owned. Null lets saves run straight through; otherwise the gate has to live until the
    // held save has been let go.
    Gate *gate = nullptr;
    QCoro::Task<void> saveSignature(EmailSignature signature) override
    {
        ++saves;
        if (gate) {
            // The signature was taken by value, so it lives in the coroutine's frame during this
            // wait and stays valid even when the sheet that asked for the save is destroyed.
            auto opening = qCoro(gate, &Gate::opened);
            co_await opening;
        }
        // The qualified name reaches the real write; an unqualified call would come back to this
        // override.
        auto writing = EmailSignatureService::saveSignature(std::move(signature));
        co_await writing;
    }
};

// Members are destroyed in reverse order: first the view model, then the service it refers to,
// then the fixture with the database. Tests declare their view after the Editor, so the view goes
// before any of these.
struct Editor {
    test::UiTestFixture fixture;
    CountingService service{fixture.database()};
    QUuid accountId;
    std::unique_ptr<EmailSignatureViewModel> viewModel;

    // With false no account is seeded: accountId stays null and the view model finds no preferred
    // account, the state noAccount needs.
    explicit Editor(bool withAccount = true)
    {
        if (withAccount) {
            accountId = fixture.seed(0).account;
            QCoro::waitFor(fixture.store().loadAccounts());
        }
        EmailStore *store = &fixture.store();
        viewModel = std::make_unique<EmailSignatureViewModel>(service, [store] { return store->preferredAccount(); });
    }
    SignatureSheetServices services() { return {&fixture.store(), &fixture.preferences()}; }
    // Shows the sheet at once, because many tests read isVisible() to tell an open sheet from a
    // closed one. The view refers to this Editor's view model and must not outlive it.
    std::unique_ptr<EmailSignatureEditorView> open(std::optional<EmailSignature> signature = std::nullopt,
                                                   std::optional<EmailSignatureTemplate> design = std::nullopt,
                                                   std::function<void()> onSaved = {})
    {
        auto view = std::make_unique<EmailSignatureEditorView>(*viewModel, std::move(signature), std::move(design),
                                                               std::move(onSaved), services());
        view->show();
        return view;
    }
    // Puts a row in place without the editor. The call goes to the base class, so it neither
    // raises the save count nor waits at a gate. The fixed creation time lies far in the past, so
    // a later save that stamped a new one would show in a comparison.
    EmailSignature stored(const QString &name, const QString &content)
    {
        EmailSignature s;
        s.id = uuid::create();
        s.accountId = accountId;
        s.name = name;
        s.content = content;
        s.createdAt = clock::fromSeconds(1000);
        s.updatedAt = clock::fromSeconds(1000);
        test::await(service.EmailSignatureService::saveSignature(s));
        return s;
    }
    // Reads through the service rather than the view model's list, so a test sees what was written
    // without waiting for the list to reload.
    QList<EmailSignature> rows() { return test::await(service.signatures(accountId)); }
};

void type(EmailSignatureEditorView &view, const QString &name, const QString &content)
{
    view.nameField()->setText(name);
    view.textEditor()->setPlainText(content);
}

// Makes every save of a signature fail in the database until allowSignatureRows: a temporary
// trigger refuses each new or changed row.
void refuseSignatureRows(EmailDatabase &db)
{
    // arg() replaces both %1 marks, which gives refuse_signature_INSERT and
    // refuse_signature_UPDATE. Without IF NOT EXISTS, a second call before allowSignatureRows
    // fails because the names are taken.
    db.write([](SqliteConnection &c) {
        for (const char *event : {"INSERT", "UPDATE"})
            c.execute(QStringLiteral("CREATE TEMP TRIGGER refuse_signature_%1 BEFORE %1 ON email_signatures "
                                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                          .arg(QLatin1String(event)));
    });
}

void allowSignatureRows(EmailDatabase &db)
{
    // The temp. prefix names the schema the triggers were created in. A plain DROP fails when the
    // trigger does not exist, so this belongs after refuseSignatureRows.
    db.write([](SqliteConnection &c) {
        c.execute(QStringLiteral("DROP TRIGGER temp.refuse_signature_INSERT"));
        c.execute(QStringLiteral("DROP TRIGGER temp.refuse_signature_UPDATE"));
    });
}

// The spy is set up before save(), since a save stopped by a check can finish within the call; the
// count covers that case and wait() the later one. True means the save ended, not that it
// succeeded, so callers look at the banner or the rows as well.
bool saveAndWait(EmailSignatureEditorView &view)
{
    QSignalSpy finished(&view, &EmailSignatureEditorView::saveFinished);
    view.save();
    return finished.count() == 1 || finished.wait(10000);
}

// Finds a chip by its token, such as "{{email}}", and not by its label, which changes with the
// language. The result is null for an unknown token, and some callers click it without a check.
QAbstractButton *chip(EmailSignatureEditorView &view, const QString &token)
{
    const auto chips = view.findChildren<QAbstractButton *>(QStringLiteral("variableChip"));
    for (QAbstractButton *c : chips) {
        if (c->property("placeholder").toString() == token)
            return c;
    }
    return nullptr;
}

} // namespace

// Each test builds its own Editor and so starts from its own fixture. What reaches beyond that,
// such as the installed language, the default locale and the sheet opener, is put back by the test
// that changed it.
class TestSignatureEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void titlesAndPrefill_data();
    void titlesAndPrefill();
    void designSavesUnderANewId();
    void editKeepsIdentity();
    void checks_data();
    void checks();
    void noAccount();
    void chipReplacesSelectionAndUndoes();
    void chipFallbackAppends();
    void chipsInTheInterfaceLanguage();
    void chipsShowWholePlaceholders_data();
    void chipsShowWholePlaceholders();
    void pastesArriveAsText_data();
    void pastesArriveAsText();
    void htmlToggle();
    void failedSaveKeepsEverything();
    void failuresSpeakTheInterfaceLanguage_data();
    void failuresSpeakTheInterfaceLanguage();
    void secondPressDoesNothing();
    void closedWhileSaving();
    void findBar();
    void listScreenOpensTheEditor();
};

void TestSignatureEditor::titlesAndPrefill_data()
{
    // Mode 0 opens the sheet with nothing, 1 with a design and 2 with a stored signature.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isDefault");
    QTest::newRow("new") << 0 << QStringLiteral("新建签名") << QString() << false;
    QTest::newRow("from template") << 1 << QStringLiteral("新建签名") << QStringLiteral("经典商务") << false;
    QTest::newRow("edit") << 2 << QStringLiteral("编辑签名") << QStringLiteral("Mine") << true;
}

void TestSignatureEditor::titlesAndPrefill()
{
    QFETCH(int, mode);
    Editor e;
    std::optional<EmailSignature> signature;
    std::optional<EmailSignatureTemplate> design;
    if (mode == 1) {
        design = EmailSignatureTemplates::shared().templates().first();
        // The name is set here so that the expected text does not depend on which design comes
        // first. Its HTML flag is left alone, and the check box below is expected to follow it.
        design->name = QStringLiteral("经典商务");
    }
    if (mode == 2) {
        signature = e.stored(QStringLiteral("Mine"), QStringLiteral("c"));
        // Changed on the copy handed to the sheet, after the row was written: the prefill comes
        // from the signature passed in, not from the database.
        signature->isDefault = true;
    }
    auto view = e.open(signature, design);
    QTEST(view->windowTitle(), "title");
    QTEST(view->nameField()->text(), "name");
    QTEST(view->defaultCheckBox()->isChecked(), "isDefault");
    QCOMPARE(view->htmlCheckBox()->isChecked(), mode == 1);
    QVERIFY(view->windowModality() == Qt::WindowModal);
    QVERIFY(view->minimumWidth() >= 720 && view->minimumHeight() >= 520);
    // One chip for each signature variable, so this number grows when a variable is added.
    QCOMPARE(view->findChildren<QAbstractButton *>(QStringLiteral("variableChip")).size(), 11);
    QVERIFY(test::UiTestFixture::labelsNotPlainText(view.get()).isEmpty());
    // Save needs both fields as typed.
    QCOMPARE(view->saveButton()->isEnabled(), mode != 0);
}

void TestSignatureEditor::designSavesUnderANewId()
{
    Editor e;
    const EmailSignatureTemplate design = *EmailSignatureTemplates::shared().templateWithId(QStringLiteral("classic"));
    int saved = 0;
    auto view = e.open(std::nullopt, design, [&saved] { ++saved; });
    QVERIFY(!view->defaultCheckBox()->isChecked());
    QCOMPARE(view->textEditor()->toPlainText(), design.content);
    QVERIFY(saveAndWait(*view));
    // The callback, the hidden sheet and the Accepted result are all expected by the time
    // saveFinished has arrived, so none of them is polled for.
    QCOMPARE(saved, 1);
    QVERIFY(!view->isVisible());
    QCOMPARE(view->result(), int(QDialog::Accepted));
    const auto rows = e.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().content, design.content);
    QCOMPARE(rows.first().accountId, e.accountId);
    QVERIFY(!rows.first().isDefault);
    // The list's view model reloads on its own.
    QTRY_COMPARE(e.viewModel->signatures().size(), 1);
}

void TestSignatureEditor::editKeepsIdentity()
{
    Editor e;
    const EmailSignature original = e.stored(QStringLiteral("Old"), QStringLiteral("old"));
    auto view = e.open(original);
    // The spaces around the name are there to be trimmed: "  New  " has to be stored as "New".
    type(*view, QStringLiteral("  New  "), QStringLiteral("new"));
    view->defaultCheckBox()->setChecked(true);
    QVERIFY(saveAndWait(*view));
    const auto rows = e.rows();
    // A single row with the old id means the save changed the existing signature instead of adding
    // a second one.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().id, original.id);
    QCOMPARE(rows.first().accountId, original.accountId);
    QCOMPARE(rows.first().createdAt, original.createdAt);
    QCOMPARE(rows.first().name, QStringLiteral("New"));
    QVERIFY(rows.first().isDefault);
}

void TestSignatureEditor::checks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("banner");
    QTest::addColumn<QString>("savedContent");
    // Name and content are both blank here, yet the banner speaks of the name, which fixes the
    // order of the two checks.
    QTest::newRow("spaces name first") << QStringLiteral("   ") << QStringLiteral(" \n ")
                                       << QStringLiteral("请先填写签名名称") << QString();
    QTest::newRow("whitespace content") << QStringLiteral("n") << QStringLiteral("\n \t\n")
                                        << QStringLiteral("请先填写签名内容") << QString();
    // An empty banner marks the row that has to save. Its name is trimmed from " n " to "n", while
    // the content keeps its blank lines and indent exactly.
    QTest::newRow("blank lines kept") << QStringLiteral(" n ") << QStringLiteral("\n\n  Body\n\n") << QString()
                                      << QStringLiteral("\n\n  Body\n\n");
}

void TestSignatureEditor::checks()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(QString, banner);
    QFETCH(QString, savedContent);
    Editor e;
    auto view = e.open();
    type(*view, name, content);
    // A name of spaces still lets the button be pressed.
    QVERIFY(view->saveButton()->isEnabled());
    // saveFinished also comes when a check turns the save down, so the wait works for every row.
    QVERIFY(saveAndWait(*view));
    QCOMPARE(view->bannerText(), banner);
    const auto rows = e.rows();
    if (banner.isEmpty()) {
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().content, savedContent);
        QCOMPARE(rows.first().name, QStringLiteral("n"));
    } else {
        QVERIFY(rows.isEmpty());
        // No request reached the service, so the refusal came from the sheet and not from the
        // database.
        QCOMPARE(e.service.saves, 0);
        QVERIFY(view->isVisible());
        QVERIFY(view->findChild<QWidget *>(QStringLiteral("errorBanner"))->isVisible());
    }
}

void TestSignatureEditor::noAccount()
{
    Editor e(false);
    auto view = e.open();
    // Both fields are filled so that the save gets past their checks and stops at the account.
    type(*view, QStringLiteral("n"), QStringLiteral("c"));
    QVERIFY(!view->resolvedAccountId());
    QVERIFY(saveAndWait(*view));
    QCOMPARE(view->bannerText(), QStringLiteral("未找到邮箱账号，请先添加邮箱账号后再创建签名"));
    QCOMPARE(e.service.saves, 0);
    QVERIFY(view->previewButton()->isEnabled());
    // The preview button depends on the content alone. Without an account it opens a sheet that
    // explains why there is no preview.
    QDialog *preview = view->openPreview();
    QCOMPARE(preview->objectName(), QStringLiteral("previewUnavailable"));
    QStringList texts;
    for (QLabel *l : preview->findChildren<QLabel *>())
        texts << l->text();
    QVERIFY(texts.contains(QStringLiteral("无法预览")));
    QVERIFY(texts.contains(QStringLiteral("请先添加邮箱账号")));
    preview->close();
    // Content of spaces may be previewed, empty content may not.
    view->textEditor()->setPlainText(QStringLiteral("  "));
    QVERIFY(view->previewButton()->isEnabled());
    view->textEditor()->clear();
    QVERIFY(!view->previewButton()->isEnabled());
}

void TestSignatureEditor::chipReplacesSelectionAndUndoes()
{
    Editor e;
    auto view = e.open();
    view->activateWindow();
    SignatureTextEditor *text = view->textEditor();
    text->setPlainText(QStringLiteral("mail: word end"));
    QTextCursor c = text->textCursor();
    // "mail: " is six characters long, so 6 to 10 selects "word". "{{email}}" has nine, which puts
    // the cursor at 15 after the replacement.
    c.setPosition(6);
    c.setPosition(10, QTextCursor::KeepAnchor);
    text->setTextCursor(c);
    QApplication::setActiveWindow(view.get());
    // Focus is moved away first; otherwise the later hasFocus() check could pass without the chip
    // giving focus back to the text.
    view->nameField()->setFocus();
    chip(*view, QStringLiteral("{{email}}"))->click();
    QCOMPARE(text->toPlainText(), QStringLiteral("mail: {{email}} end"));
    QCOMPARE(view->model().content(), QStringLiteral("mail: {{email}} end"));
    QCOMPARE(text->textCursor().position(), 6 + 9);
    QVERIFY(!text->textCursor().hasSelection());
    QVERIFY(text->hasFocus());
    // One undo has to bring back the selected word as well, so removing it and inserting the token
    // form a single step.
    text->undo();
    QCOMPARE(text->toPlainText(), QStringLiteral("mail: word end"));
    QCOMPARE(view->model().content(), QStringLiteral("mail: word end"));
    // A read-only editor refuses: nothing inserted, no fallback.
    text->setReadOnly(true);
    bool fellBack = false;
    view->editor().insertAtCursor(QStringLiteral("{{name}}"), [&fellBack] { fellBack = true; });
    QCOMPARE(text->toPlainText(), QStringLiteral("mail: word end"));
    QVERIFY(!fellBack);
}

void TestSignatureEditor::chipFallbackAppends()
{
    Editor e;
    auto view = e.open();
    view->textEditor()->setPlainText(QStringLiteral("Hi "));
    // With no text view attached there is no cursor to insert at, so the chip takes the fallback
    // and appends to the model's content: "Hi " becomes "Hi {{name}}". A read-only view, by
    // contrast, gets no fallback.
    view->editor().setTextView(nullptr);
    chip(*view, QStringLiteral("{{name}}"))->click();
    QCOMPARE(view->model().content(), QStringLiteral("Hi {{name}}"));
    // The editor follows the content changed from outside.
    QCOMPARE(view->textEditor()->toPlainText(), QStringLiteral("Hi {{name}}"));
}

void TestSignatureEditor::chipsInTheInterfaceLanguage()
{
    // The variables keep their built-in labels; what a chip draws, reads out and explains is the
    // interface language's.
    StringTables::installLanguage(QStringLiteral("en"));
    // A failed QVERIFY returns from the function, so the language is put back by a guard. Being
    // declared before e and view, it runs after both are destroyed.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    const auto hasHan = [](const QString &t) {
        return std::any_of(t.begin(), t.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
    };
    Editor e;
    auto view = e.open();
    view->resize(760, 600);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // displayName keeps the built-in Chinese label even now; chipTexts is what goes through the
    // interface language. The width of 400 leaves room, so the names come back whole.
    QCOMPARE(displayName(SignatureVariable::name), QStringLiteral("姓名"));
    QCOMPARE(EmailSignatureEditorView::chipTexts(SignatureVariable::name, 400).name, QStringLiteral("Name"));
    QCOMPARE(EmailSignatureEditorView::chipTexts(SignatureVariable::dateTime, 400).name,
             QStringLiteral("Date and time"));
    for (SignatureVariable v : allSignatureVariables()) {
        // Looked up by the variable's placeholder, which is the same in every language. QVERIFY
        // leaves the test before a null chip could be used.
        QAbstractButton *c = chip(*view, placeholder(v));
        QVERIFY(c);
        const QString drawn = EmailSignatureEditorView::chipTexts(v, 400).name;
        QVERIFY2(!drawn.isEmpty() && !hasHan(drawn), qPrintable(drawn));
        QVERIFY2(!hasHan(c->accessibleName()), qPrintable(c->accessibleName()));
        QVERIFY2(!hasHan(c->toolTip()), qPrintable(c->toolTip()));
    }
}

void TestSignatureEditor::chipsShowWholePlaceholders_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("sheet width") << 760;
    QTest::newRow("narrow") << 420;
}

void TestSignatureEditor::chipsShowWholePlaceholders()
{
    // Each chip is wide enough for its whole placeholder ("{{position}}", "{{datetime}}"); only the
    // name beside it may be shortened.
    QFETCH(int, width);
    Editor e;
    auto view = e.open();
    view->resize(width, 600);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    const auto chips = view->findChildren<QAbstractButton *>(QStringLiteral("variableChip"));
    QCOMPARE(chips.size(), qsizetype(allSignatureVariables().size()));
    for (QAbstractButton *c : chips) {
        // The chip's property is turned back into its variable, so the minimum width is asked for
        // that very chip. Widths are read after the window is exposed, when the layout has set
        // them.
        const auto variable = signatureVariableFromRawValue(c->property("placeholder").toString());
        QVERIFY(variable);
        QVERIFY2(c->width() >= EmailSignatureEditorView::chipMinimumWidth(*variable),
                 qPrintable(placeholder(*variable) + QStringLiteral(" ") + QString::number(c->width())));
        QCOMPARE(EmailSignatureEditorView::chipTexts(*variable, c->width()).placeholder, placeholder(*variable));
    }
}

void TestSignatureEditor::pastesArriveAsText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("expected");
    // With HTML alone the tags go and the words stay. When the clipboard also carries text, that
    // text wins, and tags typed in it stay as plain characters.
    QTest::newRow("html only") << QStringLiteral("<b>Bold</b> <i>it</i>") << QString() << QStringLiteral("Bold it");
    QTest::newRow("html and text") << QStringLiteral("<b>X</b>") << QStringLiteral("<b>X</b> as text")
                                   << QStringLiteral("<b>X</b> as text");
}

void TestSignatureEditor::pastesArriveAsText()
{
    QFETCH(QString, html);
    QFETCH(QString, plain);
    Editor e;
    auto view = e.open();
    // Pasted as the user pastes: from the clipboard, which takes the data.
    auto *mime = new QMimeData;
    mime->setHtml(html);
    if (!plain.isEmpty())
        mime->setText(plain);
    QApplication::clipboard()->setMimeData(mime);
    view->textEditor()->paste();
    QTEST(view->textEditor()->toPlainText(), "expected");
    // toPlainText() cannot show formatting, so each fragment's weight is read as well: the right
    // words in bold would still mean that rich text came in.
    for (QTextBlock b = view->textEditor()->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            QCOMPARE(it.fragment().charFormat().fontWeight(), int(QFont::Normal));
    }
}

void TestSignatureEditor::htmlToggle()
{
    Editor e;
    auto view = e.open();
    auto *badge = view->findChild<QLabel *>(QStringLiteral("htmlBadge"));
    auto *helpLine = view->findChild<QLabel *>(QStringLiteral("htmlHelpLine"));
    // The help is opened first, so the HTML line is hidden below only because the box is unticked
    // and not because the help is folded.
    view->findChild<QAbstractButton *>(QStringLiteral("helpToggle"))->click();
    QCOMPARE(view->textEditor()->font().pointSize(), 13);
    QVERIFY(!badge->isVisible());
    QVERIFY(!helpLine->isVisible());
    view->htmlCheckBox()->click();
    QCOMPARE(view->textEditor()->font().pointSize(), 12);
    // Either the font asked for is marked as fixed pitch or the font actually found is, so the
    // check does not depend on which fonts are installed.
    QCOMPARE(view->textEditor()->font().fixedPitch() || QFontInfo(view->textEditor()->font()).fixedPitch(), true);
    QVERIFY(badge->isVisible());
    QVERIFY(helpLine->isVisible());
    QCOMPARE(view->textEditor()->document()->documentMargin(), 8.0);
}

void TestSignatureEditor::failedSaveKeepsEverything()
{
    Editor e;
    auto view = e.open();
    type(*view, QStringLiteral("Name"), QStringLiteral("\nBody"));
    view->htmlCheckBox()->setChecked(true);
    view->defaultCheckBox()->setChecked(true);
    // The fields are valid, so the save passes the sheet's checks and fails in the database.
    refuseSignatureRows(e.fixture.database());
    QVERIFY(saveAndWait(*view));
    QVERIFY(view->bannerText().startsWith(QStringLiteral("保存签名失败: ")));
    // Longer than its opening words, so a reason follows them.
    QVERIFY(view->bannerText().size() > QStringLiteral("保存签名失败: ").size());
    QVERIFY(!view->model().isSaving());
    QVERIFY(view->isVisible());
    QCOMPARE(view->nameField()->text(), QStringLiteral("Name"));
    QCOMPARE(view->textEditor()->toPlainText(), QStringLiteral("\nBody"));
    QVERIFY(view->htmlCheckBox()->isChecked());
    QVERIFY(view->defaultCheckBox()->isChecked());
    QVERIFY(view->saveButton()->isEnabled());
    QVERIFY(view->cancelButton()->isEnabled());
    // Writable again: the next save clears the banner and closes the sheet.
    allowSignatureRows(e.fixture.database());
    // The same sheet saves again with nothing typed anew, which works only if the failure ended
    // the saving state. A single row at the end shows that the refused attempt left nothing
    // behind.
    QVERIFY(saveAndWait(*view));
    QCOMPARE(view->bannerText(), QString());
    QVERIFY(!view->isVisible());
    QCOMPARE(e.rows().size(), 1);
}

void TestSignatureEditor::failuresSpeakTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en", "ja", "ko"})
        QTest::newRow(language) << QString::fromLatin1(language);
}

void TestSignatureEditor::failuresSpeakTheInterfaceLanguage()
{
    QFETCH(QString, language);
    StringTables::installLanguage(language);
    // Without these sentences the banner would keep its built-in Chinese opening, the one
    // failedSaveKeepsEverything expects. The guard below takes them out again along with the
    // language.
    ErrorSentence::installSignatureSentences();
    const auto restore = qScopeGuard([] {
        installSignatureFailureSentence({});
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    // The sentence without the database's own words after it.
    const auto ownPart = [](const QString &shown) {
        // A format with two %@ marks splits into three parts, the middle one standing between
        // sentence and detail. With a format such as "%@ (%@)", "Not saved (disk full)" is cut at
        // the last " (" and leaves "Not saved". Any other count of parts returns the text whole.
        const QStringList parts = localized::text(QStringLiteral("error.format.detail")).split(QStringLiteral("%@"));
        const qsizetype at = parts.size() == 3 ? shown.lastIndexOf(parts.at(1)) : -1;
        return at < 0 ? shown : shown.left(at);
    };
    // For English, one Chinese, Japanese or Korean character counts as foreign. For Japanese and
    // Korean it takes four Latin letters in a row, so a short form like "ID" passes, and the
    // product name has to be removed first.
    const auto foreign = [&](QString text) {
        text.remove(QStringLiteral("Orvelle")); // a name, in every language
        static const QRegularExpression cjk(QStringLiteral(R"([\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}])"));
        static const QRegularExpression word(QStringLiteral("[A-Za-z]{4,}"));
        return (language == QLatin1String("en") ? cjk : word).match(text).hasMatch();
    };
    Editor e;
    auto view = e.open();
    type(*view, QStringLiteral("Name"), QStringLiteral("Body"));
    refuseSignatureRows(e.fixture.database());
    QVERIFY(saveAndWait(*view));
    const QString shown = view->bannerText();
    QVERIFY2(shown.startsWith(localized::text(QStringLiteral("error.action.saveSignature"))), qPrintable(shown));
    QVERIFY2(shown.contains(localized::text(QStringLiteral("error.reason.database"))), qPrintable(shown));
    QVERIFY2(!foreign(ownPart(shown)), qPrintable(shown));
    // The database's own words stay after the sentence.
    QVERIFY2(shown.contains(QStringLiteral("disk full")), qPrintable(shown));

    // The list's deletion, as its model reports it.
    allowSignatureRows(e.fixture.database());
    const EmailSignature existing = e.stored(QStringLiteral("Existing"), QStringLiteral("c"));
    e.fixture.database().write([](SqliteConnection &c) {
        c.execute(QStringLiteral("CREATE TEMP TRIGGER refuse_signature_DELETE BEFORE DELETE ON email_signatures "
                                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    });
    // The refused deletion does not throw out of the await; it is left in errorMessage(). With no
    // message, value_or gives an empty string and the next check fails instead of reading an empty
    // optional.
    test::await(e.viewModel->deleteSignature(existing));
    const QString removal = e.viewModel->errorMessage().value_or(QString());
    QVERIFY2(removal.startsWith(localized::text(QStringLiteral("error.action.deleteSignature"))), qPrintable(removal));
    QVERIFY2(!foreign(ownPart(removal)), qPrintable(removal));
}

void TestSignatureEditor::secondPressDoesNothing()
{
    Editor e;
    auto view = e.open();
    type(*view, QStringLiteral("n"), QStringLiteral("c"));
    Gate gate;
    // Set before the first save, which then stops inside the service. save() returns with the
    // sheet still saving, so the checks up to the opening see a state that cannot move on.
    e.service.gate = &gate;
    QSignalSpy finished(view.get(), &EmailSignatureEditorView::saveFinished);
    view->save();
    QVERIFY(view->model().isSaving());
    QVERIFY(view->savingBannerShown());
    QVERIFY(!view->cancelButton()->isEnabled());
    QVERIFY(!view->model().canSave());
    // The count stays at 1 because the sheet itself drops this second call; the service would have
    // counted it even while held at the gate.
    view->save();
    view->reject(); // refused while saving
    QVERIFY(view->isVisible());
    QCOMPARE(e.service.saves, 1);
    Q_EMIT gate.opened();
    QVERIFY(finished.wait(10000));
    QCOMPARE(e.service.saves, 1);
    QVERIFY(!view->isVisible());
    QCOMPARE(e.rows().size(), 1);
}

void TestSignatureEditor::closedWhileSaving()
{
    Editor e;
    bool saved = false;
    auto view = e.open(std::nullopt, std::nullopt, [&saved] { saved = true; });
    type(*view, QStringLiteral("n"), QStringLiteral("c"));
    view->defaultCheckBox()->setChecked(true);
    Gate gate;
    e.service.gate = &gate;
    view->save();
    QVERIFY(view->model().isSaving());
    // The sheet is destroyed while its save waits at the gate. The service and its copy of the
    // signature live on in e, so the write can still go ahead.
    view.reset();
    Q_EMIT gate.opened();
    // The write still ends; nothing of the sheet runs afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(e.rows().size(), 1, 10000);
    // The row can appear before the code waiting on the save goes on, so the event loop gets a
    // little longer in which a late onSaved would show itself.
    QTest::qWait(100);
    QVERIFY(!saved);
}

void TestSignatureEditor::findBar()
{
    Editor e;
    auto view = e.open();
    SignatureTextEditor *text = view->textEditor();
    text->setPlainText(QStringLiteral("one two one"));
    // The window is made active and the text focused, so that the shortcut reaches the editor.
    QApplication::setActiveWindow(view.get());
    text->setFocus();
    QTest::keySequence(text, QKeySequence::Find);
    QVERIFY(text->findBar()->isVisible());
    text->findBar()->field()->setText(QStringLiteral("one"));
    QVERIFY(text->findBar()->findNext());
    // "one two one" has matches at 0 and 8. The search starts from the cursor at the beginning,
    // finds 0, then 8, and the third call comes round to 0.
    QCOMPARE(text->textCursor().selectionStart(), 0);
    QVERIFY(text->findBar()->findNext());
    QCOMPARE(text->textCursor().selectionStart(), 8);
    // Wraps around.
    QVERIFY(text->findBar()->findNext());
    QCOMPARE(text->textCursor().selectionStart(), 0);
    text->findBar()->field()->setText(QStringLiteral("absent"));
    // Going round the end has to stop when there is no match and report false.
    QVERIFY(!text->findBar()->findNext());
}

void TestSignatureEditor::listScreenOpensTheEditor()
{
    Editor e;
    const EmailSignature existing = e.stored(QStringLiteral("Existing"), QStringLiteral("c"));
    SignatureDialogOpener opener(e.services());
    // The list opens its sheets through this installed pointer. The opener is a local of the test,
    // so the pointer is set back to null at the end.
    SignatureSheetOpener::install(&opener);
    EmailSignatureView list(false, e.viewModel.get());
    list.show();
    // The first load is awaited, so the later count of 2 can only come from the signature saved in
    // between.
    QTRY_COMPARE(e.viewModel->signatures().size(), 1);
    list.newBlank();
    // The sheet is destroyed on its own after a save or a cancel. QPointer turns null at that
    // moment, which is what the QTRY_VERIFY(!editor) checks wait for.
    QPointer<EmailSignatureEditorView> editor = opener.lastEditor();
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QStringLiteral("新建签名"));
    QCOMPARE(editor->windowModality(), Qt::WindowModal);
    type(*editor, QStringLiteral("Second"), QStringLiteral("text"));
    QVERIFY(saveAndWait(*editor));
    // The sheet goes and the list shows the new signature.
    QTRY_VERIFY(!editor);
    QTRY_COMPARE(e.viewModel->signatures().size(), 2);
    list.edit(existing);
    editor = opener.lastEditor();
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QStringLiteral("编辑签名"));
    QCOMPARE(editor->nameField()->text(), QStringLiteral("Existing"));
    editor->cancelButton()->click();
    QTRY_VERIFY(!editor);
    SignatureSheetOpener::install(nullptr);
}

ORVELLE_TEST(TestSignatureEditor)
#include "test_signature_editor.moc"
