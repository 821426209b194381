/*
 * Registers how the main window builds its reader column and rule editor sheet, and connects the
 * column's signals to the window. A static initialiser stores two creator functions while the
 * module loads; the column and the sheet are built later, when those creators are called. Signals
 * from a wired column then write to the view's state, open the composer, start an attachment
 * opening or go through one switch that maps a control to an action. The rule path crosses both
 * halves: the pane's request leaves a context in the view state, and the sheet creator reads it
 * back.
 */
#include "ui/wiring/reader_wiring.h"

#include "followup/email_action_store.h"
#include "followup/email_internal_note_service.h"
#include "preferences/user_preferences.h"
#include "receive/private_account_gate.h"
#include "store/email_store.h"
#include "ui/followup/action_due_date_dialog.h"
#include "ui/followup/action_items_card.h"
#include "ui/mainwindow/desktop_attachment_opener.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/mainwindow/remote_resources_banner.h"
#include "ui/reader/conversation_detail_view.h"
#include "ui/reader/email_body_document.h"
#include "ui/reader/email_detail_pane.h"
#include "ui/reader/email_internal_note_card.h"
#include "ui/rulesui/email_rule_management_view.h"
#include "viewmodel/email_view_model.h"

#include <QPointer>
#include <QThreadPool>

namespace orvelle::ui {

namespace {

// The handler lives in a function-local static, so it is built on first use and can be set from
// another static initialiser whatever their order. Setter and caller share this one object through
// the reference.
SaveAsEmlHandler &saveAsEml()
{
    static SaveAsEmlHandler handler;
    return handler;
}

// An empty string becomes no value, so a blank sender or subject is kept as an absent condition
// and not as a search for empty text.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The note goes to the store's copy of the message it was typed for, loaded when it is not in
// memory; a message that no longer exists keeps no note.
QCoro::Task<> openAttachment(QPointer<EmailView> view, QPointer<EmailDetailPane> pane, EmailAttachment attachment,
                             EmailMessage message)
{
    if (!view)
        co_return;
    // Copied before the attachment is moved from, because the pane needs the id once the opening
    // is over.
    const QUuid id = attachment.id;
    auto opening = view->viewModel().openAttachment(std::move(attachment), std::move(message));
    co_await opening;
    // The pane can be destroyed while the coroutine is suspended, so its guard is tested after the
    // wait.
    if (pane)
        pane->attachmentOpenFinished(id);
}

// Acts on the message the signal carried, except for saveEml, which asks the view model for the
// selection. The switch has no default, so a compiler can warn when a new control is left out.
void runControl(EmailView &view, mainview::DetailControl control, const EmailMessage &message)
{
    using Kind = ComposeType::Kind;
    EmailViewModel &vm = view.viewModel();
    MainViewState &state = view.state();
    switch (control) {
    case mainview::DetailControl::reply:
        view.openCompose(ComposeType::of(Kind::reply, message));
        break;
    case mainview::DetailControl::replyAll:
        view.openCompose(ComposeType::of(Kind::replyAll, message));
        break;
    case mainview::DetailControl::forward:
        view.openCompose(ComposeType::of(Kind::forward, message));
        break;
    case mainview::DetailControl::editDraft:
        view.openCompose(ComposeType::of(Kind::draft, message));
        break;
    case mainview::DetailControl::sendNow:
        vm.sendDraft(message);
        break;
    case mainview::DetailControl::headers:
        state.setShowMessageHeaders(true);
        break;
    case mainview::DetailControl::saveEml: {
        // The selected message, as the button's own rule says; none selected: nothing.
        const std::optional<EmailMessage> selected = vm.selectedMessage();
        if (!selected)
            break;
        // The handler is looked up at each click, so one set later also serves columns that are
        // already wired. Its task is dropped, not awaited; a QCoro task runs on without its Task
        // object.
        if (saveAsEml())
            saveAsEml()(vm, *selected);
        else
            vm.saveMessageAsEML(*selected);
        break;
    }
    case mainview::DetailControl::qa:
        state.setShowQAOverlay(true);
        break;
    case mainview::DetailControl::star:
        vm.toggleStar(message);
        break;
    case mainview::DetailControl::spam:
        if (message.isSpam)
            vm.markAsNotJunk(message);
        else
            vm.markAsJunk(message);
        break;
    case mainview::DetailControl::remove:
        // Always the message on screen, never the multi-selection.
        view.requestDelete(message);
        break;
    // Listed so that the switch covers them; they have no effect here.
    case mainview::DetailControl::rules:
    case mainview::DetailControl::layout:
    case mainview::DetailControl::translate:
        break;
    }
}

} // namespace

// An empty function brings back the view model's own saving, since runControl tests the handler
// before calling it.
void setSaveAsEmlHandler(SaveAsEmlHandler handler)
{
    saveAsEml() = std::move(handler);
}

// Call this once per column: a second call would connect the same lambdas again, and one click
// would act twice. The view is the context object of each connection, so they end when it is
// destroyed.
void wireDetailColumn(EmailDetailColumn &column, EmailView &view, EmailInternalNoteService *notes)
{
    EmailDetailPane *pane = column.pane();
    QPointer<EmailView> target(&view);
    // The factories below keep this raw pointer, so the view model has to outlive their use by the
    // pane.
    EmailViewModel *vm = &view.viewModel();

    EmailDetailPane::Factories factories;
    factories.actionItems = [vm](const EmailMessage &m, QWidget *parent) -> QWidget * {
        return new EmailActionItemsCard(m, EmailActionStore::shared(), vm->emailStore(), PrivateAccountGate::shared(),
                                        parent);
    };
    factories.remoteBanner = [vm](const EmailMessage &m, QWidget *parent) -> QWidget * {
        return new RemoteResourcesBanner(m, *vm, vm->preferences(), parent);
    };
    // The built-in privacy and note cards stay.
    pane->setFactories(std::move(factories));
    pane->setNoteWriter(noteServiceWriter(notes ? *notes : EmailInternalNoteService::shared(), vm->emailStore()));

    QObject::connect(pane, &EmailDetailPane::writeToRequested, &view,
                     [target](const EmailContact &contact, const QString &subject) {
                         if (target)
                             target->writeTo(contact, subject);
                     });
    QObject::connect(pane, &EmailDetailPane::senderProfileRequested, &view,
                     [target](const QUuid &accountId, const EmailContact &contact) {
                         if (!target)
                             return;
                         // The account first: the sheet opens on the contact and reads it then.
                         target->state().setSenderProfileAccountId(accountId);
                         target->state().setSenderProfileContact(IdentifiedContact{contact});
                     });
    QObject::connect(pane, &EmailDetailPane::aiSettingsRequested, &view, [target] {
        if (target)
            target->state().setShowAISettings(true);
    });
    QObject::connect(pane, &EmailDetailPane::ruleRequested, &view,
                     [target](const QUuid &accountId, const QString &from, const QString &subject) {
                         if (!target)
                             return;
                         // The rule editor's creator reads this context when it builds the sheet.
                         // With a sender and an empty subject, fromContains is set and
                         // subjectContains has no value.
                         RuleComposeContext context;
                         context.accountId = accountId;
                         context.fromContains = nonEmpty(from);
                         context.subjectContains = nonEmpty(subject);
                         target->state().setRuleComposeContext(context);
                     });
    QObject::connect(pane, &EmailDetailPane::actionRequested, &view,
                     [target](mainview::DetailControl control, const EmailMessage &message) {
                         if (target)
                             runControl(*target, control, message);
                     });
    QPointer<EmailDetailPane> paneGuard(pane);
    QObject::connect(pane, &EmailDetailPane::attachmentOpenRequested, &view,
                     [target, paneGuard](const EmailAttachment &attachment, const EmailMessage &message) {
                         // The coroutine takes its parameters by value, so the attachment and
                         // message are copied into its frame and outlive the signal's references.
                         openAttachment(target, paneGuard, attachment, message);
                     });
    // A conversation's reply and forward do not pass through runControl; they open the composer
    // directly with the message they were raised for.
    ConversationDetailView *conversation = column.conversationView();
    QObject::connect(conversation, &ConversationDetailView::replyRequested, &view, [target](const EmailMessage &m) {
        if (target)
            target->openCompose(ComposeType::of(ComposeType::Kind::reply, m));
    });
    QObject::connect(conversation, &ConversationDetailView::forwardRequested, &view, [target](const EmailMessage &m) {
        if (target)
            target->openCompose(ComposeType::of(ComposeType::Kind::forward, m));
    });
}

void installReaderWiring()
{
    setColumnCreator(MainViewColumn::detail, [](EmailView &view, QWidget *parent) -> QWidget * {
        // The initialiser of this static runs once, with the first detail column made, however
        // many follow. Registration itself happens while the module loads, and this work is put
        // off until a column is needed.
        static const bool openerInstalled = [] {
            installDesktopAttachmentOpener();
            // The body's text-step patterns compile off the main thread while the window comes up,
            // so the first message opened does not pay for them.
            QThreadPool::globalInstance()->start([] { EmailBodyDocument::prepareTextSteps(); });
            return true;
        }();
        Q_UNUSED(openerInstalled);
        auto *column = new EmailDetailColumn(view.viewModel(), view.viewModel().preferences(), parent);
        wireDetailColumn(*column, view);
        return column;
    });
    setSheetCreator(MainViewSheet::ruleEditor, [](EmailView &view, QWidget *parent) -> QWidget * {
        const std::optional<RuleComposeContext> context = view.state().ruleComposeContext();
        // With no stored context the editor is created without an account, sender or subject.
        if (!context)
            return EmailRuleManagementView::create(false, std::nullopt, std::nullopt, std::nullopt, parent);
        return EmailRuleManagementView::create(false, context->accountId, context->fromContains,
                                               context->subjectContains, parent);
    });
}

namespace {
// Runs the registration through the initialiser of a constant. In a static library the linker may
// leave this object file out when nothing refers to it, and the registration would go with it.
const bool installed = [] {
    installReaderWiring();
    return true;
}();
} // namespace

} // namespace orvelle::ui
