#include "viewmodel/search_text_cache.h"

#include "platform/text.h"

namespace orvelle {

SearchTextCache &SearchTextCache::shared()
{
    static SearchTextCache cache;
    return cache;
}

QString SearchTextCache::prepare(const QString &text)
{
    return text::nfc(text.toLower());
}

QString SearchTextCache::prepared(const QString &text)
{
    if (text.size() < keptFromLength)
        return prepare(text);
    return entry(text).prepared;
}

bool SearchTextCache::contains(const QString &text, QStringView term)
{
    if (text.size() < keptFromLength)
        return searchscan::contains(prepare(text), term);
    const Entry e = entry(text);
    if (e.pairs && !e.pairs->mayContain(term))
        return false;
    return searchscan::contains(e.prepared, term);
}

SearchTextCache::Entry SearchTextCache::entry(const QString &text)
{
    const QChar *key = text.constData();
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_entries.constFind(key);
        if (found != m_entries.cend() && found->original.size() == text.size())
            return *found;
    }
    Entry made{text, prepare(text), nullptr};
    if (made.prepared.size() >= filteredFromLength)
        made.pairs = std::make_shared<const searchscan::PairFilter>(made.prepared);
    QMutexLocker lock(&m_mutex);
    if (m_kept + made.prepared.size() > mostKeptCharacters) {
        m_entries.clear();
        m_kept = 0;
    }
    if (!m_entries.contains(key)) {
        m_entries.insert(key, made);
        m_kept += made.prepared.size();
    }
    return made;
}

void SearchTextCache::sweep()
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->original.isDetached()) {
            m_kept -= it->prepared.size();
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

qsizetype SearchTextCache::keptCharacters() const
{
    QMutexLocker lock(&m_mutex);
    return m_kept;
}

} // namespace orvelle
