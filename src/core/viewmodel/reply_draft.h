#pragma once
// A reply, forward or new message while it is written (the reply and compose panels). Plain value.
#include "model/email_attachment.h"
#include "model/email_contact.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct ReplyDraft {
    enum class ReplyType { reply, replyAll, forward };

    std::optional<QUuid> draftId; // the stored draft this one continues; none for a fresh draft
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QString subject;
    QString body;
    std::optional<QString> htmlBody;
    QList<EmailAttachment> attachments;
    ReplyType replyType = ReplyType::reply;

    bool operator==(const ReplyDraft &other) const = default;
};

inline size_t qHash(ReplyDraft::ReplyType type, size_t seed = 0)
{
    return ::qHash(int(type), seed);
}

} // namespace orvelle
