/*
 * Serialises draft writes to the store through coroutines. A save claims its sequence number,
 * polls until no write of the same draft is running, then checks again whether a newer snapshot or
 * a retirement has overtaken it. The pending count covers a save from its claim to its end, and
 * flushing polls that count.
 */
#include "ui/compose/compose_draft_saver.h"

#include "platform/log.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "store/email_store.h"

#include <QPointer>

namespace orvelle::ui {

namespace {
constexpr char component[] = "EmailComposeWindow";
constexpr timing::Milliseconds writeWait{5};
} // namespace

ComposeDraftSaver &ComposeDraftSaver::shared()
{
    // Never deleted, so no destructor runs during static teardown at exit.
    static ComposeDraftSaver *instance = new ComposeDraftSaver();
    return *instance;
}

ComposeDraftSaver::ComposeDraftSaver(EmailStore *store, QObject *parent) : QObject(parent), m_store(store) {}

EmailStore &ComposeDraftSaver::store() const
{
    return m_store ? *m_store : EmailStore::shared();
}

void ComposeDraftSaver::retire(const QUuid &draftId)
{
    m_retired.insert(draftId);
}

QCoro::Task<Status<EmailStoreError>> ComposeDraftSaver::save(ComposeDraftSnapshot snapshot)
{
    const QUuid id = snapshot.draftId;
    // The default of 0 means that a snapshot numbered 0 is dropped; numbering has to start at 1.
    if (m_retired.contains(id) || snapshot.sequence <= m_taken.value(id, 0)) {
        log::debug("⏭️", component, QStringLiteral("较旧的草稿快照已丢弃: ") + uuid::toText(id));
        co_return success<EmailStoreError>();
    }
    // Claimed before the wait so that queued saves can see it: with 3 being written and 4 and 5
    // waiting, 4 finds 5 taken and writes nothing.
    m_taken.insert(id, snapshot.sequence);
    ++m_pending;
    QPointer<ComposeDraftSaver> self(this);
    // Writes of one draft go one after the other, newest taken last.
    while (self && m_busy.contains(id))
        co_await timing::sleepFor(writeWait);
    if (!self)
        co_return Status<EmailStoreError>(
            EmailStoreError{EmailStoreError::storeDomain, EmailStoreError::other, QStringLiteral("草稿保存已中止")});
    Status<EmailStoreError> outcome = success<EmailStoreError>();
    if (m_taken.value(id) != snapshot.sequence || m_retired.contains(id)) {
        log::debug("⏭️", component, QStringLiteral("较新的草稿快照已排队，跳过旧快照: ") + uuid::toText(id));
    } else {
        m_busy.insert(id, std::make_shared<bool>(true));
        auto writing = store().saveDraft(id, snapshot.accountId, snapshot.to, snapshot.cc, snapshot.bcc,
                                         snapshot.subject, snapshot.body, snapshot.htmlBody, snapshot.attachments);
        const auto written = co_await std::move(writing);
        // The saver may be gone after the write, so its members must not be touched.
        if (!self)
            co_return written;
        m_busy.remove(id);
        if (!written)
            outcome = written;
    }
    if (--m_pending == 0)
        Q_EMIT idle();
    co_return outcome;
}

QCoro::Task<bool> ComposeDraftSaver::flush(std::chrono::milliseconds timeLimit)
{
    QPointer<ComposeDraftSaver> self(this);
    std::chrono::milliseconds waited{0};
    // Counts nominal sleeps, not measured time: a 12 ms limit ends after three sleeps of 5 ms.
    while (self && m_pending > 0 && waited < timeLimit) {
        co_await timing::sleepFor(writeWait);
        waited += writeWait;
    }
    co_return self &&m_pending == 0;
}

} // namespace orvelle::ui
