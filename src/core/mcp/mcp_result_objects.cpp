/*
 * Builds the JSON objects the mail tools answer with, for messages, attachments, drafts and
 * webhooks. Summaries and drafts are made straight from rows through the tolerant column readers,
 * while message details and webhooks start from decoded records. Absent text mostly becomes an
 * empty string so that the keys stay in place, and null is kept for cases where absence means
 * something else. Long bodies are cut, with a flag beside them so that a client can tell a part
 * from the whole.
 */
#include "mcp/mcp_result_objects.h"

#include "database/attachment_queries_for_mcp.h"
#include "database/email_message_row.h"
#include "database/message_queries_for_mcp.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QTimeZone>
#include <cmath>

namespace orvelle::MCPStdioServer {

namespace {

QJsonObject contactObject(const EmailContact &c)
{
    return QJsonObject{{QStringLiteral("name"), c.name.value_or(QString())}, {QStringLiteral("email"), c.email}};
}

// Gives bare address strings and drops the names, the form drafts use; contactDictionaries keeps
// both.
QJsonArray addresses(const SqliteValue &column)
{
    QJsonArray out;
    for (const EmailContact &c : EmailMessageRow::contactsFromValue(column))
        out.append(c.email);
    return out;
}

const SqliteValue &columnValue(const SqliteRow &row, const QString &name)
{
    // Contact columns need the raw value for contactsFromValue, not the text the shared readers
    // return. The static null stands in for a column the row lacks.
    static const SqliteValue null;
    const int index = row.indexOf(name);
    return index < 0 ? null : row.value(index);
}

// The first `limit` UTF-16 units of a text, never splitting a surrogate pair.
QString cut(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    // With a limit of 5 and the first half of a pair in the fifth unit, the cut falls back to 4
    // units. The test for a positive end keeps a limit of 0 from reading index -1.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

QJsonArray attachmentReferences(const QList<EmailAttachment> &attachments)
{
    QJsonArray out;
    for (const EmailAttachment &a : attachments) {
        out.append(QJsonObject{
            {QStringLiteral("id"), uuid::toText(a.id)},
            {QStringLiteral("filename"), a.filename},
            {QStringLiteral("mimeType"), a.mimeType},
            {QStringLiteral("size"), a.decodedSize()},
            {QStringLiteral("isInline"), a.isInline},
        });
    }
    return out;
}

// A body under `key`, cut to the limit (null when there is none to give); its whole length under
// `sizeKey`. Returns whether it was cut.
bool insertBody(QJsonObject &out, const QString &key, const QString &sizeKey, const std::optional<QString> &body)
{
    // If the limit were 100, a body of 250 units would go out as 100 units with size 250 and
    // return true, while one of exactly 100 is whole and returns false. Sizes count UTF-16 units,
    // not bytes. A missing body has size 0, so only the null tells it from an empty one.
    out.insert(key, body ? QJsonValue(cut(*body, messageBodyLimit)) : QJsonValue(QJsonValue::Null));
    out.insert(sizeKey, body ? qint64(body->size()) : 0);
    return body && body->size() > messageBodyLimit;
}

} // namespace

QString isoDateText(double seconds)
{
    // Converting NaN or infinity to an integer is undefined in C++, so such a date becomes
    // 1970-01-01T00:00:00Z.
    if (!std::isfinite(seconds))
        seconds = 0;
    // Rounds down, also before 1970: -0.5 becomes -1, that is 1969-12-31T23:59:59Z. The sync keys
    // truncate toward zero instead, so the two forms are not interchangeable for such dates.
    const qint64 whole = qint64(std::floor(seconds));
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(Qt::ISODate);
}

QString isoDateText(const QDateTime &date)
{
    // An invalid date is written as the epoch, not as an empty string.
    return isoDateText(date.isValid() ? clock::toSeconds(date) : 0);
}

QJsonArray contactDictionaries(const SqliteValue &column)
{
    return contactDictionaries(EmailMessageRow::contactsFromValue(column));
}

QJsonArray contactDictionaries(const QList<EmailContact> &contacts)
{
    QJsonArray out;
    for (const EmailContact &c : contacts)
        out.append(contactObject(c));
    return out;
}

QJsonObject messageSummaryDictionary(const SqliteRow &row)
{
    // Built without decoding the message, so a damaged row still gives an entry with all its keys,
    // and one bad row cannot fail a whole list.
    return QJsonObject{
        {QStringLiteral("id"), textOr(row, "id")},
        {QStringLiteral("accountId"), textOr(row, "account_id")},
        {QStringLiteral("folderId"), textOr(row, "folder_id")},
        {QStringLiteral("subject"), textOr(row, "subject")},
        {QStringLiteral("from"),
         QJsonObject{{QStringLiteral("name"), textOr(row, "from_name")}, {QStringLiteral("email"), textOr(row, "from_email")}}},
        {QStringLiteral("to"), contactDictionaries(columnValue(row, "to_contacts"))},
        {QStringLiteral("date"), isoDateText(secondsOr(row, "date"))},
        {QStringLiteral("isRead"), flag(row, "is_read")},
        {QStringLiteral("isStarred"), flag(row, "is_starred")},
        {QStringLiteral("isDraft"), flag(row, "is_draft")},
        {QStringLiteral("preview"), textOr(row, "preview")},
    };
}

QJsonObject messageDetailJSON(const EmailMessage &m)
{
    // The loaded state goes out under two keys, bodyLoaded and isBodyLoaded, which must keep the
    // same value. hasAttachments is true when either the flag or the list says so, so a record
    // whose attachments are not listed can still announce them.
    QJsonObject out{
        {QStringLiteral("id"), uuid::toText(m.id)},
        {QStringLiteral("accountId"), uuid::toText(m.accountId)},
        {QStringLiteral("folderId"), m.folderId ? uuid::toText(*m.folderId) : QString()},
        {QStringLiteral("messageId"), m.messageId.value_or(QString())},
        {QStringLiteral("inReplyTo"), m.inReplyTo.value_or(QString())},
        {QStringLiteral("threadId"), m.threadId.value_or(QString())},
        {QStringLiteral("subject"), m.subject},
        {QStringLiteral("from"), contactObject(m.from)},
        {QStringLiteral("to"), contactDictionaries(m.to)},
        {QStringLiteral("cc"), contactDictionaries(m.cc)},
        {QStringLiteral("bcc"), contactDictionaries(m.bcc)},
        {QStringLiteral("replyTo"), contactDictionaries(m.replyTo)},
        {QStringLiteral("date"), isoDateText(m.date)},
        {QStringLiteral("isRead"), m.isRead},
        {QStringLiteral("isStarred"), m.isStarred},
        {QStringLiteral("isDraft"), m.isDraft},
        {QStringLiteral("preview"), m.preview},
        {QStringLiteral("hasAttachments"), m.hasAttachments || !m.attachments.isEmpty()},
        {QStringLiteral("attachments"), attachmentReferences(m.attachments)},
        {QStringLiteral("bodyLoaded"), m.isBodyLoaded},
        {QStringLiteral("isBodyLoaded"), m.isBodyLoaded},
        {QStringLiteral("bodyLimit"), qint64(messageBodyLimit)},
    };
    // A body never fetched is not an empty body: null until it was.
    const auto body = [&m](const std::optional<QString> &text) {
        // The loaded flag decides, not the text: a fetched message without an HTML part gives an
        // empty string, and one not fetched gives null even if some text is present.
        return m.isBodyLoaded ? std::optional<QString>(text.value_or(QString())) : std::nullopt;
    };
    const bool textCut = insertBody(out, QStringLiteral("textBody"), QStringLiteral("textBodySize"), body(m.textBody));
    const bool htmlCut = insertBody(out, QStringLiteral("htmlBody"), QStringLiteral("htmlBodySize"), body(m.htmlBody));
    // One flag covers both bodies; comparing textBodySize and htmlBodySize with bodyLimit shows
    // which was cut.
    out.insert(QStringLiteral("bodyTruncated"), textCut || htmlCut);
    return out;
}

QJsonArray attachmentListJSON(SqliteConnection &db, const QUuid &messageId)
{
    QJsonArray out;
    // No error is raised when the query finds nothing, so a message that is not visible gives the
    // same empty array as one without attachments.
    const auto rows =
        AttachmentQueries::ofVisibleMessageByFilename(db, messageId);
    for (const SqliteRow &row : rows) {
        const auto a = attachmentFromRow(row);
        // A row without a usable id still takes its place as an empty object, so the array has one
        // entry per row. The attachment lists of messages and drafts leave such rows out.
        if (!a) {
            out.append(QJsonObject());
            continue;
        }
        out.append(QJsonObject{
            {QStringLiteral("id"), uuid::toText(a->id)},
            {QStringLiteral("filename"), a->filename},
            {QStringLiteral("mimeType"), a->mimeType},
            {QStringLiteral("size"), a->decodedSize()},
            {QStringLiteral("isInline"), a->isInline},
            {QStringLiteral("localPath"), a->localPath.value_or(QString())},
            {QStringLiteral("partPath"), a->partPath.value_or(QString())},
        });
    }
    return out;
}

QJsonObject draftJSON(const SqliteRow &row)
{
    // Both bodies are put in whole here; fetchDraftJSON and draftListJSON each shorten or remove
    // them afterwards.
    return QJsonObject{
        {QStringLiteral("id"), textOr(row, "id")},
        {QStringLiteral("accountId"), textOr(row, "account_id")},
        {QStringLiteral("subject"), textOr(row, "subject")},
        {QStringLiteral("to"), addresses(columnValue(row, "to_contacts"))},
        {QStringLiteral("cc"), addresses(columnValue(row, "cc_contacts"))},
        {QStringLiteral("bcc"), addresses(columnValue(row, "bcc_contacts"))},
        {QStringLiteral("body"), textOr(row, "text_body")},
        {QStringLiteral("htmlBody"), textOr(row, "html_body")},
        {QStringLiteral("updatedAt"), isoDateText(secondsOr(row, "updated_at"))},
    };
}

QJsonObject fetchDraftJSON(SqliteConnection &db, const QUuid &draftId)
{
    const auto row = MessageQueries::visibleDraft(db, draftId);
    if (!row)
        throw MCPError(QStringLiteral("草稿不存在"));
    // The inserts below reuse the keys body and htmlBody and so replace the whole texts with the
    // cut ones. Since textOr always yields a string, an absent draft body is empty here and never
    // null.
    QJsonObject draft = draftJSON(*row);
    const bool bodyCut =
        insertBody(draft, QStringLiteral("body"), QStringLiteral("bodySize"), textOr(*row, "text_body"));
    const bool htmlCut =
        insertBody(draft, QStringLiteral("htmlBody"), QStringLiteral("htmlBodySize"), textOr(*row, "html_body"));
    draft.insert(QStringLiteral("bodyTruncated"), bodyCut || htmlCut);
    draft.insert(QStringLiteral("bodyLimit"), qint64(messageBodyLimit));
    QList<EmailAttachment> attachments;
    // This lookup goes by message id alone, so it must stay after the visibleDraft check that
    // rejects drafts the tools may not see.
    for (const SqliteRow &a : AttachmentQueries::ofMessageByFilename(db, draftId)) {
        if (auto attachment = attachmentFromRow(a))
            attachments.append(std::move(*attachment));
    }
    draft.insert(QStringLiteral("attachments"), attachmentReferences(attachments));
    return draft;
}

QJsonArray draftListJSON(const QList<SqliteRow> &rows)
{
    QJsonArray out;
    for (const SqliteRow &row : rows) {
        // A list stays small whatever the drafts hold: the body is cut to a preview and the HTML
        // left out; get_draft gives the whole draft.
        QJsonObject draft = draftJSON(row);
        QString body = draft.value(QStringLiteral("body")).toString();
        // From here to the end of the loop body, this flag hides the helper function of the same
        // name.
        const bool cut = body.size() > draftListBodyLimit;
        if (cut) {
            qsizetype end = draftListBodyLimit;
            // The body is longer than the limit here, so the index is in range as long as the
            // limit is at least 1.
            if (body.at(end - 1).isHighSurrogate())
                --end;
            body.truncate(end);
        }
        draft.insert(QStringLiteral("body"), body);
        draft.insert(QStringLiteral("bodyTruncated"), cut);
        // Taking the value removes htmlBody from the object while testing it, so only the yes or
        // no remains.
        draft.insert(QStringLiteral("hasHtmlBody"), !draft.take(QStringLiteral("htmlBody")).toString().isEmpty());
        out.append(draft);
    }
    return out;
}

QJsonObject webhookJSON(const EmailWebhook &w)
{
    // The object says whether a secret is set but does not carry it. A webhook without an account
    // has an empty accountId. A missing status code is null and not 0, so it cannot be mistaken
    // for a number that was recorded.
    return QJsonObject{
        {QStringLiteral("id"), uuid::toText(w.id)},
        {QStringLiteral("name"), w.name},
        {QStringLiteral("url"), w.url},
        {QStringLiteral("event"), w.event},
        {QStringLiteral("accountId"), w.accountId ? uuid::toText(*w.accountId) : QString()},
        {QStringLiteral("isEnabled"), w.isEnabled},
        {QStringLiteral("includeBody"), w.includeBody},
        {QStringLiteral("hasSecret"), w.hasSecret},
        {QStringLiteral("lastDeliveryAt"), w.lastDeliveryAt ? isoDateText(*w.lastDeliveryAt) : QString()},
        {QStringLiteral("lastStatusCode"), w.lastStatusCode ? QJsonValue(*w.lastStatusCode) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("lastError"), w.lastError.value_or(QString())},
    };
}

} // namespace orvelle::MCPStdioServer
