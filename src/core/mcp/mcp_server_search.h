#pragma once
// The server's half of search_messages. Bodies are fetched on demand, so a text that is only in
// the bodies of mail never opened here is found only by the server: each server folder that holds
// stored mail of the searched accounts is searched there (IMAP SEARCH TEXT, through the installed
// MCPMailBackend), and the hits that are stored rows come back. Runs on the server's loop thread
// (the searches on the main thread, through the async bridge); a folder or account whose server
// fails is left out and logged, never an error of the tool; after 15 s the local results go alone.
#include "platform/sqlite_value.h"

#include <QList>
#include <QString>

namespace orvelle::MCPStdioServer {

// Stored rows (visible, not deleted, not junk) that the servers name for the text: of the given
// account, or of every enabled visible account when accountId is empty.
QList<SqliteRow> serverSearchRows(const QString &text, const QString &accountId);

} // namespace orvelle::MCPStdioServer
