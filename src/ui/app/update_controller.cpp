/*
 * Fetches an appcast, picks the highest version in it and, when that beats the running one, posts
 * a notification whose click opens the item's link. Both startUpdater() and checkForUpdates() lead
 * to runCheck(), which lets one request run at a time; its reply goes through handleFeed() and
 * parseFeed(), and the result leaves by the finished signal. Notifying and link opening are
 * replaceable functions given to the constructor, with the D-Bus notifier and QDesktopServices as
 * defaults. The notifier keeps click handlers by notification id until the desktop reports a click
 * or a close.
 */
#include "ui/app/update_controller.h"

#include "platform/log.h"
#include "platform/test_run.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "preferences/app_version_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QXmlStreamReader>

#ifndef ORVELLE_UPDATE_FEED_BASE
#define ORVELLE_UPDATE_FEED_BASE ""
#endif

namespace orvelle::ui {

namespace {

// Links pass through here twice, in parseFeed() and again on the click, so a file or mailto link,
// or one without a host, never reaches the opener.
bool isWebLink(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
        !url.host().isEmpty();
}

// One desktop notification whose default action runs onClick.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    static DesktopNotifier &instance()
    {
        static DesktopNotifier notifier;
        return notifier;
    }
    void show(const QString &title, const QString &body, std::function<void()> onClick)
    {
        // Positional arguments of Notify: application, replaced id (0 makes a new notification),
        // icon, title, body, actions as key and label pairs, hints, and a timeout of -1 that
        // leaves the duration to the desktop.
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QStringLiteral("Orvelle") << uint(0) << QStringLiteral("orvelle") << title << body
             << QStringList{QStringLiteral("default"), QStringLiteral("查看")}
             << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("orvelle")}} << int(-1);
        const QDBusReply<uint> reply = QDBusConnection::sessionBus().call(call);
        if (!reply.isValid()) {
            log::warning("⚠️", "UpdateController", QStringLiteral("无法显示更新通知: ") + reply.error().message());
            return;
        }
        m_clicks.insert(reply.value(), std::move(onClick));
    }

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action)
    {
        if (action != QLatin1String("default"))
            return;
        // take() removes the handler before it runs, so a second signal for the same id, like one
        // for an unknown id, finds an empty function and does nothing.
        const auto click = m_clicks.take(id);
        if (click)
            click();
    }
    void closed(uint id, uint) { m_clicks.remove(id); }

private:
    DesktopNotifier()
    {
        auto bus = QDBusConnection::sessionBus();
        const QString service = QStringLiteral("org.freedesktop.Notifications");
        const QString path = QStringLiteral("/org/freedesktop/Notifications");
        bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
        bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
    }
    QHash<uint, std::function<void()>> m_clicks;
};

} // namespace

UpdateController &UpdateController::shared()
{
    // Allocated once and never deleted. The settings key is read only here, so a changed base
    // address takes effect at the next start.
    static UpdateController *controller = [] {
        QString base = QStringLiteral(ORVELLE_UPDATE_FEED_BASE);
        const QJsonValue custom = UserDefaults::standard().objectForKey(QString(baseAddressKey));
        if (custom.isString())
            base = custom.toString();
        return new UpdateController(base, AppVersionManager::version());
    }();
    return *controller;
}

