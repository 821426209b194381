#pragma once
// send_message, reply_message and forward_message, and the send-and-record sequence they share
// with send_draft: enabled check, SMTP send, then the local Sent copy. Main thread, through the
// async bridge; sending through MCPMailBackend, the Sent copy through MCPStoreBackend.
// Every attachment is opened before anything is sent, so an unreadable file fails the call with
// nothing sent. Once the server accepted the message the call succeeds: a later step that fails
// (the Sent copy, the replied mark, the draft deletion) is reported in "warnings", so that a
// client never sends the same mail twice to recover from it. Subjects lose CR, LF and NUL before
// they reach the message or the copy.
#include "model/email_account.h"
#include "model/email_attachment.h"
#include "model/email_contact.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <optional>

namespace orvelle::MCPStdioServer {

struct OutgoingMail {
    EmailAccount account;
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QString subject;
    QString body;
    std::optional<QString> htmlBody;
    QList<EmailAttachment> attachments;
    std::optional<QString> inReplyTo;
    std::optional<QString> references;
    // Thread fields of the local Sent copy.
    std::optional<QString> copyInReplyTo;
    std::optional<QString> copyThreadId;
};

// The eight-key send result, plus "warnings" when a step after the send failed. Steps after the
// send append to `warnings` instead of throwing.
QCoro::Task<QJsonObject> sendAndRecord(OutgoingMail mail, QStringList warnings);

// Fails with "附件文件无法读取: <name>" for an attachment without a readable regular file.
void requireReadableAttachments(const QList<EmailAttachment> &attachments);

// Texts of replies and forwards.
QString replySubject(const QString &subject);
QString forwardSubject(const QString &subject);
// Every line of text behind "> "; an empty text is one empty line.
QString quotedText(const QString &text);
QString replyBody(const QString &body, const EmailMessage &source);
QString forwardBody(const QString &body, const EmailMessage &source);

QCoro::Task<QJsonValue> sendMessageTool(QJsonObject arguments);
QCoro::Task<QJsonValue> replyMessageTool(QJsonObject arguments);
QCoro::Task<QJsonValue> forwardMessageTool(QJsonObject arguments);

} // namespace orvelle::MCPStdioServer
