#pragma once
// The text a search compares against: lower-cased by Unicode rules, then NFC. Long texts (message
// bodies) are prepared once and kept while the text itself is still held elsewhere (the loaded
// lists), so that each keystroke only scans. Any thread; one process-wide instance.
#include <QHash>
#include <QMutex>
#include <QString>

namespace orvelle {

class SearchTextCache
{
public:
    static SearchTextCache &shared();

    // Texts shorter than this are prepared on every call and never kept.
    static constexpr qsizetype keptFromLength = 256;
    // Beyond this many kept characters the cache starts over.
    static constexpr qsizetype mostKeptCharacters = qsizetype(128) * 1024 * 1024;

    static QString prepare(const QString &text);
    // prepare(text), from the cache for a long text.
    QString prepared(const QString &text);
    // Forgets the texts that nobody but the cache holds any more.
    void sweep();
    qsizetype keptCharacters() const;

private:
    struct Entry {
        QString original; // keeps the buffer, so its address names this text alone
        QString prepared;
    };
    mutable QMutex m_mutex;
    QHash<const QChar *, Entry> m_entries;
    qsizetype m_kept = 0;
};

} // namespace orvelle
