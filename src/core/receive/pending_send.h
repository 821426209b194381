#pragma once
// PendingSend: one outgoing message held back by UndoSendManager for the undo delay. Plain value;
// every field is fixed when the message is scheduled. The wait itself is owned by the manager.
#include "model/email_account.h"
#include "model/email_attachment.h"
#include "model/email_contact.h"
#include "model/email_message.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

// What kind of answer a draft is (the draft record of the view model names it ReplyDraft::ReplyType).
enum class ReplyDraftReplyType { reply, replyAll, forward };

struct PendingSend {
    QUuid id;
    EmailAccount account;
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QString subject;
    QString body; // plain text
    std::optional<QString> htmlBody;
    QList<EmailAttachment> attachments;
    QDateTime scheduledFireDate; // time of scheduling plus the delay
    std::optional<QUuid> sourceDraftId;
    std::optional<EmailMessage> originalMessageForReply;
    std::optional<ReplyDraftReplyType> replyType;
};

} // namespace orvelle
