/*
 * Supplies the steps a store runs with while no higher layer has installed its own: messages come
 * back as they went in, and server moves go to the shared mail service.
 */
#include "store/email_receive_pipeline.h"

#include "transport/email_service.h"

namespace orvelle {

EmailMessage EmailReceivePipeline::junkVerdict(EmailMessage message, const QList<EmailFolder> &)
{
    return message;
}

QList<EmailMessage> EmailReceivePipeline::junkVerdicts(QList<EmailMessage> messages, const QList<EmailFolder> &folders)
{
    // The call is virtual, so a subclass that overrides only junkVerdict also decides whole
    // batches; each result goes back into its own slot, which keeps number and order.
    for (EmailMessage &m : messages)
        m = junkVerdict(std::move(m), folders);
    return messages;
}

EmailMessage EmailReceivePipeline::processScriptRules(EmailMessage message)
{
    return message;
}

Result<EmailMessage, QString> EmailReceivePipeline::matchRules(EmailMessage message)
{
    return message;
}

EmailMessage EmailReceivePipeline::applySenderCategories(EmailMessage message)
{
    return message;
}

QList<EmailMessage> EmailReceivePipeline::categorizeAll(QList<EmailMessage> messages)
{
    return messages;
}

void EmailReceivePipeline::enqueueForAnalysis(QList<EmailMessage>) {}

void EmailReceivePipeline::moveOnServer(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                                        QUuid sourceFolderId)
{
    EmailService::shared().moveMessagesInBackground(accountId, targetFolderId, std::move(messages), sourceFolderId);
}

} // namespace orvelle
