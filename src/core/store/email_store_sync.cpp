#include "store/email_store.h"

#include "platform/log.h"
#include "transport/email_service.h"

#include <QPointer>
#include <QThread>

namespace orvelle {

QCoro::Task<Result<EmailStore::FolderSyncOutcome, EmailStoreError>>
EmailStore::syncFolder(EmailAccount account, EmailFolder folder, std::optional<int> limit, EmailService *service)
{
    Q_ASSERT(thread() == QThread::currentThread());
    using Answer = Result<FolderSyncOutcome, EmailStoreError>;
    QPointer<EmailStore> self(this);
    EmailService &mail = service ? *service : mailService();
    auto listing = mail.syncMessages(account, folder, std::nullopt, limit);
    auto listed = co_await listing;
    if (!listed)
        co_return Answer(EmailStoreError::service(listed.error().localizedDescription()));
    if (!self)
        co_return Answer(EmailStoreError::unavailable());
    FolderSyncOutcome outcome;
    outcome.fetched = std::move(listed).value();
    if (outcome.fetched.isEmpty())
        co_return Answer(std::move(outcome));
    auto saving = self->saveFetchedMessages(outcome.fetched, folder);
    auto saved = co_await saving;
    if (!saved)
        co_return Answer(saved.error());
    outcome.saved = std::move(saved).value();
    co_return Answer(std::move(outcome));
}

} // namespace orvelle
