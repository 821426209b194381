#pragma once
// Turns a Gmail API message (format=full) into the client's own message record, and an outgoing
// record into the API's "raw" form (the RFC 5322 text of the EML builder, base64url). Pure, any thread.
#include <QString>
#include <QUuid>

namespace orvelle {

struct EmailMessage;
struct GmailMessage;

namespace GmailMessageConverter {

EmailMessage toEmailMessage(const GmailMessage &message, const QUuid &accountId);
QString rawForSending(const EmailMessage &message);

} // namespace GmailMessageConverter
} // namespace orvelle
