#pragma once
// EmailNotificationService: one desktop notification for each newly arrived message that the
// notification settings let through, the category "EMAIL_NOTIFICATION" with its actions
// "MARK_AS_READ" and "REPLY", and the authorization status for the settings window.
//
// notifyNewMessage passes these gates, each ending silently: notifications off; message read;
// VIP-only and the sender not on the VIP list (entries lower-cased, not trimmed); inside the
// do-not-disturb hours (the local hour of clock::now()). The settings are read afresh each time.
// A message of a locked private account (PrivateAccountGate) shows only the title "Orvelle" and
// the generic body, without actions.
//
// Answers: MARK_AS_READ marks every copy of the message read through the store (not while its
// account is locked); REPLY and the notification itself are handed to the interface as
// replyRequested / openRequested.
//
// Main thread: operations, completions and signals. The centre, preferences, store and gate must
// outlive the service.
#include "model/email_account.h"
#include "model/email_message.h"
#include "receive/system_notification_center.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace orvelle {

class EmailStore;
class PrivateAccountGate;
class UserPreferences;

class EmailNotificationService : public QObject
{
    Q_OBJECT
public:
    static constexpr QLatin1StringView categoryIdentifier{"EMAIL_NOTIFICATION"};
    static constexpr QLatin1StringView markAsReadActionIdentifier{"MARK_AS_READ"};
    static constexpr QLatin1StringView replyActionIdentifier{"REPLY"};
    static constexpr QLatin1StringView genericBodyKey{"notification.new_mail.generic"};
    static constexpr QLatin1StringView desktopCategory{"email.arrived"};
    static QString genericBody();
    static QString lockedTitle();

    struct Dependencies {
        SystemNotificationCenter *center = nullptr; // null: the shared ones
        UserPreferences *preferences = nullptr;
        EmailStore *store = nullptr;
        PrivateAccountGate *gate = nullptr;
        // Starts a program without a shell; false when it could not be started.
        std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
        // Finds a program on PATH; empty when there is none.
        std::function<QString(const QString &program)> findExecutable;
        // The value of XDG_CURRENT_DESKTOP.
        std::function<QString()> currentDesktop;
        // Sends the account's local flag changes to its server (shared(): the shared mail service;
        // empty: not sent here, the next receive sends them).
        std::function<QCoro::Task<void>(EmailAccount account)> pushFlags;
    };

    static EmailNotificationService &shared();
    explicit EmailNotificationService(Dependencies dependencies, QObject *parent = nullptr);

    NotificationAuthorizationStatus authorizationStatus() const { return m_authorizationStatus; }

    void setup();
    void requestAuthorization();
    void refreshAuthorizationStatus();
    void registerCategories();

    // The desktop's own notification settings, where this desktop has a known panel.
    bool canOpenSystemNotificationSettings() const;
    void openSystemNotificationSettings();
    struct Command {
        QString program;
        QStringList arguments;
    };
    static std::optional<Command> settingsCommand(const QString &currentDesktop);

    void notifyNewMessage(const EmailMessage &message);

    // The parts of notifyNewMessage, for the tests.
    bool passesGates(const EmailMessage &message) const;
    NotificationRequest request(const EmailMessage &message) const;
    static bool isQuietHour(int hour, int from, int to);

Q_SIGNALS:
    void authorizationStatusChanged(orvelle::NotificationAuthorizationStatus status);
    // folderId is empty for a message without a folder; the token is the server's activation token.
    void replyRequested(const QUuid &messageId, const QUuid &accountId, const QString &folderId,
                        const QString &activationToken);
    void openRequested(const QUuid &messageId, const QUuid &accountId, const QString &folderId,
                       const QString &activationToken);
    // After MARK_AS_READ was written (or failed: error set).
    void markAsReadFinished(const QUuid &messageId, const std::optional<QString> &error);

private:
    void storeStatus(NotificationAuthorizationStatus status);
    void requestWhenUndetermined(NotificationAuthorizationStatus status);
    void authorizationCompleted(bool granted, const std::optional<QString> &error);
    void handleResponse(const NotificationResponse &response);
    QCoro::Task<> markAsRead(QUuid messageId);
    bool isLockedAccount(const QUuid &accountId) const;

    SystemNotificationCenter &m_center;
    UserPreferences &m_preferences;
    EmailStore &m_store;
    PrivateAccountGate &m_gate;
    Dependencies m_dependencies;
    NotificationAuthorizationStatus m_authorizationStatus = NotificationAuthorizationStatus::notDetermined;
};

} // namespace orvelle
