/*
 * Turns a dictionary of build facts into the texts that name the application and its version.
 * infoDictionary() assembles the facts from build macros, textValue() filters them, and each
 * accessor adds its own fallback. Callers may pass another dictionary, which then replaces the
 * build's one entirely.
 */
#include "preferences/app_version_manager.h"

#include "model/localized_text.h"
#include "orvelle_build_info.h"
#include "orvelle_version.h"

#include <optional>

namespace orvelle {

namespace {

// A value counts only when it is a text; an empty text is a text.
std::optional<QString> textValue(const QVariantMap &info, QLatin1String key)
{
    const auto it = info.constFind(key);
    // The stored type itself is tested, because QVariant would gladly convert: a build number held
    // as the integer 120 counts as missing, while the text "120" is accepted.
    if (it == info.constEnd() || it->metaType().id() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

} // namespace

QVariantMap AppVersionManager::infoDictionary()
{
    QVariantMap info{
        {nameKey, QStringLiteral("Orvelle")},
        {identifierKey, QStringLiteral("com.tarnwick.orvelle")},
        {versionKey, QStringLiteral(ORVELLE_VERSION)},
    };
#if ORVELLE_HAS_BUILD_NUMBER
    // Without the macro the key is left out rather than set to an empty text, which textValue()
    // would accept and so hide the fallback.
    info.insert(buildNumberKey, QStringLiteral(ORVELLE_BUILD_NUMBER));
#endif
#if ORVELLE_HAS_GIT_COMMIT
    info.insert(gitCommitHashKey, QStringLiteral(ORVELLE_GIT_COMMIT));
#endif
    return info;
}

QString AppVersionManager::appName(const QVariantMap &info)
{
    // infoDictionary() sets no display name, so with the default argument this test fails and the
    // name comes from nameKey.
    if (const auto name = textValue(info, displayNameKey))
        return *name;
    if (const auto name = textValue(info, nameKey))
        return *name;
    return localized::text(QStringLiteral("app.name"));
}

QString AppVersionManager::bundleIdentifier(const QVariantMap &info)
{
    return textValue(info, identifierKey).value_or(QStringLiteral("com.tarnwick.orvelle"));
}

QString AppVersionManager::version(const QVariantMap &info)
{
    return textValue(info, versionKey).value_or(QStringLiteral("未知版本"));
}

QString AppVersionManager::buildNumber(const QVariantMap &info)
{
    return textValue(info, buildNumberKey).value_or(QStringLiteral("未知构建"));
}

QString AppVersionManager::gitCommitHash(const QVariantMap &info)
{
    return textValue(info, gitCommitHashKey).value_or(QStringLiteral("dev"));
}

QString AppVersionManager::fullVersionString(const QVariantMap &info)
{
    // With an empty dictionary the fallbacks are joined just like real values, giving "v未知版本
    // (未知构建) #dev".
    return u'v' % version(info) % QStringLiteral(" (") % buildNumber(info) % QStringLiteral(") #") %
        gitCommitHash(info);
}

QString AppVersionManager::getVersion(const QVariantMap &info)
{
    return version(info);
}

QString AppVersionManager::getBuildNumber(const QVariantMap &info)
{
    return buildNumber(info);
}

QString AppVersionManager::getGitCommitHash(const QVariantMap &info)
{
    return gitCommitHash(info);
}

QString AppVersionManager::getFullVersion(const QVariantMap &info)
{
    return version(info) % QStringLiteral(" (") % buildNumber(info) % u')';
}

} // namespace orvelle
