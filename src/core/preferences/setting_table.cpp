/*
 * Gives runtime access to the constant settings table: keys become settings through a hash, and
 * defaults become Qt values by the row's type. Both the hash and the list are built once, on first
 * use, from the table itself.
 */
#include "preferences/setting_table.h"

#include <QHash>

namespace orvelle {

QString settingKey(Setting s)
{
    return QString::fromLatin1(settingSpec(s).key);
}

std::optional<Setting> settingForKey(QStringView key)
{
    static const QHash<QString, Setting> byKey = [] {
        QHash<QString, Setting> h;
        // Keys must be unique in the table, because a repeated key would keep only its last
        // setting here.
        for (const SettingSpec &spec : settingTable)
            h.insert(QString::fromLatin1(spec.key), spec.setting);
        return h;
    }();
    const auto it = byKey.constFind(key.toString());
    if (it == byKey.constEnd())
        return std::nullopt;
    return *it;
}

const QList<Setting> &allSettings()
{
    static const QList<Setting> all = [] {
        QList<Setting> l;
        for (const SettingSpec &spec : settingTable)
            l.append(spec.setting);
        return l;
    }();
    return all;
}

QString textDefault(Setting s)
{
    const SettingSpec &spec = settingSpec(s);
    // Non-text rows leave the pointer null, so it must not be read for them.
    if (spec.type != SettingType::text || !spec.textDefault)
        return {};
    return QStringView(spec.textDefault).toString();
}

QVariant defaultValue(Setting s)
{
    const SettingSpec &spec = settingSpec(s);
    switch (spec.type) {
    case SettingType::boolean:
        return QVariant(spec.boolDefault);
    case SettingType::integer:
        // The fixed qint64 keeps the variant's type the same for every integer setting, even for a
        // small default such as 5.
        return QVariant(qint64(spec.integerDefault));
    case SettingType::real:
        return QVariant(spec.realDefault);
    case SettingType::text:
        return QVariant(textDefault(s));
    case SettingType::textList:
        return QVariant(QStringList());
    case SettingType::aiServiceProfiles:
    case SettingType::aiScenarioBindings:
        return QVariant(QVariantList());
    }
    return {};
}

} // namespace orvelle
