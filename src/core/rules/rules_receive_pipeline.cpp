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
    : m_store(store),
      m_services(services),
      m_blockListFresh(std::make_shared<bool>(false)),
      m_senderCategoriesFresh(std::make_shared<bool>(false))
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
    // A bound on senders that never reach the later steps (all of them already stored).
    if (m_sendersToLookUp.size() >= 5000) {
        m_sendersToLookUp.clear();
        m_sendersSeen.clear();
    }
    if (const QString sender = SenderCategoryService::senderKey(message);
        !sender.isEmpty() && !m_sendersSeen.contains(sender)) {
        m_sendersSeen.insert(sender);
        m_sendersToLookUp.append(sender);
    }
    if (!*m_blockListFresh) {
        m_services.junk->refreshBlockedSenders();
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
    if (!*m_senderCategoriesFresh) {
        m_senderCategories.clear();
        *m_senderCategoriesFresh = true;
        std::weak_ptr<bool> fresh = m_senderCategoriesFresh;
        QTimer::singleShot(0, m_services.junk, [fresh] {
            if (auto f = fresh.lock())
                *f = false;
        });
    }
    if (!m_sendersToLookUp.isEmpty()) {
        // The other senders of the batch in the same read; a later sender not seen by junkVerdict
        // is looked up alone.
        m_senderCategories.insert(m_services.senders->lookUp(m_sendersToLookUp));
        m_sendersToLookUp.clear();
        m_sendersSeen.clear();
    }
    return m_services.senders->applyCategories(std::move(message), m_senderCategories);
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
