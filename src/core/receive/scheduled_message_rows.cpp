// The row operations of ScheduledSendService over the table scheduled_messages.
#include "receive/scheduled_send_service.h"

#include "database/email_database.h"
#include "database/email_database_error.h"
#include "database/scheduled_message_queries_for_receive.h"
#include "model/coding.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

namespace orvelle {

namespace {
constexpr const char *component = "ScheduledSendService";

// Lists are JSON text (DECISIONS 3).
template<typename T> QString listText(const QList<T> &list)
{
    return QString::fromUtf8(json::compact(coding::recordArray(list)));
}

// A JSON list column read as text (a blob holding JSON is accepted too); "[]" when NULL.
QByteArray columnJson(const SqliteValue &v)
{
    if (const auto t = v.text())
        return t->toUtf8();
    if (const auto b = v.blob())
        return *b;
    return QByteArrayLiteral("[]");
}

template<typename T> QList<T> decodeList(const QByteArray &text)
{
    const auto array = json::parseArray(text);
    if (!array)
        return {};
    QList<T> out;
    for (const QJsonValue &v : *array) {
        if (!v.isObject())
            return {};
        auto item = T::fromJson(v.toObject());
        if (!item)
            return {};
        out.append(std::move(*item));
    }
    return out;
}

std::optional<QUuid> uuidColumn(const SqliteValue &v)
{
    const auto t = v.text();
    return t ? uuid::parse(*t) : std::nullopt;
}

std::optional<double> numberColumn(const SqliteValue &v)
{
    if (const auto r = v.real())
        return r;
    if (const auto i = v.integer())
        return double(*i);
    return std::nullopt;
}
} // namespace

void ScheduledSendService::loadScheduledMessages()
{
    try {
        QList<ScheduledMessage> loaded = m_database.read([](SqliteConnection &db) {
            QList<ScheduledMessage> list;
            for (const SqliteRow &row : ScheduledMessageQueries::load(db))
                if (auto m = decodeScheduledMessage(row))
                    list.append(std::move(*m));
            return list;
        });
        m_scheduledMessages = std::move(loaded);
        Q_EMIT scheduledMessagesChanged();
    } catch (const std::exception &e) {
        log::error("❌", component, QStringLiteral("加载定时消息失败: ") + describe(e));
    }
}

Status<QString> ScheduledSendService::saveScheduledMessage(const ScheduledMessage &m)
{
    const QJsonArray attachments = coding::recordArray(m.attachments);
    const SqliteArguments args{uuid::toText(m.id),
                               uuid::toText(m.accountId),
                               listText(m.to),
                               listText(m.cc),
                               listText(m.bcc),
                               m.subject,
                               m.body,
                               SqliteValue(m.htmlBody),
                               QString::fromUtf8(json::compact(attachments)),
                               clock::toSeconds(m.scheduledAt),
                               clock::toSeconds(m.createdAt),
                               rawValue(m.status),
                               SqliteValue(m.inReplyTo),
                               SqliteValue(m.references)};
    try {
        m_database.write([&args](SqliteConnection &db) { ScheduledMessageQueries::insert(db, args); });
    } catch (const std::exception &e) {
        const QString why = describe(e);
        log::error("❌", component, QStringLiteral("保存定时消息失败: ") + why);
        return why;
    }
    return success<QString>();
}

void ScheduledSendService::updateStatus(QUuid id, ScheduledMessage::Status status, std::optional<QString> error)
{
    try {
        m_database.write([&](SqliteConnection &db) {
            ScheduledMessageQueries::updateStatus(db, uuid::toText(id), rawValue(status), SqliteValue(error));
        });
    } catch (const std::exception &e) {
        log::error("❌", component, QStringLiteral("更新定时消息状态失败: ") + describe(e));
    }
}

void ScheduledSendService::deleteScheduledMessage(QUuid id)
{
    try {
        m_database.write([&](SqliteConnection &db) { ScheduledMessageQueries::remove(db, uuid::toText(id)); });
    } catch (const std::exception &e) {
        log::error("❌", component, QStringLiteral("删除定时消息失败: ") + describe(e));
    }
}

std::optional<ScheduledMessage> ScheduledSendService::decodeScheduledMessage(const SqliteRow &row)
{
    const auto id = uuidColumn(row[QStringLiteral("id")]);
    if (!id)
        return std::nullopt;
    const auto accountId = uuidColumn(row[QStringLiteral("account_id")]);
    if (!accountId)
        return std::nullopt;
    const auto scheduledAt = numberColumn(row[QStringLiteral("scheduled_at")]);
    if (!scheduledAt)
        return std::nullopt;
    const auto createdAt = numberColumn(row[QStringLiteral("created_at")]);
    if (!createdAt)
        return std::nullopt;
    const auto statusText = row[QStringLiteral("status")].text();
    const auto status = statusText ? scheduledMessageStatusFromRawValue(*statusText) : std::nullopt;
    if (!status)
        return std::nullopt;

    ScheduledMessage m;
    m.id = *id;
    m.accountId = *accountId;
    m.to = decodeList<EmailContact>(columnJson(row[QStringLiteral("to_contacts")]));
    m.cc = decodeList<EmailContact>(columnJson(row[QStringLiteral("cc_contacts")]));
    m.bcc = decodeList<EmailContact>(columnJson(row[QStringLiteral("bcc_contacts")]));
    m.subject = row[QStringLiteral("subject")].text().value_or(QString());
    m.body = row[QStringLiteral("body")].text().value_or(QString());
    m.htmlBody = row[QStringLiteral("html_body")].text();
    m.attachments = decodeList<EmailAttachment>(columnJson(row[QStringLiteral("attachments_json")]));
    m.scheduledAt = clock::fromSeconds(*scheduledAt);
    m.createdAt = clock::fromSeconds(*createdAt);
    m.status = *status;
    m.inReplyTo = row[QStringLiteral("in_reply_to")].text();
    m.references = row[QStringLiteral("message_references")].text();
    return m;
}

} // namespace orvelle
