/*
 * Directs a compose window's reads and edits to whichever of the view model's two drafts fits its
 * kind, and guards the edits by draft id. The choice is made in channel, and the other calls reach
 * it through isReplyKind. Attachment and field edits first test the slot with belongs; if that
 * fails, refuse logs it and the view model is not touched. The guard can tell windows apart only
 * once the draft has an id, which is what stampDraftId provides.
 */
#include "ui/compose/compose_slot.h"

#include "platform/log.h"
#include "platform/uuid.h"

namespace orvelle::ui {

namespace {

constexpr char component[] = "EmailComposeWindow";

bool belongs(const std::optional<ReplyDraft> &draft, const QUuid &windowDraftId)
{
    return draft && (!draft->draftId || *draft->draftId == windowDraftId);
}

// The result is always false, so that a caller can log and report the failure in one return
// statement.
bool refuse(const char *operation, const QUuid &windowDraftId)
{
    log::warning("⚠️", component,
                 QString::fromUtf8(operation) + QStringLiteral(": 草稿不属于此窗口，已忽略 (draftId=") +
                     uuid::toText(windowDraftId) + QStringLiteral(")"));
    return false;
}

} // namespace

// Whatever is not named in this test counts as a reply, so a new Kind that belongs with composed
// messages must be added here.
EmailViewModel::SendChannel ComposeSlot::channel(Kind kind)
{
    return kind == Kind::draft || kind == Kind::newMessage ? EmailViewModel::SendChannel::compose
                                                           : EmailViewModel::SendChannel::reply;
}

std::optional<ReplyDraft::ReplyType> ComposeSlot::replyType(Kind kind)
{
    // There is no default label, so a compiler that checks switches can point out a new Kind that
    // is not handled here.
    switch (kind) {
    case Kind::reply:
        return ReplyDraft::ReplyType::reply;
    case Kind::replyAll:
        return ReplyDraft::ReplyType::replyAll;
    case Kind::forward:
        return ReplyDraft::ReplyType::forward;
    case Kind::draft:
    case Kind::newMessage:
        break;
    }
    return std::nullopt;
}

const std::optional<ReplyDraft> &ComposeSlot::draft(const EmailViewModel &viewModel, Kind kind)
{
    return isReplyKind(kind) ? viewModel.replyDraft() : viewModel.composeDraft();
}

std::optional<ReplyDraft> ComposeSlot::ownDraft(const EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId)
{
    const std::optional<ReplyDraft> &slot = draft(viewModel, kind);
    return belongs(slot, windowDraftId) ? slot : std::nullopt;
}

// The flag belongs to the whole channel and no draft id is checked, so two reply windows get the
// same answer while one of them sends.
bool ComposeSlot::isSending(const EmailViewModel &viewModel, Kind kind)
{
    return isReplyKind(kind) ? viewModel.isSendingReply() : viewModel.isSendingCompose();
}

bool ComposeSlot::isPolishing(const EmailViewModel &viewModel, Kind kind)
{
    return isReplyKind(kind) ? viewModel.isPolishingReply() : viewModel.isPolishingCompose();
}

// An empty list can mean a draft without attachments or a slot that is not this window's; ownDraft
// tells the two apart.
QList<EmailAttachment> ComposeSlot::attachments(const EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId)
{
    const std::optional<ReplyDraft> own = ownDraft(viewModel, kind, windowDraftId);
    return own ? own->attachments : QList<EmailAttachment>{};
}

bool ComposeSlot::addAttachment(EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId,
                                const EmailAttachment &attachment)
{
    if (!belongs(draft(viewModel, kind), windowDraftId))
        return refuse("addAttachment", windowDraftId);
    if (isReplyKind(kind))
        viewModel.addReplyAttachment(attachment);
    else
        viewModel.addComposeAttachment(attachment);
    // True says that the change was passed on, not that the view model accepted it.
    return true;
}

bool ComposeSlot::removeAttachment(EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId,
                                   const QUuid &attachmentId)
{
    if (!belongs(draft(viewModel, kind), windowDraftId))
        return refuse("removeAttachment", windowDraftId);
    if (isReplyKind(kind))
        viewModel.removeReplyAttachment(attachmentId);
    else
        viewModel.removeComposeAttachment(attachmentId);
    return true;
}

bool ComposeSlot::updateFields(EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId,
                               std::optional<QList<EmailContact>> to, std::optional<QList<EmailContact>> cc,
                               std::optional<QList<EmailContact>> bcc, std::optional<QString> subject,
                               std::optional<QString> body)
{
    if (!belongs(draft(viewModel, kind), windowDraftId))
        return refuse("updateFields", windowDraftId);
    if (isReplyKind(kind))
        viewModel.updateReplyDraft(std::move(to), std::move(cc), std::move(bcc), std::move(subject), std::move(body));
    else
        viewModel.updateComposeDraft(std::move(to), std::move(cc), std::move(bcc), std::move(subject), std::move(body));
    return true;
}

void ComposeSlot::stampDraftId(EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId)
{
    const std::optional<ReplyDraft> &slot = draft(viewModel, kind);
    // An existing id is kept, even when it is another window's; this window's edits are then
    // refused. The test for a draft also covers the dereference in stamp.
    if (!slot || slot->draftId)
        return;
    auto stamp = [&](std::optional<ReplyDraft> &d) { d->draftId = windowDraftId; };
    if (isReplyKind(kind))
        viewModel.modifyReplyDraft(stamp);
    else
        viewModel.modifyComposeDraft(stamp);
}

} // namespace orvelle::ui
