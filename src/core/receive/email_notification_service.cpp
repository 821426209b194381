/*
 * Turns a newly arrived message into a desktop notification and carries the user's answer back to
 * the mail store or out to the interface. A message first passes the preference gates, then
 * becomes a request whose user info holds its ids as text; the answer is resolved from those ids
 * alone, since no list of shown notifications is kept here. The authorization status follows a
 * separate path: the centre is queried, the answer is cached, and a signal goes out when it
 * differs. Completions hold a QPointer wherever they touch the service, because they may run after
 * it is gone.
 */
#include "receive/email_notification_service.h"

#include "database/message_queries_for_receive.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/private_account_gate.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace orvelle {

namespace {
constexpr const char *component = "EmailNotificationService";

// Fills only the functions the caller left empty, so the code below calls these three without a
// check. pushFlags gets no default: empty is a valid choice there and is tested before use.
EmailNotificationService::Dependencies withDefaults(EmailNotificationService::Dependencies d)
{
    if (!d.startDetached)
        d.startDetached = [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        };
    if (!d.findExecutable)
        d.findExecutable = [](const QString &program) { return QStandardPaths::findExecutable(program); };
    if (!d.currentDesktop)
        d.currentDesktop = [] { return qEnvironmentVariable("XDG_CURRENT_DESKTOP"); };
    return d;
}
} // namespace

QString EmailNotificationService::genericBody()
{
    return localized::text(QString(genericBodyKey), QStringLiteral("收到一封新邮件"));
}

QString EmailNotificationService::lockedTitle()
{
    return QStringLiteral("Orvelle");
}

EmailNotificationService &EmailNotificationService::shared()
{
    // The service is allocated once and never deleted, so its destructor does not run at process
    // exit, when other static objects may already be gone.
    static EmailNotificationService *service = [] {
        Dependencies dependencies;
        dependencies.pushFlags = [](EmailAccount account) {
            return EmailService::shared().pushUnsentFlags(std::move(account));
        };
        return new EmailNotificationService(std::move(dependencies));
    }();
    return *service;
}

// The four references are bound from the parameter before it is moved into m_dependencies, which
// the class declares after them. Members initialise in declaration order, so keep that order when
// adding one.
EmailNotificationService::EmailNotificationService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_center(dependencies.center ? *dependencies.center : SystemNotificationCenter::shared()),
      m_preferences(dependencies.preferences ? *dependencies.preferences : UserPreferences::shared()),
      m_store(dependencies.store ? *dependencies.store : EmailStore::shared()),
      m_gate(dependencies.gate ? *dependencies.gate : PrivateAccountGate::shared()),
      m_dependencies(withDefaults(std::move(dependencies)))
{
    connect(&m_center, &SystemNotificationCenter::responseReceived, this, &EmailNotificationService::handleResponse);
    registerCategories();
}

void EmailNotificationService::registerCategories()
{
    // The button labels are resolved on each call, so calling this again is what brings them into
    // the current language.
    const NotificationCategory category{
        QString(categoryIdentifier),
        {{QString(markAsReadActionIdentifier), localized::text(QStringLiteral("标记为已读"))},
         {QString(replyActionIdentifier), localized::text(QStringLiteral("回复"))}}};
    m_center.setNotificationCategories({category});
}

void EmailNotificationService::setup()
{
    registerCategories();
    QPointer<EmailNotificationService> self(this);
    // This first query may lead to the permission question; the callback checks self because the
    // answer can arrive after the service was destroyed.
    m_center.getNotificationSettings([self](NotificationAuthorizationStatus status) {
        if (self)
            self->requestWhenUndetermined(status);
    });
    // This second query only records the status and never asks. When both report the same value,
    // storeStatus drops the repeat.
    m_center.getNotificationSettings([self](NotificationAuthorizationStatus status) {
        if (self)
            self->storeStatus(status);
    });
}

void EmailNotificationService::requestAuthorization()
{
    QPointer<EmailNotificationService> self(this);
    m_center.getNotificationSettings([self](NotificationAuthorizationStatus status) {
        if (self)
            self->requestWhenUndetermined(status);
    });
}

void EmailNotificationService::refreshAuthorizationStatus()
{
    QPointer<EmailNotificationService> self(this);
    m_center.getNotificationSettings([self](NotificationAuthorizationStatus status) {
        if (self)
            self->storeStatus(status);
    });
}

void EmailNotificationService::requestWhenUndetermined(NotificationAuthorizationStatus status)
{
    // Stored before the early return, so a status already granted or denied still reaches the
    // settings window. Only an undetermined one leads to a question.
    storeStatus(status);
    if (status != NotificationAuthorizationStatus::notDetermined)
        return;
    QPointer<EmailNotificationService> self(this);
    m_center.requestAuthorization([self](bool granted, std::optional<QString> error) {
        if (self)
            self->authorizationCompleted(granted, error);
    });
}

