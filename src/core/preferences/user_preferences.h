#pragma once
// UserPreferences: the settings object. Holds the 62 settings of setting_table.h in memory,
// mirrors each to its key in a UserDefaults file, and announces every change. The settings are
// read once, at construction; later changes made to the file by others are not seen until the
// next start (code that needs the current file content uses SettingsReader). A setting that was
// never assigned stays absent from the file: its default lives only in the table.
//
// Writing a setting writes its key first, then changes the value in memory, then emits
// settingChanged (hideDockIcon also emits hideDockIconPreferenceChanged just before). Every
// assignment writes and announces, also when the value does not change.
//
// Secrets: aiAPIToken and the API keys of the AI profiles live in the SecretStore under the
// service aiKeyService (account "aiAPIToken", or the profile id as text), never in the file; the
// profile JSON carries "apiKey" as the empty text. A key that could not be read (locked or absent
// Secret Service) stays "unknown" and is never deleted by a later write; a clear-text legacy
// secret leaves the file only after the Secret Service accepted it.
//
// Threads: created, written and announced on the main thread. The getters and the AI lookups
// (resolveProfile, readinessMessage, aiFailureMessage) may also be called from other threads; they
// read a consistent snapshot under a lock. SecretStore calls are made synchronously from the
// calling (main) thread.
#include "model/ai_service_profile.h"
#include "model/email_reading_theme.h"
#include "preferences/ai_key_store.h"
#include "preferences/app_interface_font_scale.h"
#include "preferences/app_visual_skin.h"
#include "preferences/mcp_exposure_level.h"
#include "preferences/setting_table.h"

#include <QHash>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <array>
#include <memory>
#include <optional>

namespace orvelle {

class UserDefaults;
class SecretStore;

// The profile, model and timeout (seconds) that serve a scenario.
struct ResolvedAIProfile
{
    AIServiceProfile profile;
    QString model;
    double timeout = 0;
};

// Optional replacements for AIServiceProfile fields (see updatedProfile).
struct AIServiceProfileChanges
{
    std::optional<QString> name = std::nullopt;
    std::optional<AIProtocolType> protocolType = std::nullopt;
    std::optional<QString> endpoint = std::nullopt;
    std::optional<QString> apiKey = std::nullopt;
    std::optional<QString> defaultModel = std::nullopt;
    std::optional<double> timeout = std::nullopt;
    std::optional<bool> isDefault = std::nullopt;
};
// A copy with each given field replaced and updatedAt set to now.
AIServiceProfile updatedProfile(const AIServiceProfile &profile, const AIServiceProfileChanges &changes);

class UserPreferences : public QObject
{
    Q_OBJECT
public:
    // Keys of this object that belong to no setting.
    static constexpr QLatin1String hasShownWelcomeKey{"hasShownWelcome"};
    static constexpr QLatin1String dockBadgeMigrationKey{"didMigrateDockBadgeUnreadOnlyDefault"};
    static constexpr QLatin1String hasMigratedAIConfigKey{"hasMigratedAIConfig"};
    // Profile elements that could not be decoded are kept here (a JSON array, as data), never dropped.
    static constexpr QLatin1String setAsideProfilesKey{"aiServiceProfilesSetAside"};
    static constexpr QLatin1String aiKeyService{"com.pellor.email.ai"};
    static constexpr QLatin1String aiAPITokenAccount{"aiAPIToken"};

    // The process-wide object on UserDefaults::standard() and SecretStore::shared(), created on
    // first use (which must be on the main thread).
    static UserPreferences &shared();

    // Reads every setting from `defaults` and runs the start-up migrations. Both must outlive it.
    UserPreferences(UserDefaults &defaults, std::shared_ptr<SecretStore> secrets, QObject *parent = nullptr);
    ~UserPreferences() override;

    UserDefaults &defaults() const { return *m_defaults; }

    // --- Settings, by the table. The typed getters assert the setting's type.
    bool boolValue(Setting s) const;
    qint64 integerValue(Setting s) const;
    double realValue(Setting s) const;
    QString textValue(Setting s) const;
    QStringList textListValue(Setting s) const;
    // Scalars, texts and text lists as QVariant; an invalid QVariant for the two AI lists.
    QVariant value(Setting s) const;

    void setBool(Setting s, bool v);
    void setInteger(Setting s, qint64 v);
    void setReal(Setting s, double v);
    void setText(Setting s, const QString &v);
    void setTextList(Setting s, const QStringList &v);

    // Profiles with their API keys filled in (empty when none or unknown).
    QList<AIServiceProfile> aiServiceProfiles() const;
    QList<AIScenarioBinding> aiScenarioBindings() const;
    void setAIServiceProfiles(const QList<AIServiceProfile> &profiles);
    void setAIScenarioBindings(const QList<AIScenarioBinding> &bindings);

