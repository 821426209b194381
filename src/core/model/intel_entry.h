#pragma once
// A dated note that the keyword extraction can analyse: summary, body, sources, and the keywords and
// named entities found in it. Entity kinds used by the extraction: "人名", "地点", "公司", "其他".
// Identified by id (fixed once created); no equality. Value type.
#include "platform/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle {

struct IntelEntry
{
    QUuid id;
    QString summary;
    QString body;
    QStringList sources;
    QStringList keywords; // in extraction order
    QMap<QString, QStringList> entities; // kind -> names found
    QDateTime date;      // the day the entry is about
    QDateTime createdAt;
    QDateTime updatedAt;

    IntelEntry() = default;
    IntelEntry(const QUuid &id, QString summary, QString body, QStringList sources, QStringList keywords,
               QMap<QString, QStringList> entities, QDateTime date, QDateTime createdAt, QDateTime updatedAt);
    // entities empty
    IntelEntry(const QUuid &id, QString summary, QString body, QStringList sources, QStringList keywords,
               QDateTime date, QDateTime createdAt, QDateTime updatedAt);

    // Replaces each field given a value, then sets updatedAt to now (also when nothing was given).
    void update(std::optional<QString> summary = std::nullopt, std::optional<QString> body = std::nullopt,
                std::optional<QStringList> sources = std::nullopt, std::optional<QStringList> keywords = std::nullopt,
                std::optional<QMap<QString, QStringList>> entities = std::nullopt);

    // All nine keys; empty lists and mappings are written, never left out.
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    // id, summary, body and date are required; missing or null sources/keywords/entities are empty,
    // missing or null createdAt/updatedAt are each the time of decoding; a wrong type always fails.
    static std::optional<IntelEntry> fromJson(const QJsonObject &object, QString *error = nullptr,
                                              json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
