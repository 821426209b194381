#pragma once
// The plain-text context of a mail question: message blocks and the messages of a thread or an
// account, taken from the store's in-memory lists (folder id → messages). Dates are written in
// the machine's time zone. Main thread (large HTML bodies are converted on the thread pool).
#include "model/email_message.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle::EmailQAContext {

using MessageLists = QHash<QUuid, QList<EmailMessage>>;

inline constexpr qsizetype messageBodyLimit = 6000;
inline constexpr qsizetype threadBodyLimit = 2500;
inline constexpr qsizetype previewLimit = 160;
inline constexpr int listingLimit = 40;

// One pass over every list: the messages of the account's thread, one per id (the first found),
// oldest first.
QList<EmailMessage> threadMessages(const MessageLists &lists, const QString &threadId, const QUuid &accountId);
// The account's messages that are neither junk nor deleted, one per id, newest first, at most 40.
QList<EmailMessage> accountMessages(const MessageLists &lists, const QUuid &accountId);

// The block of one message; `body` is the already cut body, none for the block with a preview.
QString formatMessage(const EmailMessage &message, const std::optional<QString> &body);
// The block with its body cut to `limit` characters ("\n…(truncated)" when cut).
QCoro::Task<QString> messageWithBody(EmailMessage message, qsizetype limit);

// The context of a message, a thread (numbered oldest first) and a listing (numbered in order).
QCoro::Task<QString> messageContext(EmailMessage message);
QCoro::Task<QString> threadContext(QList<EmailMessage> oldestFirst);
QString listingContext(const QList<EmailMessage> &messages);

} // namespace orvelle::EmailQAContext
