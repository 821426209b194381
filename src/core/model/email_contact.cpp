/*
 * Formats a contact as recipient text, compares and hashes it, and converts it to and from JSON.
 * Equality and qHash must follow the same notion of equal text, or a set could hold two equal
 * contacts.
 */
#include "model/email_contact.h"

#include "model/coding.h"

namespace orvelle {

QString EmailContact::displayString() const
{
    if (name && !name->isEmpty())
        return *name + QStringLiteral(" <") + email + QLatin1Char('>');
    return email;
}

bool EmailContact::operator==(const EmailContact &other) const
{
    return coding::textEqual(name, other.name) && coding::textEqual(email, other.email);
}

QJsonObject EmailContact::toJson(json::DateCoding) const
{
    QJsonObject o;
    // An absent name leaves the key out, while an empty name is written as an empty string, so the
    // JSON keeps the two apart.
    if (name)
        o.insert(QStringLiteral("name"), *name);
    o.insert(QStringLiteral("email"), email);
    return o;
}

std::optional<EmailContact> EmailContact::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailContact"), dates);
    EmailContact c;
    c.name = r.optionalString(QStringLiteral("name"));
    c.email = r.string(QStringLiteral("email"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return c;
}

size_t qHash(const EmailContact &contact, size_t seed)
{
    // Hash the NFC forms so canonically equal contacts hash alike.
    QtPrivate::QHashCombine combine;
    // Mixing in the presence first makes an absent name and an empty one feed different input to
    // the hash.
    seed = combine(seed, contact.name.has_value());
    if (contact.name)
        seed = combine(seed, text::nfc(*contact.name));
    return combine(seed, text::nfc(contact.email));
}

} // namespace orvelle
