#pragma once
// EmailAutoReplyScheduler: one AI-written answer to each really new message, when the user
// switched automatic replies on. Callers hand over the messages that a save reported as new (as
// stored: folder and junk verdict set); the scheduler decides, has EmailAIService write the body,
// sends it through EmailService and remembers what it handled.
//
// RFC 3834 rules, all checked before any AI request: no answer to junk or deleted mail, to mail
// outside an inbox, older than 24 hours, not addressed to the account in To or Cc, from the own
// address, a mailer-daemon, postmaster or no-reply sender, with Return-Path "<>", Auto-Submitted
// other than "no", Precedence bulk/list/junk, List-Id or List-Unsubscribe, or an
// X-Auto-Response-Suppress of All, OOF or AutoReply; and at most one answer per sender and account
// in 7 days (email_auto_reply_log, so it holds across restarts). The header fields come from one
// header fetch of the message; when it fails nothing is sent and nothing recorded, so a later
// hand-over tries again. The answer goes only to the sender, as plain text, with
// "Auto-Submitted: auto-replied", In-Reply-To and References; no Sent copy is kept and the message
// is not marked replied.
//
// A message (and a sender) being answered is held in an in-flight set from before the first wait
// until the end, so overlapping hand-overs send once; a failure clears it and records nothing.
//
// Main thread only. The collaborators must outlive the scheduler; a call that resumes after the
// scheduler was destroyed ends without touching it.
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace orvelle {

class EmailAIService;
class EmailService;
class EmailStore;
class UserPreferences;

class EmailAutoReplyScheduler : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype processedLimit = 1000;
    static constexpr qint64 maximumAgeSeconds = 24 * 3600;
    static constexpr qint64 senderQuietSeconds = 7 * 24 * 3600;
    // The fields of the one header fetch per candidate.
    static const QStringList headerFieldNames;

    // Null pointers: the shared instances.
    struct Services {
        EmailService *mail = nullptr;
        EmailAIService *ai = nullptr;
        EmailStore *store = nullptr;
        UserPreferences *preferences = nullptr;
    };
    explicit EmailAutoReplyScheduler(QObject *parent = nullptr);
    explicit EmailAutoReplyScheduler(Services services, QObject *parent = nullptr);
    ~EmailAutoReplyScheduler() override;
    static EmailAutoReplyScheduler &shared();

    // Answers the message when every rule allows it. Never fails; failures are logged.
    virtual QCoro::Task<> handleNewMessages(EmailMessage message);
    // Keeps at most processedLimit remembered ids.
    virtual void resetProcessed();

    qsizetype processedCount() const { return m_processedMessageIds.size(); }
    bool isProcessed(const QUuid &messageId) const { return m_processedMessageIds.contains(messageId); }

    // Why the headers forbid an answer (RFC 3834 §2 and the common list and suppression fields),
    // empty when they allow one. Names are lower case, as EmailService::fetchHeaderFields gives them.
    static QString headerRefusal(const QList<QPair<QString, QString>> &fields);
    // A sender that never gets an answer: the own address, mailer-daemon, postmaster, no-reply.
    static bool isUnanswerableSender(const QString &senderEmail, const EmailAccount &account);

private:
    void record(const QUuid &messageId);
    // The account and inbox of a message that may be answered; nothing when it may not (recorded
    // when it never may) or when the message or its sender is being answered already.
    std::optional<std::pair<EmailAccount, EmailFolder>> answerableMessage(const EmailMessage &message);

    EmailService &mail() const;
    EmailAIService &ai() const;
    EmailStore &store() const;
    UserPreferences &preferences() const;

    Services m_services;
    QSet<QUuid> m_processedMessageIds;
    QSet<QUuid> m_inFlightMessages;
    QSet<QString> m_inFlightSenders; // "<account>|<lower-case address>"
};

} // namespace orvelle
