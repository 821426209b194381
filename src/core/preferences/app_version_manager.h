#pragma once
// AppVersionManager: what the application calls itself and which build is running. The values come
// from the build's information dictionary (written at build time: the project version, the build
// number and the short commit hash); every value that is missing, or is not a text, has a fixed
// fallback. Nothing is cached; no call fails. Thread-safe.
//
// fullVersionString() is what users and other programs see as the version: "v" + version + " (" +
// build number + ") #" + commit hash, e.g. "v2.3.1 (120) #3f9c2e1"; the MCP server reports it in
// its initialize answer in both modes.
#include <QString>
#include <QVariantMap>

namespace orvelle {

class AppVersionManager
{
public:
    // Keys of the information dictionary.
    static constexpr QLatin1String displayNameKey{"CFBundleDisplayName"};
    static constexpr QLatin1String nameKey{"CFBundleName"};
    static constexpr QLatin1String identifierKey{"CFBundleIdentifier"};
    static constexpr QLatin1String versionKey{"CFBundleShortVersionString"};
    static constexpr QLatin1String buildNumberKey{"CFBundleVersion"};
    static constexpr QLatin1String gitCommitHashKey{"GitCommitHash"};

    // The dictionary this build carries (no commit hash and no build number without git).
    static QVariantMap infoDictionary();

    // Display name, else name, else the localized "app.name".
    static QString appName(const QVariantMap &info = infoDictionary());
    // Else "com.tarnwick.orvelle".
    static QString bundleIdentifier(const QVariantMap &info = infoDictionary());
    // Else "未知版本".
    static QString version(const QVariantMap &info = infoDictionary());
    // Else "未知构建".
    static QString buildNumber(const QVariantMap &info = infoDictionary());
    // Else "dev".
    static QString gitCommitHash(const QVariantMap &info = infoDictionary());
    static QString fullVersionString(const QVariantMap &info = infoDictionary());

    // Plain accessors beside the ones above: the three texts unchanged, and "<version> (<build>)".
    static QString getVersion(const QVariantMap &info = infoDictionary());
    static QString getBuildNumber(const QVariantMap &info = infoDictionary());
    static QString getGitCommitHash(const QVariantMap &info = infoDictionary());
    static QString getFullVersion(const QVariantMap &info = infoDictionary());
};

} // namespace orvelle
