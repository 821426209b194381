#pragma once
// EmailSendRequest: the parts of one outgoing message as the compose window, the timed sending,
// the automatic reply and the tools hand them to EmailService::sendMessage. Attachments name
// their files by localPath; the files are read when the message is sent. Plain value.
#include "model/email_attachment.h"
#include "model/email_contact.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace orvelle {

struct EmailSendRequest {
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QString subject;
    QString body; // plain text
    std::optional<QString> htmlBody;
    QList<EmailAttachment> attachments;
    bool readReceipt = false;
    // Replies: the Message-ID answered and the thread's Message-IDs (the answered one last).
    std::optional<QString> inReplyTo;
    std::optional<QString> references;
    // Written by a machine, not a person: the message says so (Auto-Submitted: auto-replied), so
    // that other responders do not answer it.
    bool autoSubmitted = false;
    // Runs on the sending thread as soon as the server accepted the message (its reply to DATA),
    // before the connection is closed or anything else happens: the caller records it there.
    std::function<void()> accepted;
    // Runs on the sending thread just before the message's end goes out (from then on the server
    // may have accepted it, whatever this process learns), with its Message-ID. The caller records
    // it there; false stops the send before the end, so the message is surely not sent.
    std::function<bool(const QString &messageId)> ending;

    // The recipients, subject, bodies and attachments of a message that holds them under these
    // names (a draft, a scheduled or an outgoing message); the rest stays at its default.
    template<class Message> static EmailSendRequest contentOf(const Message &m)
    {
        EmailSendRequest request;
        request.to = m.to;
        request.cc = m.cc;
        request.bcc = m.bcc;
        request.subject = m.subject;
        request.body = m.body;
        request.htmlBody = m.htmlBody;
        request.attachments = m.attachments;
        return request;
    }
};

} // namespace orvelle