void EmailNotificationService::authorizationCompleted(bool granted, const std::optional<QString> &error)
{
    if (error)
        log::error("❌", component, QStringLiteral("请求通知权限失败: ") + *error);
    else if (granted)
        log::info("✅", component, QStringLiteral("通知权限已授予"));
    // The status is read again from the centre instead of being derived from `granted`, and this
    // also happens after an error. A plain refusal is not logged, but shows up through this query.
    refreshAuthorizationStatus();
}

void EmailNotificationService::storeStatus(NotificationAuthorizationStatus status)
{
    // Only a change is announced. The field starts as notDetermined, so a first answer of
    // notDetermined emits nothing.
    if (m_authorizationStatus == status)
        return;
    m_authorizationStatus = status;
    Q_EMIT authorizationStatusChanged(status);
}

std::optional<EmailNotificationService::Command>
EmailNotificationService::settingsCommand(const QString &currentDesktop)
{
    // XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME").
    const QStringList names = currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const QString &name : names) {
        // Trimming and upper-casing make an entry such as " kde " match "KDE". The first known
        // name wins, so "ubuntu:GNOME" passes over "UBUNTU" and gives the GNOME panel.
        const QString n = name.trimmed().toUpper();
        if (n == QLatin1String("GNOME"))
            return Command{QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}};
        if (n == QLatin1String("KDE"))
            return Command{QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}};
    }
    // Reached for an unknown desktop and also for an empty variable, which splits into no names at
    // all.
    return std::nullopt;
}

bool EmailNotificationService::canOpenSystemNotificationSettings() const
{
    // Both conditions count: the desktop must have a known panel and its program must be found on
    // this machine.
    const auto command = settingsCommand(m_dependencies.currentDesktop());
    return command && !m_dependencies.findExecutable(command->program).isEmpty();
}

void EmailNotificationService::openSystemNotificationSettings()
{
    const auto command = settingsCommand(m_dependencies.currentDesktop());
    if (!command)
        return;
    // The lookup is repeated here, as the program may have gone since the check above. The path
    // found is what gets started, while the log names the bare program.
    const QString program = m_dependencies.findExecutable(command->program);
    if (program.isEmpty())
        return;
    if (!m_dependencies.startDetached(program, command->arguments))
        log::warning("⚠️", component, QStringLiteral("无法打开系统通知设置: ") + command->program);
}

bool EmailNotificationService::isQuietHour(int hour, int from, int to)
{
    // The start hour is quiet and the end hour is not: from 9 to 17 covers 9 through 16. Equal
    // hours also land here and give an empty range, so 8 to 8 is never quiet.
    if (to >= from)
        return from <= hour && hour < to;
    // The range crosses midnight. From 22 to 7, hour 23 passes the first test and hour 3 the
    // second, while 7 and 12 fail both.
    return hour >= from || hour < to;
}

bool EmailNotificationService::passesGates(const EmailMessage &message) const
{
    if (!m_preferences.get<Setting::emailNotificationsEnabled>())
        return false;
    if (message.isRead)
        return false;
    if (m_preferences.get<Setting::emailNotifyVIPOnly>()) {
        // Both sides are lower-cased, so case never decides a match. With VIP-only on and an empty
        // list, no sender matches and nothing is shown.
        const QString sender = message.from.email.toLower();
        const QStringList vips = m_preferences.get<Setting::emailVIPSenders>();
        const bool isVIP =
            std::any_of(vips.cbegin(), vips.cend(), [&](const QString &entry) { return entry.toLower() == sender; });
        if (!isVIP)
            return false;
    }
    if (m_preferences.get<Setting::emailDoNotDisturbEnabled>()) {
        // Only the whole local hour counts: 22:59 is hour 22, so quiet time begins and ends on the
        // hour.
        const int hour = clock::now().toLocalTime().time().hour();
        if (isQuietHour(hour, int(m_preferences.get<Setting::emailDoNotDisturbFrom>()),
                        int(m_preferences.get<Setting::emailDoNotDisturbTo>())))
            return false;
    }
    return true;
}

bool EmailNotificationService::isLockedAccount(const QUuid &accountId) const
{
    // Without an installed gate no account counts as locked, not even one the store does not know.
    if (!m_gate.isInstalled())
        return false;
    const std::optional<EmailAccount> account = m_store.account(accountId);
    // An account the store does not know cannot be shown to be unlocked.
    return !account || m_gate.isLocked(*account);
}

NotificationRequest EmailNotificationService::request(const EmailMessage &message) const
{
    NotificationContent content;
    content.sound = m_preferences.get<Setting::emailNotifySoundEnabled>();
    content.desktopCategory = QString(desktopCategory);
    // The ids travel as text and are the only thing handleResponse has to find the message again.
    // They are set for a locked account too, so a click on its notification still names the
    // message.
    content.userInfo.insert(QStringLiteral("messageId"), uuid::toText(message.id));
    content.userInfo.insert(QStringLiteral("accountId"), uuid::toText(message.accountId));
    content.userInfo.insert(QStringLiteral("folderId"), message.folderId ? uuid::toText(*message.folderId) : QString());
    if (isLockedAccount(message.accountId)) {
        // Sender, subject and preview stay out of this branch. The category is left unset as well,
        // which is what keeps the buttons off.
        content.title = lockedTitle();
        content.body = genericBody();
    } else {
        // The sender is shown even with previews turned off; that setting affects the body only.
        // With previews on, the message preview stands in just for an empty subject.
        content.title = message.from.displayString();
        if (m_preferences.get<Setting::emailNotifyPreviewEnabled>())
            content.body = message.subject.isEmpty() ? message.preview : message.subject;
        else
            content.body = genericBody();
        content.categoryIdentifier = QString(categoryIdentifier);
    }
    // The message id doubles as the request identifier, so two requests for one message carry the
    // same identifier.
    return NotificationRequest{uuid::toText(message.id), std::move(content)};
}

