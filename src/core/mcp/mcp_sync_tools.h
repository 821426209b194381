#pragma once
// The fetch and sync tools: fetch_message (one body from the server), sync_folder and
// sync_account (newest headers into the store). They run on the main thread through the async
// bridge; server work and saving go through MCPMailBackend (folders stored through
// MCPStoreBackend); new inbox mail is posted to the webhooks through MCPWebhookBackend with the
// row ids the store saved it under.
// Each sync also fills the folder backwards by `limit` older messages (after its first slice), so
// that repeated calls complete it; the result's remainingCount says how many server messages are
// still not stored, and status is "synced" only when none are. A fetch that did not complete is a
// failure, never a short success.
// sync_account turns one folder's failure into a failure entry; when every selected folder
// failed, the call itself fails (its text lists each folder's error). It holds the account's
// AccountSyncLock while it runs: when another process (the window) is syncing the account, the
// call waits for that sync to end and answers with what it stored, in the usual shape, without
// listing or writing anything itself (after a sync there that failed, died, covered some folders
// only, or reached back less far than this call's limit, it runs itself). sync_folder holds the
// same lock: it waits for another process's sync of the account and then runs. A wait longer
// than nine tenths of the call's time limit ends with an error naming that sync. A sync that
// outlives its answer (the call's time limit passed) keeps the lock until it ends; it counts as
// the process's pending work, so the end of input waits for it.
#include "model/email_message.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace orvelle::MCPStdioServer {

// The identity of a fetched message when it is compared with the stored keys of its folder
// ("mid:", "uid:" or "fallback:" form, as storedMessageKeys builds them).
QString messageSyncKey(const EmailMessage &message);

QCoro::Task<QJsonValue> fetchMessageTool(QJsonObject arguments);
QCoro::Task<QJsonValue> syncFolderTool(QJsonObject arguments);
QCoro::Task<QJsonValue> syncAccountTool(QJsonObject arguments);

} // namespace orvelle::MCPStdioServer
