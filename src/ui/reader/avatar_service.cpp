/*
 * Finds the picture for a mail address through a chain of asynchronous steps, each starting the
 * next one only when it has no image. loadAvatar() answers from memory or queues the caller and
 * reads the disk on a worker; afterDisk() then asks the two web sources through fetch() or draws a
 * pattern. The paths of a lookup meet in finish(), which fills the memory cache and answers the
 * queued callers. The cache, the pending table and the request counter are touched on the
 * service's own thread, while workers get copies of what they need.
 */
#include "ui/reader/avatar_service.h"

#include "platform/paths.h"
#include "platform/test_run.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

namespace orvelle::ui {

namespace {
constexpr qint64 maximumBytes = 1024 * 1024;

QString defaultCacheDirectory()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/orvelle/EmailAvatars");
}

// Cuts tabs and Unicode space separators from both ends but leaves line breaks and inner blanks,
// so "\t a b " becomes "a b".
QString trimmedHorizontal(const QString &s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    const auto horizontal = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (b < e && horizontal(s.at(b)))
        ++b;
    while (e > b && horizontal(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

// Runs done with the future's result on the context's thread. The watcher is a child of the
// context, so when the context is destroyed first, done does not run.
template<typename T> void whenDone(QObject *context, QFuture<T> future, std::function<void(T)> done)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, context, [watcher, done] {
        // Deletion is deferred to the event loop, so result() on the next line still has its
        // watcher.
        watcher->deleteLater();
        done(watcher->result());
    });
    // Set after the connection, so that even a future that has already finished is reported.
    watcher->setFuture(std::move(future));
}
} // namespace

AvatarService &AvatarService::shared()
{
    // Built on the first call and not deleted. The base URLs are read just that once, while
    // networkBlocked is asked again for each lookup that gets past the disk.
    static AvatarService *service = [] {
        UserDefaults &defaults = UserDefaults::standard();
        Options o;
        if (auto g = defaults.stringForKey(QStringLiteral("avatarGravatarBaseURL")); g && !g->isEmpty())
            o.gravatarBase = *g;
        if (auto l = defaults.stringForKey(QStringLiteral("avatarLogoBaseURL")); l && !l->isEmpty())
            o.logoBase = *l;
        // The process-wide service never reaches the avatar hosts from the automated tests.
        o.networkBlocked = [] {
            return isTestRun() || UserPreferences::shared().get<Setting::emailSuperPrivacyMode>();
        };
        return new AvatarService(o);
    }();
    return *service;
}

AvatarService::AvatarService(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    // Each image is inserted with cost 1, so the limit counts images and not bytes.
    m_cache.setMaxCost(500);
    if (m_options.cacheDirectory.isEmpty())
        m_options.cacheDirectory = defaultCacheDirectory();
    QDir().mkpath(m_options.cacheDirectory);
    // mkpath() follows the process umask, so the owner-only mode is set explicitly, also on a
    // folder that was already there.
    QFile::setPermissions(m_options.cacheDirectory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A manager passed in stays with its owner; one made here is a child of the service.
    m_network = m_options.network ? m_options.network : new QNetworkAccessManager(this);
}

QString AvatarService::md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The hash keeps characters such as a slash out of the file name. The address is hashed as given,
// so two spellings that differ in case have separate files.
QString AvatarService::diskPath(const QString &email, int size) const
{
    return m_options.cacheDirectory + u'/' + md5Hex(email) + u'-' + QString::number(size) + QStringLiteral(".png");
}

std::optional<QImage> AvatarService::cached(const QString &email, int size) const
{
    if (const QImage *img = m_cache.object(cacheKey(email, size)))
        return *img;
    return std::nullopt;
}

QImage AvatarService::generateAvatar(const QString &email, int size)
{
    // The hash is used as 32 hex characters, and the code works on their character codes, not
    // their digit values: '0' counts as 48 and 'a' as 97. The colour parts therefore lie between
    // 48 and 102 of 255, dark enough for white cells to stand out.
    const QByteArray h = md5Hex(email).toLatin1();
    const int side = std::max(size, 0);
    // At least one pixel each way, so a zero or negative size still gives an image that is not
    // null.
    QImage img(std::max(side, 1), std::max(side, 1), QImage::Format_ARGB32);
    img.fill(QColor::fromRgbF(float(quint8(h[0]) / 255.0), float(quint8(h[1]) / 255.0), float(quint8(h[2]) / 255.0)));
    const int cell = side / 5;
    // Below 5 pixels a cell has no width, and the plain colour is the whole picture.
    if (cell <= 0)
        return img;
    QPainter p(&img);
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 3; ++r) {
            // An even code paints a white cell in column c and its mirror 4 - c. As c runs over
            // all five columns, an outer cell turns white when either of its two characters is
            // even. The highest index is 3 * 4 + 2 = 14. For size 40 a cell is 8 pixels, and c =
            // 0, r = 0 fills the squares at x 0 and 32, y 32.
            if (quint8(h[3 * c + r]) % 2 != 0)
                continue;
            // The rows count up from the bottom edge; QImage rows count down from the top.
            const int top = side - (r + 1) * cell;
            p.fillRect(QRect(c * cell, top, cell, cell), Qt::white);
            p.fillRect(QRect((4 - c) * cell, top, cell, cell), Qt::white);
        }
    return img;
}

std::optional<QString> AvatarService::logoDomain(const QString &email)
{
    const QString domain = email.section(u'@', -1).toLower();
    const QString ascii = QString::fromLatin1(QUrl::toAce(domain));
    static const QRegularExpression label(QStringLiteral("^[a-z0-9-]{1,63}$"));
    const QStringList labels = ascii.split(u'.');
    if (ascii.isEmpty() || labels.size() < 2)
        return std::nullopt;
    // The label check keeps slashes and question marks out of the URL path built from this domain.
    // An empty label, as in "a..b", fails too.
    for (const QString &l : labels)
        if (!label.match(l).hasMatch())
            return std::nullopt;
    return ascii;
}

void AvatarService::loadAvatar(const QString &email, int size, bool networkAllowed, QObject *context, Callback done)
{
    const QString key = cacheKey(email, size);
    // A memory hit calls back before loadAvatar() returns, so callers must be ready for the answer
    // at once.
    if (const QImage *img = m_cache.object(key)) {
        done(*img);
        return;
    }
    // Must be read before the next line, whose operator[] creates the entry. Later callers for the
    // same key just join the queue.
    const bool first = !m_pending.contains(key);
    m_pending[key].waiters.append({QPointer<QObject>(context), std::move(done)});
    if (!first)
        return;
    const QString path = diskPath(email, size);
    auto read = [path]() {
        QImage img;
        if (QFile::exists(path))
            img.load(path);
        return img;
    };
    whenDone<QImage>(this, QtConcurrent::run(std::move(read)), [this, email, size, networkAllowed, key](QImage img) {
        if (!img.isNull()) {
            finish(key, img);
            return;
        }
        afterDisk(email, size, networkAllowed);
    });
}

void AvatarService::afterDisk(QString email, int size, bool networkAllowed)
{
    const QString key = cacheKey(email, size);
    // Asked after the disk read, so a block that was switched on meanwhile still counts.
    const bool blocked = !networkAllowed || (m_options.networkBlocked && m_options.networkBlocked());
    const auto generated = [this, email, size, key](bool persist) {
        auto make = [email, size]() { return generateAvatar(email, size); };
        whenDone<QImage>(this, QtConcurrent::run(std::move(make)), [this, key, email, size, persist](QImage img) {
            if (persist) {
                const QString path = diskPath(email, size);
                auto save = [img, path]() {
                    // QSaveFile writes a temporary file and renames it on commit, so a lookup
                    // reading this path does not meet half a PNG.
                    QSaveFile f(path);
                    if (!f.open(QIODevice::WriteOnly))
                        return;
                    img.save(&f, "PNG");
                    if (f.commit())
                        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                };
                QtConcurrent::run(std::move(save));
            }
            finish(key, img);
        });
    };
    if (blocked) {
        // Nothing was asked: keep the pattern for this run only.
        generated(false);
        return;
    }
    // Gravatar hashes the trimmed lower-case address. The parameter d=404 makes it answer 404 for
    // an unknown address instead of sending a stock picture, which fetch() can then report as a
    // definitive miss.
    const QString normalised = trimmedHorizontal(email.toLower());
    const QUrl gravatar(m_options.gravatarBase + QStringLiteral("/avatar/") + md5Hex(normalised) +
                        QStringLiteral("?s=") + QString::number(size) + QStringLiteral("&d=404"));
    fetch(gravatar, [this, email, size, key, generated](Answer a, QImage img) {
        const auto store = [this, email, size, key](const QImage &image) {
            const QString path = diskPath(email, size);
            auto save = [image, path]() {
                QSaveFile f(path);
                if (!f.open(QIODevice::WriteOnly))
                    return;
                image.save(&f, "PNG");
                if (f.commit())
                    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            };
            QtConcurrent::run(std::move(save));
            finish(key, image);
        };
        if (a == Answer::image) {
            store(img);
            return;
        }
        const bool gravatarDefinitive = a == Answer::definitiveMiss;
        const std::optional<QString> domain = logoDomain(email);
        if (!domain) {
            generated(gravatarDefinitive);
            return;
        }
        fetch(QUrl(m_options.logoBase + u'/' + *domain), [store, generated, gravatarDefinitive](Answer b, QImage logo) {
            // The pattern is persisted only if both misses were definitive. A transport error at
            // Gravatar followed by a 404 for the logo gives false && true, so the pattern stays in
            // memory and a later run asks again.
            if (b == Answer::image)
                store(logo);
            else
                generated(gravatarDefinitive && b == Answer::definitiveMiss);
        });
    });
}

// Reports through done one of three answers. An invalid URL is answered at once and is not counted
// as a request; otherwise done runs from the reply's finished signal.
void AvatarService::fetch(const QUrl &url, std::function<void(Answer, QImage)> done)
{
    if (!url.isValid()) {
        done(Answer::definitiveMiss, {});
        return;
    }
    ++m_requests;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_options.timeoutMs);
    QNetworkReply *reply = m_network->get(request);
    // Read no more than the limit allows.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server declares no length, so the bytes received are checked as
        // well.
        if (received > maximumBytes || total > maximumBytes) {
            // Set before abort(), which emits finished at once; that handler reads the property.
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
        // An answer over the limit is an answer: not an image we take.
        if (reply->property("tooLarge").toBool()) {
            done(Answer::definitiveMiss, {});
            return;
        }
        // An HTTP error such as 404 also sets error(), so status 0 is what tells that no HTTP
        // answer came at all.
        if (reply->error() != QNetworkReply::NoError && status == 0) {
            done(Answer::transportError, {});
            return;
        }
        // A transfer cut off after its headers arrived has a status other than 0 and passes the
        // check above.
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            // Over the size limit or the time limit: not a definitive answer either way.
            done(Answer::transportError, {});
            return;
        }
        if (status != 200 || !type.startsWith(QLatin1String("image/"))) {
            done(Answer::definitiveMiss, {});
            return;
        }
        const QByteArray body = reply->readAll();
        QImage img;
        if (body.size() > maximumBytes || !img.loadFromData(body)) {
            done(Answer::definitiveMiss, {});
            return;
        }
        done(Answer::image, img);
    });
}

void AvatarService::finish(const QString &key, const QImage &image)
{
    m_cache.insert(key, new QImage(image), 1);
    // The entry is taken out before the callbacks run, so a callback that asks for the same key
    // finds the cached image and does not join a queue that is being emptied.
    const Pending pending = m_pending.take(key);
    for (const auto &[context, callback] : pending.waiters)
        if (context)
            callback(image);
}

} // namespace orvelle::ui
