/*
 * Carries out the mail operations of the tools, behind one replaceable backend. The base class
 * refuses most operations, the local backend can save drafts to the database, and the service
 * backend passes operations to EmailService. A service call usually runs through serviceValue or
 * serviceDone, which wait for a limited time and turn both a time-out and a service error into an
 * MCPError. Syncing goes through MCPStoreBackend instead, under a limit of its own.
 */
#include "mcp/mcp_mail_backend.h"

#include "database/email_database.h"
#include "database/email_draft_row.h"
#include "mcp/mcp_async_bridge.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_store_backend.h"
#include "mcp/mcp_time_limit.h"
#include "platform/clock.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "transport/email_service.h"

#include <QMutex>

namespace orvelle::MCPStdioServer {

namespace {
QMutex backendMutex;
// Null until the first current() or install(); guarded by backendMutex.
std::shared_ptr<MCPMailBackend> installed;
} // namespace

// The default is created under the lock, so overlapping first calls share one backend. Callers
// hold a shared pointer and can finish their work on it after a replacement.
std::shared_ptr<MCPMailBackend> MCPMailBackend::current()
{
    QMutexLocker lock(&backendMutex);
    if (!installed)
        installed = std::make_shared<MCPLocalMailBackend>();
    return installed;
}

// Affects later current() calls only. Installing null makes the next current() create a new local
// backend.
void MCPMailBackend::install(std::shared_ptr<MCPMailBackend> backend)
{
    QMutexLocker lock(&backendMutex);
    installed = std::move(backend);
}

namespace {

QString unavailable()
{
    return QStringLiteral("邮件服务不可用");
}

// The service's answer within the limit, or MCPError: its own description, or the time-out text.
template<typename T>
QCoro::Task<T> serviceValue(QCoro::Task<Result<T, EmailServiceError>> reply, std::chrono::milliseconds limit)
{
    // The answer has two layers: an empty optional means the limit ran out, and a Result without a
    // value means the service reported an error. The optional has to be tested first, since the
    // Result inside it exists only when an answer came.
    auto waiting = MCPStdioServer::awaitWithin(std::move(reply), limit);
    std::optional<Result<T, EmailServiceError>> outcome = co_await waiting;
    if (!outcome)
        throw MCPError(MCPStdioServer::asyncTimeoutMessage());
    if (!*outcome)
        throw MCPError(outcome->error().localizedDescription());
    T value = std::move(outcome->value());
    co_return value;
}

// The same for an operation without a value (QCoro tasks cannot carry std::monostate).
QCoro::Task<void> serviceDone(QCoro::Task<Result<std::monostate, EmailServiceError>> reply, std::chrono::milliseconds limit)
{
    auto waiting = MCPStdioServer::awaitWithin(std::move(reply), limit);
    std::optional<Result<std::monostate, EmailServiceError>> outcome = co_await waiting;
    if (!outcome)
        throw MCPError(MCPStdioServer::asyncTimeoutMessage());
    if (!*outcome)
        throw MCPError(outcome->error().localizedDescription());
}

// The store's sync step, keeping the backend alive while a step that outlived its limit runs on.
QCoro::Task<MCPSyncOutcome> syncThrough(std::shared_ptr<MCPStoreBackend> store, EmailService *service,
                                        EmailAccount account, EmailFolder folder, int limit)
{
    // The store pointer is a parameter and so lives in this coroutine's frame until the step ends.
    // The service is a plain pointer and must itself outlive the step.
    auto step = store->syncFolder(service, std::move(account), std::move(folder), limit);
    MCPSyncOutcome outcome = co_await step;
    co_return outcome;
}

} // namespace

// Moves nothing, but still runs the completion, at once, so a caller that counts on it is not left
// waiting.
void MCPMailBackend::moveMessagesInBackground(QUuid, QUuid, QList<EmailMessage>, std::function<void()> completion)
{
    if (completion)
        completion();
}

QCoro::Task<QList<EmailFolder>> MCPMailBackend::fetchFolders(EmailAccount)
{
    // The co_return after the throw is never reached, but it makes this function a coroutine: the
    // error is stored in the task and appears when it is awaited, not at the call. The refusals
    // below have the same form.
    throw MCPError(unavailable());
    co_return QList<EmailFolder>();
}

QCoro::Task<MCPSyncOutcome> MCPMailBackend::syncMessages(EmailAccount, EmailFolder, int)
{
    throw MCPError(unavailable());
    co_return MCPSyncOutcome();
}

QCoro::Task<QString> MCPMailBackend::downloadAttachment(EmailAccount, EmailFolder, EmailMessage, EmailAttachment)
{
    throw MCPError(unavailable());
    co_return QString();
}

QCoro::Task<void> MCPMailBackend::sendMessage(EmailAccount, EmailSendRequest)
{
    throw MCPError(unavailable());
    co_return;
}

QCoro::Task<void> MCPMailBackend::setReadState(EmailAccount, EmailFolder, EmailMessage, bool)
{
    throw MCPError(unavailable());
    co_return;
}

QCoro::Task<void> MCPMailBackend::toggleStar(EmailAccount, EmailMessage)
{
    throw MCPError(unavailable());
    co_return;
}

QCoro::Task<void> MCPMailBackend::pushFlags(EmailAccount, EmailFolder, QList<FlagPush>)
{
    throw MCPError(unavailable());
    co_return;
}

QCoro::Task<std::optional<quint32>> MCPMailBackend::moveMessage(EmailAccount, EmailMessage, EmailFolder)
{
    throw MCPError(unavailable());
    co_return std::nullopt;
}

QCoro::Task<void> MCPMailBackend::deleteMessage(EmailAccount, EmailMessage)
{
    throw MCPError(unavailable());
    co_return;
}

QCoro::Task<QList<quint32>> MCPMailBackend::searchFolder(EmailAccount, EmailFolder, QString, int)
{
    throw MCPError(unavailable());
    co_return QList<quint32>();
}

QCoro::Task<EmailBodyContent> MCPLocalMailBackend::fetchMessageBody(EmailAccount, EmailFolder, EmailMessage)
{
    // The local backend has no server to ask, so it refuses this although it can save drafts.
    throw MCPError(unavailable());
    co_return EmailBodyContent{};
}

QCoro::Task<void> MCPLocalMailBackend::saveDraft(MCPDraftContent draft)
{
    // The job holds its own copy of the draft and does not depend on this frame. Check, folder and
    // row are handled in one job, and a throw from it reaches the caller through the await.
    auto job = [draft](SqliteConnection &db) {
        if (!MCPStdioServer::fetchMessageRow(db, draft.draftId).isDraft)
            throw MCPError(QStringLiteral("指定邮件不是草稿"));
        // Address and folder come from the account named in the draft, so a draft given another
        // accountId is written to that account's local drafts folder.
        const EmailAccount owner = MCPStdioServer::fetchAccountRow(db, draft.accountId);
        const QUuid folderId = EmailDraftRow::ensureLocalDraftsFolder(db, owner.id);
        // Takes the fields the row needs from the tool's draft; the account id is then set to that
        // of the row just read.
        EmailDraftRow::Content content = draft;
        content.accountId = owner.id;
        EmailDraftRow::write(db, EmailDraftRow::record(content, folderId, owner.emailAddress, clock::now()));
    };
    auto writing = EmailDatabase::shared().writeAsync(std::move(job));
    co_await writing;
}

// The pointer is not owned, so the service must outlive the backend. With null, service() falls
// back to EmailService::shared().
MCPServiceMailBackend::MCPServiceMailBackend(EmailService *service, Limits limits)
    : m_service(service), m_limits(limits)
{
}

// The provider is stored, not called, so the service need not exist yet when the backend is built.
MCPServiceMailBackend::MCPServiceMailBackend(ServiceProvider provider, Limits limits)
    : m_service(nullptr), m_provider(std::move(provider)), m_limits(limits)
{}

// A fixed service wins over the provider, and the shared service comes last. The provider is asked
// anew at each call, so two operations may get different services.
EmailService &MCPServiceMailBackend::service()
{
    if (m_service)
        return *m_service;
    return m_provider ? m_provider() : EmailService::shared();
}

// The pattern of the operations below: start the service call, wrap the reply with the limit for
// its kind, await it. Service errors and time-outs leave as MCPError.
QCoro::Task<EmailBodyContent> MCPServiceMailBackend::fetchMessageBody(EmailAccount account, EmailFolder folder,
                                                                      EmailMessage message)
{
    auto reply = service().fetchMessageBody(std::move(account), std::move(folder), std::move(message));
    auto waiting = serviceValue<EmailBodyContent>(std::move(reply), m_limits.body);
    EmailBodyContent body = co_await waiting;
    co_return body;
}

QCoro::Task<QList<EmailFolder>> MCPServiceMailBackend::fetchFolders(EmailAccount account)
{
    auto reply = service().fetchFolders(std::move(account));
    auto waiting = serviceValue<QList<EmailFolder>>(std::move(reply), m_limits.folders);
    QList<EmailFolder> folders = co_await waiting;
    co_return folders;
}

QCoro::Task<MCPSyncOutcome> MCPServiceMailBackend::syncMessages(EmailAccount account, EmailFolder folder, int limit)
{
    // The step returns a plain outcome, not a Result, so serviceValue does not fit and the limit
    // is applied here. It covers the whole sync step, and required() is called before the waiting
    // begins.
    auto step = syncThrough(MCPStoreBackend::required(), &service(), std::move(account), std::move(folder), limit);
    auto within = MCPStdioServer::awaitWithin(std::move(step), m_limits.sync);
    std::optional<MCPSyncOutcome> outcome = co_await within;
    if (!outcome)
        throw MCPError(MCPStdioServer::asyncTimeoutMessage());
    co_return std::move(*outcome);
}

QCoro::Task<QString> MCPServiceMailBackend::downloadAttachment(EmailAccount account, EmailFolder folder,
                                                               EmailMessage message, EmailAttachment attachment)
{
    auto reply = service().downloadAttachment(std::move(account), std::move(folder), std::move(message),
                                              std::move(attachment));
    auto waiting = serviceValue<QString>(std::move(reply), m_limits.download);
    QString path = co_await waiting;
    co_return path;
}

QCoro::Task<void> MCPServiceMailBackend::sendMessage(EmailAccount account, EmailSendRequest request)
{
    auto reply = service().sendMessage(std::move(account), std::move(request));
    auto waiting = serviceDone(std::move(reply), m_limits.send);
    co_await waiting;
}

QCoro::Task<void> MCPServiceMailBackend::setReadState(EmailAccount account, EmailFolder folder, EmailMessage message,
                                                      bool isRead)
{
    auto reply = service().setReadState(std::move(account), std::move(folder), std::move(message), isRead);
    // Read state, star, pushed flags and deletion share the flags limit.
    auto waiting = serviceDone(std::move(reply), m_limits.flags);
    co_await waiting;
}

QCoro::Task<void> MCPServiceMailBackend::toggleStar(EmailAccount account, EmailMessage message)
{
    auto reply = service().toggleStar(std::move(account), std::move(message));
    auto waiting = serviceDone(std::move(reply), m_limits.flags);
    co_await waiting;
}

QCoro::Task<void> MCPServiceMailBackend::pushFlags(EmailAccount account, EmailFolder folder, QList<FlagPush> pushes)
{
    // The list goes out in one service call, so the limit covers all its pushes together, not each
    // one.
    auto reply = service().pushFolderFlags(std::move(account), std::move(folder), std::move(pushes));
    auto waiting = serviceDone(std::move(reply), m_limits.flags);
    co_await waiting;
}

QCoro::Task<std::optional<quint32>> MCPServiceMailBackend::moveMessage(EmailAccount account, EmailMessage message,
                                                                       EmailFolder target)
{
    auto reply = service().moveMessage(std::move(account), std::move(message), std::move(target));
    // The value is itself optional: an empty uid is a successful move for which the service gave
    // no new uid, while a time-out throws and never looks like that.
    auto waiting = serviceValue<std::optional<quint32>>(std::move(reply), m_limits.move);
    std::optional<quint32> uid = co_await waiting;
    co_return uid;
}

QCoro::Task<void> MCPServiceMailBackend::deleteMessage(EmailAccount account, EmailMessage message)
{
    auto reply = service().deleteMessage(std::move(account), std::move(message));
    auto waiting = serviceDone(std::move(reply), m_limits.flags);
    co_await waiting;
}

QCoro::Task<QList<quint32>> MCPServiceMailBackend::searchFolder(EmailAccount account, EmailFolder folder, QString text,
                                                                int limit)
{
    // The service answers with whole messages, of which only the uids are passed on.
    auto reply = service().searchMessages(std::move(account), std::move(folder), std::move(text), limit);
    auto waiting = serviceValue<QList<EmailMessage>>(std::move(reply), m_limits.search);
    const QList<EmailMessage> hits = co_await waiting;
    QList<quint32> uids;
    for (const EmailMessage &hit : hits) {
        // Hits without a uid are left out: three hits, one of them without, give two uids. An
        // empty result can therefore also mean that no hit had one.
        if (hit.uid)
            uids.append(*hit.uid);
    }
    co_return uids;
}

namespace {

// In server mode the store loads its accounts and folders on first use: give it a moment.
QCoro::Task<void> moveWhenStoreReady(EmailService *service, QUuid accountId, QUuid targetFolderId,
                                     QList<EmailMessage> messages, std::function<void()> completion)
{
    // Up to 50 checks, 200 ms apart, so about ten seconds at most; a store that is ready at the
    // first check causes no delay.
    for (int check = 0; check < 50; ++check) {
        // Fetched again each round, because the store itself may appear only during the wait.
        // Ready means that it knows the account and has at least one folder for it.
        const auto store = service->store();
        if (store && store->account(accountId) && !store->folders(accountId).isEmpty())
            break;
        co_await timing::sleepFor(std::chrono::milliseconds(200));
    }
    // Also reached when the store never became ready: the service then gets the move, and with it
    // the completion, all the same.
    service->moveMessagesInBackground(accountId, targetFolderId, std::move(messages), std::nullopt,
                                      std::move(completion));
}

} // namespace

// The service is chosen once, here, and must live until the wait is over. A QCoro task starts at
// once and runs on after its handle is dropped; the messages and the completion are passed by
// value, so they stay in its frame.
void MCPServiceMailBackend::moveMessagesInBackground(QUuid accountId, QUuid targetFolderId,
                                                     QList<EmailMessage> messages, std::function<void()> completion)
{
    // Not awaited: it runs on the main loop after the tool answered, inside the pending work.
    moveWhenStoreReady(&service(), accountId, targetFolderId, std::move(messages), std::move(completion));
}

} // namespace orvelle::MCPStdioServer
