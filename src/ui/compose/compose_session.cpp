/*
 * Holds the contents of one message being written and moves it from opening to a draft, a send or
 * a scheduled send. Opening runs sender check, prefill, stored draft and signatures in that order,
 * because each step can replace what the one before it set. User edits end in edited(), which
 * marks the session as touched and starts the autosave timer. The hand-overs take their bodies
 * from finalizeBodiesForSending and their sender from selectedSenderAccount. The flags
 * m_handingOver and m_finished tie it together: the draft saves check both, so a message that has
 * left is not written back as a draft.
 */
#include "ui/compose/compose_session.h"

#include "model/email_address_validator.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/scheduled_send_service.h"
#include "signatures/email_signature_service.h"
#include "store/email_store.h"
#include "ui/compose/compose_draft_saver.h"
#include "viewmodel/error_sentence.h"
#include "viewmodel/pending_send_delivery.h"

#include <QTextDocument>

namespace orvelle::ui {

namespace {

constexpr char component[] = "EmailComposeWindow";

bool blank(const QString &s)
{
    return s.trimmed().isEmpty();
}

} // namespace

// Settles the draft id and the sender before anything is loaded, since loadStoredDraft looks up by
// that id and loadSignatures by that account. Fields such as recipients and body stay empty here;
// open() fills them.
ComposeSession::ComposeSession(EmailViewModel &viewModel, ComposeSlot::Kind kind, std::optional<EmailMessage> message,
                               Services services, QObject *parent)
    : QObject(parent), m_viewModel(&viewModel), m_services(services)
{
    m_signatureState.kind = kind;
    // A starting value of one hour after opening. scheduleSend works with the time passed to it
    // and does not read this member.
    m_scheduledDate = clock::now().addSecs(3600);
    const std::optional<ReplyDraft> &slot = ComposeSlot::draft(viewModel, kind);
    switch (kind) {
    // For this kind the message is the stored draft itself, so its id is kept and later saves go
    // to the same draft. Without a message a new id is made.
    case ComposeSlot::Kind::draft:
        m_draftId = message ? message->id : uuid::create();
        if (message)
            m_senderId = message->accountId;
        break;
    case ComposeSlot::Kind::reply:
    case ComposeSlot::Kind::replyAll:
    case ComposeSlot::Kind::forward:
        // The message here is the one being answered or forwarded, so its id must not become the
        // draft's. The slot's id is reused when it has one, which lets a reopened reply find its
        // stored draft; otherwise a new id is made.
        m_draftId = slot && slot->draftId ? *slot->draftId : uuid::create();
        if (message)
            m_senderId = message->accountId;
        // Kept for send(), which needs the original to take the reply path, and for scheduleSend,
        // which derives the thread headers from it.
        m_original = message;
        break;
    case ComposeSlot::Kind::newMessage:
        m_draftId = slot && slot->draftId ? *slot->draftId : uuid::create();
        if (const auto account = viewModel.selectedAccount())
            m_senderId = account->id;
        break;
    }
    // The window's id goes into an id-less draft, so attachments know their window.
    ComposeSlot::stampDraftId(viewModel, kind, m_draftId);
    // The timer is a child of the session and the save's completion uses the session as its
    // context, so neither fires into a destroyed object.
    m_autoSave = new timing::Debouncer(
        autoSaveDelay,
        [this] {
            auto saving = saveDraftLogged();
            QCoro::connect(std::move(saving), this, [] {});
        },
        this);
}

ComposeSession::ComposeSession(EmailViewModel &viewModel, ComposeSlot::Kind kind, std::optional<EmailMessage> message)
    : ComposeSession(viewModel, kind, std::move(message), Services{})
{}

ComposeSession::~ComposeSession() = default;

// This and the four accessors below prefer an instance given through Services and fall back to the
// shared one, so callers can replace single services and leave the other pointers null.
EmailStore &ComposeSession::store() const
{
    return m_services.store ? *m_services.store : EmailStore::shared();
}
EmailSignatureService &ComposeSession::signatureService() const
{
    return m_services.signatures ? *m_services.signatures : EmailSignatureService::shared();
}
ComposeDraftSaver &ComposeSession::saver() const
{
    return m_services.saver ? *m_services.saver : ComposeDraftSaver::shared();
}
ScheduledSendService &ComposeSession::scheduled() const
{
    return m_services.scheduled ? *m_services.scheduled : ScheduledSendService::shared();
}
UserPreferences &ComposeSession::preferences() const
{
    return m_services.preferences ? *m_services.preferences : UserPreferences::shared();
}

bool ComposeSession::isAutoSavePending() const
{
    return m_autoSave->isPending();
}

// Common end of the user's changes. The flag set here is what makes loadStoredDraft drop a stored
// draft that arrives late, so code that fills fields on opening must assign the members directly
// and not come through here.
void ComposeSession::edited()
{
    m_editedSinceOpen = true;
    scheduleAutoSave();
    Q_EMIT changed();
}

// An equal list returns early, here and in the setters below. Without that, a widget echoing a
// value it was just given would count as a user edit, block the stored draft and start a save.
void ComposeSession::setToContacts(const QList<EmailContact> &contacts)
{
    if (contacts == m_to)
        return;
    m_to = contacts;
    edited();
}
void ComposeSession::setCcContacts(const QList<EmailContact> &contacts)
{
    if (contacts == m_cc)
        return;
    m_cc = contacts;
    edited();
}
void ComposeSession::setBccContacts(const QList<EmailContact> &contacts)
{
    if (contacts == m_bcc)
        return;
    m_bcc = contacts;
    edited();
}
void ComposeSession::setSubjectText(const QString &subject)
{
    if (subject == m_subject)
        return;
    m_subject = subject;
    edited();
}
void ComposeSession::setBodyText(const QString &body)
{
    if (body == m_signatureState.bodyText)
        return;
    m_signatureState.bodyText = body;
    edited();
}
// The rows can only be opened: once the flag is true, passing false leaves it true. Showing them
// is not an edit, so only changed() is emitted and no save is scheduled.
void ComposeSession::setShowCcBcc(bool show)
{
    m_showCcBcc = m_showCcBcc || show;
    Q_EMIT changed();
}

void ComposeSession::handleFormattedHTMLChange(const std::optional<QString> &html)
{
    // An empty optional passes through as it is, so a body without formatting gets no HTML merely
    // because an HTML signature is selected. Only present HTML gets the signature's block
    // inserted.
    std::optional<QString> value = html;
    const std::optional<EmailSignature> signature = m_signatureState.selectedSignature();
    const std::optional<EmailAccount> account = selectedSenderAccount();
    if (value && account && signature && signature->isHtml)
        value = EmailSignatureService::insertSignature(*signature, m_signatureState.bodyText, value, *account, false)
                    .second;
    m_signatureState.htmlBodyText = value;
    // Ties the stored HTML to the plain text it was made from. It has to run whenever both are set
    // together and after bodyText has its final value, as the other callers in this class also do.
    m_outgoing.noteHTMLProduced(m_signatureState.bodyText);
    edited();
}

// Needs at least one To recipient, a subject that is more than white space, and a valid address in
// each of the three lists. One bad Bcc address is enough to refuse, while an empty body is
// accepted.
bool ComposeSession::canSend() const
{
    if (m_to.isEmpty() || blank(m_subject))
        return false;
    for (const QList<EmailContact> *list : {&m_to, &m_cc, &m_bcc})
        for (const EmailContact &c : *list)
            if (!EmailAddressValidator::isValid(c.email))
                return false;
    return true;
}

// Decides whether a draft is worth writing. White space does not count as content, but a single
// recipient or attachment does.
bool ComposeSession::hasContent() const
{
    if (!m_to.isEmpty() || !m_cc.isEmpty() || !m_bcc.isEmpty())
        return true;
    if (!blank(m_subject) || !blank(m_signatureState.bodyText) ||
        (m_signatureState.htmlBodyText && !blank(*m_signatureState.htmlBodyText)))
        return true;
    return !currentAttachments().isEmpty();
}

// Attachments live in the view model's slot and not in the session, so they are looked up by draft
// id on each call. Once the view model is gone the list is empty.
QList<EmailAttachment> ComposeSession::currentAttachments() const
{
    return m_viewModel ? ComposeSlot::attachments(*m_viewModel, kind(), m_draftId) : QList<EmailAttachment>{};
}

// When all accounts are disabled the full list is returned, so the sender choice is empty only if
// there are no accounts or no view model.
QList<EmailAccount> ComposeSession::availableSenderAccounts() const
{
    if (!m_viewModel)
        return {};
    QList<EmailAccount> enabled;
    for (const EmailAccount &a : m_viewModel->accounts())
        if (a.isEnabled)
            enabled << a;
    return enabled.isEmpty() ? m_viewModel->accounts() : enabled;
}

// An id that no longer matches an account, for instance after the account was removed, falls back
// to the view model's selected account. The result can therefore differ from m_senderId and can be
// empty, so callers check it.
std::optional<EmailAccount> ComposeSession::selectedSenderAccount() const
{
    if (!m_viewModel)
        return std::nullopt;
    if (m_senderId)
        for (const EmailAccount &a : m_viewModel->accounts())
            if (a.id == *m_senderId)
                return a;
    return m_viewModel->selectedAccount();
}

// Gives "Name <address>" unless the name is blank or equals the address in any letter case; then
// the address stands alone and is not shown twice.
QString ComposeSession::senderDisplayName(const EmailAccount &account)
{
    const QString name = account.displayName.trimmed();
    if (!name.isEmpty() && name.compare(account.emailAddress, Qt::CaseInsensitive) != 0)
        return name + QStringLiteral(" <") + account.emailAddress + QStringLiteral(">");
    return account.emailAddress;
}

// Prefers the signature block already inside the HTML body, so the preview matches what the
// message carries. A fresh rendering is used only when no such block is found.
std::optional<QString> ComposeSession::signaturePreviewHTML() const
{
    const std::optional<EmailAccount> account = selectedSenderAccount();
    const std::optional<EmailSignature> signature = m_signatureState.selectedSignature();
    if (!account || !signature || !signature->isHtml)
        return std::nullopt;
    if (auto inner = EmailSignatureService::signatureBlockContent(signature->id, m_signatureState.htmlBodyText))
        return inner;
    return EmailSignatureService::renderSignature(*signature, *account);
}

std::pair<QString, std::optional<QString>> ComposeSession::finalizeBodiesForSending(bool withSignature) const
{
    return m_outgoing.finalizeBodiesForSending(m_signatureState, m_document, selectedSenderAccount(), withSignature);
}

QCoro::Task<> ComposeSession::open()
{
    ensureValidSenderAccount();
    prefillFromViewModelDraft();
    QPointer<ComposeSession> self(this);
    // The stored draft must be finished before the signatures start: it can change the sender,
    // which decides whose signatures are fetched, and the body, which takes part in deciding
    // whether the default one is inserted.
    auto loading = loadStoredDraft();
    co_await std::move(loading);
    if (!self)
        co_return;
    auto signatures = loadSignatures(false, false);
    co_await std::move(signatures);
}

// Leaves a sender that still exists alone and emits nothing. Otherwise it tries the selected
// account, then the first available one, then clears the id, and announces the result even when it
// is empty.
void ComposeSession::ensureValidSenderAccount()
{
    if (!m_viewModel)
        return;
    if (m_senderId)
        for (const EmailAccount &a : m_viewModel->accounts())
            if (a.id == *m_senderId)
                return;
    if (const auto selected = m_viewModel->selectedAccount())
        m_senderId = selected->id;
    else if (const QList<EmailAccount> available = availableSenderAccounts(); !available.isEmpty())
        m_senderId = available.first().id;
    else
        m_senderId.reset();
    Q_EMIT senderChanged();
}

void ComposeSession::prefillFromViewModelDraft()
{
    if (!m_viewModel)
        return;
    const std::optional<ReplyDraft> &draft = ComposeSlot::draft(*m_viewModel, kind());
    if (!draft)
        return;
    // Assigned directly, not through the setters, so that the prefill does not count as an edit
    // and the stored draft may still replace it.
    m_to = draft->to;
    m_cc = draft->cc;
    m_bcc = draft->bcc;
    m_subject = draft->subject;
    m_signatureState.bodyText = draft->body;
    // A reply to all (or a draft) that carries copies opens with their rows shown.
    m_showCcBcc = m_showCcBcc || m_viewModel->showCcBcc() || !m_cc.isEmpty() || !m_bcc.isEmpty();
    Q_EMIT changed();
}

QCoro::Task<> ComposeSession::loadStoredDraft()
{
    QPointer<ComposeSession> self(this);
    auto loading = store().loadDraft(m_draftId);
    const std::optional<EmailMessage> stored = co_await std::move(loading);
    if (!self || !stored)
        co_return;
    // Checked after the wait because the user can type while the store is loading. A single edit
    // rejects the whole stored draft, so the fields are never a mix of both.
    if (m_editedSinceOpen) {
        log::debug("⏭️", component, QStringLiteral("已编辑，忽略稍后到达的已存草稿: ") + uuid::toText(m_draftId));
        co_return;
    }
    m_to = stored->to;
    m_cc = stored->cc;
    m_bcc = stored->bcc;
    m_showCcBcc = m_showCcBcc || !m_cc.isEmpty() || !m_bcc.isEmpty();
    m_subject = stored->subject;
    m_signatureState.bodyText = stored->textBody.value_or(QString());
    m_signatureState.htmlBodyText = stored->htmlBody;
    if (stored->htmlBody)
        m_outgoing.noteHTMLProduced(m_signatureState.bodyText);
    m_senderId = stored->accountId;
    Q_EMIT senderChanged();
    Q_EMIT changed();
}

// Switches the account at once and fetches its signatures afterwards. The old signature is removed
// from both bodies first, since rendering it needs the old account.
void ComposeSession::selectSenderAccount(const EmailAccount &account)
{
    if (m_senderId == account.id)
        return;
    // The old signature leaves while the old account still names it.
    if (const auto old = selectedSenderAccount()) {
        if (const auto signature = m_signatureState.selectedSignature()) {
            const QString text = EmailSignatureService::renderedPlainText(*signature, *old).trimmed();
            // Only a signature at the very end is cut, so the same words in the middle of the text
            // stay. For the body "Hello\n\nRegards" and the signature "Regards", lastIndexOf gives
            // 7, the part left of it is "Hello\n\n", and trimming leaves "Hello".
            const QString body = m_signatureState.bodyText.trimmed();
            if (!text.isEmpty() && body.endsWith(text))
                m_signatureState.bodyText = body.left(body.lastIndexOf(text)).trimmed();
        }
    }
    m_signatureState.htmlBodyText = EmailSignatureService::removeSignatureBlock(m_signatureState.htmlBodyText);
    m_senderId = account.id;
    // Cleared before the signals go out, so listeners do not see the old account's signatures
    // beside the new sender while the new list loads.
    m_signatureState.selectedSignatureId.reset();
    m_signatureState.signatures.clear();
    Q_EMIT senderChanged();
    Q_EMIT signaturesChanged();
    QPointer<ComposeSession> self(this);
    // The pointer is a parameter and not a capture: parameters are kept in the coroutine's frame,
    // whereas captures belong to the lambda object, which is gone once this method returns.
    auto reload = [](QPointer<ComposeSession> session) -> QCoro::Task<> {
        auto loading = session->loadSignatures(false, true);
        co_await std::move(loading);
        if (session)
            session->scheduleAutoSave();
    };
    auto task = reload(self);
    QCoro::connect(std::move(task), this, [] {});
}

// Fetches the account's signatures and settles the selection. With preserveSelection the bodies
// are left untouched; otherwise the default signature is selected and possibly inserted. On an
// exception the current list and selection stay as they are.
QCoro::Task<> ComposeSession::loadSignatures(bool preserveSelection, bool forceInsertDefault)
{
    const std::optional<EmailAccount> account = selectedSenderAccount();
    if (!account)
        co_return;
    const QUuid askedFor = account->id;
    const std::optional<QUuid> previous = m_signatureState.selectedSignatureId;
    QPointer<ComposeSession> self(this);
    QList<EmailSignature> list;
    try {
        auto loading = signatureService().signatures(askedFor);
        list = co_await std::move(loading);
    } catch (const std::exception &e) {
        if (self)
            log::error("❌", component, QStringLiteral("加载签名失败: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self)
        co_return;
    // The sender may have changed during the wait. Comparing ids keeps a slow answer for the
    // previous account from overwriting the list of the current one.
    const std::optional<EmailAccount> now = selectedSenderAccount();
    if (!now || now->id != askedFor) {
        log::debug("⏭️", component, QStringLiteral("签名结果属于另一个账号，已丢弃"));
        co_return;
    }
    m_signatureState.signatures = list;
    std::optional<EmailSignature> fallback;
    for (const EmailSignature &s : list)
        if (s.isDefault) {
            fallback = s;
            break;
        }
    if (preserveSelection) {
        // A previous selection that can still be found stays, and one that has disappeared gives
        // way to the default or to none. If nothing was selected before, nothing is selected now,
        // even when a default exists.
        if (previous && m_signatureState.selectedSignature())
            ;
        else if (previous)
            m_signatureState.selectedSignatureId = fallback ? std::optional<QUuid>(fallback->id) : std::nullopt;
        Q_EMIT signaturesChanged();
        co_return;
    }
    m_signatureState.selectedSignatureId = fallback ? std::optional<QUuid>(fallback->id) : std::nullopt;
    if (fallback) {
        // A forced insert, used after a change of account, skips both the state check and the
        // reply preference. Without force, a reply kind needs both to agree. If neither leads to
        // an insert, the default is still selected.
        bool insert = forceInsertDefault;
        if (!insert) {
            insert = shouldInsertDefaultSignature(m_signatureState);
            if (ComposeSlot::isReplyKind(kind()))
                insert = insert && preferences().get<Setting::emailAutoSignatureOnReplyEnabled>();
        }
        if (insert) {
            applySignature(m_signatureState, *fallback, now);
            m_outgoing.noteHTMLProduced(m_signatureState.bodyText);
        }
    }
    Q_EMIT signaturesChanged();
    Q_EMIT changed();
}

void ComposeSession::selectSignature(const EmailSignature &signature)
{
    // The ui:: prefix is required, here and in selectNoSignature, because the member of the same
    // name hides the free function.
    ui::selectSignature(m_signatureState, signature, selectedSenderAccount());
    m_outgoing.noteHTMLProduced(m_signatureState.bodyText);
    Q_EMIT signaturesChanged();
    edited();
}

void ComposeSession::selectNoSignature()
{
    ui::selectNoSignature(m_signatureState);
    m_outgoing.noteHTMLProduced(m_signatureState.bodyText);
    Q_EMIT signaturesChanged();
    edited();
}

void ComposeSession::scheduleAutoSave()
{
    // Nothing saves while the message is being handed over or after: a late save would bring a
    // sent draft back.
    if (!m_finished && !m_handingOver)
        m_autoSave->trigger();
}

void ComposeSession::cancelAutoSave()
{
    m_autoSave->cancel();
}

// Collects a self-contained value for the saver. The first snapshot of a session has sequence 1
// and each later one a higher number, so the newer of two saves of one draft can be told. Without
// an account the id would be null; both save paths check for one first.
ComposeDraftSnapshot ComposeSession::snapshot()
{
    const auto [plain, html] = finalizeBodiesForSending(false);
    ComposeDraftSnapshot s;
    s.draftId = m_draftId;
    s.sequence = ++m_sequence;
    const std::optional<EmailAccount> account = selectedSenderAccount();
    s.accountId = account ? account->id : QUuid();
    s.to = m_to;
    s.cc = m_cc;
    s.bcc = m_bcc;
    s.subject = m_subject;
    s.body = plain;
    s.htmlBody = html;
    s.attachments = currentAttachments();
    return s;
}

void ComposeSession::noteDraftIntoViewModel()
{
    if (!m_viewModel)
        return;
    ComposeSlot::stampDraftId(*m_viewModel, kind(), m_draftId);
    ComposeSlot::updateFields(*m_viewModel, kind(), m_draftId, m_to, m_cc, m_bcc, m_subject, m_signatureState.bodyText);
}

// Success also covers the case where nothing was written, so callers cannot read it as proof of a
// stored draft.
QCoro::Task<Status<EmailStoreError>> ComposeSession::saveDraft()
{
    // While the send has the message its draft is the send's: the slot is emptied when the window
    // closes, and a save then would keep the message without its attachments.
    if (m_finished || m_handingOver || !hasContent() || !selectedSenderAccount())
        co_return success<EmailStoreError>();
    noteDraftIntoViewModel();
    ComposeDraftSaver &target = saver();
    // The snapshot is taken before the coroutine waits and no member is read afterwards, so edits
    // made meanwhile belong to the next save.
    auto saving = target.save(snapshot());
    co_return co_await std::move(saving);
}

QCoro::Task<> ComposeSession::saveDraftLogged()
{
    auto saving = saveDraft();
    const Status<EmailStoreError> saved = co_await std::move(saving);
    if (!saved)
        log::error("❌", component, QStringLiteral("保存草稿失败: ") + saved.error().localizedDescription());
}

void ComposeSession::saveDraftOnClose()
{
    cancelAutoSave();
    if (m_finished || m_handingOver || !hasContent() || !selectedSenderAccount())
        return;
    // A value copy: the saver writes it after the window is gone.
    auto saving = saver().save(snapshot());
    // The saver is the context, not this session, because the session may be destroyed before the
    // write ends and a failure should still be logged.
    QCoro::connect(std::move(saving), &saver(), [](const Status<EmailStoreError> &saved) {
        if (!saved)
            log::error("❌", component, QStringLiteral("保存草稿失败: ") + saved.error().localizedDescription());
    });
}

// Ignored unless a send of this session is under way, so an announcement at another time cannot
// mark an unsent message as finished.
void ComposeSession::noteSendSucceeded()
{
    if (!m_handingOver)
        return;
    cancelAutoSave();
    m_finished = true;
}

// Hands the message to the view model and waits for its answer. A repeated call during a
// hand-over, after finishing, or while the slot is already sending returns success without sending
// again. Only a missing view model or account is reported as an error before the hand-over.
QCoro::Task<Status<EmailServiceError>> ComposeSession::send(bool immediately)
{
    using Outcome = Status<EmailServiceError>;
    cancelAutoSave();
    if (m_handingOver)
        co_return Outcome(success<EmailServiceError>());
    if (!m_viewModel)
        co_return Outcome(EmailServiceError::invalidConfiguration(QStringLiteral("编写草稿不存在")));
    if (m_finished || ComposeSlot::isSending(*m_viewModel, kind()))
        co_return Outcome(success<EmailServiceError>());
    const std::optional<EmailAccount> account = selectedSenderAccount();
    if (!account)
        co_return Outcome(EmailServiceError::invalidConfiguration(QStringLiteral("未选择账号")));
    // From here the view model's writes into the slot are the send's own.
    m_handingOver = true;
    // Both bodies are fixed before the wait, so typing during the send does not alter what goes
    // out.
    const auto [plain, html] = finalizeBodiesForSending(true);
    // Only this window's slot learns the draft id.
    ComposeSlot::stampDraftId(*m_viewModel, kind(), m_draftId);
    // Captures a copy of the id and not the session, and leaves an empty slot empty.
    auto setId = [id = m_draftId](std::optional<ReplyDraft> &d) {
        if (d)
            d->draftId = id;
    };
    if (ComposeSlot::isReplyKind(kind()))
        m_viewModel->modifyReplyDraft(setId);
    else
        m_viewModel->modifyComposeDraft(setId);
    // Both pointers are locals, so they can be tested after the wait even if the session itself
    // has been destroyed.
    QPointer<ComposeSession> self(this);
    QPointer<EmailViewModel> vm = m_viewModel;
    Outcome outcome;
    // A reply kind without its original message cannot be sent as a reply and takes the
    // new-message path below.
    if (ComposeSlot::isReplyKind(kind()) && m_original) {
        auto sending = vm->sendReplyMessage(*account, *m_original, m_to, m_cc, m_bcc, m_subject, plain, html,
                                            *ComposeSlot::replyType(kind()), immediately);
        outcome = co_await std::move(sending);
    } else {
        auto sending = vm->sendComposeMessage(*account, m_to, m_cc, m_bcc, m_subject, plain, html, immediately);
        outcome = co_await std::move(sending);
    }
    if (!self)
        co_return outcome;
    // Must be reset before the failure branch, because scheduleAutoSave does nothing while it is
    // set.
    m_handingOver = false;
    if (outcome) {
        m_finished = true;
        saver().retire(m_draftId);
    } else {
        if (vm)
            vm->setErrorMessage(ErrorSentence::of(ErrorSentence::Action::send, outcome.error(), account));
        scheduleAutoSave(); // the message stays here, and so does its draft
    }
    Q_EMIT changed();
    co_return outcome;
}

// An empty message passes through as well: saveDraft reports success without writing and the
// window closes. On failure the session stays open and unfinished, so the user can try again.
QCoro::Task<Status<QString>> ComposeSession::saveDraftAndClose()
{
    if (m_isSavingDraft || m_finished)
        co_return success<QString>();
    cancelAutoSave();
    if (!selectedSenderAccount()) {
        const QString text =
            localized::format(localized::text(QStringLiteral("error.format.heading"), QStringLiteral("%@: %@")),
                              {ErrorSentence::whatFailed(ErrorSentence::Action::saveDraft),
                               localized::text(QStringLiteral("没有选中账号"))});
        if (m_viewModel)
            m_viewModel->setErrorMessage(text);
        co_return Status<QString>(text);
    }
    m_isSavingDraft = true;
    Q_EMIT changed();
    QPointer<ComposeSession> self(this);
    auto saving = saveDraft();
    const Status<EmailStoreError> saved = co_await std::move(saving);
    if (!self)
        co_return saved ? success<QString>() : Status<QString>(saved.error().localizedDescription());
    m_isSavingDraft = false;
    if (!saved) {
        log::error("❌", component, QStringLiteral("显式保存草稿失败: ") + saved.error().localizedDescription());
        const QString shown = ErrorSentence::of(ErrorSentence::Action::saveDraft, saved.error());
        if (m_viewModel)
            m_viewModel->setErrorMessage(shown);
        Q_EMIT changed();
        co_return Status<QString>(shown);
    }
    // Set before closeRequested, so that a saveDraftOnClose run by the closing window returns at
    // once and does not write a second time.
    m_finished = true;
    Q_EMIT changed();
    Q_EMIT closeRequested();
    co_return success<QString>();
}

// Works without waiting, so the outcome is known on return. On failure the error is shown and
// m_finished stays false, which keeps the window and its draft usable.
Status<QString> ComposeSession::scheduleSend(const QDateTime &at)
{
    cancelAutoSave();
    const std::optional<EmailAccount> account = selectedSenderAccount();
    if (!account || m_finished)
        return success<QString>();
    const auto [plain, html] = finalizeBodiesForSending(true);
    // A reply goes out later in its thread; a forward starts a new one.
    const bool answers = kind() == ComposeSlot::Kind::reply || kind() == ComposeSlot::Kind::replyAll;
    const std::optional<QString> parent = answers ? PendingSendDelivery::inReplyTo(m_original) : std::nullopt;
    const std::optional<QString> chain = answers ? PendingSendDelivery::references(m_original) : std::nullopt;
    const Status<QString> scheduledOutcome = scheduled().schedule(account->id, m_to, m_cc, m_bcc, m_subject, plain,
                                                                  html, currentAttachments(), at, parent, chain);
    if (!scheduledOutcome) {
        const QString shown = ErrorSentence::of(ErrorSentence::Action::scheduleSend,
                                                EmailStoreError::databaseText(scheduledOutcome.error()));
        if (m_viewModel)
            m_viewModel->setErrorMessage(shown);
        return Status<QString>(shown);
    }
    // Finished comes first so that no save starts from the signals below, and the saver is told to
    // retire the id before the stored draft is deleted.
    m_finished = true;
    saver().retire(m_draftId);
    auto deleting = store().deleteDraft(m_draftId);
    // The store is the context because closeRequested may end this session before the deletion
    // completes.
    QCoro::connect(std::move(deleting), &store(), [](auto &&) {});
    Q_EMIT changed();
    Q_EMIT closeRequested();
    return scheduledOutcome;
}

void ComposeSession::setSelection(const QString &text, std::optional<EmailViewModel::TextRange> range)
{
    m_selectedText = text;
    m_selectedRange = range;
}

// Sends the current body to the view model, then replaces the whole body with the result, also
// when only a selection was polished. Returns nothing if there is no result, the session is gone
// or the text has changed.
QCoro::Task<std::optional<QString>> ComposeSession::polishWithAI(EmailViewModel::PolishMode mode)
{
    if (!m_viewModel)
        co_return std::nullopt;
    // The view model works on the text the editor shows.
    const QString synced = m_signatureState.bodyText;
    ComposeSlot::stampDraftId(*m_viewModel, kind(), m_draftId);
    ComposeSlot::updateFields(*m_viewModel, kind(), m_draftId, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              synced);
    // Text and range must both be present; otherwise no text is passed.
    const bool withSelection = !m_selectedText.isEmpty() && m_selectedRange;
    const std::optional<QString> text = withSelection ? std::optional<QString>(m_selectedText) : std::nullopt;
    QPointer<ComposeSession> self(this);
    QPointer<EmailViewModel> vm = m_viewModel;
    std::optional<QString> result;
    if (ComposeSlot::isReplyKind(kind())) {
        auto polishing = vm->polishReplyWithAI(mode, text, m_selectedRange);
        result = co_await std::move(polishing);
    } else {
        auto polishing = vm->polishComposeWithAI(mode, text, m_selectedRange);
        result = co_await std::move(polishing);
    }
    if (!self || !result)
        co_return std::nullopt;
    // The equal text also keeps the caret sum below correct. With a body of 20 units, a selection
    // at 5 of length 4 and a result of 26, the end is 5 + 4 + 26 - 20 = 15: the selected part grew
    // from 4 to 10 units.
    if (m_signatureState.bodyText != synced) {
        log::debug("⏭️", component, QStringLiteral("AI 美化结果到达时正文已变化，已丢弃"));
        co_return std::nullopt;
    }
    // A blank selection polished the whole body.
    if (withSelection && !m_selectedText.trimmed().isEmpty())
        m_polishedSelectionEnd = m_selectedRange->location + m_selectedRange->length + result->size() - synced.size();
    // The range refers to the old text, so it is dropped before the new body is set. The editor
    // has to report a new selection for the next partial polish.
    m_selectedText.clear();
    m_selectedRange.reset();
    m_signatureState.bodyText = *result;
    edited();
    co_return result;
}

Status<QString> ComposeSession::scheduleAfter(qint64 seconds)
{
    return scheduleSend(clock::now().addSecs(seconds));
}

// Adds a calendar day and not 24 hours, so the time is 08:00 on the local clock even across a
// clock change. From 23:30 that is 8.5 hours away, from 00:10 nearly 32. The result is in UTC.
QDateTime ComposeSession::tomorrowMorning(const QDateTime &now)
{
    const QDate next = now.toLocalTime().date().addDays(1);
    return QDateTime(next, QTime(8, 0), Qt::LocalTime).toUTC();
}

Status<QString> ComposeSession::scheduleTomorrowMorning()
{
    return scheduleSend(tomorrowMorning(clock::now()));
}

void ComposeSession::insertTemplate(const EmailTemplate &t)
{
    if (!t.subject.isEmpty() && m_subject.isEmpty())
        m_subject = t.subject;
    const QString body = m_signatureState.bodyText;
    // The template goes in front and the existing text is kept: "Hi" inserted before "Bye" gives
    // "Hi\n\nBye". An empty body takes the template alone, without trailing blank lines.
    m_signatureState.bodyText = body.isEmpty() ? t.body : t.body + QStringLiteral("\n\n") + body;
    // A template without HTML leaves the current HTML value in place. With HTML, the note must
    // follow the joined body above, since it records that text.
    if (t.htmlBody) {
        m_signatureState.htmlBodyText = t.htmlBody;
        m_outgoing.noteHTMLProduced(m_signatureState.bodyText);
    }
    edited();
}

} // namespace orvelle::ui
