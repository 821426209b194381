// Screenshots of the signature list: the compose window's form, the settings tab's form and the
// empty state.
#include "screenshot_registry.h"
#include "signatures/email_signature_service.h"
#include "signatures/email_signature_templates.h"
#include "signatures/email_signature_view_model.h"
#include "test_await.h"
#include "ui/signatures/email_signature_view.h"
#include "ui_test_fixture.h"

#include <QListView>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The view, its view model and service live together; the tool owns the widget.
QWidget *signatureList(ScreenshotContext &context, bool showsDoneButton, bool withSignatures)
{
    auto *service = new EmailSignatureService(context.fixture.database());
    // Only the id is filled in, and the lambda holds a copy of the account. The view model
    // therefore always resolves to the seeded account, without loading the store's accounts first.
    EmailAccount account;
    account.id = context.seed.account;
    auto *viewModel = new EmailSignatureViewModel(*service, [account] { return std::optional<EmailAccount>(account); });
    if (withSignatures) {
        const auto designs = EmailSignatureTemplates::shared().templates();
        // Pairs of design id and default flag, with one default among them. The readiness checks
        // below expect exactly three rows, so a pick added or dropped here changes their number
        // too.
        const QList<std::pair<QString, bool>> picks = {{QStringLiteral("classic"), true},
                                                       {QStringLiteral("plain_business"), false},
                                                       {QStringLiteral("brand_card"), false}};
        for (const auto &[id, isDefault] : picks) {
            const auto design = *EmailSignatureTemplates::shared().templateWithId(id);
            EmailSignature s;
            // Built from a fixed string, "signature:classic" for the first pick, instead of a
            // random id.
            s.id = MailSeed::stableId(QStringLiteral("signature:") + id);
            s.accountId = account.id;
            s.name = design.name;
            s.content = design.content;
            s.isHtml = design.isHtml;
            s.isDefault = isDefault;
            s.createdAt = clock::now();
            // Each save is awaited, so the three rows are in the database before the view is
            // created.
            await(service->saveSignature(s));
        }
    }
    auto *view = new ui::EmailSignatureView(showsDoneButton, viewModel);
    // The view model goes with the view as its child; the service is deleted from the view's
    // destroyed signal.
    viewModel->setParent(view);
    QObject::connect(view, &QObject::destroyed, [service] { delete service; });
    return view;
}

// Answers false while the list cannot be found or holds another number of rows, so the picture
// waits until the saved signatures have reached the model.
bool loaded(QWidget *w, int rows)
{
    auto *list = w->findChild<QListView *>(QStringLiteral("signatureList"));
    return list && list->model()->rowCount() == rows;
}

} // namespace

// The settings and compose forms use the same three signatures and differ only in the Done button.
// The empty form saves nothing and gives no readiness check.
ORVELLE_SCREENSHOT(signatureListSettings,
                   {QStringLiteral("signature-list-settings"), QSize(720, 520),
                    [](ScreenshotContext &c) { return signatureList(c, false, true); },
                    [](QWidget *w) { return loaded(w, 3); }})
ORVELLE_SCREENSHOT(signatureListCompose,
                   {QStringLiteral("signature-list-compose"), QSize(720, 520),
                    [](ScreenshotContext &c) { return signatureList(c, true, true); },
                    [](QWidget *w) { return loaded(w, 3); }})
ORVELLE_SCREENSHOT(signatureListEmpty,
                   {QStringLiteral("signature-list-empty"), QSize(720, 520),
                    [](ScreenshotContext &c) { return signatureList(c, false, false); }, nullptr})
