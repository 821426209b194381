#pragma once
// One conversation of the window's message list (thread mode): the messages sharing a grouping key
// (thread id, else Message-ID, else the message id's text) or linked by In-Reply-To/References,
// oldest first. Plain value identified by id (the key of its oldest threaded message).
#include "model/email_contact.h"
#include "model/email_message.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace orvelle {

struct ConversationGroup {
    QString id;
    QString subject;              // the newest message's subject without reply and forward prefixes
    QList<EmailMessage> messages; // oldest first; never empty
    EmailMessage latestMessage;   // the last of messages
    QList<EmailContact> participants;
    int unreadCount = 0;
    bool hasStarred = false;
    bool hasAttachments = false;

    qsizetype messageCount() const { return messages.size(); }
    QDateTime latestDate() const { return latestMessage.date; }
    QString preview() const { return latestMessage.preview; }
};

} // namespace orvelle
