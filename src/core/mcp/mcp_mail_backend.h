#pragma once
// What the mail tools need of the mail service and the central store, as one seam: the store and
// the mail service install their implementation at start-up (server mode creates them on first
// use); tests install fakes. Every method runs on the main thread and may suspend.
//
// The built-in backend works on the database alone: saveDraft writes the draft row in place, and
// fetchMessageBody fails with "邮件服务不可用" (no mail service is wired into this build).
#include "content/email_body_content.h"
#include "model/email_account.h"
#include "model/email_attachment.h"
#include "model/email_contact.h"
#include "model/email_folder.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QUuid>
#include <memory>
#include <optional>

namespace orvelle {

struct McpDraftContent {
    QUuid draftId;
    QUuid accountId;
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QString subject;
    QString body;
    std::optional<QString> htmlBody;
    QList<EmailAttachment> attachments;
};

class McpMailBackend
{
public:
    virtual ~McpMailBackend() = default;

    // Fetches text, HTML and attachment descriptions of the message from its server folder.
    virtual QCoro::Task<EmailBodyContent> fetchMessageBody(EmailAccount account, EmailFolder folder,
                                                           EmailMessage message) = 0;
    // Saves the draft under its id, replacing the stored version of that draft.
    virtual QCoro::Task<void> saveDraft(McpDraftContent draft) = 0;

    // The installed backend (the built-in one until another is installed). Thread-safe.
    static std::shared_ptr<McpMailBackend> current();
    static void install(std::shared_ptr<McpMailBackend> backend);
};

class McpLocalMailBackend : public McpMailBackend
{
public:
    QCoro::Task<EmailBodyContent> fetchMessageBody(EmailAccount account, EmailFolder folder,
                                                   EmailMessage message) override;
    QCoro::Task<void> saveDraft(McpDraftContent draft) override;
};

} // namespace orvelle
