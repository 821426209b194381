#pragma once
// What the mail tools need of the central store: syncing and saving a folder, storing fetched
// folders, saving the local Sent copy, the local Sent folder and deleting drafts. The composition
// unit installs the one over the central store; tests may install a fake. Every method runs on the
// main thread, may suspend, and throws on failure: MCPError with the client text, or the
// database's own error.
#include "mcp/mcp_mail_backend.h"
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QList>
#include <QUuid>
#include <memory>

namespace orvelle::MCPStdioServer {

class MCPStoreBackend
{
public:
    virtual ~MCPStoreBackend() = default;

    // Syncs the folder's newest headers (at most `limit`) through `service` and saves them: the
    // listed headers and the really new ones. The default lists through the service and saves with
    // saveFetchedMessages; the central store does both in its own sync step. service outlives the task.
    virtual QCoro::Task<MCPSyncOutcome> syncFolder(EmailService *service, EmailAccount account, EmailFolder folder,
                                                   int limit);

    // Stores a folder listed by the server, or merges it into the stored folders of the same
    // account with the same path (trimmed, any letter case): the one with the most mail is kept.
    virtual QCoro::Task<void> findOrMergeFolder(EmailFolder folder) = 0;
    // Merges and saves a batch of the folder; returns the messages that were really new, under
    // the row ids they were saved with.
    virtual QCoro::Task<QList<EmailMessage>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder) = 0;
    // The account's local Sent folder, created when it does not exist yet.
    virtual QCoro::Task<EmailFolder> ensureLocalSentFolder(QUuid accountId) = 0;
    // Deletes the draft (on its server too when it lives there) and drops it from the lists.
    virtual QCoro::Task<void> deleteDraft(QUuid draftId) = 0;

    // The installed backend; nullptr until one is installed. Thread-safe.
    static std::shared_ptr<MCPStoreBackend> current();
    // The installed backend, or MCPError "邮件存储不可用" when there is none.
    static std::shared_ptr<MCPStoreBackend> required();
    static void install(std::shared_ptr<MCPStoreBackend> backend);
};

} // namespace orvelle::MCPStdioServer