UpdateController::UpdateController(QString baseAddress, QString currentVersion, Notify notify, Opener opener,
                                   QObject *parent)
    : QObject(parent), m_baseAddress(std::move(baseAddress)), m_currentVersion(std::move(currentVersion)),
      m_notify(std::move(notify)), m_opener(std::move(opener))
{
    if (!m_notify) {
        m_notify = [](const QString &title, const QString &body, std::function<void()> onClick) {
            DesktopNotifier::instance().show(title, body, std::move(onClick));
        };
    }
    if (!m_opener)
        m_opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

UpdateController::~UpdateController() = default;

std::optional<QUrl> UpdateController::feedUrl(const QString &baseAddress)
{
    QUrl url(baseAddress.trimmed(), QUrl::StrictMode);
    if (baseAddress.trimmed().isEmpty() || !url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const bool https = url.scheme() == QLatin1String("https");
    // QHostAddress parses IP literals and does not resolve names, so localhost is compared by
    // name. Plain http to a loopback host passes; to another host it yields nothing.
    const bool loopbackHttp = url.scheme() == QLatin1String("http") &&
        (url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback());
    if (!https && !loopbackHttp)
        return std::nullopt;
    url.setPath(QStringLiteral("/api/v1/public/app-updates/appcast.xml"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("app_id"), QStringLiteral("orvelle"));
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("linux"));
    query.addQueryItem(QStringLiteral("channel"), QStringLiteral("stable"));
    url.setQuery(query);
    url.setFragment(QString());
    return url;
}

// Walks both versions part by part as numbers, counting a missing or non-numeric part as 0:
// "2.0.1" against "2.0" compares 1 with 0 at the third part and returns 1, "1.2" against "1.2.0"
// returns 0.
int UpdateController::compareVersions(const QString &a, const QString &b)
{
    const auto pa = a.split(QLatin1Char('.'));
    const auto pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qulonglong x = i < pa.size() ? pa[i].toULongLong() : 0;
        const qulonglong y = i < pb.size() ? pb[i].toULongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Reads the document in one pass, collecting fields per item and keeping the best at each item's
// end. Feed order does not matter: items 1.8, 1.10, 1.9 yield 1.10.
std::optional<UpdateFeedItem> UpdateController::parseFeed(const QByteArray &xml)
{
    // One to six numeric parts; an item whose version is "v2.0" or "2.0-beta" is passed over.
    static const QRegularExpression versionForm(QStringLiteral("^\\d+(\\.\\d+){0,5}$"));
    QXmlStreamReader reader(xml);
    std::optional<UpdateFeedItem> best;
    UpdateFeedItem current;
    QString shortVersion;
    QString buildVersion;
    bool inItem = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        // Entities of a DTD could blow up or reach outside the document.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return std::nullopt;
        if (token == QXmlStreamReader::StartElement) {
            const auto name = reader.name();
            if (name == QLatin1String("item")) {
                inItem = true;
                current = {};
                shortVersion.clear();
                buildVersion.clear();
            } else if (inItem && name == QLatin1String("title")) {
                current.title = reader.readElementText().trimmed();
            } else if (inItem && name == QLatin1String("link")) {
                current.link = QUrl(reader.readElementText().trimmed());
            } else if (inItem && name == QLatin1String("shortVersionString")) {
                shortVersion = reader.readElementText().trimmed();
            } else if (inItem && name == QLatin1String("version")) {
                buildVersion = reader.readElementText().trimmed();
            } else if (inItem && name == QLatin1String("enclosure")) {
                // Only its version attributes are read; the file is never fetched.
                for (const auto &attribute : reader.attributes()) {
                    // The attributes only fill a gap, while the elements above assign
                    // unconditionally: with 2.0 here and 2.1 in the matching element the result is
                    // 2.1, whichever comes first.
                    if (attribute.name() == QLatin1String("shortVersionString") && shortVersion.isEmpty())
                        shortVersion = attribute.value().toString().trimmed();
                    else if (attribute.name() == QLatin1String("version") && buildVersion.isEmpty())
                        buildVersion = attribute.value().toString().trimmed();
                }
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("item")) {
            inItem = false;
            current.version = shortVersion.isEmpty() ? buildVersion : shortVersion;
            if (!isWebLink(current.link))
                current.link = QUrl();
            // Strictly greater, so the first of several items with equal versions stays.
            if (versionForm.match(current.version).hasMatch() &&
                (!best || compareVersions(current.version, best->version) > 0))
                best = current;
        }
    }
    // A document cut off or malformed after a good item is refused as well, instead of answering
    // with what was read so far.
    if (reader.hasError())
        return std::nullopt;
    return best;
}

void UpdateController::startUpdater()
{
    if (m_started || isTestRun())
        return;
    if (!feedUrl(m_baseAddress))
        return;
    m_started = true;
    m_timer = new timing::Timer(this);
    m_timer->setInterval(std::chrono::duration_cast<timing::Milliseconds>(checkInterval));
    connect(m_timer, &timing::Timer::timeout, this, &UpdateController::runCheck);
    m_timer->start();
    runCheck();
}

void UpdateController::checkForUpdates()
{
    if (isTestRun())
        return;
    if (!m_started)
        startUpdater();
    else
        runCheck();
}

void UpdateController::runCheck()
{
    const auto url = feedUrl(m_baseAddress);
    // A call during a running check is dropped without a signal of its own; the running one emits
    // finished when it ends.
    if (!url || m_checking) {
        if (!url)
            Q_EMIT finished(QString());
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(*url);
    request.setTransferTimeout(requestTimeoutMs);
    // Under this policy the reply waits at each redirect until redirectAllowed is emitted, which
    // gives the handler below its say.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setRawHeader("Accept", "application/rss+xml, application/xml");
    m_checking = true;
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        // Never off https (a loopback test feed may only move to https as well).
        if (target.scheme() == QLatin1String("https"))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
    // Nothing is read before finished, so bytesAvailable() is the total received so far. This
    // limit also holds when the server announces no length.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > maximumFeedBytes)
            reply->abort();
    });
    // Refuses by the announced length without waiting for the whole body; a missing header reads
    // as 0 and passes.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maximumFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Deleted later because this runs inside the reply's own signal; an abort() above also
        // ends up here, as an error. The flag is cleared before finished is emitted, so a slot may
        // start the next check at once.
        reply->deleteLater();
        m_checking = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            log::warning("⚠️", "UpdateController",
                         QStringLiteral("检查更新失败: ") +
                             (reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                       : QStringLiteral("HTTP %1").arg(status)));
            Q_EMIT finished(QString());
            return;
        }
        const QByteArray body = reply->read(maximumFeedBytes + 1);
        if (body.size() > maximumFeedBytes) {
            Q_EMIT finished(QString());
            return;
        }
        handleFeed(body);
    });
}

void UpdateController::handleFeed(const QByteArray &xml)
{
    const auto item = parseFeed(xml);
    if (!item) {
        log::warning("⚠️", "UpdateController", QStringLiteral("更新源无法解析"));
        Q_EMIT finished(QString());
        return;
    }
    // Running 1.9 with a feed of 1.10 goes on to notify; the same feed a day later stops here
    // because 1.10 is in m_notified. That set lives in memory, so a restart may announce the
    // version again.
    if (compareVersions(item->version, m_currentVersion) <= 0 || m_notified.contains(item->version)) {
        Q_EMIT finished(QString());
        return;
    }
    m_notified.insert(item->version);
    const QString title = QStringLiteral("Orvelle %1 已发布").arg(item->version);
    const QString body =
        item->title.isEmpty() ? QStringLiteral("有新版本可用，请通过发行版的软件包更新。") : item->title;
    const QUrl link = item->link;
    // Copies of link and opener go into the handler, so a late click does not reach back into the
    // controller.
    auto opener = m_opener;
    m_notify(title, body, [link, opener] {
        if (isWebLink(link))
            opener(link);
    });
    Q_EMIT finished(item->version);
}

} // namespace orvelle::ui

#include "update_controller.moc"
