/*
 * Serves typed settings from an in-memory JSON object that follows a file on disk. The typed
 * readers go through objectForKey(), where refreshLocked() compares the file's stamp with the
 * remembered one and, on a difference, lets readFile() parse it and adopt() swap the new values
 * in. The setters all end in setValues(), which applies its entries to a copy and adopts that copy
 * only once the disk agrees. After construction, m_mutex guards the values, stamp, error text and
 * damage flag; functions ending in Locked expect it held. Where the lock file is needed too, it is
 * taken after the mutex.
 */
#include "platform/user_defaults.h"

#include "platform/log.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <cerrno>
#include <sys/stat.h>

namespace orvelle {

namespace {

const QString dataMarker = QStringLiteral("$data");
const QString dateMarker = QStringLiteral("$date");
// The wait happens with m_mutex held, so a busy lock file can hold up other threads using the same
// object for these five seconds as well.
constexpr int lockTimeoutMs = 5000;

// The marker must be the object's one and only key: {"$data": "AA=="} matches, while {"$data":
// "AA==", "size": 1} is an ordinary dictionary.
bool isMarker(const QJsonValue &value, const QString &marker)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    return o.size() == 1 && o.contains(marker);
}

// QJsonValue has a single number type, so the variant's type tells integers apart. Reading those
// with toInteger() keeps values above 2^53 exact, where a double would round 9007199254740993 to
// 9007199254740992.
bool isJsonInteger(const QJsonValue &value)
{
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

// The leading integer of a text, as the platform's text-to-integer reading takes it ("12abc" -> 12).
qint64 leadingInteger(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?\\d+)"));
    const auto match = pattern.match(text);
    // Text without leading digits gives 0, and so do digits that do not fit 64 bits, because
    // toLongLong() answers 0 on overflow.
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// Takes the longest number at the start and ignores the rest: "1.5e3 ms" gives 1500, ".5x" gives
// 0.5, and text that starts with no number gives 0.
double leadingDouble(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const auto match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

} // namespace

// An empty result means there is no usable folder. The constructor accepts it and leaves an object
// whose reads find nothing and whose writes fail.
QString UserDefaults::standardFilePath()
{
    const paths::PathResult dir = paths::configDir(QStringLiteral("com.tarnwick.orvelle"));
    if (!dir.ok()) {
        log::error("⚠️", "UserDefaults", QStringLiteral("no settings folder: ") + dir.error);
        return QString();
    }
    return dir.path + QStringLiteral("/defaults.json");
}

UserDefaults &UserDefaults::standard()
{
    // The static's initializer runs once even when several threads arrive together, and the object
    // is never deleted, so references to it stay valid until the process ends.
    static UserDefaults *instance = [] {
        auto *defaults = new UserDefaults(standardFilePath());
        // moveToThread() has to be called from the thread the object lives in, which is still the
        // creating one here. The watcher is a child and moves along, so its signals are handled by
        // the main event loop.
        if (QCoreApplication::instance() && defaults->thread() != QCoreApplication::instance()->thread())
            defaults->moveToThread(QCoreApplication::instance()->thread());
        return defaults;
    }();
    return *instance;
}

UserDefaults::UserDefaults(const QString &filePath, QObject *parent) : QObject(parent), m_path(filePath)
{
    if (m_path.isEmpty()) {
        m_lastError = QStringLiteral("no settings file: the configuration folder is unusable");
        return;
    }
    m_lockPath = m_path + QStringLiteral(".lock");
    const paths::PathResult dir = paths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
    if (!dir.ok())
        setError(dir.error);
    m_watcher = new QFileSystemWatcher(this);
    // The folder is watched as well because a file that does not exist yet cannot be; its later
    // creation shows up as a folder change.
    m_watcher->addPath(QFileInfo(m_path).absolutePath());
    if (QFile::exists(m_path))
        m_watcher->addPath(m_path);
    auto onChange = [this] {
        // An atomic rename drops the watch on the file; watch the new one.
        if (QFile::exists(m_path) && !m_watcher->files().contains(m_path))
            m_watcher->addPath(m_path);
        // One save can trigger both signals. The second call finds the stamp already adopted and
        // returns without reading.
        refresh();
    };
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, onChange);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, onChange);
    QMutexLocker lock(&m_mutex);
    // The returned keys are dropped, since nobody can be connected to changed() during
    // construction.
    refreshLocked();
}

UserDefaults::~UserDefaults() = default;

