#include "model/email_deep_link.h"

#include "model/email_message.h"
#include "platform/uuid.h"

#include <QUrl>

namespace orvelle {

EmailDeepLink EmailDeepLink::threadLink(const EmailMessage &message)
{
    if (message.threadId && !message.threadId->isEmpty())
        return thread(*message.threadId);
    return EmailDeepLink::message(message.id);
}

QString EmailDeepLink::url() const
{
    if (kind == Kind::thread) {
        // Characters allowed in a URL path stay; everything else is escaped.
        const QByteArray encoded = QUrl::toPercentEncoding(threadId, "!$&'()*+,;=:@/~-._");
        return QStringLiteral("orvelle://thread/") + QString::fromLatin1(encoded);
    }
    return QStringLiteral("orvelle://message/") + uuid::toText(messageId);
}

} // namespace orvelle
