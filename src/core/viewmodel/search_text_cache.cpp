/*
 * Keeps the lower-cased, normalized form of long texts so that repeated searches need not prepare
 * them again; short ones are prepared on each call. Entries are found by the address of the text's
 * characters, and contains() tries the pair filter before scanning the stored UTF-8 or UTF-16. One
 * mutex guards the map and its running size.
 */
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

SearchTextCache::Term::Term(QString prepared) : utf16(std::move(prepared)), wellFormed(searchscan::isWellFormed(utf16))
{
    if (wellFormed)
        utf8 = utf16.toUtf8();
}

QString SearchTextCache::prepared(const QString &text)
{
    if (text.size() < keptFromLength)
        return prepare(text);
    return entry(text).prepared();
}

bool SearchTextCache::contains(const QString &text, const Term &term)
{
    if (text.size() < keptFromLength)
        return searchscan::contains(prepare(text), term.utf16);
    const Entry e = entry(text);
    if (e.pairs && !e.pairs->mayContain(term.utf16))
        return false;
    if (e.utf8.isNull())
        return searchscan::contains(e.utf16, term.utf16);
    if (term.wellFormed)
        return searchscan::contains(e.utf8, term.utf8);
    // Half of a surrogate pair may match inside one: only the UTF-16 form tells.
    return searchscan::contains(e.prepared(), term.utf16);
}

SearchTextCache::Entry SearchTextCache::entry(const QString &text)
{
    const QChar *key = text.constData();
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_entries.constFind(key);
        // The address alone is not enough: a string of another length may begin at the same
        // characters.
        if (found != m_entries.cend() && found->original.size() == text.size())
            return *found;
    }
    // Prepared without the lock, so a long text does not hold up other threads; two may prepare
    // the same one.
    Entry made{text, prepare(text), QByteArray(), nullptr};
    // The filter needs the UTF-16 form, which may be dropped below.
    if (made.utf16.size() >= filteredFromLength)
        made.pairs = std::make_shared<const searchscan::PairFilter>(made.utf16);
    if (searchscan::isWellFormed(made.utf16)) {
        QByteArray utf8 = made.utf16.toUtf8();
        // Keeps UTF-8 only when it takes fewer bytes: 1000 ASCII letters need 1000 instead of
        // 2000, while 1000 Chinese characters need 3000 and stay UTF-16.
        if (utf8.size() < 2 * made.utf16.size()) {
            made.utf8 = std::move(utf8);
            made.utf16 = QString();
        }
    }
    QMutexLocker lock(&m_mutex);
    // Over the limit the whole cache is emptied; the new entry is then stored whatever its size.
    if (m_kept + made.keptUnits() > mostKeptCharacters) {
        m_entries.clear();
        m_kept = 0;
    }
    // Another thread may have stored this text meanwhile; counting it twice would spoil m_kept.
    if (!m_entries.contains(key)) {
        m_entries.insert(key, made);
        m_kept += made.keptUnits();
    }
    return made;
}

void SearchTextCache::sweep()
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Detached means no other string shares the characters, so only the cache still holds this
        // text.
        if (it->original.isDetached()) {
            m_kept -= it->keptUnits();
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
