// Screenshots of the signature editor, its HTML preview, the design picker (first and plain-text
// categories) and the mail-template manager (with templates and empty).
#include "database/template_store.h"
#include "screenshot_registry.h"
#include "signatures/email_signature_service.h"
#include "signatures/email_signature_templates.h"
#include "signatures/email_signature_view_model.h"
#include "store/email_store.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/signatures/email_signature_editor_view.h"
#include "ui/signatures/signature_preview_view.h"
#include "ui/signatures/signature_template_picker_view.h"
#include "ui/signatures/signature_text_editor.h"
#include "ui/signatures/template_management_view.h"
#include "ui/signatures/template_preview_card.h"
#include "ui_test_fixture.h"
#include "viewmodel/error_sentence.h"

#include <QCoroTask>
#include <QDateTime>
#include <QLineEdit>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The sheet owns its view model and service.
struct Ground {
    // Raw pointers with no owner at first: own() later ties both to a sheet, so a builder passes
    // its Ground there as soon as the sheet exists.
    EmailSignatureService *service;
    EmailSignatureViewModel *viewModel;
    ui::SignatureSheetServices services;
};

Ground ground(ScreenshotContext &c)
{
    // Accounts are loaded before anything asks for the preferred one. previewHtml reads
    // preferredAccount()->id with no check and depends on this wait.
    QCoro::waitFor(c.fixture.store().loadAccounts());
    EmailStore *store = &c.fixture.store();
    auto *service = new EmailSignatureService(c.fixture.database());
    // The lambda keeps a pointer to the fixture's store and looks the account up whenever the view
    // model asks, so the answer is not frozen here. The store has to outlive the sheet.
    auto *viewModel = new EmailSignatureViewModel(*service, [store] { return store->preferredAccount(); });
    return {service, viewModel, {store, &c.fixture.preferences()}};
}

void own(QWidget *sheet, const Ground &g)
{
    // The view model becomes a child of the sheet, while the service is deleted from the sheet's
    // destroyed signal. The lambda captures the bare service pointer because g is a reference to
    // the builder's local.
    g.viewModel->setParent(sheet);
    EmailSignatureService *service = g.service;
    QObject::connect(sheet, &QObject::destroyed, [service] { delete service; });
}

QWidget *editorNew(ScreenshotContext &c)
{
    const Ground g = ground(c);
    auto *editor = new ui::EmailSignatureEditorView(*g.viewModel, std::nullopt, std::nullopt, {}, g.services);
    own(editor, g);
    return editor;
}

