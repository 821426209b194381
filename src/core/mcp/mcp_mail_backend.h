#pragma once
// What the mail tools need of the mail service and the central store, as one seam. main() of
// server mode installs MCPServiceMailBackend; tests install fakes. Every method runs on the main
// thread (through the async bridge), may suspend, and fails by throwing MCPError with the
// service's own description. Every wait on the server has a time limit; when it passes the call
// fails with "异步邮件操作超时" and the late outcome is dropped.
//
// MCPLocalMailBackend (the default until another is installed) works on the database alone:
// saveDraft writes the draft row through the database's one draft writer, as the store's own draft
// save does; the server operations fail with "邮件服务不可用".
// MCPServiceMailBackend adds the server operations over EmailService.
#include "content/email_body_content.h"
#include "database/email_draft_row.h"
#include "model/email_account.h"
#include "model/email_attachment.h"
#include "model/email_contact.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/server_flags.h"
#include "transport/email_send_request.h"

#include <QCoroTask>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle {
class EmailService;
} // namespace orvelle

namespace orvelle::MCPStdioServer {

// What update_draft hands over: the draft writer's own input.
using MCPDraftContent = EmailDraftRow::Content;

// One folder sync: the headers the server listed and those of them the store saved as new (with
// the ids of their stored rows); the older missing mail fetched after them and how much is still
// missing on the server (nothing when the backend cannot tell).
struct MCPSyncOutcome {
    QList<EmailMessage> fetched;
    QList<EmailMessage> saved;
    QList<EmailMessage> older;
    std::optional<int> remainingCount;
};

class MCPMailBackend
{
public:
    virtual ~MCPMailBackend() = default;

    // Text, HTML and attachment descriptions of the message, fetched from its server folder.
    virtual QCoro::Task<EmailBodyContent> fetchMessageBody(EmailAccount account, EmailFolder folder,
                                                           EmailMessage message) = 0;
    // Saves the draft under its id, replacing the stored version of that draft only.
    virtual QCoro::Task<void> saveDraft(MCPDraftContent draft) = 0;

    // The account's server folders.
    virtual QCoro::Task<QList<EmailFolder>> fetchFolders(EmailAccount account);
    // Newest headers of the folder (at most `limit`), synced and saved by the installed
    // MCPStoreBackend in one step (MCPError "邮件存储不可用" without one).
    virtual QCoro::Task<MCPSyncOutcome> syncMessages(EmailAccount account, EmailFolder folder, int limit);
    // The decoded attachment in a new 0600 file of the private temporary folder; its path.
    virtual QCoro::Task<QString> downloadAttachment(EmailAccount account, EmailFolder folder, EmailMessage message,
                                                    EmailAttachment attachment);
    // Returns when the SMTP server accepted the message.
    virtual QCoro::Task<void> sendMessage(EmailAccount account, EmailSendRequest request);
    // \Seen set (isRead) or cleared on the message in its folder.
    virtual QCoro::Task<void> setReadState(EmailAccount account, EmailFolder folder, EmailMessage message, bool isRead);
    // Adds \Flagged when message.isStarred is false, removes it when true.
    virtual QCoro::Task<void> toggleStar(EmailAccount account, EmailMessage message);
    // Sends local \Seen and \Flagged the server lacks for UIDs of one folder; what it took is
    // recorded as sent.
    virtual QCoro::Task<void> pushFlags(EmailAccount account, EmailFolder folder, QList<FlagPush> pushes);
    // Moves the message into `target`; its UID there when the server reported one.
    virtual QCoro::Task<std::optional<quint32>> moveMessage(EmailAccount account, EmailMessage message,
                                                            EmailFolder target);
    // \Deleted and UID EXPUNGE of this message only.
    virtual QCoro::Task<void> deleteMessage(EmailAccount account, EmailMessage message);
    // UIDs of the folder's messages whose headers or body hold the text (IMAP SEARCH TEXT), the
    // highest first, at most `limit` (0: all).
    virtual QCoro::Task<QList<quint32>> searchFolder(EmailAccount account, EmailFolder folder, QString text, int limit);
    // Starts moving the messages (each with its source folder and UID) into the target folder on
    // the server and returns at once; completion runs once when the moves ended, whatever their
    // outcome. Each move records the new UID, or puts the row back in its source folder. The
    // default (no server) runs completion at once.
    virtual void moveMessagesInBackground(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                                          std::function<void()> completion);

