#pragma once
// The in-memory messages of the central mail store, as the stores of this layer need them
// (EmailStore.messages: folder id -> that folder's messages in list order; only loaded folders).
// The central store implements this interface and installs itself with setShared() at start-up;
// until then shared() is null and readers see no messages. Read on the main thread only.
#include "model/email_message.h"

#include <QHash>
#include <QList>
#include <QUuid>
#include <memory>

namespace orvelle {

class EmailMessageSource
{
public:
    virtual ~EmailMessageSource() = default;
    virtual QHash<QUuid, QList<EmailMessage>> messagesByFolder() const = 0;

    static std::shared_ptr<EmailMessageSource> shared();
    static void setShared(std::shared_ptr<EmailMessageSource> source);
};

} // namespace orvelle
