/*
 * Answers whether a sender's remote images may load by looking up the full address first and its
 * domain second. Each lookup decodes the stored map afresh through preferences(), which turns
 * unusable data into an empty map. Each change to a single entry loads that map, edits the copy
 * and hands the whole of it to setPreferences(), so an edit must start from a fresh read or it
 * drops other entries.
 */
#include "rules/email_image_display_preferences.h"

#include "platform/log.h"
#include "platform/user_defaults.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvelle {

namespace {

constexpr char kComponent[] = "EmailImageDisplayPreferences";

std::optional<QMap<QString, bool>> decodeMap(const QJsonObject &object)
{
    QMap<QString, bool> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isBool())
            return std::nullopt;
        map.insert(it.key(), it.value().toBool());
    }
    return map;
}

} // namespace

EmailImageDisplayPreferences &EmailImageDisplayPreferences::shared()
{
    static EmailImageDisplayPreferences instance(UserDefaults::standard());
    return instance;
}

EmailImageDisplayPreferences::EmailImageDisplayPreferences(UserDefaults &defaults) : m_defaults(defaults) {}

QMap<QString, bool> EmailImageDisplayPreferences::preferences() const
{
    // A dictionary that fails to decode ends the search as an empty map; the encoded form is tried
    // only when no dictionary comes back.
    if (const auto object = m_defaults.dictionaryForKey(preferencesKey))
        return decodeMap(*object).value_or(QMap<QString, bool>());
    // The map written as encoded JSON data, as older settings files hold it.
    if (const auto data = m_defaults.dataForKey(preferencesKey)) {
        const QJsonDocument doc = QJsonDocument::fromJson(*data);
        if (doc.isObject())
            return decodeMap(doc.object()).value_or(QMap<QString, bool>());
    }
    return {};
}

bool EmailImageDisplayPreferences::setPreferences(const QMap<QString, bool> &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    if (m_defaults.setDictionary(preferencesKey, object))
        return true;
    log::error("❌", kComponent, QStringLiteral("保存图片显示偏好失败: ") + m_defaults.lastError());
    return false;
}

std::optional<QString> EmailImageDisplayPreferences::domain(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0 || at + 1 >= address.size())
        return std::nullopt;
    return address.mid(at + 1).toLower();
}

std::optional<bool> EmailImageDisplayPreferences::allowsRemoteImages(const EmailContact &sender) const
{
    const QMap<QString, bool> map = preferences();
    const QString key = sender.email.toLower();
    if (const auto it = map.constFind(key); it != map.cend())
        return it.value();
    const auto host = domain(key);
    // nullopt means no stored answer, which callers must keep apart from a stored false.
    if (!host)
        return std::nullopt;
    if (const auto it = map.constFind(*host); it != map.cend())
        return it.value();
    return std::nullopt;
}

void EmailImageDisplayPreferences::setRemoteImages(bool allow, const EmailContact &sender, bool remember)
{
    if (!remember)
        return;
    QMap<QString, bool> map = preferences();
    const QString key = sender.email.toLower();
    map.insert(key, allow);
    if (!allow) {
        if (const auto host = domain(key))
            map.insert(*host, false);
    }
    setPreferences(map);
}

void EmailImageDisplayPreferences::removeSetting(const EmailContact &sender)
{
    QMap<QString, bool> map = preferences();
    const QString key = sender.email.toLower();
    map.remove(key);
    // This also takes away the answer for other senders of the domain that have no entry of their
    // own.
    if (const auto host = domain(key))
        map.remove(*host);
    setPreferences(map);
}

void EmailImageDisplayPreferences::removeAll()
{
    setPreferences({});
}

QMap<QString, bool> EmailImageDisplayPreferences::allSettings() const
{
    return preferences();
}

void EmailImageDisplayPreferences::removeEntry(const QString &key)
{
    QMap<QString, bool> map = preferences();
    map.remove(key.toLower());
    setPreferences(map);
}

} // namespace orvelle
