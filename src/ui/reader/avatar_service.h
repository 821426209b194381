#pragma once
// AvatarService: the picture of a mail address for the round sender avatars. For an address and a
// size it tries its memory cache (500 images), its disk cache
// ($XDG_CACHE_HOME/orvelle/EmailAvatars/<md5>-<size>.png, folder 0700, files 0600), the Gravatar
// avatar, the logo of the address's domain, and last a pattern generated from the address.
// Answers count only as HTTP 200 with an image type, at most 1 MiB, within the time limit and with
// no redirect away from https. The generated pattern goes to disk only when both sources answered
// definitively (404 or not an image); after a transport error it stays in memory for this run.
// No network while super privacy is on or when the caller says so (privacy-mode accounts).
// Lookups in flight are shared; disk, PNG and pattern work run on a worker. Main thread only.
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvelle::ui {

class AvatarService : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QString gravatarBase = QStringLiteral("https://www.gravatar.com");
        QString logoBase = QStringLiteral("https://logo.clearbit.com");
        // Empty: $XDG_CACHE_HOME/orvelle/EmailAvatars.
        QString cacheDirectory;
        int timeoutMs = 10000;
        QNetworkAccessManager *network = nullptr;
        // True while no avatar may be fetched (super privacy).
        std::function<bool()> networkBlocked;
    };

    // The base URLs from the settings ("avatarGravatarBaseURL", "avatarLogoBaseURL").
    static AvatarService &shared();
    explicit AvatarService(Options options, QObject *parent = nullptr);

    using Callback = std::function<void(const QImage &image)>;
    // Calls back on the main thread with an image, at worst the generated one; nothing when
    // `context` is gone by then.
    void loadAvatar(const QString &email, int size, bool networkAllowed, QObject *context, Callback done);
    // The memory-cached image, if any (the view's first paint).
    std::optional<QImage> cached(const QString &email, int size) const;

    static QString md5Hex(const QString &text);
    static QString cacheKey(const QString &email, int size) { return email + u'-' + QString::number(size); }
    // The pattern: five columns mirrored, three rows, white cells over a colour from the hash.
    static QImage generateAvatar(const QString &email, int size);
    // The logo domain: lower-case, IDNA-ASCII, labels [a-z0-9-]{1,63} with at least one dot.
    static std::optional<QString> logoDomain(const QString &email);
    QString diskPath(const QString &email, int size) const;
    int requestCount() const { return m_requests; }

private:
    struct Pending {
        QList<std::pair<QPointer<QObject>, Callback>> waiters;
    };
    enum class Answer { image, definitiveMiss, transportError };
    void finish(const QString &key, const QImage &image);
    void fetch(const QUrl &url, std::function<void(Answer, QImage)> done);
    void afterDisk(QString email, int size, bool networkAllowed);

    Options m_options;
    QNetworkAccessManager *m_network = nullptr;
    QCache<QString, QImage> m_cache;
    QHash<QString, Pending> m_pending;
    int m_requests = 0;
};

} // namespace orvelle::ui
