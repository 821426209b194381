#pragma once
// The application's settings file: one JSON object in
// $XDG_CONFIG_HOME/com.tarnwick.orvelle/defaults.json (folder 0700, file 0600), shared by the app
// and the MCP process.
// - Reads answer from memory after a cheap stat(): when the file changed on disk (another process
//   wrote it) it is re-read first, so a thread without an event loop sees changes too. A
//   QFileSystemWatcher also re-reads it promptly in the owner thread.
// - Writes take the lock file "defaults.json.lock", re-read the file, apply the one change and
//   save atomically (QSaveFile), so processes writing different keys keep each other's keys.
// - A damaged file (not JSON, or not an object) is renamed to "defaults.json.damaged-<time>",
//   logged and reported by lastError(); it is never overwritten.
// - Byte data is stored as {"$data": "<base64>"} and dates as {"$date": <seconds since 1970>};
//   dictionaryForKey() does not return those two forms.
// changed(key) is emitted after a key's stored value changed (by this object, or seen on re-read),
// on the thread that noticed the change. All methods are thread-safe.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <optional>

class QFileSystemWatcher;

namespace orvelle {

class UserDefaults : public QObject
{
    Q_OBJECT
public:
    // The process-wide instance on the standard file, created on first use (any thread); it lives
    // in the application's main thread.
    static UserDefaults &standard();
    // An instance on the given file (tests, tools). The folder is created 0700 if missing.
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    QString filePath() const { return m_path; }

    bool contains(const QString &key);
    QStringList keys();
    QJsonObject dictionaryRepresentation();
    // The stored JSON value; Undefined when the key is missing.
    QJsonValue objectForKey(const QString &key);

    // Numbers: non-zero is true. Texts: "yes"/"true" (any case) or a non-zero leading integer
    // ("1", "2") are true, others false. Missing or other kinds: false.
    bool boolForKey(const QString &key);
    // Integers; reals truncated toward zero; texts by their leading integer ("12abc" -> 12); true 1.
    qint64 integerForKey(const QString &key);
    double doubleForKey(const QString &key);
    // Texts, and numbers rendered as text (true/false as "1"/"0"); nullopt for missing or other kinds.
    std::optional<QString> stringForKey(const QString &key);
    // An array of texts only; nullopt when missing, not an array, or holding anything but texts.
    std::optional<QStringList> stringListForKey(const QString &key);
    std::optional<QJsonArray> arrayForKey(const QString &key);
    std::optional<QJsonObject> dictionaryForKey(const QString &key);
    std::optional<QByteArray> dataForKey(const QString &key);
    std::optional<QDateTime> dateForKey(const QString &key);

    // Each setter writes the file and returns false (see lastError()) when that failed.
    bool setValue(const QString &key, const QJsonValue &value); // Undefined removes the key
    // Several keys in one write of the file (in order; Undefined removes).
    bool setValues(const QList<QPair<QString, QJsonValue>> &entries);
    bool setBool(const QString &key, bool value) { return setValue(key, QJsonValue(value)); }
    bool setInteger(const QString &key, qint64 value) { return setValue(key, QJsonValue(value)); }
    bool setDouble(const QString &key, double value) { return setValue(key, QJsonValue(value)); }
    bool setString(const QString &key, const QString &value) { return setValue(key, QJsonValue(value)); }
    bool setStringList(const QString &key, const QStringList &value);
    bool setDictionary(const QString &key, const QJsonObject &value) { return setValue(key, value); }
    bool setData(const QString &key, const QByteArray &value);
    bool setDate(const QString &key, const QDateTime &value);
    bool remove(const QString &key);

    // Re-reads the file if it changed on disk. Reads call this themselves.
    void refresh();
    // The last failure (damaged file, lock timeout, write error); empty when none so far.
    QString lastError() const;
    // True while the file read is damaged, and while a damaged file moved aside is kept beside
    // it: a key missing now may have been lost with it, so callers can take their safe reading.
    bool hasDamagedCopy();

    static QString standardFilePath();

Q_SIGNALS:
    void changed(const QString &key);

private:
    struct Stamp {
        bool exists = false;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        quint64 device = 0;
        bool operator==(const Stamp &o) const = default;
    };
    enum class LoadResult { loaded, missing, damaged, unreadable };

    Stamp currentStamp() const;
    LoadResult readFile(QJsonObject &values, QString &detail) const;
    QString moveDamagedAside(const QString &detail);
    QStringList adopt(const QJsonObject &values, const Stamp &stamp);
    QStringList refreshLocked();
    QJsonValue valueLocked(const QString &key);
    void setError(const QString &text);
    void emitChanged(const QStringList &keys);

    QString m_path;
    QString m_lockPath;
    mutable QMutex m_mutex;
    QJsonObject m_values;
    Stamp m_stamp;
    QString m_lastError;
    bool m_readDamaged = false;
    QFileSystemWatcher *m_watcher = nullptr;
};

} // namespace orvelle
