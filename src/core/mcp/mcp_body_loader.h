#pragma once
// Body loading and reply marking for the mail tools.
// ensureBodyLoaded: runs on the main thread (through the async bridge). A message whose body is
// loaded, or that has no folder, comes back unchanged. Otherwise the body is fetched through the
// mail backend and only the fields the fetch produced are written (bodies, attachment rows, the
// attachment flag, is_body_loaded, body_cached_at); a message deleted meanwhile is not written
// back and fails with "邮件不存在".
// markRepliedLocally: inside a write the caller holds; marks every copy of the message in the same
// account (same trimmed Message-ID, else same subject, sender and date) as replied.
#include "model/email_account.h"
#include "model/email_message.h"
#include "platform/sqlite_connection.h"

#include <QCoroTask>

namespace orvelle::MCPStdioServer {

QCoro::Task<EmailMessage> ensureBodyLoaded(EmailMessage message, EmailAccount account);
void markRepliedLocally(SqliteConnection &db, const EmailMessage &message);

} // namespace orvelle::MCPStdioServer
