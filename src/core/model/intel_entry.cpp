/*
 * Builds, updates and converts dated notes with their keywords and named entities. toJson writes
 * the entities as an object that maps a kind to a list of names. fromJson accepts a looser form
 * than toJson writes, and walks the entity object by hand because each of its values is a list to
 * be checked. Those checks report into the same reader as the other fields, so one final check
 * decides the result.
 */
#include "model/intel_entry.h"

#include "model/coding.h"
#include "platform/clock.h"

namespace orvelle {

IntelEntry::IntelEntry(const QUuid &id, QString summary, QString body, QStringList sources, QStringList keywords,
                       QMap<QString, QStringList> entities, QDateTime date, QDateTime createdAt, QDateTime updatedAt)
    : id(id), summary(std::move(summary)), body(std::move(body)), sources(std::move(sources)),
      keywords(std::move(keywords)), entities(std::move(entities)), date(std::move(date)),
      createdAt(std::move(createdAt)), updatedAt(std::move(updatedAt))
{
}

// Delegates to the full constructor with an empty map, so the member initialisation is written
// only once.
IntelEntry::IntelEntry(const QUuid &id, QString summary, QString body, QStringList sources, QStringList keywords,
                       QDateTime date, QDateTime createdAt, QDateTime updatedAt)
    : IntelEntry(id, std::move(summary), std::move(body), std::move(sources), std::move(keywords), {},
                 std::move(date), std::move(createdAt), std::move(updatedAt))
{
}

void IntelEntry::update(std::optional<QString> newSummary, std::optional<QString> newBody,
                        std::optional<QStringList> newSources, std::optional<QStringList> newKeywords,
                        std::optional<QMap<QString, QStringList>> newEntities)
{
    // A given but empty value still replaces the field: an empty list clears sources, whereas
    // nullopt leaves it as it was.
    if (newSummary)
        summary = std::move(*newSummary);
    if (newBody)
        body = std::move(*newBody);
    if (newSources)
        sources = std::move(*newSources);
    if (newKeywords)
        keywords = std::move(*newKeywords);
    if (newEntities)
        entities = std::move(*newEntities);
    updatedAt = clock::now();
}

QJsonObject IntelEntry::toJson(json::DateCoding dates) const
{
    QJsonObject entityObject;
    for (auto it = entities.cbegin(); it != entities.cend(); ++it)
        entityObject.insert(it.key(), coding::stringArray(it.value()));
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("summary"), summary);
    o.insert(QStringLiteral("body"), body);
    o.insert(QStringLiteral("sources"), coding::stringArray(sources));
    o.insert(QStringLiteral("keywords"), coding::stringArray(keywords));
    o.insert(QStringLiteral("entities"), entityObject);
    o.insert(QStringLiteral("date"), json::dateValue(date, dates));
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    return o;
}

std::optional<IntelEntry> IntelEntry::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("IntelEntry"), dates);
    IntelEntry e;
    e.id = r.uuid(QStringLiteral("id"));
    e.summary = r.string(QStringLiteral("summary"));
    e.body = r.string(QStringLiteral("body"));
    e.sources = r.optionalStringList(QStringLiteral("sources")).value_or(QStringList());
    e.keywords = r.optionalStringList(QStringLiteral("keywords")).value_or(QStringList());
    if (const auto entityObject = r.optionalObject(QStringLiteral("entities"))) {
        // r.ok() is tested before each entry, so an error from an earlier field or an earlier kind
        // ends the scan.
        for (auto it = entityObject->constBegin(); r.ok() && it != entityObject->constEnd(); ++it) {
            // The kind is part of the reported key, so a bad value under "公司" is named
            // "entities.公司".
            const QString key = QStringLiteral("entities.") + it.key();
            if (!it->isArray()) {
                r.fail(key, QStringLiteral("expected a list"));
                break;
            }
            QStringList names;
            for (const QJsonValue &v : it->toArray()) {
                if (!v.isString()) {
                    r.fail(key, QStringLiteral("expected a list of texts"));
                    // Leaves the inner loop only. The names read so far are still inserted below,
                    // but the recorded failure makes finish reject the whole entry.
                    break;
                }
                names.append(v.toString());
            }
            e.entities.insert(it.key(), names);
        }
    }
    e.date = r.date(QStringLiteral("date"));
    // clock::now() is evaluated on both lines, even when the key is present, so two missing time
    // stamps can differ slightly.
    e.createdAt = r.optionalDate(QStringLiteral("createdAt")).value_or(clock::now());
    e.updatedAt = r.optionalDate(QStringLiteral("updatedAt")).value_or(clock::now());
    if (!coding::finish(r, error))
        return std::nullopt;
    return e;
}

} // namespace orvelle
