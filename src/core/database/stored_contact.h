#pragma once
// StoredContact: one address-book entry of the contacts table, and SenderCategory, the category a
// user gives a sender. Plain values; equality compares all fields.
#include "platform/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

enum class SenderCategory { newsletter, paperTrail, vip, lowPriority };

QList<SenderCategory> allSenderCategories();
QString rawValue(SenderCategory category);
std::optional<SenderCategory> senderCategoryFromRawValue(const QString &raw);
QString displayName(SenderCategory category); // string table, else the built-in text
QString iconName(SenderCategory category);

struct StoredContact {
    enum class Source { sent, received, manual };

    QUuid id;
    std::optional<QString> name;
    QString email;
    qint64 frequency = 1;
    QDateTime lastUsed;
    Source source = Source::received;
    std::optional<SenderCategory> category;
    std::optional<QString> note;
    std::optional<QDateTime> trainedAt;

    // "Name <address>" when the name is present and not empty, else the address.
    QString displayAddress() const;
    // The name when present (even empty), else the part of the address before "@".
    QString shortName() const;

    bool operator==(const StoredContact &other) const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<StoredContact> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                 json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

QString rawValue(StoredContact::Source source);
std::optional<StoredContact::Source> storedContactSourceFromRawValue(const QString &raw);

} // namespace orvelle
