#pragma once
// What the SMTP session sends: recipients, subject, bodies, attachments and reply headers of one
// message. The sender is the session's user name. Plain values.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

struct SmtpMailbox {
    QString name;    // display name, may be empty
    QString address; // bare address
};

struct SmtpAttachment {
    std::optional<QByteArray> data; // an entry without data is skipped
    QString filename;               // "attachment" when empty
    QString mimeType;               // "application/octet-stream" when empty or malformed
};

struct SmtpOutgoingMessage {
    QString fromName; // display name of the sender, may be empty
    QList<SmtpMailbox> to;
    QList<SmtpMailbox> cc;
    QList<SmtpMailbox> bcc; // RCPT TO only, never in a header
    QString subject;
    QString body;
    QString htmlBody; // empty: none
    QList<SmtpAttachment> attachments;
    bool readReceipt = false;
    QString inReplyTo;  // replies: the Message-ID answered
    QString references; // replies: the thread's Message-IDs
    bool autoSubmitted = false; // an automatic reply (RFC 3834 "Auto-Submitted: auto-replied")
};

} // namespace orvelle
