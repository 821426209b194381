#pragma once
// EmailOutgoingMessageBuilder: turns an EmailSendRequest into what the SMTP session sends.
// - Recipients go out as bare addresses (display names are dropped).
// - Attachments are read from their localPath at send time; an attachment without a path, or
//   whose path is not a readable regular file, fails the whole build: a message never goes out
//   without a file it promised.
// - Replies carry In-Reply-To and References; References gains the answered Message-ID when the
//   caller's list lacks it (RFC 5322 §3.6.4), and every id is written in angle brackets.
// Also builds the local Sent copy of a sent message. Blocking file reads: call off the main thread.
#include "model/email_account.h"
#include "model/email_message.h"
#include "platform/result.h"
#include "transport/email_send_request.h"
#include "transport/email_service_error.h"
#include "transport/libetpan/smtp_outgoing_message.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailOutgoingMessageBuilder {
    // fromName: the account's display name for the From header (blank: the bare address).
    static Result<SmtpOutgoingMessage, EmailServiceError> build(const EmailSendRequest &request,
                                                                const QString &fromName = QString());

    // The threading headers: ids bracketed, duplicates dropped, the answered id last in References.
    struct ThreadingHeaders {
        QString inReplyTo;
        QString references;
    };
    static ThreadingHeaders threadingHeaders(const std::optional<QString> &inReplyTo,
                                             const std::optional<QString> &references);

    // The copy kept in the local Sent folder: read, from the account, no server UID.
    static EmailMessage sentCopy(const EmailAccount &account, const EmailSendRequest &request, const QUuid &folderId,
                                 const QDateTime &date);
};

} // namespace orvelle
