#pragma once
// SystemNotificationCenter: the desktop notification facility the receive services post through
// (new mail, scheduled-send outcomes, woken snoozes). One per process behind shared(): the
// freedesktop implementation on the session bus unless start-up installed another (the no-op one
// in MCP mode, a recorder in tests).
//
// Contract shared by every implementation: a request is delivered at once; a request whose
// identifier equals an earlier one's replaces it; without authorization (no notification server)
// a request is dropped silently. Completions and signals arrive on the thread that owns the
// centre (the main thread for shared()).
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle {

enum class NotificationAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

// An action of a notification category; its title is shown on the button.
struct NotificationAction {
    QString identifier;
    QString title;
};

struct NotificationCategory {
    QString identifier;
    QList<NotificationAction> actions;
};

struct NotificationContent {
    QString title;
    QString body;               // plain text; an implementation escapes it where the server reads markup
    bool sound = false;         // the default new-message sound; none when false
    QString soundName;          // with sound: this freedesktop sound in place of the new-message one
    std::optional<int> urgency; // freedesktop urgency (0 low, 1 normal, 2 critical); none: the server's
    QString categoryIdentifier; // empty: no category, so no actions
    // The desktop's category hint ("email.arrived"); empty for none.
    QString desktopCategory;
    QVariantMap userInfo; // texts only
};

struct NotificationRequest {
    QString identifier;
    NotificationContent content;
};

// The user picked an action, or the notification itself (actionIdentifier "default").
struct NotificationResponse {
    QString requestIdentifier;
    QString actionIdentifier;
    QVariantMap userInfo;
    QString activationToken; // from the server when it sent one; empty otherwise
};

class SystemNotificationCenter : public QObject
{
    Q_OBJECT
public:
    static constexpr QLatin1StringView defaultActionIdentifier{"default"};

    using SettingsCompletion = std::function<void(NotificationAuthorizationStatus status)>;
    using AuthorizationCompletion = std::function<void(bool granted, std::optional<QString> error)>;
    using AddCompletion = std::function<void(std::optional<QString> error)>;

    // The installed centre; the freedesktop one on the session bus when none was installed.
    static SystemNotificationCenter &shared();
    // Replaces the process-wide centre (nullptr: back to the default on next use).
    static void install(std::shared_ptr<SystemNotificationCenter> center);

    using QObject::QObject;
    ~SystemNotificationCenter() override = default;

    virtual void getNotificationSettings(SettingsCompletion completion) = 0;
    virtual void requestAuthorization(AuthorizationCompletion completion) = 0;
    // Replaces the set of categories of the application.
    virtual void setNotificationCategories(QList<NotificationCategory> categories) = 0;
    virtual void add(NotificationRequest request, AddCompletion completion = {}) = 0;

Q_SIGNALS:
    void responseReceived(const orvelle::NotificationResponse &response);
};

// MCP mode: nothing is shown, nothing is asked; the status reads denied.
class NoOpSystemNotificationCenter final : public SystemNotificationCenter
{
    Q_OBJECT
public:
    using SystemNotificationCenter::SystemNotificationCenter;
    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(AuthorizationCompletion completion) override;
    void setNotificationCategories(QList<NotificationCategory>) override {}
    void add(NotificationRequest request, AddCompletion completion = {}) override;
};

} // namespace orvelle
