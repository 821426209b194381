#include "rules/rules_receive_pipeline.h"

#include "database/email_database_error.h"
#include "rules/email_category_service.h"
#include "rules/email_junk_filter_service.h"
#include "rules/email_rule_engine.h"
#include "rules/email_rule_service.h"
#include "rules/sender_category_service.h"
#include "store/email_store.h"

#include <QCoroTask>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace orvelle {

namespace {

// Batches kept for their later steps (several folders may be saved at once), and the most
// messages waiting to be prepared.
constexpr qsizetype kKeptBatches = 4;
constexpr qsizetype kMostSeen = 5000;
// Messages below which one more worker does not pay for itself.
constexpr qsizetype kMessagesPerJob = 25;
// Workers that score a batch's content beside this thread.
constexpr qsizetype kScoringHelpers = 3;
// Messages one scorer takes at a time: small enough that a late or slow worker leaves little
// for the others to wait on.
constexpr qsizetype kScoredPerTake = 8;
// The batch is prepared while the store waits for the database: a few workers are enough and
// leave the other cores to the database and this thread.
constexpr qsizetype kPreparedPerJob = 100;
constexpr qsizetype kMostPrepareJobs = 2;
// Senders read ahead together while the batch is judged.
constexpr qsizetype kSendersPerRead = 64;

} // namespace

struct RulesReceivePipeline::Prepared {
    std::shared_ptr<const EmailRuleService::AccountRules> rules; // null: not prepared
    EmailRuleService::TextAnswers answers;
    // The category of the address and subject it was worked out from.
    QString address, subject;
    EmailCategory category = EmailCategory::primary;
    // The categories of the batch's senders, looked up with the batch; null: not looked up.
    const SenderCategoryService::KnownCategories *senders = nullptr;
    Batch *batch = nullptr; // the batch holding this slot, when senders is set
};

struct RulesReceivePipeline::SenderRead {
    // Only the job holds the promise: a job that never runs breaks it, and the wait ends.
    std::future<ContactStore::ReadContacts> result;
};

struct RulesReceivePipeline::Batch {
    QList<EmailMessage> messages;
    std::vector<Prepared> slots; // one per message; written by the jobs, read after them
    QHash<QUuid, qsizetype> byId;
    QList<QFuture<void>> jobs;
    SenderCategoryService::KnownCategories senders;
    bool sendersPending = false; // senders not looked up yet (their read may be under way)
    bool done = false;
};

RulesReceivePipeline::RulesReceivePipeline(EmailStore &store) : RulesReceivePipeline(store, Services{}) {}

RulesReceivePipeline::RulesReceivePipeline(EmailStore &store, Services services)
    : m_store(store), m_services(services), m_blockListFresh(std::make_shared<bool>(false)),
      m_senderCategoriesFresh(std::make_shared<bool>(false)), m_alive(std::make_shared<bool>(true))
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