// A save the database refuses: the banner with the sentence and the database's own words.
QWidget *editorFailed(ScreenshotContext &c)
{
    // The sentences are in place before save() runs, since the banner's wording is taken from them
    // when the failure arrives.
    ErrorSentence::installSignatureSentences();
    const Ground g = ground(c);
    auto *editor = new ui::EmailSignatureEditorView(*g.viewModel, std::nullopt, std::nullopt, {}, g.services);
    own(editor, g);
    // Both fields need real text: a blank name or blank content is turned down by the editor's own
    // checks, and the banner would then ask for the field instead of showing the database error.
    editor->nameField()->setText(QStringLiteral("Work"));
    editor->textEditor()->setPlainText(QStringLiteral("Ann Example\nExample Ltd."));
    // RAISE(ABORT) fails the insert and hands 'disk full' back as the error text. A TEMP trigger
    // belongs to the connection and is not written to the database file; IF NOT EXISTS lets this
    // builder run twice on one connection.
    c.fixture.database().write([](SqliteConnection &connection) {
        connection.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS refuse_signature BEFORE INSERT ON "
                                          "email_signatures BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    });
    // The outcome is not awaited here. The sheet is handed over at once, and failureShown tells
    // when the banner has its text.
    editor->save();
    return editor;
}

// The cast is unchecked, so this may be paired only with a builder that returns an
// EmailSignatureEditorView.
bool failureShown(QWidget *w)
{
    return !static_cast<ui::EmailSignatureEditorView *>(w)->bannerText().isEmpty();
}

QWidget *previewHtml(ScreenshotContext &c)
{
    const Ground g = ground(c);
    // Dereferenced without a check: the design id has to stay in the built-in templates.
    const auto design = *EmailSignatureTemplates::shared().templateWithId(QStringLiteral("business_full"));
    const QUuid account = c.fixture.store().preferredAccount()->id;
    auto *preview = new ui::SignaturePreviewView(design.content, true, account, g.services);
    own(preview, g);
    auto *web = preview->webView();
    // previewRendered is a plain function that receives nothing but the widget, so the finished
    // render is noted as a dynamic property on the web view, starting at false.
    web->setProperty("rendered", false);
    QObject::connect(web, &ui::EmailBodyWebView::renderFinished, web, [web] { web->setProperty("rendered", true); });
    return preview;
}

bool previewRendered(QWidget *w)
{
    auto *preview = static_cast<ui::SignaturePreviewView *>(w);
    ui::EmailBodyWebView *web = preview->webView();
    // Measured, and the layout has given the view the measured height; the engine's frame at the
    // new size follows a moment later.
    if (!web || !web->property("rendered").toBool() || web->height() < int(web->webViewHeight()))
        return false;
    // The first poll that finds the height reached stamps the time, and later polls keep that
    // stamp. With a stamp of 1000, a poll at 1800 still answers false (800 is not above 800) and
    // one at 1801 answers true.
    if (!web->property("settledAt").isValid())
        web->setProperty("settledAt", QDateTime::currentMSecsSinceEpoch());
    return QDateTime::currentMSecsSinceEpoch() - web->property("settledAt").toLongLong() > 800;
}

QWidget *picker(ScreenshotContext &c, const QString &category)
{
    const Ground g = ground(c);
    auto *sheet = new ui::SignatureTemplatePickerView(*g.viewModel, {}, g.services);
    own(sheet, g);
    // Chosen after construction, so the sheet changes category as it would for a user, and
    // cardsRendered then looks at the cards the sheet holds.
    sheet->setSelectedCategory(category);
    return sheet;
}

bool cardsRendered(QWidget *w)
{
    const auto cards = static_cast<ui::SignatureTemplatePickerView *>(w)->cards();
    for (ui::TemplatePreviewCard *card : cards) {
        if (!card->previewRendered())
            return false;
    }
    // With no cards the loop passes without checking anything, so an empty list is reported as not
    // ready rather than as done.
    return !cards.isEmpty();
}

QWidget *templates(ScreenshotContext &c, bool empty)
{
    // A store of its own: a table left empty gets the default templates again.
    auto *store = new TemplateStore(c.fixture.database());
    if (empty) {
        // The loop runs over its own list, because each deletion changes the store's templates.
        const QList<EmailTemplate> all = store->templates();
        for (const EmailTemplate &t : all)
            store->deleteTemplate(t.id);
    }
    // The view gets the very store that was emptied; a new one on the same database would fill the
    // table again. Parenting the store to the view afterwards makes both go together.
    auto *view = new ui::TemplateManagementView(store);
    store->setParent(view);
    return view;
}

} // namespace

// Each entry gives a name, a size, a builder and a readiness check, or nullptr where none is used.
// The lambdas below fix the extra argument of picker and templates, so that both fit the
// one-argument builder form.
ORVELLE_SCREENSHOT(signatureEditorNew, {QStringLiteral("signature-editor-new"), QSize(760, 600), editorNew, nullptr})
ORVELLE_SCREENSHOT(signatureEditorFailed,
                   {QStringLiteral("signature-editor-failed"), QSize(760, 600), editorFailed, failureShown})
ORVELLE_SCREENSHOT(signatureEditorPreviewHtml,
                   {QStringLiteral("signature-editor-preview-html"), QSize(560, 440), previewHtml, previewRendered})
ORVELLE_SCREENSHOT(signaturePickerSimple,
                   {QStringLiteral("signature-picker-simple"), QSize(1100, 700),
                    [](ScreenshotContext &c) { return picker(c, QStringLiteral("简洁风格")); }, cardsRendered})
ORVELLE_SCREENSHOT(signaturePickerPlain,
                   {QStringLiteral("signature-picker-plain"), QSize(1100, 700),
                    [](ScreenshotContext &c) { return picker(c, QStringLiteral("纯文本风格")); }, cardsRendered})
ORVELLE_SCREENSHOT(templateManager,
                   {QStringLiteral("template-manager"), QSize(820, 560),
                    [](ScreenshotContext &c) { return templates(c, false); }, nullptr})
ORVELLE_SCREENSHOT(templateManagerEmpty,
                   {QStringLiteral("template-manager-empty"), QSize(820, 560),
                    [](ScreenshotContext &c) { return templates(c, true); }, nullptr})
