/*
 * Reads and writes the stored form of a tag list and edits that list on the local copies of a
 * message. editCopiesTags ties the helpers together: it finds the copies, then decodes, edits,
 * encodes and writes each one in turn on the caller's connection. The edit function sees one
 * copy's list at a time, so copies that differ stay different.
 */
#include "automation/mcp_tag_list.h"

#include "database/message_queries_for_automation.h"
#include "mcp/mcp_local_copies.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvelle::MCPStdioServer {

std::optional<QStringList> decodeTagList(const SqliteValue &value)
{
    if (value.type() != SqliteValue::Type::text && value.type() != SqliteValue::Type::blob)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(value.toText().toUtf8());
    if (!doc.isArray())
        return std::nullopt;
    QStringList tags;
    for (const QJsonValue &v : doc.array()) {
        // One element that is no text rejects the whole list: ["a", 1] gives nothing, not ["a"].
        if (!v.isString())
            return std::nullopt;
        tags.append(v.toString());
    }
    return tags;
}

QString encodeTagList(const QStringList &tags)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(tags)).toJson(QJsonDocument::Compact));
}

bool containsTag(const QStringList &tags, const QString &tag)
{
    for (const QString &t : tags) {
        if (t.compare(tag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void editCopiesTags(SqliteConnection &db, const QUuid &messageId, const std::function<QStringList(QStringList)> &edit)
{
    const QStringList ids = localCopyIds(db, messageId);
    const double now = clock::nowSeconds();
    for (const QString &id : ids) {
        const auto row = MessageQueries::aiTagsOf(db, id);
        // No row, NULL and unreadable JSON start from an empty list, so edit still runs and its
        // result replaces the stored value.
        const QStringList current = row ? decodeTagList(row->value(0)).value_or(QStringList()) : QStringList();
        MessageQueries::setAiTags(db, id, encodeTagList(edit(current)), now);
    }
}

} // namespace orvelle::MCPStdioServer