std::function<void(SqliteConnection &)> RulesReceivePipeline::senderReadPart()
{
    const auto &reader = m_services.senders->contactReader();
    if (m_sendersToRead.isEmpty() || !reader)
        return {};
    auto read = std::make_shared<SenderRead>();
    auto promise = std::make_shared<std::promise<ContactStore::ReadContacts>>();
    read->result = promise->get_future();
    m_senderReads.append(std::move(read));
    // The promise is set on the database thread, so that applySenderCategories may wait for it.
    return
        [promise = std::move(promise), reader, addresses = std::exchange(m_sendersToRead, {})](SqliteConnection &db) {
            try {
                promise->set_value(reader(db, addresses));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        };
}

void RulesReceivePipeline::readSendersAhead()
{
    if (auto part = senderReadPart()) {
        std::weak_ptr<bool> alive = m_alive;
        QCoro::connect(m_store.database().readAsync(std::move(part)), m_services.junk, [this, alive] {
            if (alive.lock())
                sendersReadIn();
        });
    }
}

void RulesReceivePipeline::prepareSeen()
{
    m_prepareQueued = false;
    readSendersAhead();
    if (m_seen.isEmpty())
        return;
    // The oldest batches go before this one's jobs start: their answers were made on the pool's
    // threads, and freeing them here while those threads allocate for the new batch contends for
    // the threads' heaps.
    while (m_batches.size() >= kKeptBatches)
        m_batches.removeFirst();
    auto batch = std::make_shared<Batch>();
    batch->messages = std::exchange(m_seen, {});
    const qsizetype count = batch->messages.size();
    batch->slots.resize(size_t(count));
    QHash<QUuid, std::shared_ptr<const EmailRuleService::AccountRules>> rulesByAccount;
    for (qsizetype i = 0; i < count; ++i) {
        const EmailMessage &m = batch->messages.at(i);
        batch->byId.insert(m.id, i);
        if (!rulesByAccount.contains(m.accountId)) {
            std::shared_ptr<const EmailRuleService::AccountRules> rules;
            try {
                rules = m_services.rules->rulesForBatch(m.accountId);
            } catch (const std::exception &) {
                // matchRules reads again and reports the failure.
            }
            rulesByAccount.insert(m.accountId, rules);
        }
        Prepared &slot = batch->slots[size_t(i)];
        slot.rules = rulesByAccount.value(m.accountId);
        slot.address = m.from.email;
        slot.subject = m.subject;
    }
    const EmailCategoryService *categories = m_services.categories;
    const qsizetype jobs = std::clamp<qsizetype>(
        count / kPreparedPerJob, 1,
        std::clamp<qsizetype>(QThreadPool::globalInstance()->maxThreadCount(), 1, kMostPrepareJobs));
    for (qsizetype j = 0; j < jobs; ++j) {
        const qsizetype begin = count * j / jobs, end = count * (j + 1) / jobs;
        batch->jobs.append(QtConcurrent::run([batch, categories, begin, end] {
            for (qsizetype i = begin; i < end; ++i) {
                const EmailMessage &m = batch->messages.at(i);
                Prepared &slot = batch->slots[size_t(i)];
                if (slot.rules)
                    slot.answers = EmailRuleService::textAnswers(*slot.rules, m);
                slot.category = categories->categorize(m);
            }
        }));
    }
    // The senders of the batch are looked up as soon as their read is in (it was queued above,
    // behind the store's read under way), while the store waits for the database; at the latest by
    // the first message that reaches the sender step.
    if (!m_sendersToLookUp.isEmpty()) {
        batch->sendersPending = true;
        for (Prepared &slot : batch->slots) {
            slot.senders = &batch->senders;
            slot.batch = batch.get();
        }
        m_sendersBatch = batch;
    }
    m_batches.append(std::move(batch));
    sendersReadIn();
}

void RulesReceivePipeline::finishSenders(Batch &batch)
{
    if (!batch.sendersPending)
        return;
    batch.sendersPending = false;
    batch.senders = lookUpSenders();
}

void RulesReceivePipeline::sendersReadIn()
{
    const std::shared_ptr<Batch> batch = m_sendersBatch.lock();
    if (!batch || !batch->sendersPending || !m_sendersToRead.isEmpty())
        return;
    // Only without waiting: a read still under way calls again when it is in.
    for (const std::shared_ptr<SenderRead> &read : std::as_const(m_senderReads))
        if (read->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
    finishSenders(*batch);
}

const RulesReceivePipeline::Prepared *RulesReceivePipeline::preparedFor(const EmailMessage &message)
{
    // The store went on without returning to the event loop (its reads were done at once).
    if (!m_seen.isEmpty())
        prepareSeen();
    for (qsizetype b = m_batches.size() - 1; b >= 0; --b) {
        Batch &batch = *m_batches[b];
        const auto it = batch.byId.constFind(message.id);
        if (it == batch.byId.constEnd())
            continue;
        if (!batch.done) {
            for (QFuture<void> &job : batch.jobs)
                job.waitForFinished();
            batch.done = true;
        }
        return &batch.slots[size_t(*it)];
    }
    return nullptr;
}

void RulesReceivePipeline::noteFetched(const EmailMessage &message, Origin origin)
{
    if (m_services.prepareBatches && origin != Origin::ownLocalCopy && m_seen.size() < kMostSeen) {
        m_seen.append(message);
        if (!m_prepareQueued) {
            m_prepareQueued = true;
            // When the junk step of the batch is over and the store waits for the database.
            std::weak_ptr<bool> alive = m_alive;
            QTimer::singleShot(0, m_services.junk, [this, alive] {
                if (alive.lock())
                    prepareSeen();
            });
        }
    }
    if (origin != Origin::incoming)
        return;
    // A bound on senders that never reach the later steps (all of them already stored).
    if (m_sendersToLookUp.size() >= kMostSeen) {
        m_sendersToLookUp.clear();
        m_sendersSeen.clear();
        m_sendersToRead.clear();
        m_senderReads.clear();
    }
    if (const QString sender = SenderCategoryService::senderKey(message);
        m_services.prepareBatches && !sender.isEmpty() && !m_sendersSeen.contains(sender)) {
        m_sendersSeen.insert(sender);
        m_sendersToLookUp.append(sender);
        // Read while the batch is judged: the database has nothing else to do meanwhile.
        m_sendersToRead.append(sender);
        if (m_sendersToRead.size() >= kSendersPerRead && !m_holdSenderReads)
            readSendersAhead();
    }
}

std::shared_ptr<EmailJunkFilterService::Refresh>
RulesReceivePipeline::startBatch(const QUuid &accountId, const EmailJunkFilterService::Settings &settings,
                                 bool deferBlockList)
{
    std::shared_ptr<EmailJunkFilterService::Refresh> refresh;
    // The database is idle while the batch is judged: the rules are read meanwhile, in the block
    // list's job when it is queued.
    if (deferBlockList) {
        std::function<void(SqliteConnection &)> rules;
        if (m_services.prepareBatches)
            rules = m_services.rules->prefetchRulesPart(accountId);
        refresh = m_services.junk->startRefresh(std::move(rules));
    } else {
        m_services.junk->refreshBlockedSenders();
        if (m_services.prepareBatches)
            m_services.rules->prefetchRules(accountId);
    }
    m_junkSettings = settings;
    *m_blockListFresh = true;
    // The batch is judged without returning to the event loop; the next batch reads again.
    std::weak_ptr<bool> fresh = m_blockListFresh;
    QTimer::singleShot(0, m_services.junk, [fresh] {
        if (auto f = fresh.lock())
            *f = false;
    });
    return refresh;
}

EmailMessage RulesReceivePipeline::junkVerdict(EmailMessage message, const QList<EmailFolder> &folders)
{
    const Origin origin = originOf(message, &folders);
    noteFetched(message, origin);
    if (origin != Origin::incoming)
        return message;
    if (!*m_blockListFresh)
        startBatch(message.accountId, m_services.junk->currentSettings(), false);
    return m_services.junk->evaluate(message, folders, m_junkSettings);
}

QList<EmailMessage> RulesReceivePipeline::junkVerdicts(QList<EmailMessage> messages, const QList<EmailFolder> &folders)
{
    if (!m_services.prepareBatches)
        return EmailReceivePipeline::junkVerdicts(std::move(messages), folders);
    QList<Origin> origins;
    QList<qsizetype> incoming;
    origins.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        origins.append(originOf(messages.at(i), &folders));
        if (origins.last() == Origin::incoming)
            incoming.append(i);
    }
    // The settings as the first incoming message reads them. The content scores (they depend on
    // the message alone) are worked out on the pool and here while the block list is checked.
    // Every batch checks the block list: the next event-loop turn, which ends the one-by-one
    // verdicts' shared check, may come only after another save, and another process may have
    // changed the list in between.
    const bool starting = !incoming.isEmpty();
    const EmailJunkFilterService::Settings settings = starting ? m_services.junk->currentSettings() : m_junkSettings;
    const qsizetype count = settings.junkFilterEnabled ? incoming.size() : 0;
    std::vector<EmailJunkFilterService::Score> scores(static_cast<size_t>(count));
    const QList<EmailMessage> &in = messages;
    const EmailJunkFilterService *junk = m_services.junk;
    const auto score = [&](qsizetype begin, qsizetype end) {
        for (qsizetype k = begin; k < end; ++k)
            scores[size_t(k)] = junk->heuristicScore(in.at(incoming.at(k)));
    };
    // The block list is checked and the rules read in one database job, queued first. The batch is
    // noted in order, as one call after the other would; its senders are read in one go once the
    // store's first read is queued (prepareSeen), so that the store's reads do not wait for them.
    std::shared_ptr<EmailJunkFilterService::Refresh> refresh;
    if (starting)
        refresh = startBatch(messages.at(incoming.first()).accountId, settings, true);
    m_holdSenderReads = true;
    for (qsizetype i = 0; i < messages.size(); ++i)
        noteFetched(messages.at(i), origins.at(i));
    m_holdSenderReads = false;
    // This thread and the helpers take a few messages at a time until none are left, so that a
    // helper the pool starts late (a busy machine) holds nobody up. Each score has its own slot.
    const qsizetype helpers = std::clamp<qsizetype>(count / kMessagesPerJob - 1, 0, kScoringHelpers);
    std::atomic<qsizetype> nextToScore = 0;
    const auto scoreRuns = [&score, &nextToScore, count] {
        for (qsizetype begin = nextToScore.fetch_add(kScoredPerTake); begin < count;
             begin = nextToScore.fetch_add(kScoredPerTake))
            score(begin, std::min(count, begin + kScoredPerTake));
    };
    QList<QFuture<void>> scoring;
    for (qsizetype h = 0; h < helpers; ++h)
        scoring.append(QtConcurrent::run(scoreRuns));
    scoreRuns();
    // A helper the pool has not started yet finds nothing left when it is run here.
    for (QFuture<void> &job : scoring)
        job.waitForFinished();
    if (starting)
        m_services.junk->finishRefresh(refresh);
    const EmailJunkFilterService::Score none;
    for (qsizetype k = 0; k < incoming.size(); ++k) {
        const qsizetype i = incoming.at(k);
        messages[i] = junk->evaluate(messages.at(i), folders, m_junkSettings, k < count ? scores[size_t(k)] : none);
    }
    return messages;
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
        if (const Prepared *p = preparedFor(message); p && p->rules)
            if (auto copy = m_services.rules->applyPreparedRules(message, *p->rules, p->answers)) {
                ++m_preparedMatches;
                return *copy;
            }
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
    if (const Prepared *p = preparedFor(message); p && p->senders) {
        if (p->batch)
            finishSenders(*p->batch);
        if (p->senders->contains(SenderCategoryService::senderKey(message)))
            return m_services.senders->applyCategories(std::move(message), *p->senders);
    }
    // A later sender not seen by junkVerdict is looked up alone.
    if (!m_sendersToLookUp.isEmpty())
        m_senderCategories.insert(lookUpSenders());
    return m_services.senders->applyCategories(std::move(message), m_senderCategories);
}

SenderCategoryService::KnownCategories RulesReceivePipeline::lookUpSenders()
{
    // The other senders of the batch in the same read (most of them read ahead already).
    readSendersAhead();
    ContactStore::ReadContacts readBefore;
    for (const std::shared_ptr<SenderRead> &read : std::as_const(m_senderReads)) {
        try {
            readBefore.insert(read->result.get());
        } catch (const std::exception &) {
            // Those senders are read again by the lookup, which reports a failure.
        }
    }
    m_senderReads.clear();
    auto found = m_services.senders->lookUp(m_sendersToLookUp, readBefore);
    m_sendersToLookUp.clear();
    m_sendersSeen.clear();
    return found;
}

QList<EmailMessage> RulesReceivePipeline::categorizeAll(QList<EmailMessage> messages)
{
    for (EmailMessage &m : messages) {
        if (m.aiCategory || originOf(m) == Origin::ownLocalCopy)
            continue;
        // The category reads the address and the subject only.
        const Prepared *p = preparedFor(m);
        m.aiCategory = p && p->address == m.from.email && p->subject == m.subject
            ? p->category
            : m_services.categories->categorize(m);
    }
    return messages;
}

void installRulesPipeline()
{
    EmailStore::setSharedReceivePipelineFactory(
        [](EmailStore &store) { return std::make_shared<RulesReceivePipeline>(store); });
}

} // namespace orvelle
