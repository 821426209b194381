/*
 * Adds AI analysis to message receiving by wrapping another pipeline. Calls pass unchanged to
 * m_inner, except enqueueForAnalysis(), which goes to the background service.
 * installAIAnalysisPipeline() puts the wrapper in place through the store's factory, so it must
 * run after the factory it is meant to wrap has been set.
 */
#include "ai/ai_receive_pipeline.h"

#include "ai/email_ai_background_service.h"
#include "store/email_store.h"

namespace orvelle {

// m_inner is never left null by construction, which is why the forwarding methods call it
// unchecked.
AIReceivePipeline::AIReceivePipeline(std::shared_ptr<EmailReceivePipeline> inner, EmailAIBackgroundService *background)
    : m_inner(inner ? std::move(inner) : std::make_shared<EmailReceivePipeline>()), m_background(background)
{}

AIReceivePipeline::~AIReceivePipeline() = default;

EmailMessage AIReceivePipeline::junkVerdict(EmailMessage message, const QList<EmailFolder> &folders)
{
    return m_inner->junkVerdict(std::move(message), folders);
}

EmailMessage AIReceivePipeline::processScriptRules(EmailMessage message)
{
    return m_inner->processScriptRules(std::move(message));
}

Result<EmailMessage, QString> AIReceivePipeline::matchRules(EmailMessage message)
{
    return m_inner->matchRules(std::move(message));
}

EmailMessage AIReceivePipeline::applySenderCategories(EmailMessage message)
{
    return m_inner->applySenderCategories(std::move(message));
}

QList<EmailMessage> AIReceivePipeline::categorizeAll(QList<EmailMessage> messages)
{
    return m_inner->categorizeAll(std::move(messages));
}

// The shared service is looked up at each call rather than at construction. The wrapped pipeline's
// own enqueueForAnalysis() is not called.
void AIReceivePipeline::enqueueForAnalysis(QList<EmailMessage> messages)
{
    (m_background ? *m_background : EmailAIBackgroundService::shared()).enqueue(messages);
}

void AIReceivePipeline::moveOnServer(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                                     QUuid sourceFolderId)
{
    m_inner->moveOnServer(accountId, targetFolderId, std::move(messages), sourceFolderId);
}

void installAIAnalysisPipeline()
{
    EmailStore::PipelineFactory before = EmailStore::sharedReceivePipelineFactory();
    // The earlier factory is captured by value, since the store's slot is overwritten here; an
    // empty one yields a null inner. Installing twice would nest two wrappers, with only the outer
    // one queuing messages.
    EmailStore::setSharedReceivePipelineFactory([before](EmailStore &store) -> std::shared_ptr<EmailReceivePipeline> {
        std::shared_ptr<EmailReceivePipeline> inner = before ? before(store) : nullptr;
        return std::make_shared<AIReceivePipeline>(std::move(inner));
    });
}

} // namespace orvelle
