/*
 * Converts stored JSON values into typed settings, falling back to the setting table's default
 * when a value is missing or of the wrong kind. The typed getters and value() go through the
 * static read(), which sends the two AI lists to storedArray(), takes the onboarding flag by its
 * own boolean reading and hands the rest to readStored(). The reader keeps nothing but the
 * UserDefaults pointer, so no value is cached between calls.
 */
#include "preferences/settings_reader.h"

#include "platform/user_defaults.h"

#include <QJsonDocument>
#include <cmath>

namespace orvelle {

namespace {

// Gives the text form of a JSON string, boolean or number; a boolean counts too, so true reads as
// "1". Arrays, objects and null give nullopt, which leaves the choice of fallback to readStored().
std::optional<QString> textReading(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Below 9.0e15 a double holds whole numbers exactly, so the cast loses nothing and 3.0
        // reads as "3", without exponent or decimal point.
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        // Seventeen significant digits are enough to get the same double back from the text; 0.1
        // therefore reads as "0.10000000000000001".
        return QString::number(d, 'g', 17);
    }
    return std::nullopt;
}

std::optional<qint64> integerOf(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The range is checked before the cast because converting an out-of-range double to qint64 is
    // undefined. The lower bound is -2^63 and is allowed; the upper is 2^63, one more than qint64
    // can hold, and is excluded. 7.0 gives 7, while 7.5 gives nullopt and so the default.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        return std::nullopt;
    return qint64(d);
}

} // namespace

SettingsReader::SettingsReader(UserDefaults &defaults) : m_defaults(&defaults) {}

QVariant SettingsReader::readStored(Setting s, const QJsonValue &stored)
{
    const SettingSpec &spec = settingSpec(s);
    const bool missing = stored.isUndefined() || stored.isNull();
    switch (spec.type) {
    case SettingType::boolean:
        if (missing)
            return spec.boolDefault;
        return stored.isBool() ? stored.toBool() : spec.boolDefault;
    case SettingType::integer: {
        qint64 v = spec.integerDefault;
        if (!missing)
            v = integerOf(stored).value_or(spec.integerDefault);
        if (s == Setting::followUpWaitingDays && v < 1)
            v = 1;
        return QVariant(qint64(v));
    }
    case SettingType::real:
        if (!missing && stored.isDouble())
            return stored.toDouble();
        return spec.realDefault;
    case SettingType::text: {
        if (missing)
            return textDefault(s);
        if (auto t = textReading(stored))
            return *t;
        // A damaged exposure level must never widen what external tools may do.
        if (s == Setting::mcpExposureLevel)
            return rawValue(MCPExposureLevel::readonly);
        return textDefault(s);
    }
    case SettingType::textList: {
        QStringList out;
        if (missing || !stored.isArray())
            return out;
        for (const QJsonValue &item : stored.toArray()) {
            // One element that is not a text discards the whole list, including the texts already
            // collected: ["en", 5] reads as empty, not as ["en"].
            if (!item.isString())
                return QStringList();
            out.append(item.toString());
        }
        return out;
    }
    // These lists are stored as data that must be fetched and parsed through UserDefaults, which a
    // single JSON value does not allow. read() branches off to storedArray() before it gets here.
    case SettingType::aiServiceProfiles:
    case SettingType::aiScenarioBindings:
        return QVariantList();
    }
    return {};
}

QVariant SettingsReader::read(UserDefaults &defaults, Setting s)
{
    const SettingSpec &spec = settingSpec(s);
    if (spec.type == SettingType::aiServiceProfiles || spec.type == SettingType::aiScenarioBindings)
        return storedArray(defaults, s).toVariantList();
    if (s == Setting::hasCompletedOnboarding)
        return defaults.boolForKey(settingKey(s)); // the boolean reading: missing is false, "YES" true
    return readStored(s, defaults.objectForKey(settingKey(s)));
}

QJsonArray SettingsReader::storedArray(UserDefaults &defaults, Setting s)
{
    const auto data = defaults.dataForKey(settingKey(s));
    if (!data)
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    return doc.array();
}

bool SettingsReader::boolValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::boolean);
    return read(*m_defaults, s).toBool();
}

qint64 SettingsReader::integerValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::integer);
    return read(*m_defaults, s).toLongLong();
}

double SettingsReader::realValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::real);
    return read(*m_defaults, s).toDouble();
}

QString SettingsReader::textValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::text);
    return read(*m_defaults, s).toString();
}

QStringList SettingsReader::textListValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::textList);
    return read(*m_defaults, s).toStringList();
}

QVariant SettingsReader::value(Setting s) const
{
    return read(*m_defaults, s);
}

MCPExposureLevel SettingsReader::mcpExposureLevel() const
{
    const QJsonValue stored = m_defaults->objectForKey(settingKey(Setting::mcpExposureLevel));
    // A level lost with a damaged settings file is not the default of a fresh one.
    if (stored.isUndefined() && m_defaults->hasDamagedCopy())
        return MCPExposureLevel::readonly;
    return mcpExposureLevelFromStoredValue(stored);
}

} // namespace orvelle
