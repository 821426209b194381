/*
 * Gives a preferences test its own settings path, in-memory secret store and preferences object.
 * Seed the settings before start(), because stored data is read at start-up. Calling start() again
 * on one fixture acts as a restart over the same stores.
 */
#pragma once
// A fresh settings file and an in-memory Secret Service per test.
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <memory>

namespace orvelle::test {

inline QString freshDefaultsPath()
{
    static int counter = 0;
    return QDir(root()).filePath(QStringLiteral("prefs-%1/defaults.json").arg(++counter));
}

struct PrefsFixture
{
    // Must stay above defaults, whose initializer reads it.
    QString path = freshDefaultsPath();
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(path);
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();

    std::unique_ptr<UserPreferences> start() { return std::make_unique<UserPreferences>(*defaults, secrets); }
    QByteArray fileBytes() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void storeJsonData(const QString &key, const QJsonArray &array)
    {
        defaults->setData(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    // Call before start(); otherwise the legacy migration builds a profile first.
    void markAIMigrated() { defaults->setBool(UserPreferences::hasMigratedAIConfigKey, true); }
};

} // namespace orvelle::test