    // The installed backend (the local one until another is installed). Thread-safe.
    static std::shared_ptr<MCPMailBackend> current();
    static void install(std::shared_ptr<MCPMailBackend> backend);
};

class MCPLocalMailBackend : public MCPMailBackend
{
public:
    QCoro::Task<EmailBodyContent> fetchMessageBody(EmailAccount account, EmailFolder folder,
                                                   EmailMessage message) override;
    QCoro::Task<void> saveDraft(MCPDraftContent draft) override;
};

// Time limits of the server operations (below the bridge's own limit, so the tool answers first).
struct MCPServiceLimits {
    std::chrono::milliseconds body{std::chrono::seconds(60)};
    std::chrono::milliseconds folders{std::chrono::seconds(60)};
    std::chrono::milliseconds sync{std::chrono::minutes(9)};
    std::chrono::milliseconds download{std::chrono::minutes(5)};
    std::chrono::milliseconds send{std::chrono::minutes(3)};
    std::chrono::milliseconds flags{std::chrono::seconds(60)};
    std::chrono::milliseconds move{std::chrono::minutes(2)};
    std::chrono::milliseconds search{std::chrono::seconds(30)};
};

class MCPServiceMailBackend : public MCPLocalMailBackend
{
public:
    using Limits = MCPServiceLimits;
    // Answers the service at each server operation (so the composition can create what the
    // service needs, such as the store it saves into, on first use).
    using ServiceProvider = std::function<EmailService &()>;

    // Null service: EmailService::shared(). A given service must outlive the backend's tasks.
    explicit MCPServiceMailBackend(EmailService *service = nullptr, Limits limits = Limits());
    explicit MCPServiceMailBackend(ServiceProvider provider, Limits limits = Limits());

    QCoro::Task<EmailBodyContent> fetchMessageBody(EmailAccount account, EmailFolder folder,
                                                   EmailMessage message) override;
    QCoro::Task<QList<EmailFolder>> fetchFolders(EmailAccount account) override;
    QCoro::Task<MCPSyncOutcome> syncMessages(EmailAccount account, EmailFolder folder, int limit) override;
    QCoro::Task<QString> downloadAttachment(EmailAccount account, EmailFolder folder, EmailMessage message,
                                            EmailAttachment attachment) override;
    QCoro::Task<void> sendMessage(EmailAccount account, EmailSendRequest request) override;
    QCoro::Task<void> setReadState(EmailAccount account, EmailFolder folder, EmailMessage message,
                                   bool isRead) override;
    QCoro::Task<void> toggleStar(EmailAccount account, EmailMessage message) override;
    QCoro::Task<void> pushFlags(EmailAccount account, EmailFolder folder, QList<FlagPush> pushes) override;
    QCoro::Task<std::optional<quint32>> moveMessage(EmailAccount account, EmailMessage message,
                                                    EmailFolder target) override;
    QCoro::Task<void> deleteMessage(EmailAccount account, EmailMessage message) override;
    QCoro::Task<QList<quint32>> searchFolder(EmailAccount account, EmailFolder folder, QString text,
                                             int limit) override;
    // Waits (up to 50 × 0.2 s, on the timing layer) until the store knows the account and its
    // folders, then hands the batch to EmailService::moveMessagesInBackground.
    void moveMessagesInBackground(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                                  std::function<void()> completion) override;

private:
    EmailService &service();

    EmailService *m_service;
    ServiceProvider m_provider;
    Limits m_limits;
};

} // namespace orvelle::MCPStdioServer