// A file that cannot be examined gives the default stamp, which equals the initial m_stamp. With
// no file at startup, refreshLocked() therefore returns without trying to read one.
UserDefaults::Stamp UserDefaults::currentStamp() const
{
    Stamp stamp;
    struct stat st {};
    if (m_path.isEmpty() || ::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = st.st_size;
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // An atomic save puts a new file in place, usually with another inode, so a replacement of
    // equal size and time can still be noticed.
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
    return stamp;
}

// Takes no lock itself and empties values first, so every result other than loaded leaves them
// empty. The detail text is filled only for damaged and unreadable.
UserDefaults::LoadResult UserDefaults::readFile(QJsonObject &values, QString &detail) const
{
    values = QJsonObject();
    QFile file(m_path);
    if (!file.exists())
        return LoadResult::missing;
    if (!file.open(QIODevice::ReadOnly)) {
        // The file may vanish between the first check and open(); that counts as missing, not as a
        // read error.
        if (!file.exists())
            return LoadResult::missing;
        detail = file.errorString();
        return LoadResult::unreadable;
    }
    const QByteArray bytes = file.readAll();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        detail = QStringLiteral("invalid JSON at offset %1: %2").arg(error.offset).arg(error.errorString());
        return LoadResult::damaged;
    }
    // Valid JSON can still have the wrong shape, for example a top-level array such as [1, 2].
    if (!document.isObject()) {
        detail = QStringLiteral("the top level is not an object");
        return LoadResult::damaged;
    }
    values = document.object();
    return LoadResult::loaded;
}

// Call with both m_mutex and the lock file held, so that no cooperating writer replaces the file
// between the check and the rename. The ".damaged-" part of the name must match the pattern in
// hasDamagedCopy().
QString UserDefaults::moveDamagedAside(const QString &detail)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_path + QStringLiteral(".damaged-") + stamp;
    // A second damaged file within the same second gets the ending "-2", the next "-3", so earlier
    // copies are kept.
    for (int n = 2; QFile::exists(target); ++n)
        target = m_path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    QString text;
    if (QFile::rename(m_path, target)) {
        text = QStringLiteral("settings file %1 is damaged (%2); kept as %3").arg(m_path, detail, target);
    } else {
        text = QStringLiteral("settings file %1 is damaged (%2) and could not be moved aside").arg(m_path, detail);
    }
    log::error("⚠️", "UserDefaults", text);
    m_lastError = text;
    return text;
}

// Replaces memory and stamp together and returns the keys that differ. From {a:1, b:2} to {a:1,
// b:3, c:4} it returns b and c; a new key counts because looking it up in the old values gives
// Undefined. The second loop adds the keys that disappeared.
QStringList UserDefaults::adopt(const QJsonObject &values, const Stamp &stamp)
{
    QStringList changedKeys;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (m_values.value(it.key()) != it.value())
            changedKeys << it.key();
    }
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        if (!values.contains(it.key()))
            changedKeys << it.key();
    }
    m_values = values;
    m_stamp = stamp;
    return changedKeys;
}

QStringList UserDefaults::refreshLocked()
{
    if (m_path.isEmpty())
        return {};
    // Taken before reading: if the file is replaced in between, the remembered stamp is older than
    // the content and the next call reads again.
    const Stamp stamp = currentStamp();
    if (stamp == m_stamp)
        return {};
    QJsonObject values;
    QString detail;
    switch (readFile(values, detail)) {
    case LoadResult::loaded:
        m_readDamaged = false;
        return adopt(values, stamp);
    case LoadResult::missing:
        m_readDamaged = false;
        return adopt(QJsonObject(), stamp);
    case LoadResult::unreadable:
        setError(QStringLiteral("cannot read settings file %1: %2").arg(m_path, detail));
        m_stamp = stamp;
        return {};
    case LoadResult::damaged:
        break;
    }
    // Look again under the lock: a writer may have just replaced the file with a good one.
    QLockFile lock(m_lockPath);
    // This exit leaves m_stamp alone, so the next refresh sees a difference again and makes
    // another attempt. Memory keeps its previous values meanwhile.
    if (!lock.tryLock(lockTimeoutMs)) {
        m_readDamaged = true;
        setError(QStringLiteral("settings file %1 looks damaged and its lock is busy").arg(m_path));
        return {};
    }
    const LoadResult again = readFile(values, detail);
    m_readDamaged = again == LoadResult::damaged;
    if (m_readDamaged) {
        moveDamagedAside(detail);
        values = QJsonObject();
    }
    // The stamp is taken anew because moving the file aside changed what is on disk; the earlier
    // one would make the next call see another change.
    return adopt(values, currentStamp());
}

void UserDefaults::refresh()
{
    QStringList keys;
    {
        QMutexLocker lock(&m_mutex);
        keys = refreshLocked();
    }
    emitChanged(keys);
}

// Call only after m_mutex is released. A directly connected slot may read a setting at once, and
// the mutex is not recursive, so it would deadlock.
void UserDefaults::emitChanged(const QStringList &keys)
{
    for (const QString &key : keys)
        Q_EMIT changed(key);
}

