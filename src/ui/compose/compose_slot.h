#pragma once
// The compose-type rule: which of the view model's two draft slots, and which busy flags, a
// compose window of a given kind works on. New messages and reopened drafts use composeDraft with
// isSendingCompose/isPolishingCompose; replies, replies to all and forwards use replyDraft with
// isSendingReply/isPolishingReply. Attachments live only in that draft.
//
// A window passes its own draft id: an operation acts only while the slot's draft is that draft
// (an id-less draft counts as the window's), so a second window never touches another message.
#include "viewmodel/email_view_model.h"

#include <optional>

namespace orvelle::ui {

class ComposeSlot
{
public:
    enum class Kind { draft, reply, replyAll, forward, newMessage };

    static EmailViewModel::SendChannel channel(Kind kind);
    static bool isReplyKind(Kind kind) { return channel(kind) == EmailViewModel::SendChannel::reply; }
    static std::optional<ReplyDraft::ReplyType> replyType(Kind kind);

    static const std::optional<ReplyDraft> &draft(const EmailViewModel &viewModel, Kind kind);
    // The slot's draft when it belongs to the window (see above); none otherwise.
    static std::optional<ReplyDraft> ownDraft(const EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId);
    static bool isSending(const EmailViewModel &viewModel, Kind kind);
    static bool isPolishing(const EmailViewModel &viewModel, Kind kind);
    static QList<EmailAttachment> attachments(const EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId);

    // False (and a log line) when the slot holds another window's draft or none.
    static bool addAttachment(EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId,
                              const EmailAttachment &attachment);
    static bool removeAttachment(EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId,
                                 const QUuid &attachmentId);
    static bool updateFields(EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId,
                             std::optional<QList<EmailContact>> to, std::optional<QList<EmailContact>> cc,
                             std::optional<QList<EmailContact>> bcc, std::optional<QString> subject,
                             std::optional<QString> body);
    // Stamps the window's id into an id-less draft of the slot (when the window opens).
    static void stampDraftId(EmailViewModel &viewModel, Kind kind, const QUuid &windowDraftId);
};

} // namespace orvelle::ui
