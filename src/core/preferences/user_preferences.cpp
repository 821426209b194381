/*
 * Holds the settings in memory, backed by the settings file and, for the API token and profile
 * keys, by the secret store. Construction fills m_values, m_profiles and m_bindings and moves keys
 * found in the clear into the store. Getters copy from memory under a read lock. Setters save
 * first, then update memory under the write lock, and emit settingChanged() once the lock is
 * released.
 */
#include "preferences/user_preferences.h"

#include "preferences/string_tables.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "preferences/settings_reader.h"
#include "preferences/supported_language.h"

#include <QJsonDocument>
#include <QCoreApplication>
#include <QThread>
#include <algorithm>

namespace orvelle {

// Only fields present in the changes are copied, so an absent field keeps its old value while a
// present but empty text clears it. updatedAt is renewed even when no field is present.
AIServiceProfile updatedProfile(const AIServiceProfile &profile, const AIServiceProfileChanges &c)
{
    AIServiceProfile p = profile;
    if (c.name)
        p.name = *c.name;
    if (c.protocolType)
        p.protocolType = *c.protocolType;
    if (c.endpoint)
        p.endpoint = *c.endpoint;
    if (c.apiKey)
        p.apiKey = *c.apiKey;
    if (c.defaultModel)
        p.defaultModel = *c.defaultModel;
    if (c.timeout)
        p.timeout = *c.timeout;
    if (c.isDefault)
        p.isDefault = *c.isDefault;
    p.updatedAt = clock::now();
    return p;
}

UserPreferences &UserPreferences::shared()
{
    // Created on first use and never deleted, so the reference stays valid until the process ends,
    // even while other static objects are being destroyed.
    static UserPreferences *instance = new UserPreferences(UserDefaults::standard(), SecretStore::shared());
    return *instance;
}

// The members are filled without taking m_lock, since no other thread can know the object yet.
UserPreferences::UserPreferences(UserDefaults &defaults, std::shared_ptr<SecretStore> secrets, QObject *parent)
    : QObject(parent), m_defaults(&defaults), m_keys(std::move(secrets), QString(aiKeyService))
{
    loadSettings();
    ensureAIProfiles();
}

UserPreferences::~UserPreferences() = default;

// --- Start-up

void UserPreferences::loadSettings()
{
    // Follows the order of settingTable. The API token and the two AI lists have loaders of their
    // own; the other settings use the same read() as SettingsReader, so both classes start from
    // the same rules.
    for (const SettingSpec &spec : settingTable) {
        const Setting s = spec.setting;
        if (s == Setting::aiAPIToken)
            loadAPIToken();
        else if (s == Setting::aiServiceProfiles)
            loadProfiles();
        else if (s == Setting::aiScenarioBindings) {
            loadBindings();
            // The migration changes only the file, not m_values. The two dock badge settings must
            // therefore come after aiScenarioBindings in settingTable for the migrated values to
            // be read in the same start.
            migrateDockBadge();
        } else
            m_values[std::size_t(s)] = SettingsReader::read(*m_defaults, s);
    }
}

void UserPreferences::migrateDockBadge()
{
    if (m_defaults->boolForKey(dockBadgeMigrationKey))
        return;
    m_defaults->setBool(settingKey(Setting::dockBadgeIncludesActions), false);
    m_defaults->setBool(settingKey(Setting::dockBadgeIncludesFollowUps), false);
    // The flag is written last, so a run that stops before this line repeats the migration at the
    // next start. Once it is set, later choices of the user are no longer overwritten.
    m_defaults->setBool(dockBadgeMigrationKey, true);
}

// Takes the token from the secret store and clears up a copy left in the file. A stored token wins
// over the file's; if the store has none, the file's token is moved there; if the store cannot be
// read, the file's token serves for this run and stays where it is.
void UserPreferences::loadAPIToken()
{
    const QString key = settingKey(Setting::aiAPIToken);
    const SecretReadResult item = m_keys.load(aiAPITokenAccount);
    QString token = item.found() ? item.text() : QString();
    if (m_defaults->contains(key)) {
        // A legacy token kept in the clear: it leaves the file only once the Secret Service has it.
        const QString legacy = m_defaults->stringForKey(key).value_or(QString());
        bool safeToRemove = false;
        if (item.found()) {
            safeToRemove = true;
        } else if (item.notFound()) {
            // An empty legacy value has nothing to save and can go at once. Otherwise a refused
            // put() keeps the entry in the file, and the next start tries again.
            safeToRemove = legacy.isEmpty() || m_keys.put(aiAPITokenAccount, legacy);
            token = legacy;
        } else {
            token = legacy;
        }
        if (safeToRemove)
            m_defaults->remove(key);
    }
    m_values[std::size_t(Setting::aiAPIToken)] = token;
}

// Decodes the profiles in two passes: first each array element becomes a profile or is set aside,
// then each profile is joined with its key from the secret store. One damaged element does not
// cost the user the others.
void UserPreferences::loadProfiles()
{
    const QString key = settingKey(Setting::aiServiceProfiles);
    QList<AIServiceProfile> profiles;
    QJsonArray setAside;
    if (m_defaults->contains(key)) {
        const auto data = m_defaults->dataForKey(key);
        QJsonParseError error{};
        const QJsonDocument doc = data ? QJsonDocument::fromJson(*data, &error) : QJsonDocument();
        if (!data || error.error != QJsonParseError::NoError || !doc.isArray()) {
            // Not a JSON array at all: keep the raw value so that nothing of the user's is lost.
            setAside.append(data ? QJsonValue(QString::fromUtf8(*data)) : m_defaults->objectForKey(key));
        } else {
            for (const QJsonValue &element : doc.array()) {
                QString why;
                std::optional<AIServiceProfile> p =
                    element.isObject() ? AIServiceProfile::fromJson(element.toObject(), &why) : std::nullopt;
                // The element is kept in its raw form, since a profile that does not decode may
                // still hold an endpoint or a key worth recovering.
                if (p)
                    profiles.append(*p);
                else {
                    setAside.append(element);
                    log::warning("⚠️", "UserPreferences", QStringLiteral("无法解析 AI 服务配置，已另存: ") + why);
                }
            }
        }
    }
    if (!setAside.isEmpty())
        setAsideProfiles(setAside);

    bool rewrite = false;
    for (AIServiceProfile &p : profiles) {
        const QString account = uuid::toText(p.id);
        const QString clearKey = p.apiKey;
        const SecretReadResult item = m_keys.load(account);
        // A key inside the profile's JSON was stored in the clear. Once the secret store accepts
        // it, the list is rewritten so that the key leaves the file. If it is refused,
        // m_pendingClearKeys remembers it, so that writeProfiles() does not drop the only saved
        // copy.
        if (!clearKey.isEmpty()) {
            if (m_keys.sync(account, clearKey))
                rewrite = true;
            else
                m_pendingClearKeys.insert(p.id, clearKey);
        } else {
            p.apiKey = item.found() ? item.text() : QString();
        }
    }
    m_profiles = profiles;
    if (rewrite)
        writeProfiles(m_profiles);
}

// Adds to what was set aside earlier instead of replacing it. Damaged elements stay under the
// original key until the profiles are next written, so a later start can bring the same ones
// again; the contains() check keeps a single copy of each.
void UserPreferences::setAsideProfiles(const QJsonArray &elements)
{
    QJsonArray kept;
    if (const auto data = m_defaults->dataForKey(setAsideProfilesKey)) {
        const QJsonDocument doc = QJsonDocument::fromJson(*data);
        if (doc.isArray())
            kept = doc.array();
    }
    for (const QJsonValue &e : elements)
        if (!kept.contains(e))
            kept.append(e);
    m_defaults->setData(setAsideProfilesKey, QJsonDocument(kept).toJson(QJsonDocument::Compact));
}

void UserPreferences::loadBindings()
{
    QList<AIScenarioBinding> bindings;
    // Decoded element by element: a binding that does not decode is dropped, the others stay.
    for (const QJsonValue &element : SettingsReader::storedArray(*m_defaults, Setting::aiScenarioBindings)) {
        if (!element.isObject())
            continue;
        if (auto b = AIScenarioBinding::fromJson(element.toObject()))
            bindings.append(*b);
    }
    m_bindings = bindings;
}

// --- Reading

bool UserPreferences::boolValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::boolean);
    // Reads may come from other threads than the one that writes. The value is copied while the
    // lock is held, so it stays valid afterwards.
    QReadLocker lock(&m_lock);
    return m_values[std::size_t(s)].toBool();
}