// Writes m_lastError without locking, so callers hold m_mutex; the constructor is the exception,
// as no other thread knows the object yet.
void UserDefaults::setError(const QString &text)
{
    m_lastError = text;
    log::warning("⚠️", "UserDefaults", text);
}

QString UserDefaults::lastError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

bool UserDefaults::hasDamagedCopy()
{
    QStringList keys;
    bool damaged = false;
    {
        QMutexLocker lock(&m_mutex);
        keys = refreshLocked();
        damaged = m_readDamaged;
    }
    emitChanged(keys);
    if (damaged || m_path.isEmpty())
        return damaged;
    // The folder is searched even when the current file reads well, so copies left by earlier runs
    // or other processes count too.
    const QFileInfo file(m_path);
    return !QDir(file.absolutePath())
                .entryList({file.fileName() + QStringLiteral(".damaged-*")}, QDir::Files | QDir::Hidden)
                .isEmpty();
}

QJsonValue UserDefaults::valueLocked(const QString &key)
{
    return m_values.value(key);
}

// Refresh and lookup share one lock, so the value belongs to the state just checked. Signals for
// any keys found changed go out before this returns, on the calling thread.
QJsonValue UserDefaults::objectForKey(const QString &key)
{
    QStringList keys;
    QJsonValue value;
    {
        QMutexLocker lock(&m_mutex);
        keys = refreshLocked();
        value = valueLocked(key);
    }
    emitChanged(keys);
    return value;
}

// A stored JSON null counts as present; only Undefined means missing.
bool UserDefaults::contains(const QString &key)
{
    return !objectForKey(key).isUndefined();
}

QJsonObject UserDefaults::dictionaryRepresentation()
{
    QStringList keys;
    QJsonObject values;
    {
        QMutexLocker lock(&m_mutex);
        keys = refreshLocked();
        values = m_values;
    }
    emitChanged(keys);
    return values;
}

QStringList UserDefaults::keys()
{
    return dictionaryRepresentation().keys();
}

bool UserDefaults::boolForKey(const QString &key)
{
    const QJsonValue v = objectForKey(key);
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    if (v.isString()) {
        const QString t = v.toString().trimmed();
        if (t.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        // Only the integer part decides: "1.5" is true through its 1, while "0.5" reads as 0 and
        // is false.
        return leadingInteger(t) != 0;
    }
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key)
{
    const QJsonValue v = objectForKey(key);
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (isJsonInteger(v))
        return v.toInteger();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Converting a double outside the qint64 range is undefined in C++. The limit sits just
        // below 2^63, about 9.223e18, and anything at or beyond it reads as 0.
        if (d >= 9.2e18 || d <= -9.2e18)
            return 0;
        return qint64(d);
    }
    if (v.isString())
        return leadingInteger(v.toString());
    return 0;
}

double UserDefaults::doubleForKey(const QString &key)
{
    const QJsonValue v = objectForKey(key);
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    if (v.isDouble())
        return v.toDouble();
    if (v.isString())
        return leadingDouble(v.toString());
    return 0.0;
}

std::optional<QString> UserDefaults::stringForKey(const QString &key)
{
    const QJsonValue v = objectForKey(key);
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isJsonInteger(v))
        return QString::number(v.toInteger());
    // The shortest form that reads back as the same double: 0.1 becomes "0.1", not a long run of
    // digits.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringListForKey(const QString &key)
{
    const QJsonValue v = objectForKey(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list << item.toString();
    }
    return list;
}

std::optional<QJsonArray> UserDefaults::arrayForKey(const QString &key)
{
    const QJsonValue v = objectForKey(key);
    if (!v.isArray())
        return std::nullopt;
    return v.toArray();
}

