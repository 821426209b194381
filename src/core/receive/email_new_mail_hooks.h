#pragma once
// EmailNewMailHooks: what the background receive hands really new mail to, above this layer:
// the automatic reply of one message and the "email.received" webhook delivery of a receive.
// Start-up installs them; an empty hook means no automatic reply and no webhook. Main thread:
// installed and called there; the tasks they return resume there.
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QList>
#include <functional>

namespace orvelle {

class EmailNewMailHooks
{
public:
    // Answers one new message automatically (its own gates decide whether it does).
    using AutoReply = std::function<QCoro::Task<void>(EmailMessage message)>;
    // Delivers the new messages of one receive to the webhooks; reports no failure.
    using WebhookDelivery =
        std::function<QCoro::Task<void>(QList<EmailMessage> messages, EmailAccount account, EmailFolder folder)>;

    static EmailNewMailHooks &shared();

    void setAutoReply(AutoReply hook) { m_autoReply = std::move(hook); }
    void setWebhookDelivery(WebhookDelivery hook) { m_webhookDelivery = std::move(hook); }
    const AutoReply &autoReply() const { return m_autoReply; }
    const WebhookDelivery &webhookDelivery() const { return m_webhookDelivery; }

private:
    AutoReply m_autoReply;
    WebhookDelivery m_webhookDelivery;
};

} // namespace orvelle