qint64 UserPreferences::integerValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::integer);
    QReadLocker lock(&m_lock);
    return m_values[std::size_t(s)].toLongLong();
}

double UserPreferences::realValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::real);
    QReadLocker lock(&m_lock);
    return m_values[std::size_t(s)].toDouble();
}

QString UserPreferences::textValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::text);
    QReadLocker lock(&m_lock);
    return m_values[std::size_t(s)].toString();
}

QStringList UserPreferences::textListValue(Setting s) const
{
    Q_ASSERT(settingType(s) == SettingType::textList);
    QReadLocker lock(&m_lock);
    return m_values[std::size_t(s)].toStringList();
}

// loadSettings() fills no slot here for the two AI lists, which are kept in m_profiles and
// m_bindings; use their own getters for them.
QVariant UserPreferences::value(Setting s) const
{
    QReadLocker lock(&m_lock);
    return m_values[std::size_t(s)];
}

QList<AIServiceProfile> UserPreferences::aiServiceProfiles() const
{
    QReadLocker lock(&m_lock);
    return m_profiles;
}

QList<AIScenarioBinding> UserPreferences::aiScenarioBindings() const
{
    QReadLocker lock(&m_lock);
    return m_bindings;
}

// --- Writing

void UserPreferences::assign(Setting s, const QVariant &v)
{
    // Writes belong to the thread that owns this object. The check is skipped when no application
    // object exists.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == thread());
    if (s == Setting::aiAPIToken)
        storeAPIToken(v.toString());
    else
        writeScalar(s, v);
    {
        // The lock covers only the assignment and is gone before the signals below. A slot that
        // reads a setting in the same thread would otherwise wait forever for the write lock to be
        // released.
        QWriteLocker lock(&m_lock);
        m_values[std::size_t(s)] = v;
    }
    if (s == Setting::hideDockIcon)
        Q_EMIT hideDockIconPreferenceChanged(v.toBool());
    Q_EMIT settingChanged(s);
}