std::optional<QJsonObject> UserDefaults::dictionaryForKey(const QString &key)
{
    const QJsonValue v = objectForKey(key);
    // Only the key is checked, so a marker object with an unusable content, such as {"$date":
    // "x"}, is withheld here and refused by dateForKey() too.
    if (!v.isObject() || isMarker(v, dataMarker) || isMarker(v, dateMarker))
        return std::nullopt;
    return v.toObject();
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString &key)
{
    const QJsonValue v = objectForKey(key);
    if (!isMarker(v, dataMarker) || !v.toObject().value(dataMarker).isString())
        return std::nullopt;
    // One invalid character rejects the whole value instead of being skipped, so callers never get
    // partly decoded bytes.
    const auto decoded = QByteArray::fromBase64Encoding(v.toObject().value(dataMarker).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<QDateTime> UserDefaults::dateForKey(const QString &key)
{
    const QJsonValue v = objectForKey(key);
    if (!isMarker(v, dateMarker) || !v.toObject().value(dateMarker).isDouble())
        return std::nullopt;
    const double seconds = v.toObject().value(dateMarker).toDouble();
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
}

bool UserDefaults::setStringList(const QString &key, const QStringList &value)
{
    return setValue(key, QJsonArray::fromStringList(value));
}

bool UserDefaults::setData(const QString &key, const QByteArray &value)
{
    return setValue(key, QJsonObject{{dataMarker, QString::fromLatin1(value.toBase64())}});
}

// Stores the instant alone, 1500 ms as 1.5; the original time zone is not kept and dateForKey()
// answers in UTC.
bool UserDefaults::setDate(const QString &key, const QDateTime &value)
{
    return setValue(key, QJsonObject{{dateMarker, double(value.toMSecsSinceEpoch()) / 1000.0}});
}

// Removing a key that is not there succeeds without writing the file.
bool UserDefaults::remove(const QString &key)
{
    return setValue(key, QJsonValue(QJsonValue::Undefined));
}

bool UserDefaults::setValue(const QString &key, const QJsonValue &value)
{
    return setValues({{key, value}});
}

// The entries succeed or fail together, because memory is replaced only after the save. Entries
// apply in order, so for a repeated key the last one wins.
bool UserDefaults::setValues(const QList<QPair<QString, QJsonValue>> &entries)
{
    if (entries.isEmpty())
        return true;
    // Used in error messages only: three entries starting with "theme" appear as "theme (+2)".
    const QString key = entries.size() == 1
        ? entries.first().first
        : QStringLiteral("%1 (+%2)").arg(entries.first().first).arg(entries.size() - 1);
    QStringList changedKeys;
    {
        QMutexLocker lock(&m_mutex);
        if (m_path.isEmpty()) {
            setError(QStringLiteral("cannot save \"%1\": no settings file").arg(key));
            return false;
        }
        // Held until the new file is in place and its stamp taken. refreshLocked() must not be
        // called in this scope, since it may lock the same path through a second QLockFile and
        // would wait out the timeout.
        QLockFile fileLock(m_lockPath);
        if (!fileLock.tryLock(lockTimeoutMs)) {
            setError(QStringLiteral("cannot save \"%1\": settings file %2 stays locked").arg(key, m_lockPath));
            return false;
        }
        // Re-read under the lock so keys other processes wrote meanwhile are kept; a file no one
        // replaced since it was last read or written here holds what memory holds.
        QJsonObject values;
        const Stamp before = currentStamp();
        const bool unchanged = before.exists && before == m_stamp && !m_readDamaged;
        if (unchanged) {
            values = m_values;
        } else {
            QString detail;
            switch (readFile(values, detail)) {
            case LoadResult::loaded:
            case LoadResult::missing:
                break;
            case LoadResult::damaged:
                moveDamagedAside(detail);
                values = QJsonObject();
                break;
            case LoadResult::unreadable:
                setError(
                    QStringLiteral("cannot save \"%1\": cannot read settings file %2: %3").arg(key, m_path, detail));
                return false;
            }
        }
        // Entries that match the current state leave this false and spare a disk write: with {a:1}
        // on disk, setting a to 1 and removing an absent b changes nothing.
        bool differs = false;
        for (const auto &[name, value] : entries) {
            const bool present = values.contains(name);
            if (value.isUndefined() ? !present : (present && values.value(name) == value))
                continue;
            differs = true;
            if (value.isUndefined())
                values.remove(name);
            else
                values.insert(name, value);
        }
        if (!differs) {
            // Nothing to save, but the re-read may have brought in other processes' changes, which
            // still have to be adopted and announced.
            changedKeys = adopt(values, currentStamp());
        } else {
            QSaveFile file(m_path);
            bool ok = file.open(QIODevice::WriteOnly);
            // Mode 0600 is set on the temporary file before any content is written, so the
            // settings never appear under their real name with wider access.
            if (ok && ::fchmod(file.handle(), 0600) != 0)
                ok = false;
            if (ok)
                ok = file.write(QJsonDocument(values).toJson(QJsonDocument::Indented)) >= 0;
            // commit() renames the temporary file over the old one; a failure in any earlier step
            // leaves the old file as it was.
            if (ok)
                ok = file.commit();
            if (!ok) {
                setError(QStringLiteral("cannot save \"%1\" to %2: %3").arg(key, m_path, file.errorString()));
                return false;
            }
            // With the lock still held, this stamp describes the file just written, so the
            // watcher's later refresh() finds it known and does not announce the keys twice.
            changedKeys = adopt(values, currentStamp());
        }
    }
    emitChanged(changedKeys);
    return true;
}

} // namespace orvelle
