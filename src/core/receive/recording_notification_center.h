#pragma once
// A notification centre that keeps what it is given, for tests: every added request in order,
// the requests on show (a repeated identifier replaces the earlier one), the categories set.
// Its authorization status is whatever the test sets; while not authorized, requests are kept in
// added() but not shown. respond() plays the user's answer to a shown request. Main thread.
#include "receive/system_notification_center.h"

namespace orvelle {

class RecordingNotificationCenter final : public SystemNotificationCenter
{
    Q_OBJECT
public:
    using SystemNotificationCenter::SystemNotificationCenter;

    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(AuthorizationCompletion completion) override;
    void setNotificationCategories(QList<NotificationCategory> categories) override;
    void add(NotificationRequest request, AddCompletion completion = {}) override;

    void setStatus(NotificationAuthorizationStatus status) { m_status = status; }
    // The status a request for authorization turns a not-determined status into.
    void setGrantsAuthorization(bool grants) { m_grants = grants; }
    // The error the next adds report (none: success).
    void setAddError(std::optional<QString> error) { m_addError = std::move(error); }

    const QList<NotificationRequest> &added() const { return m_added; }
    const QList<NotificationRequest> &shown() const { return m_shown; }
    const QList<NotificationCategory> &categories() const { return m_categories; }
    int authorizationRequests() const { return m_authorizationRequests; }
    void clear();

    // Answers a shown request; false when none has that identifier.
    bool respond(const QString &requestIdentifier, const QString &actionIdentifier);

private:
    NotificationAuthorizationStatus m_status = NotificationAuthorizationStatus::authorized;
    bool m_grants = true;
    std::optional<QString> m_addError;
    QList<NotificationRequest> m_added;
    QList<NotificationRequest> m_shown;
    QList<NotificationCategory> m_categories;
    int m_authorizationRequests = 0;
};

} // namespace orvelle
