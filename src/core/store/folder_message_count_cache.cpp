/*
 * Holds message counts by folder in memory and mirrors the whole map into one settings entry.
 * Lookups read the map alone; a changed count goes into the map first and from there, at once or
 * postponed, into the settings. m_unwritten says the map is ahead of the settings entry, and
 * writeMap() clears it. The destructor writes what is still postponed, so the UserDefaults object
 * must outlive the cache.
 */
#include "store/folder_message_count_cache.h"

#include "platform/log.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

#include <QJsonObject>
#include <cmath>

namespace orvelle {

FolderMessageCountCache &FolderMessageCountCache::shared()
{
    static FolderMessageCountCache cache(UserDefaults::standard());
    return cache;
}

FolderMessageCountCache::FolderMessageCountCache(UserDefaults &defaults) : m_defaults(defaults)
{
    load();
}

FolderMessageCountCache::~FolderMessageCountCache()
{
    if (m_unwritten)
        writeMap();
}

void FolderMessageCountCache::load()
{
    const auto stored = m_defaults.dictionaryForKey(cacheKey);
    if (!stored)
        return;
    // Filled aside and moved in at the end, so a single bad value leaves m_cache untouched instead
    // of half replaced.
    QHash<QString, qint64> read;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        const QJsonValue v = it.value();
        if (!v.isDouble())
            return;
        const double d = v.toDouble();
        if (d != std::floor(d))
            return;
        read.insert(it.key(), qint64(d));
    }
    m_cache = std::move(read);
    log::info("📦", "FolderMessageCountCache",
              QStringLiteral("已加载 %1 个文件夹的邮件数量缓存").arg(m_cache.size()));
}

std::optional<qint64> FolderMessageCountCache::count(const QUuid &folderId) const
{
    const auto it = m_cache.constFind(uuid::toText(folderId));
    if (it == m_cache.constEnd())
        return std::nullopt;
    return *it;
}

void FolderMessageCountCache::setCount(qint64 count, const QUuid &folderId, Write when)
{
    const QString key = uuid::toText(folderId);
    const auto it = m_cache.constFind(key);
    if (it != m_cache.constEnd() && *it == count)
        return;
    m_cache.insert(key, count);
    // Rewriting the settings file (and syncing it to disk) for every batch of a long sync would
    // cost more than the batch; a count a few seconds old is as good a hint at the next start.
    if (when == Write::spaced && m_lastWriteMs && timing::scheduler().monotonicMs() - *m_lastWriteMs < spacedWriteMs) {
        // No timer runs: the count waits for the next store() or the destructor. With the last
        // write at 10000 ms, a spaced call at 12999 waits and one at 13000 writes.
        m_unwritten = true;
        return;
    }
    store();
}

bool FolderMessageCountCache::setCounts(const QHash<QUuid, qint64> &counts)
{
    bool changed = false;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const QString key = uuid::toText(it.key());
        const auto found = m_cache.constFind(key);
        if (found != m_cache.constEnd() && *found == it.value())
            continue;
        m_cache.insert(key, it.value());
        changed = true;
    }
    // Also flushes a count that setCount() postponed, even if this batch changed nothing; the
    // result still speaks for this batch alone.
    if (changed || m_unwritten)
        store();
    return changed;
}

void FolderMessageCountCache::clear()
{
    m_cache.clear();
    // Otherwise a count postponed earlier would make the destructor write the map again after
    // this.
    m_unwritten = false;
    m_defaults.setValue(cacheKey, QJsonValue(QJsonValue::Undefined));
    log::info("✅", "FolderMessageCountCache", QStringLiteral("缓存已清除"));
}

void FolderMessageCountCache::store()
{
    writeMap();
    // Unset until the first store(), so the first spaced change is written at once.
    m_lastWriteMs = timing::scheduler().monotonicMs();
}

void FolderMessageCountCache::writeMap()
{
    QJsonObject object;
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        object.insert(it.key(), QJsonValue(it.value()));
    m_defaults.setValue(cacheKey, object);
    m_unwritten = false;
}

} // namespace orvelle
