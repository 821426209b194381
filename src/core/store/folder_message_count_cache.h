#pragma once
// FolderMessageCountCache: the last known message count of each folder, kept across restarts in
// the settings file under "folder_message_count_cache" (folder id as upper-case UUID text ->
// integer). Writes the whole map, and only when an entry changed. Main thread only, no lock.
// Counts that move with every batch of a sync are written at most every few seconds
// (Write::spaced); the last of them goes with the next write or when the cache is destroyed.
// shared() works on UserDefaults::standard(); tests build one on their own settings file.
#include <QHash>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

class UserDefaults;

class FolderMessageCountCache
{
public:
    static inline const QString cacheKey = QStringLiteral("folder_message_count_cache");

    enum class Write { now, spaced };
    static constexpr qint64 spacedWriteMs = 3000;

    static FolderMessageCountCache &shared();
    explicit FolderMessageCountCache(UserDefaults &defaults);
    ~FolderMessageCountCache();

    // Replaces the map with the stored one when that is a dictionary of integers only.
    void load();
    std::optional<qint64> count(const QUuid &folderId) const;
    void setCount(qint64 count, const QUuid &folderId, Write when = Write::now);
    // Whether any entry changed.
    bool setCounts(const QHash<QUuid, qint64> &counts);
    void clear();

private:
    void store();
    void writeMap();

    UserDefaults &m_defaults;
    QHash<QString, qint64> m_cache;
    bool m_unwritten = false;
    std::optional<qint64> m_lastWriteMs;
};

} // namespace orvelle