void UserPreferences::writeScalar(Setting s, const QVariant &v)
{
    const QString key = settingKey(s);
    switch (settingType(s)) {
    case SettingType::boolean:
        m_defaults->setBool(key, v.toBool());
        break;
    case SettingType::integer:
        m_defaults->setInteger(key, v.toLongLong());
        break;
    case SettingType::real:
        m_defaults->setDouble(key, v.toDouble());
        break;
    case SettingType::text:
        m_defaults->setString(key, v.toString());
        break;
    case SettingType::textList:
        m_defaults->setStringList(key, v.toStringList());
        break;
    case SettingType::aiServiceProfiles:
    case SettingType::aiScenarioBindings:
        // The AI lists are written by writeProfiles() and writeBindings(); reaching this case
        // means that a caller passed the wrong setting.
        Q_ASSERT(false);
        break;
    }
}

// An old copy in the file is removed only after the store has accepted the new token. If it
// refuses, the file is left alone and assign() still puts the token into m_values, where it serves
// for this run.
void UserPreferences::storeAPIToken(const QString &token)
{
    // The token never goes to the file; an empty one deletes the item (the user cleared it).
    if (m_keys.put(aiAPITokenAccount, token) && m_defaults->contains(settingKey(Setting::aiAPIToken)))
        m_defaults->remove(settingKey(Setting::aiAPIToken));
}

void UserPreferences::setBool(Setting s, bool v)
{
    Q_ASSERT(settingType(s) == SettingType::boolean);
    assign(s, QVariant(v));
}

void UserPreferences::setInteger(Setting s, qint64 v)
{
    Q_ASSERT(settingType(s) == SettingType::integer);
    assign(s, QVariant(qint64(v)));
}

