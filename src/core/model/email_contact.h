#pragma once
// A display name with an address. Plain value; equal (and hashed) by canonical equivalence of its
// texts, so contacts can key sets and maps.
#include "platform/json.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace orvelle {

struct EmailContact {
    std::optional<QString> name;
    QString email;

    EmailContact() = default;
    EmailContact(std::optional<QString> name, QString email) : name(std::move(name)), email(std::move(email)) {}

    // "Name <address>" when the name is present and not empty, else the address alone.
    QString displayString() const;

    bool operator==(const EmailContact &other) const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailContact> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

size_t qHash(const EmailContact &contact, size_t seed = 0);

} // namespace orvelle