void EmailNotificationService::notifyNewMessage(const EmailMessage &message)
{
    // The buttons speak the language of the moment (the language may have changed since setup).
    registerCategories();
    if (!passesGates(message))
        return;
    // The completion captures nothing of the service, so it needs no QPointer guard.
    m_center.add(request(message), [](std::optional<QString> error) {
        if (error)
            log::error("❌", component, QStringLiteral("发送通知失败: ") + *error);
    });
}

void EmailNotificationService::handleResponse(const NotificationResponse &response)
{
    // An answer without a readable message id is dropped. A missing account id is tolerated and
    // passed on as a null QUuid, and an unknown action falls through every branch without effect.
    const std::optional<QUuid> messageId = uuid::parse(response.userInfo.value(QStringLiteral("messageId")).toString());
    const std::optional<QUuid> accountId = uuid::parse(response.userInfo.value(QStringLiteral("accountId")).toString());
    const QString folderId = response.userInfo.value(QStringLiteral("folderId")).toString();
    if (!messageId)
        return;
    if (response.actionIdentifier == markAsReadActionIdentifier) {
        // The task is not awaited here. QCoro starts it at once, and the outcome is reported
        // through markAsReadFinished.
        markAsRead(*messageId);
    } else if (response.actionIdentifier == replyActionIdentifier) {
        Q_EMIT replyRequested(*messageId, accountId.value_or(QUuid()), folderId, response.activationToken);
    } else if (response.actionIdentifier == SystemNotificationCenter::defaultActionIdentifier) {
        Q_EMIT openRequested(*messageId, accountId.value_or(QUuid()), folderId, response.activationToken);
    }
}

QCoro::Task<> EmailNotificationService::markAsRead(QUuid messageId)
{
    // The service may be destroyed during any co_await below, so self is tested after each one
    // before a member is touched. The id is taken by value because the coroutine outlives the
    // caller's variable.
    QPointer<EmailNotificationService> self(this);
    std::optional<EmailMessage> message = m_store.message(messageId);
    if (!message) {
        auto loadMessage = [messageId](SqliteConnection &db) -> std::optional<EmailMessage> {
            const auto row = MessageQueries::messageForNotification(db, messageId);
            // A missing row is a successful read with an empty result, kept apart from a database
            // error; it ends as "message not found" below.
            if (!row)
                return std::nullopt;
            // Decoding takes the connection as well, so it has to happen inside this read
            // function.
            return EmailMessageRows::decodeMessage(*row, db);
        };
        auto loading = m_store.database().tryReadAsync(std::move(loadMessage));
        auto loaded = co_await std::move(loading);
        if (!loaded) {
            if (self) {
                log::error("❌", component, QStringLiteral("标记已读失败: ") + loaded.error().message);
                Q_EMIT self->markAsReadFinished(messageId, loaded.error().message);
            }
            co_return;
        }
        message = std::move(*loaded);
        if (!self)
            co_return;
    }
    if (!message) {
        // The lock test that follows needs the loaded message, because it goes by the message's
        // own account id and not by the one in the notification.
        Q_EMIT markAsReadFinished(messageId, QStringLiteral("message not found"));
        co_return;
    }
    // A notification shown before its account was locked must not change the locked mail.
    if (isLockedAccount(message->accountId)) {
        Q_EMIT markAsReadFinished(messageId, QStringLiteral("account locked"));
        co_return;
    }
    // The local write comes first. If it fails, the method ends with the error and nothing is
    // pushed.
    const Result<QSet<QUuid>, EmailStoreError> result = co_await m_store.setReadStateForMessageCopies(*message, true);
    if (!self)
        co_return;
    if (!result) {
        log::error("❌", component, QStringLiteral("标记已读失败: ") + result.error().description);
        Q_EMIT markAsReadFinished(messageId, result.error().description);
        co_return;
    }
    // The server is told too (a failure waits for the next receive).
    if (const auto &push = m_dependencies.pushFlags)
        if (const std::optional<EmailAccount> account = m_store.account(message->accountId)) {
            // Reached only with a push function set and an account the store still knows;
            // otherwise the local write alone counts as done. The push returns no result, so its
            // failure cannot show in the signal below.
            auto pushing = push(*account);
            co_await std::move(pushing);
            if (!self)
                co_return;
        }
    Q_EMIT markAsReadFinished(messageId, std::nullopt);
}

} // namespace orvelle
