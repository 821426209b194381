/*
 * Holds what the AI service list shows: which profile is selected, what the editor is open for,
 * which profile awaits a delete confirmation and how the last connection test ended. The profiles
 * themselves live in the preferences; the selection is just an id, looked up when the profile is
 * needed. Changes to this object's own state emit changed(), while writes to the preferences come
 * back through settingChanged, which the constructor forwards as changed(). Saving from the editor
 * and testing a connection finish later, so both hold a QPointer and check it before touching the
 * object again.
 */
#include "aipanels/ai_service_list_state.h"

#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"

#include <QPointer>

namespace orvelle {

// A new profile has no id yet, so a fixed word takes its place; it cannot collide with the text of
// a UUID.
QString AIServiceListState::EditTarget::id() const
{
    return profileId ? uuid::toText(*profileId) : QStringLiteral("__new__");
}

AIServiceListState::AIServiceListState(UserPreferences &preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences)
{
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting s) {
        if (s == Setting::aiServiceProfiles)
            Q_EMIT changed();
    });
}

QList<AIServiceProfile> AIServiceListState::profiles() const
{
    return m_preferences.aiServiceProfiles();
}

std::optional<AIServiceProfile> AIServiceListState::stored(const QUuid &id) const
{
    return m_preferences.profile(id);
}

std::optional<AIServiceProfile> AIServiceListState::selectedProfile() const
{
    return m_selectedId ? stored(*m_selectedId) : std::nullopt;
}

void AIServiceListState::shown()
{
    if (!m_selectedId)
        if (const auto profile = m_preferences.defaultProfile())
            m_selectedId = profile->id;
    Q_EMIT changed();
}

void AIServiceListState::select(const QUuid &id)
{
    m_selectedId = id;
    Q_EMIT changed();
}

void AIServiceListState::addNew()
{
    m_editTarget = EditTarget{};
    Q_EMIT changed();
}

void AIServiceListState::edit(const QUuid &id)
{
    m_editTarget = EditTarget{id};
    Q_EMIT changed();
}

void AIServiceListState::editSelected()
{
    if (m_selectedId)
        edit(*m_selectedId);
}

void AIServiceListState::cancelEditor()
{
    m_editTarget.reset();
    Q_EMIT changed();
}

void AIServiceListState::saveFromEditor(AIServiceProfile profile)
{
    // Read before the reset below clears the target: an open editor without a profile id means
    // that the profile is new.
    const bool isNew = m_editTarget && !m_editTarget->profileId;
    m_editTarget.reset();
    Q_EMIT changed();
    // Owned by the preferences, so the save happens even when the list has gone meanwhile.
    UserPreferences *preferences = &m_preferences;
    QPointer<AIServiceListState> self(this);
    timing::Timer::singleShot(timing::Milliseconds(saveDelayMs), preferences, [preferences, profile, isNew, self] {
        // A new profile whose id is already stored by now takes the ordinary save, so the append
        // below cannot put the same id in the list twice.
        if (!isNew || preferences->profile(profile.id)) {
            preferences->saveProfile(profile);
        } else {
            // A new profile is added, even beside a stored one of the same name, protocol and endpoint.
            QList<AIServiceProfile> list = preferences->aiServiceProfiles();
            AIServiceProfile added = profile;
            added.updatedAt = clock::now();
            list.append(added);
            preferences->setAIServiceProfiles(list);
        }
        // A key the Secret Service refused shows in the outcome line.
        if (self && preferences->didAPIKeyWriteFail(profile.id))
            self->setOutcome(localized::text(QStringLiteral("ai.service.key_not_saved"),
                                             QStringLiteral("API 密钥未能保存到系统钥匙串")),
                             false);
    });
}

void AIServiceListState::duplicateSelected()
{
    const auto source = selectedProfile();
    if (!source)
        return;
    const QDateTime now = clock::now();
    // The copy keeps the source's other settings but gets its own id, and it drops the default
    // mark so that two profiles do not both claim it.
    AIServiceProfile copy = *source;
    copy.id = uuid::create();
    copy.name = source->name + localized::text(QStringLiteral("ai.service.copy.suffix"));
    copy.isDefault = false;
    copy.createdAt = now;
    copy.updatedAt = now;
    m_preferences.saveProfile(copy);
}

// Emits nothing itself; a refresh can only come through the settingChanged connection. An id that
// is not stored is ignored.
void AIServiceListState::setDefault(const QUuid &id)
{
    if (const auto profile = stored(id))
        m_preferences.setDefaultProfile(*profile);
}

void AIServiceListState::requestDelete(const QUuid &id)
{
    // An id that is not stored leaves this empty, and confirmDelete then returns without deleting.
    m_profileToDelete = stored(id);
    Q_EMIT changed();
}

void AIServiceListState::cancelDelete()
{
    m_profileToDelete.reset();
    Q_EMIT changed();
}

void AIServiceListState::confirmDelete()
{
    if (!m_profileToDelete)
        return;
    const AIServiceProfile doomed = *m_profileToDelete;
    m_profileToDelete.reset();
    if (m_selectedId && *m_selectedId == doomed.id)
        m_selectedId.reset();
    // Looks the profile up again, since it may have been edited while the confirmation was open;
    // the copy taken by requestDelete serves only when the store no longer has it.
    m_preferences.deleteProfile(stored(doomed.id).value_or(doomed));
    Q_EMIT changed();
}

void AIServiceListState::setOutcome(QString text, bool succeeded)
{
    m_testResult = std::move(text);
    m_testSucceeded = succeeded;
    Q_EMIT changed();
}

QCoro::Task<> AIServiceListState::testSelected(AiConnectionTester &tester)
{
    const auto profile = selectedProfile();
    // One test at a time: a call while another runs, or with no selected profile, ends without
    // touching the outcome line.
    if (!profile || m_isTesting)
        co_return;
    QPointer<AIServiceListState> self(this);
    m_isTesting = true;
    m_testResult.reset();
    m_testSucceeded = false;
    Q_EMIT changed();
    auto testing = tester.test(*profile);
    const AIConnectionOutcome outcome = co_await testing;
    if (!self)
        co_return;
    m_isTesting = false;
    m_testResult = outcome.text;
    m_testSucceeded = outcome.succeeded;
    Q_EMIT changed();
}

} // namespace orvelle
