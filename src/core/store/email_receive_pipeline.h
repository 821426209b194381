#pragma once
// EmailReceivePipeline: the work of higher subsystems that a fetched batch passes through on its
// way into the store (junk filter and rules, categories, AI queue, server moves).
// The store owns one pipeline; higher layers install theirs at start-up, tests install fakes.
// Every default passes the message through unchanged and does nothing else, except moveOnServer,
// which hands the group to EmailService::shared().
//
// All functions are called on the main thread, one at a time. junkVerdict may set isSpam and
// change or clear folderId; the rule steps may change any field. matchRules reports a failure as
// an error text: the store then keeps the message as it came and goes on with the batch.
#include "model/email_folder.h"
#include "model/email_message.h"
#include "platform/result.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace orvelle {

class EmailReceivePipeline
{
public:
    virtual ~EmailReceivePipeline() = default;

    // Junk verdict of one fetched message, given the folders of its account.
    virtual EmailMessage junkVerdict(EmailMessage message, const QList<EmailFolder> &folders);
    // Junk verdicts of a fetched batch, one copy per message in the same order: by default
    // junkVerdict of each message, one after the other. The store judges a batch with this call.
    virtual QList<EmailMessage> junkVerdicts(QList<EmailMessage> messages, const QList<EmailFolder> &folders);
    // Script rules, then the account's enabled rules, then the sender's stored category.
    virtual EmailMessage processScriptRules(EmailMessage message);
    virtual Result<EmailMessage, QString> matchRules(EmailMessage message);
    virtual EmailMessage applySenderCategories(EmailMessage message);
    // Fills aiCategory where it is absent.
    virtual QList<EmailMessage> categorizeAll(QList<EmailMessage> messages);
    // New messages without AI results, for background analysis.
    virtual void enqueueForAnalysis(QList<EmailMessage> messages);
    // Moves new messages the junk filter or a rule filed elsewhere on the server; returns at once.
    // The messages carry the source folder's UIDs.
    virtual void moveOnServer(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                              QUuid sourceFolderId);
};

} // namespace orvelle
