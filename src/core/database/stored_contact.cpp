/*
 * Converts sender categories and address-book contacts between typed values, raw strings, JSON and
 * display text. One table holds the strings of each category: lookups by value go through its
 * position, lookups by raw string scan it. StoredContact's JSON functions build on these
 * conversions, so what toJson writes as category or source is what fromJson can recognise. Both
 * must use the same keys and be called with the same date coding for a contact to survive the
 * round trip.
 */
#include "database/stored_contact.h"

#include "model/localized_text.h"

namespace orvelle {

namespace {
struct CategoryInfo {
    SenderCategory category;
    const char *raw;
    const char *key;
    const char *builtIn;
    const char *icon;
};
// Rows must stand in the order in which the enum declares its values, because info() picks them by
// position: vip has the value 2 and reads the third row. The raw strings end up in written JSON,
// so changing one makes earlier data unreadable.
const CategoryInfo kCategories[] = {
    {SenderCategory::newsletter, "newsletter", "sender.category.newsletter", "Newsletter", "newspaper"},
    {SenderCategory::paperTrail, "paperTrail", "sender.category.paperTrail", "收据 / 通知", "doc.text"},
    {SenderCategory::vip, "vip", "sender.category.vip", "VIP 联系人", "star"},
    {SenderCategory::lowPriority, "lowPriority", "sender.category.lowPriority", "低优先级", "arrow.down.circle"},
};
// The index is not checked, so the argument has to be one of the declared values.
const CategoryInfo &info(SenderCategory c)
{
    return kCategories[int(c)];
}
} // namespace

QList<SenderCategory> allSenderCategories()
{
    return {SenderCategory::newsletter, SenderCategory::paperTrail, SenderCategory::vip, SenderCategory::lowPriority};
}

QString rawValue(SenderCategory c)
{
    return QString::fromLatin1(info(c).raw);
}

// The comparison is exact and case-sensitive: "vip" is found, "VIP" gives nullopt.
std::optional<SenderCategory> senderCategoryFromRawValue(const QString &raw)
{
    for (const CategoryInfo &i : kCategories)
        if (raw == QLatin1String(i.raw))
            return i.category;
    return std::nullopt;
}

QString displayName(SenderCategory c)
{
    // The built-in text needs UTF-8 decoding because some entries are Chinese; the keys are plain
    // ASCII.
    return localized::text(QString::fromLatin1(info(c).key), QString::fromUtf8(info(c).builtIn));
}

QString iconName(SenderCategory c)
{
    return QString::fromLatin1(info(c).icon);
}

QString rawValue(StoredContact::Source s)
{
    switch (s) {
    case StoredContact::Source::sent:
        return QStringLiteral("sent");
    case StoredContact::Source::received:
        return QStringLiteral("received");
    case StoredContact::Source::manual:
        return QStringLiteral("manual");
    }
    // Reached only by a value outside the enum. With no default label above, a compiler can warn
    // when a new source lacks its case.
    return QString();
}

// Compares with rawValue(), so the spellings live in one place. A new source must join this list
// too, or its string is not recognised.
std::optional<StoredContact::Source> storedContactSourceFromRawValue(const QString &raw)
{
    for (auto s : {StoredContact::Source::sent, StoredContact::Source::received, StoredContact::Source::manual})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

QString StoredContact::displayAddress() const
{
    if (name && !name->isEmpty())
        return *name + QStringLiteral(" <") + email + QLatin1Char('>');
    return email;
}

QString StoredContact::shortName() const
{
    if (name)
        return *name;
    // The first "@" ends the short form, so a@b gives a; an address without one is returned whole.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at < 0 ? email : email.left(at);
}

// A field added to the struct has to be added here and in both JSON functions as well.
bool StoredContact::operator==(const StoredContact &o) const
{
    return id == o.id && name == o.name && email == o.email && frequency == o.frequency && lastUsed == o.lastUsed
        && source == o.source && category == o.category && note == o.note && trainedAt == o.trainedAt;
}

QJsonObject StoredContact::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    json::putOptional(o, QStringLiteral("name"), name, [](const QString &s) { return QJsonValue(s); });
    o.insert(QStringLiteral("email"), email);
    o.insert(QStringLiteral("frequency"), frequency);
    o.insert(QStringLiteral("lastUsed"), json::dateValue(lastUsed, dates));
    o.insert(QStringLiteral("source"), rawValue(source));
    json::putOptional(o, QStringLiteral("category"), category, [](SenderCategory c) { return QJsonValue(rawValue(c)); });
    json::putOptional(o, QStringLiteral("note"), note, [](const QString &s) { return QJsonValue(s); });
    json::putOptional(o, QStringLiteral("trainedAt"), trainedAt,
                      [dates](const QDateTime &d) { return json::dateValue(d, dates); });
    return o;
}

std::optional<StoredContact> StoredContact::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("StoredContact"), dates);
    StoredContact c;
    c.id = r.uuid(QStringLiteral("id"));
    c.name = r.optionalString(QStringLiteral("name"));
    c.email = r.string(QStringLiteral("email"));
    c.frequency = r.integer(QStringLiteral("frequency"));
    c.lastUsed = r.date(QStringLiteral("lastUsed"));
    c.source = r.enumeration<Source>(QStringLiteral("source"), storedContactSourceFromRawValue);
    c.category = r.optionalEnumeration<SenderCategory>(QStringLiteral("category"), senderCategoryFromRawValue);
    c.note = r.optionalString(QStringLiteral("note"));
    c.trainedAt = r.optionalDate(QStringLiteral("trainedAt"));
    // Asked once after all fields are read, so a partly filled contact never leaves the function.
    // The error text is set only on failure, and only if the caller passed a place for it.
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return std::nullopt;
    }
    return c;
}

} // namespace orvelle
