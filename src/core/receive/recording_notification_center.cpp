#include "receive/recording_notification_center.h"

namespace orvelle {

void RecordingNotificationCenter::getNotificationSettings(SettingsCompletion completion)
{
    if (completion)
        completion(m_status);
}

void RecordingNotificationCenter::requestAuthorization(AuthorizationCompletion completion)
{
    ++m_authorizationRequests;
    if (m_status == NotificationAuthorizationStatus::notDetermined)
        m_status = m_grants ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied;
    if (completion)
        completion(m_status == NotificationAuthorizationStatus::authorized, std::nullopt);
}

void RecordingNotificationCenter::setNotificationCategories(QList<NotificationCategory> categories)
{
    m_categories = std::move(categories);
}

void RecordingNotificationCenter::add(NotificationRequest request, AddCompletion completion)
{
    m_added.append(request);
    const bool shows = m_status == NotificationAuthorizationStatus::authorized ||
        m_status == NotificationAuthorizationStatus::provisional ||
        m_status == NotificationAuthorizationStatus::ephemeral;
    if (shows && !m_addError) {
        m_shown.removeIf([&](const NotificationRequest &r) { return r.identifier == request.identifier; });
        m_shown.append(std::move(request));
    }
    if (completion)
        completion(m_addError);
}

void RecordingNotificationCenter::clear()
{
    m_added.clear();
    m_shown.clear();
}

bool RecordingNotificationCenter::respond(const QString &requestIdentifier, const QString &actionIdentifier)
{
    for (const NotificationRequest &r : std::as_const(m_shown)) {
        if (r.identifier != requestIdentifier)
            continue;
        Q_EMIT responseReceived(NotificationResponse{r.identifier, actionIdentifier, r.content.userInfo, QString()});
        return true;
    }
    return false;
}

} // namespace orvelle
