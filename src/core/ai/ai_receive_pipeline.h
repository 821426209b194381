#pragma once
// AIReceivePipeline: the AI step of the store's receive pipeline. It wraps the pipeline installed
// before it (the rules and junk step) and overrides only enqueueForAnalysis, which hands the new
// unanalysed messages to the background analysis; every other step is the wrapped one's.
//
// Main thread, like the store that calls it. The background service must outlive it.
#include "store/email_receive_pipeline.h"

#include <memory>

namespace orvelle {

class EmailAIBackgroundService;

class AIReceivePipeline : public EmailReceivePipeline
{
public:
    // Null inner: the store's default steps. Null service: the shared one.
    explicit AIReceivePipeline(std::shared_ptr<EmailReceivePipeline> inner,
                               EmailAIBackgroundService *background = nullptr);
    ~AIReceivePipeline() override;

    EmailMessage junkVerdict(EmailMessage message, const QList<EmailFolder> &folders) override;
    EmailMessage processScriptRules(EmailMessage message) override;
    Result<EmailMessage, QString> matchRules(EmailMessage message) override;
    EmailMessage applySenderCategories(EmailMessage message) override;
    QList<EmailMessage> categorizeAll(QList<EmailMessage> messages) override;
    void enqueueForAnalysis(QList<EmailMessage> messages) override;
    void moveOnServer(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                      QUuid sourceFolderId) override;

    const std::shared_ptr<EmailReceivePipeline> &inner() const { return m_inner; }

private:
    std::shared_ptr<EmailReceivePipeline> m_inner;
    EmailAIBackgroundService *m_background;
};

// Installs the AI step over the pipeline factory installed before it, on the process-wide store
// (now, or when it is created). Application mode only, after the rules step.
void installAIAnalysisPipeline();

} // namespace orvelle
