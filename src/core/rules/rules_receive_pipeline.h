#pragma once
// RulesReceivePipeline: the rules and junk steps of the store's receive pipeline, in the store's
// order: junk verdict, script rules (the Lua rule files), categories, the account's rules,
// trained sender categories. AI analysis is not part of it.
//
// The user's own copies are not judged as incoming mail: drafts and every copy filed into the
// local Sent/Drafts folders pass every step unchanged; the junk filter and the sender training
// also skip mail synced into server folders of type sent or drafts (the user rules still see it).
// The block list is checked once per batch (re-read when it changed), so entries made in the other
// process count at once.
// The store hands the whole batch to junkVerdicts before any later step. While it is judged (the
// content scores on the thread pool), the block list is checked and the account's rules are read,
// in one database job (the database is idle then). When the store goes on to the database, the
// batch seen is prepared on the thread pool: the rule texts tested and the categories worked out;
// the senders' contacts are read behind the store's read under way, and their categories looked
// up here once they are in. A step uses what was prepared only for a message that still has the
// inputs it was prepared from (and rules not written since), else it works the message out
// itself, so the copies are the same either way. The script rules run here, one message after the other, each
// with its message table made here at the call: a table made on another core costs more to hand
// to the script than to make again, and the pool's fresh memory costs page faults.
//
// Main thread, like the store that calls it. The services and the store must outlive it.
#include "database/stored_contact.h"
#include "rules/email_junk_filter_service.h"
#include "store/email_receive_pipeline.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace orvelle {

class EmailStore;
class EmailJunkFilterService;
class EmailCategoryService;
class EmailRuleService;
class SenderCategoryService;
class EmailRuleEngine;

class RulesReceivePipeline : public EmailReceivePipeline
{
public:
    struct Services {
        EmailJunkFilterService *junk = nullptr;
        EmailCategoryService *categories = nullptr;
        EmailRuleService *rules = nullptr;
        SenderCategoryService *senders = nullptr;
        EmailRuleEngine *scripts = nullptr;
        // False: every step works each message out on its own (no batch preparation).
        bool prepareBatches = true;
    };

    // Null services mean the shared instances. The store is asked for folders by id.
    explicit RulesReceivePipeline(EmailStore &store);
    RulesReceivePipeline(EmailStore &store, Services services);
    ~RulesReceivePipeline() override;

    EmailMessage junkVerdict(EmailMessage message, const QList<EmailFolder> &folders) override;
    // The same copies as junkVerdict of each message in turn. The verdicts are worked out on the
    // thread pool (they read the block list and the settings read for the batch, which nothing
    // changes meanwhile: this thread waits), and the batch's senders are read in one go.
    QList<EmailMessage> junkVerdicts(QList<EmailMessage> messages, const QList<EmailFolder> &folders) override;
    EmailMessage processScriptRules(EmailMessage message) override;
    Result<EmailMessage, QString> matchRules(EmailMessage message) override;
    EmailMessage applySenderCategories(EmailMessage message) override;
    QList<EmailMessage> categorizeAll(QList<EmailMessage> messages) override;

    // Messages whose rules were applied from their batch's prepared answers, so far.
    qsizetype preparedMatches() const { return m_preparedMatches; }

private:
    enum class Origin { incoming, ownSentOrDrafts, ownLocalCopy };
    Origin originOf(const EmailMessage &message, const QList<EmailFolder> *folders = nullptr) const;
    // What junkVerdict notes of the message for the later steps, without the verdict.
    void noteFetched(const EmailMessage &message, Origin origin);
    // The block list checked, the settings taken and the account's rules read for a new batch.
    // deferBlockList: the check is only queued (with the rules read in the same job); the caller
    // finishes it before any verdict.
    std::shared_ptr<EmailJunkFilterService::Refresh>
    startBatch(const QUuid &accountId, const EmailJunkFilterService::Settings &settings, bool deferBlockList);

    struct Prepared;
    void prepareSeen();
    // What was prepared for the message (waiting for the pool when needed), or null.
    const Prepared *preparedFor(const EmailMessage &message);

    EmailStore &m_store;
    Services m_services;
    std::shared_ptr<bool> m_blockListFresh; // and the junk settings read for this batch
    EmailJunkFilterService::Settings m_junkSettings;
    // Senders of incoming mail seen by junkVerdict and not looked up yet; the categories looked
    // up, until control returns to the event loop.
    QStringList m_sendersToLookUp;
    QSet<QString> m_sendersSeen;
    // Of those, the ones not yet handed to a read ahead, and the reads ahead under way.
    QStringList m_sendersToRead;
    bool m_holdSenderReads = false; // while a whole batch is noted: one read for all of it
    struct SenderRead;
    QList<std::shared_ptr<SenderRead>> m_senderReads;
    void readSendersAhead();
    // The read of those senders as a database job's part (empty when there is none to read).
    std::function<void(SqliteConnection &)> senderReadPart();
    // The categories of the senders to look up (waiting for their reads), which are then none.
    QHash<QString, std::optional<SenderCategory>> lookUpSenders();
    QHash<QString, std::optional<SenderCategory>> m_senderCategories;
    std::shared_ptr<bool> m_senderCategoriesFresh;
    // Messages seen by junkVerdict and not prepared yet; the batches in preparation, newest last.
    QList<EmailMessage> m_seen;
    bool m_prepareQueued = false;
    struct Batch;
    QList<std::shared_ptr<Batch>> m_batches;
    // The newest batch whose senders are to be looked up; that lookup once every read is in, and
    // the lookup of a batch (waiting for the reads).
    std::weak_ptr<Batch> m_sendersBatch;
    void sendersReadIn();
    void finishSenders(Batch &batch);
    std::shared_ptr<bool> m_alive;
    qsizetype m_preparedMatches = 0;
};

// Installs the pipeline on the process-wide store (now, or when it is created). Called once at
// start-up, in the application and in the MCP server alike.
void installRulesPipeline();

} // namespace orvelle