    // Typed access checked at compile time: get<Setting::emailProxyPort>() is a qint64.
    template <Setting S>
    auto get() const
    {
        constexpr SettingType t = settingType(S);
        if constexpr (t == SettingType::boolean)
            return boolValue(S);
        else if constexpr (t == SettingType::integer)
            return integerValue(S);
        else if constexpr (t == SettingType::real)
            return realValue(S);
        else if constexpr (t == SettingType::text)
            return textValue(S);
        else if constexpr (t == SettingType::textList)
            return textListValue(S);
        else if constexpr (t == SettingType::aiServiceProfiles)
            return aiServiceProfiles();
        else
            return aiScenarioBindings();
    }
    template <Setting S, typename T>
    void set(const T &v)
    {
        constexpr SettingType t = settingType(S);
        if constexpr (t == SettingType::boolean)
            setBool(S, v);
        else if constexpr (t == SettingType::integer)
            setInteger(S, v);
        else if constexpr (t == SettingType::real)
            setReal(S, v);
        else if constexpr (t == SettingType::text)
            setText(S, v);
        else if constexpr (t == SettingType::textList)
            setTextList(S, v);
        else if constexpr (t == SettingType::aiServiceProfiles)
            setAIServiceProfiles(v);
        else
            setAIScenarioBindings(v);
    }

    // --- Derived values (from one setting; a text that names no case gives the fallback).
    EmailReadingTheme resolvedReadingTheme() const;  // from emailReadingThemeMode; fallback auto
    AppVisualSkin visualSkin() const;                // fallback mist
    AppInterfaceFontScale interfaceFontScale() const; // fallback standard
    MCPExposureLevel mcpExposureLevel() const;       // fallback readonly
    QString appLanguageDisplayName() const;          // fallback the display name of zh-Hans
    QString appLanguageDetectionCode() const;        // fallback "zh"
    // The code of the language the interface speaks: the one picked, else the installed table's.
    QString spokenLanguage() const;
    // The interface language's own name, the language mail is translated into ("中文" fallback).
    QString translationTargetLanguage() const;
    // The detection code mail languages are compared with ("zh" fallback).
    QString interfaceLanguageCode() const;
    double readingLineHeight() const;                // fallback normal (1.6)

    // Adds a detected-language code to (or removes it from) emailAutoTranslateIgnoredLanguages;
    // the list is kept sorted and free of duplicates, and is written even when nothing changed.
    void setAutoTranslateIgnored(const QString &code, bool ignored);

    // Read and written straight in the file; not announced.
    bool hasShownWelcome() const;
    void setHasShownWelcome(bool shown);
    void markWelcomeShown();
    void completeOnboarding();

    // --- AI profile configuration.
    // The first flagged profile, else the first profile, else none.
    std::optional<AIServiceProfile> defaultProfile() const;
    std::optional<AIServiceProfile> profile(const QUuid &id) const;
    // The scenario's binding, else the default profile, else a compatibility profile built from
    // the legacy settings (never stored). Never fails.
    ResolvedAIProfile resolveProfile(AIScenario scenario) const;
    // Why the scenario's service cannot work yet (endpoint, model or key missing); none when ready.
    std::optional<QString> readinessMessage(AIScenario scenario) const;
    std::optional<QString> aiSetupHint() const;
    // Why the reader's AI features may not work: no service, the translation service not ready, or
    // a local model service that must be running; none when they can work.
    std::optional<QString> aiReadinessNotice() const;
    // The user text for a failed AI operation ("翻译", "AI 排版优化", ...); `errorDescription` is the
    // error's readable text.
    QString aiFailureMessage(const QString &operation, const QString &errorDescription, AIScenario scenario) const;
    void saveProfile(const AIServiceProfile &profile);
    void deleteProfile(const AIServiceProfile &profile);
    void setDefaultProfile(const AIServiceProfile &profile);
    void saveScenarioBinding(const AIScenarioBinding &binding);
    void removeScenarioBinding(AIScenario scenario);

    // Whether the API key of a profile could not be read at start (Secret Service locked or absent).
    bool isAPIKeyUnknown(const QUuid &profileId) const;
    // Whether the last write of the profile's API key to the Secret Service failed.
    bool didAPIKeyWriteFail(const QUuid &profileId) const;

Q_SIGNALS:
    // After the value changed; read the new value through the getters.
    void settingChanged(orvelle::Setting setting);
    // After hideDockIcon was assigned, before settingChanged.
    void hideDockIconPreferenceChanged(bool hidden);

private:
    void loadSettings();
    void loadAPIToken();
    void loadProfiles();
    void loadBindings();
    void migrateDockBadge();
    void ensureAIProfiles();
    void migrateLegacyAIConfig();
    void createDefaultAIProfiles();

    void assign(Setting s, const QVariant &v);
    void writeScalar(Setting s, const QVariant &v);
    void storeAPIToken(const QString &token);
    bool replaceProfiles(const QList<AIServiceProfile> &profiles);
    bool writeProfiles(QList<AIServiceProfile> &profiles);
    bool writeBindings(const QList<AIScenarioBinding> &bindings);
    void setAsideProfiles(const QJsonArray &elements);
    static QString trimmedText(const QString &s);

    UserDefaults *m_defaults;
    AIKeyStore m_keys;
    mutable QReadWriteLock m_lock; // guards the three members below
    std::array<QVariant, settingCount> m_values;
    QList<AIServiceProfile> m_profiles;
    QList<AIScenarioBinding> m_bindings;
    // Clear-text keys found in the stored profile JSON that the Secret Service did not accept yet;
    // they stay in the file until it does.
    QHash<QUuid, QString> m_pendingClearKeys;
    QSet<QUuid> m_failedKeyWrites;
};

} // namespace orvelle