void UserPreferences::setReal(Setting s, double v)
{
    Q_ASSERT(settingType(s) == SettingType::real);
    assign(s, QVariant(v));
}

void UserPreferences::setText(Setting s, const QString &v)
{
    Q_ASSERT(settingType(s) == SettingType::text);
    assign(s, QVariant(v));
}

void UserPreferences::setTextList(Setting s, const QStringList &v)
{
    Q_ASSERT(settingType(s) == SettingType::textList);
    assign(s, QVariant(v));
}

void UserPreferences::setAIServiceProfiles(const QList<AIServiceProfile> &profiles)
{
    replaceProfiles(profiles);
}

// The list takes effect in memory even when saving fails. The result tells only whether the
// settings file took it; whether a profile's key was stored is answered by didAPIKeyWriteFail().
bool UserPreferences::replaceProfiles(const QList<AIServiceProfile> &profiles)
{
    QList<AIServiceProfile> copy = profiles;
    const bool written = writeProfiles(copy);
    {
        QWriteLocker lock(&m_lock);
        m_profiles = copy;
    }
    Q_EMIT settingChanged(Setting::aiServiceProfiles);
    return written;
}

void UserPreferences::setAIScenarioBindings(const QList<AIScenarioBinding> &bindings)
{
    writeBindings(bindings);
    {
        QWriteLocker lock(&m_lock);
        m_bindings = bindings;
    }
    Q_EMIT settingChanged(Setting::aiScenarioBindings);
}

