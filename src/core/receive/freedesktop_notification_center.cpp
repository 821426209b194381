#include "receive/freedesktop_notification_center.h"

#include "model/localized_text.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QPointer>

namespace orvelle {

namespace {
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

QDBusMessage busCall(const QString &method)
{
    return QDBusMessage::createMethodCall(busService, busPath, busService, method);
}
} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus, QObject *parent)
    : SystemNotificationCenter(parent), m_bus(std::move(bus)),
      m_watcher(QString(serviceName), m_bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    // The server's ids belong to the server that gave them.
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { forgetServer(); });
    if (!m_bus.isConnected())
        return;
    // Signals are accepted only from the owner of the server's name; ids not handed to us are
    // another application's and ignored below.
    m_bus.connect(QString(serviceName), QString(objectPath), QString(interfaceName), QStringLiteral("ActionInvoked"),
                  this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QString(serviceName), QString(objectPath), QString(interfaceName),
                  QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    m_bus.connect(QString(serviceName), QString(objectPath), QString(interfaceName), QStringLiteral("ActivationToken"),
                  this, SLOT(onActivationToken(uint, QString)));
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() = default;

QString FreedesktopNotificationCenter::escapeMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

void FreedesktopNotificationCenter::getNotificationSettings(SettingsCompletion completion)
{
    readStatus(std::move(completion));
}

void FreedesktopNotificationCenter::requestAuthorization(AuthorizationCompletion completion)
{
    // Nothing to ask on this desktop: the answer is whether a server is there.
    readStatus([completion = std::move(completion)](NotificationAuthorizationStatus status) {
        if (completion)
            completion(status == NotificationAuthorizationStatus::authorized, std::nullopt);
    });
}

void FreedesktopNotificationCenter::setNotificationCategories(QList<NotificationCategory> categories)
{
    m_categories = std::move(categories);
}

void FreedesktopNotificationCenter::add(NotificationRequest request, AddCompletion completion)
{
    m_queue.enqueue({std::move(request), std::move(completion)});
    if (!m_delivering)
        deliverQueued();
}

QCoro::Task<> FreedesktopNotificationCenter::readStatus(SettingsCompletion completion)
{
    QPointer<FreedesktopNotificationCenter> self(this);
    const NotificationAuthorizationStatus s = co_await status();
    if (self && completion)
        completion(s);
}

QCoro::Task<NotificationAuthorizationStatus> FreedesktopNotificationCenter::status()
{
    const bool available = co_await hasServer();
    co_return available ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied;
}

QCoro::Task<bool> FreedesktopNotificationCenter::hasServer()
{
    if (!m_bus.isConnected())
        co_return false;
    QDBusConnection bus = m_bus;
    QDBusMessage owner = busCall(QStringLiteral("NameHasOwner"));
    owner << QString(serviceName);
    const QDBusMessage ownerReply = co_await bus.asyncCall(owner);
    if (ownerReply.type() == QDBusMessage::ReplyMessage && ownerReply.arguments().value(0).toBool())
        co_return true;
    const QDBusMessage names = co_await bus.asyncCall(busCall(QStringLiteral("ListActivatableNames")));
    co_return names.type() ==
        QDBusMessage::ReplyMessage &&names.arguments().value(0).toStringList().contains(QString(serviceName));
}

QCoro::Task<QStringList> FreedesktopNotificationCenter::capabilities()
{
    if (m_capabilities)
        co_return *m_capabilities;
    QPointer<FreedesktopNotificationCenter> self(this);
    const quint64 generation = m_serverGeneration;
    QDBusConnection bus = m_bus;
    const QDBusMessage reply = co_await bus.asyncCall(QDBusMessage::createMethodCall(
        QString(serviceName), QString(objectPath), QString(interfaceName), QStringLiteral("GetCapabilities")));
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return QStringList();
    const QStringList caps = reply.arguments().value(0).toStringList();
    if (self && generation == m_serverGeneration)
        m_capabilities = caps;
    co_return caps;
}

QCoro::Task<> FreedesktopNotificationCenter::deliverQueued()
{
    QPointer<FreedesktopNotificationCenter> self(this);
    m_delivering = true;
    while (!m_queue.isEmpty()) {
        Pending next = m_queue.dequeue();
        const std::optional<QString> error = co_await deliver(std::move(next.first));
        if (!self)
            co_return;
        if (next.second)
            next.second(error);
        if (!self)
            co_return;
    }
    m_delivering = false;
}

QCoro::Task<std::optional<QString>> FreedesktopNotificationCenter::deliver(NotificationRequest request)
{
    QPointer<FreedesktopNotificationCenter> self(this);
    const bool available = co_await hasServer();
    if (!self || !available)
        co_return std::nullopt; // no server: dropped, as without authorization
    const QStringList caps = co_await capabilities();
    if (!self)
        co_return std::nullopt;

    const NotificationContent &content = request.content;
    QStringList actions;
    if (caps.contains(QLatin1String("actions")) && !content.categoryIdentifier.isEmpty()) {
        for (const NotificationCategory &category : std::as_const(m_categories)) {
            if (category.identifier != content.categoryIdentifier)
                continue;
            for (const NotificationAction &action : category.actions)
                actions << action.identifier << action.title;
        }
        // A click on the notification itself is the "default" action, which a server sends only
        // when the list offers it (servers show its label nowhere or as the click's tooltip).
        if (!actions.isEmpty())
            actions = QStringList{QString(defaultActionIdentifier), localized::text(QStringLiteral("打开"))} + actions;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString(desktopEntry));
    if (!content.desktopCategory.isEmpty())
        hints.insert(QStringLiteral("category"), content.desktopCategory);
    if (content.sound)
        hints.insert(QStringLiteral("sound-name"),
                     content.soundName.isEmpty() ? QString(newMailSoundName) : content.soundName);
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    if (content.urgency)
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(*content.urgency)));
    const QString body = caps.contains(QLatin1String("body-markup")) ? escapeMarkup(content.body) : content.body;
    const uint replaces = m_serverIds.value(request.identifier, 0);

    QDBusMessage call = QDBusMessage::createMethodCall(QString(serviceName), QString(objectPath),
                                                       QString(interfaceName), QStringLiteral("Notify"));
    call << QString(applicationName) << replaces << QString(applicationIcon) << content.title << body << actions
         << hints << -1;
    QDBusConnection bus = m_bus;
    const quint64 generation = m_serverGeneration;
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (!self)
        co_return std::nullopt;
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    const uint id = reply.arguments().value(0).toUInt();
    if (generation != m_serverGeneration || id == 0)
        co_return std::nullopt;
    if (replaces != 0 && replaces != id)
        m_shown.remove(replaces);
    m_serverIds.insert(request.identifier, id);
    m_shown.insert(id, Shown{request.identifier, content.userInfo});
    co_return std::nullopt;
}

void FreedesktopNotificationCenter::onActionInvoked(uint id, const QString &actionKey)
{
    const auto it = m_shown.constFind(id);
    if (it == m_shown.constEnd())
        return;
    Q_EMIT responseReceived(
        NotificationResponse{it->requestIdentifier, actionKey, it->userInfo, m_activationTokens.take(id)});
}

void FreedesktopNotificationCenter::onNotificationClosed(uint id, uint)
{
    m_activationTokens.remove(id);
    const auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    if (m_serverIds.value(it->requestIdentifier) == id)
        m_serverIds.remove(it->requestIdentifier);
    m_shown.erase(it);
}

void FreedesktopNotificationCenter::onActivationToken(uint id, const QString &token)
{
    if (m_shown.contains(id))
        m_activationTokens.insert(id, token);
}

void FreedesktopNotificationCenter::forgetServer()
{
    ++m_serverGeneration;
    m_capabilities.reset();
    m_serverIds.clear();
    m_shown.clear();
    m_activationTokens.clear();
}

} // namespace orvelle
