#pragma once
// The notification centre on org.freedesktop.Notifications (Desktop Notifications 1.2) over a
// D-Bus connection, normally the session bus.
//
// Mapping of the centre's contract:
// - authorization: "authorized" while the server's name has an owner or can be activated,
//   "denied" otherwise; requestAuthorization only reads it again (there is nothing to ask);
// - replacement: the server's id of each request identifier is kept and sent as replaces_id;
//   an entry goes when the server reports the notification closed or a new server takes the name;
// - actions of the request's category are sent only when GetCapabilities lists "actions", after
//   the "default" action (a click on the notification);
// - the body is escaped (&, <, >) when the server reads "body-markup";
// - with no server, requests are dropped silently (no error).
// Requests go out one at a time, in order, so a repeated identifier always finds the id of the
// one before it. Main thread (the connection's signals arrive there).
#include "receive/system_notification_center.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QPair>
#include <QQueue>
#include <QStringList>

namespace orvelle {

class FreedesktopNotificationCenter final : public SystemNotificationCenter
{
    Q_OBJECT
public:
    static constexpr QLatin1StringView serviceName{"org.freedesktop.Notifications"};
    static constexpr QLatin1StringView objectPath{"/org/freedesktop/Notifications"};
    static constexpr QLatin1StringView interfaceName{"org.freedesktop.Notifications"};
    static constexpr QLatin1StringView applicationName{"Orvelle"};
    static constexpr QLatin1StringView desktopEntry{"orvelle"};
    static constexpr QLatin1StringView applicationIcon{"orvelle"};
    static constexpr QLatin1StringView newMailSoundName{"message-new-email"};

    explicit FreedesktopNotificationCenter(QDBusConnection bus, QObject *parent = nullptr);
    ~FreedesktopNotificationCenter() override;

    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(AuthorizationCompletion completion) override;
    void setNotificationCategories(QList<NotificationCategory> categories) override;
    void add(NotificationRequest request, AddCompletion completion = {}) override;

    // Text escaped for a server that reads markup in bodies.
    static QString escapeMarkup(const QString &text);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);
    void onActivationToken(uint id, const QString &token);

private:
    struct Shown {
        QString requestIdentifier;
        QVariantMap userInfo;
    };
    using Pending = QPair<NotificationRequest, AddCompletion>;

    QCoro::Task<> readStatus(SettingsCompletion completion);
    QCoro::Task<NotificationAuthorizationStatus> status();
    QCoro::Task<bool> hasServer();
    QCoro::Task<QStringList> capabilities();
    QCoro::Task<> deliverQueued();
    QCoro::Task<std::optional<QString>> deliver(NotificationRequest request);
    void forgetServer();

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    QList<NotificationCategory> m_categories;
    std::optional<QStringList> m_capabilities;
    QHash<QString, uint> m_serverIds; // request identifier -> server id
    QHash<uint, Shown> m_shown;       // server id -> what the response carries
    QHash<uint, QString> m_activationTokens;
    QQueue<Pending> m_queue;
    bool m_delivering = false;
    quint64 m_serverGeneration = 0;
};

} // namespace orvelle
