/*
 * Measures the bodies held in a message and drops those of long messages that are not drafts.
 */
#include "model/held_body.h"

namespace orvelle::heldBody {

qsizetype length(const EmailMessage &message)
{
    return (message.textBody ? message.textBody->size() : 0) + (message.htmlBody ? message.htmlBody->size() : 0);
}

qint64 bytes(const EmailMessage &message)
{
    return qint64(length(message)) * qint64(sizeof(QChar));
}

bool isLong(const EmailMessage &message)
{
    // Strictly greater: 1048576 units together are not yet long, 1048577 are.
    return length(message) > longLength;
}

bool release(EmailMessage &message)
{
    if (message.isDraft || !isLong(message))
        return false;
    message.textBody.reset();
    message.htmlBody.reset();
    message.isBodyLoaded = false;
    return true;
}

} // namespace orvelle::heldBody
