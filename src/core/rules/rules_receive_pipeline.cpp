#include "rules/rules_receive_pipeline.h"

#include "database/email_database_error.h"
#include "rules/email_category_service.h"
#include "rules/email_junk_filter_service.h"
#include "rules/email_rule_engine.h"
#include "rules/email_rule_service.h"
#include "rules/sender_category_service.h"
#include "store/email_store.h"

#include <QTimer>

namespace orvelle {

RulesReceivePipeline::RulesReceivePipeline(EmailStore &store) : RulesReceivePipeline(store, Services{}) {}

RulesReceivePipeline::RulesReceivePipeline(EmailStore &store, Services services)
    : m_store(store), m_services(services), m_blockListFresh(std::make_shared<bool>(false))
{
    if (!m_services.junk)
        m_services.junk = &EmailJunkFilterService::shared();
    if (!m_services.categories)
        m_services.categories = &EmailCategoryService::shared();
    if (!m_services.rules)
        m_services.rules = &EmailRuleService::shared();
    if (!m_services.senders)
        m_services.senders = &SenderCategoryService::shared();
    if (!m_services.scripts)
        m_services.scripts = &EmailRuleEngine::shared();
}

RulesReceivePipeline::~RulesReceivePipeline() = default;

RulesReceivePipeline::Origin RulesReceivePipeline::originOf(const EmailMessage &message,
                                                            const QList<EmailFolder> *folders) const
{
    if (message.isDraft)
        return Origin::ownLocalCopy;
    if (!message.folderId)
        return Origin::incoming;
    std::optional<EmailFolder> folder;
    if (folders)
        for (const EmailFolder &f : *folders)
            if (f.id == *message.folderId) {
                folder = f;
                break;
            }
    if (!folder)
        folder = m_store.folder(*message.folderId);
    if (!folder)
        return Origin::incoming;
    if (folder->isLocalFolder())
        return Origin::ownLocalCopy;
    if (folder->type == EmailFolderType::sent || folder->type == EmailFolderType::drafts)
        return Origin::ownSentOrDrafts;
    return Origin::incoming;
}

EmailMessage RulesReceivePipeline::junkVerdict(EmailMessage message, const QList<EmailFolder> &folders)
{
    if (originOf(message, &folders) != Origin::incoming)
        return message;
    if (!*m_blockListFresh) {
        m_services.junk->reloadBlockedSenders();
        *m_blockListFresh = true;
        // The batch is judged without returning to the event loop; the next batch reads again.
        std::weak_ptr<bool> fresh = m_blockListFresh;
        QTimer::singleShot(0, m_services.junk, [fresh] {
            if (auto f = fresh.lock())
                *f = false;
        });
    }
    return m_services.junk->evaluate(message, folders);
}

EmailMessage RulesReceivePipeline::processScriptRules(EmailMessage message)
{
    if (originOf(message) == Origin::ownLocalCopy)
        return message;
    return m_services.scripts->processEmailNow(message);
}

Result<EmailMessage, QString> RulesReceivePipeline::matchRules(EmailMessage message)
{
    if (originOf(message) == Origin::ownLocalCopy)
        return message;
    try {
        return m_services.rules->applyRules(message);
    } catch (const std::exception &e) {
        return describe(e);
    }
}

EmailMessage RulesReceivePipeline::applySenderCategories(EmailMessage message)
{
    if (originOf(message) != Origin::incoming)
        return message;
    return m_services.senders->applyCategories(std::move(message));
}

QList<EmailMessage> RulesReceivePipeline::categorizeAll(QList<EmailMessage> messages)
{
    for (EmailMessage &m : messages)
        if (!m.aiCategory && originOf(m) != Origin::ownLocalCopy)
            m.aiCategory = m_services.categories->categorize(m);
    return messages;
}

void installRulesPipeline()
{
    EmailStore::setSharedReceivePipelineFactory(
        [](EmailStore &store) { return std::make_shared<RulesReceivePipeline>(store); });
}

} // namespace orvelle
