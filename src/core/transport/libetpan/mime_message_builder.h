#pragma once
// The one outgoing MIME layout: headers From, To, Cc, Subject, Date, Message-ID, In-Reply-To,
// References, Auto-Submitted (automatic replies), the read-receipt pair, MIME-Version; then a
// text part, multipart/alternative, or multipart/mixed with the bodies and one base64 part per attachment. Boundaries are random per
// message. Pure function; the fixed values are parameters so that tests can pin them.
#include "transport/libetpan/smtp_outgoing_message.h"

#include <QDateTime>

namespace orvelle::mime_message_builder {

struct Options {
    QDateTime date;      // invalid: now
    QString messageUuid; // empty: new random UUID
    QString boundary;    // empty: "boundary_" + random UUID
};

QByteArray build(const SmtpOutgoingMessage &message, const QString &sender, const Options &options = {});

// Domain part of the Message-ID: after the last "@" of the sender, the whole sender without one.
QString messageIdDomain(const QString &sender);

} // namespace orvelle::mime_message_builder
