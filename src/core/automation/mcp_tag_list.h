#pragma once
// AI tag lists as stored in ai_tags (JSON text, or a blob holding it): reading, writing, and the
// case-insensitive edits the tag tools make to each copy of a message.
#include "platform/sqlite_connection.h"

#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace orvelle::MCPStdioServer {

// The array's texts; nothing when the value is not a JSON array of texts.
std::optional<QStringList> decodeTagList(const SqliteValue &value);
QString encodeTagList(const QStringList &tags);
bool containsTag(const QStringList &tags, const QString &tag);

// Rewrites ai_tags of every local copy of the message with edit(its own list) (an unreadable
// list counts as empty), one updated_at for all. Throws "Message not found".
void editCopiesTags(SqliteConnection &db, const QUuid &messageId, const std::function<QStringList(QStringList)> &edit);

} // namespace orvelle::MCPStdioServer