// Sends each key to the secret store and writes the list to the file. The result covers the file
// alone; refused keys are noted in m_failedKeyWrites, or stay in m_pendingClearKeys if they came
// from the file in the clear.
bool UserPreferences::writeProfiles(QList<AIServiceProfile> &profiles)
{
    QJsonArray array;
    for (const AIServiceProfile &p : profiles) {
        const QString account = uuid::toText(p.id);
        const auto pending = m_pendingClearKeys.constFind(p.id);
        // This holds only while the key is still the one loaded from the file. If "k1" was refused
        // at start-up, saving "k1" again retries it and, on refusal, puts it back into the JSON.
        // After a change to "k2" the normal path below applies, and "k2" is not added to the file.
        if (pending != m_pendingClearKeys.constEnd() && *pending == p.apiKey) {
            // Still refused by the Secret Service: try again, and keep it where it was until then.
            QJsonObject o = p.toJson();
            if (m_keys.sync(account, p.apiKey))
                m_pendingClearKeys.remove(p.id);
            else
                o.insert(QStringLiteral("apiKey"), p.apiKey);
            array.append(o);
            continue;
        }
        // The key has changed or was never pending, so the old clear copy must not return to the
        // file at a later save.
        m_pendingClearKeys.remove(p.id);
        if (m_keys.sync(account, p.apiKey))
            m_failedKeyWrites.remove(p.id);
        else
            m_failedKeyWrites.insert(p.id);
        array.append(p.toJson());
    }
    return m_defaults->setData(settingKey(Setting::aiServiceProfiles), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

bool UserPreferences::didAPIKeyWriteFail(const QUuid &profileId) const
{
    // Read without m_lock, as writeProfiles() changes this set without it; call it on the thread
    // that saves profiles.
    return m_failedKeyWrites.contains(profileId);
}

bool UserPreferences::writeBindings(const QList<AIScenarioBinding> &bindings)
{
    QJsonArray array;
    for (const AIScenarioBinding &b : bindings)
        array.append(b.toJson());
    return m_defaults->setData(settingKey(Setting::aiScenarioBindings),
                               QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// --- Derived values

EmailReadingTheme UserPreferences::resolvedReadingTheme() const
{
    // An unknown mode text counts as automatic. The stored text itself is not corrected, here or
    // in the similar getters below.
    const auto mode = emailReadingThemeModeFromRawValue(textValue(Setting::emailReadingThemeMode));
    return resolvedTheme(mode.value_or(EmailReadingThemeMode::automatic));
}

AppVisualSkin UserPreferences::visualSkin() const
{
    return appVisualSkinFromRawValue(textValue(Setting::appVisualSkin)).value_or(AppVisualSkin::mist);
}

AppInterfaceFontScale UserPreferences::interfaceFontScale() const
{
    return appInterfaceFontScaleFromRawValue(textValue(Setting::appInterfaceFontScale))
        .value_or(AppInterfaceFontScale::standard);
}

// Presence is checked in the settings file because loading has already replaced a missing key by a
// default in m_values. Once a level is saved again, the key exists and its value counts, damaged
// copy or not.
MCPExposureLevel UserPreferences::mcpExposureLevel() const
{
    // The same reading as the MCP server's, which also knows a level lost with a damaged file.
    if (!defaults().contains(settingKey(Setting::mcpExposureLevel)) && defaults().hasDamagedCopy())
        return MCPExposureLevel::readonly;
    return mcpExposureLevelFromSettingText(textValue(Setting::mcpExposureLevel));
}

QString UserPreferences::appLanguageDisplayName() const
{
    const auto l = supportedLanguageFromRawValue(textValue(Setting::defaultLanguage));
    return displayName(l.value_or(SupportedLanguage::chinese));
}

QString UserPreferences::appLanguageDetectionCode() const
{
    return languageDetectionCode(textValue(Setting::defaultLanguage));
}

// The language the interface speaks: the one the user picked, else the installed table's (the
// system's), else the setting's default.
QString UserPreferences::spokenLanguage() const
{
    const QString installed = StringTables::installedLanguage();
    // textValue() returns the default for a missing key, so it cannot show whether the user picked
    // a language; only the key's presence in the file can.
    if (!defaults().contains(QStringLiteral("defaultLanguage")) && !installed.isEmpty())
        return installed;
    return textValue(Setting::defaultLanguage);
}

// Returns the display name, not a code, and so keeps Cantonese apart: "yue" gives "粵語" here, while
// interfaceLanguageCode() gives "zh" for it.
QString UserPreferences::translationTargetLanguage() const
{
    const auto l = supportedLanguageFromRawValue(spokenLanguage());
    return displayName(l.value_or(SupportedLanguage::chinese));
}

QString UserPreferences::interfaceLanguageCode() const
{
    return languageDetectionCode(spokenLanguage());
}

double UserPreferences::readingLineHeight() const
{
    const auto s = emailLineSpacingFromRawValue(textValue(Setting::emailReadingLineSpacing));
    return lineHeight(s.value_or(EmailLineSpacing::normal));
}

// Reads, edits and saves the list in separate steps, so two calls at once could lose a change;
// keep it on the writing thread. The list is saved and settingChanged() emitted even if nothing
// changed.
void UserPreferences::setAutoTranslateIgnored(const QString &code, bool ignored)
{
    QStringList list = textListValue(Setting::emailAutoTranslateIgnoredLanguages);
    if (ignored)
        list.append(code);
    else
        list.removeAll(code);
    // std::unique() removes only neighbouring duplicates, hence the sort. Adding "en" to ["en",
    // "ja"] gives ["en", "en", "ja"] and then ["en", "ja"] again.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    setTextList(Setting::emailAutoTranslateIgnoredLanguages, list);
}

// This flag is no entry of m_values: it is read from and written to the settings file directly,
// and changing it emits no settingChanged().
bool UserPreferences::hasShownWelcome() const
{
    return m_defaults->boolForKey(hasShownWelcomeKey);
}

void UserPreferences::setHasShownWelcome(bool shown)
{
    m_defaults->setBool(hasShownWelcomeKey, shown);
}

void UserPreferences::markWelcomeShown()
{
    setHasShownWelcome(true);
}

// Goes through setBool(), so unlike the welcome flag it updates m_values and notifies listeners.
void UserPreferences::completeOnboarding()
{
    setBool(Setting::hasCompletedOnboarding, true);
}

bool UserPreferences::isAPIKeyUnknown(const QUuid &profileId) const
{
    // The account must be formed as in loadProfiles() and writeProfiles(), from the text of the
    // profile's id; another form would ask about a different item.
    return m_keys.isUnknown(uuid::toText(profileId));
}

QString UserPreferences::trimmedText(const QString &s)
{
    return s.trimmed();
}

} // namespace orvelle
