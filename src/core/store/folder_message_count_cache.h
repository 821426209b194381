#pragma once
// FolderMessageCountCache: the last known message count of each folder, kept across restarts in
// the settings file under "folder_message_count_cache" (folder id as upper-case UUID text ->
// integer). Writes the whole map, and only when an entry changed. Main thread only, no lock.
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

    static FolderMessageCountCache &shared();
    explicit FolderMessageCountCache(UserDefaults &defaults);

    // Replaces the map with the stored one when that is a dictionary of integers only.
    void load();
    std::optional<qint64> count(const QUuid &folderId) const;
    void setCount(qint64 count, const QUuid &folderId);
    // Whether any entry changed.
    bool setCounts(const QHash<QUuid, qint64> &counts);
    void clear();

private:
    void store();

    UserDefaults &m_defaults;
    QHash<QString, qint64> m_cache;
};

} // namespace orvelle
