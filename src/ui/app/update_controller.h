#pragma once
// UpdateController: tells the user when a newer release is out, nothing more. It reads the update
// feed (an RSS appcast) over https, compares the newest item's version with the running one and
// shows one desktop notification per newer version; the item's http(s) link opens only when the
// user clicks the notification. Enclosures and signatures are never fetched: installing is left to
// the distribution's packages.
//
// The feed's base address is a build setting (ORVELLE_UPDATE_FEED_BASE; empty: no checks) that the
// settings key "OrvelleUpdateFeedBaseURL" may replace (https, or http on the loopback interface).
// Checks run at start and every 24 hours, never under a test run.
//
// Main thread only.
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvelle::timing {
class Timer;
}

namespace orvelle::ui {

// The newest entry of a feed.
struct UpdateFeedItem {
    QString version;
    QString title;
    QUrl link; // http(s) only; empty otherwise
};

class UpdateController : public QObject
{
    Q_OBJECT
public:
    static constexpr QLatin1String baseAddressKey{"OrvelleUpdateFeedBaseURL"};
    static constexpr qint64 maximumFeedBytes = 1024 * 1024;
    static constexpr int requestTimeoutMs = 15000;
    static constexpr std::chrono::hours checkInterval{24};

    // Shows a notification; onClick runs when the user clicks it.
    using Notify = std::function<void(const QString &title, const QString &body, std::function<void()> onClick)>;
    using Opener = std::function<void(const QUrl &)>;

    // Build setting and settings key of the application's defaults.
    static UpdateController &shared();

    UpdateController(QString baseAddress, QString currentVersion, Notify notify = {}, Opener opener = {},
                     QObject *parent = nullptr);
    ~UpdateController() override;

    // <base>/api/v1/public/app-updates/appcast.xml?app_id=orvelle&platform=linux&channel=stable; nothing
    // for an empty or unusable base (not https, nor http on the loopback interface).
    static std::optional<QUrl> feedUrl(const QString &baseAddress);
    // The newest item of a feed, nothing for a feed that is malformed, holds a DTD or has no version.
    static std::optional<UpdateFeedItem> parseFeed(const QByteArray &xml);
    // Numeric comparison of dotted versions ("1.10" > "1.9"); <0, 0, >0.
    static int compareVersions(const QString &a, const QString &b);

    // Checks now and then every 24 hours; only once per process, never under a test run.
    void startUpdater();
    // A check asked for by the user; nothing under a test run.
    void checkForUpdates();
    bool hasStarted() const { return m_started; }

    // One check, whatever the test-run guard says (the tests drive it); finished follows.
    void runCheck();

Q_SIGNALS:
    // After each check: the newer version notified, or empty.
    void finished(const QString &notifiedVersion);

private:
    void handleFeed(const QByteArray &xml);

    QString m_baseAddress;
    QString m_currentVersion;
    Notify m_notify;
    Opener m_opener;
    bool m_started = false;
    bool m_checking = false;
    QSet<QString> m_notified;
    QNetworkAccessManager *m_network = nullptr;
    timing::Timer *m_timer = nullptr;
};

} // namespace orvelle::ui
