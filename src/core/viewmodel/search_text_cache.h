#pragma once
// The text a search compares against: lower-cased by Unicode rules, then NFC. Long texts (message
// bodies) are prepared once and kept while the text itself is still held elsewhere (the loaded
// lists), so that each keystroke only scans. Any thread; one process-wide instance.
#include "viewmodel/search_term_scan.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <memory>

namespace orvelle {

class SearchTextCache
{
public:
    static SearchTextCache &shared();

    // Texts shorter than this are prepared on every call and never kept.
    static constexpr qsizetype keptFromLength = 256;
    // Beyond this many kept characters (UTF-16 units, or two bytes of UTF-8) the cache starts over.
    static constexpr qsizetype mostKeptCharacters = qsizetype(128) * 1024 * 1024;

    // Texts from this length on also keep the pairs of units they hold.
    static constexpr qsizetype filteredFromLength = 2048;

    static QString prepare(const QString &text);
    // prepare(text), from the cache for a long text.
    QString prepared(const QString &text);
    // A prepared term in the forms contains() compares.
    struct Term {
        explicit Term(QString prepared);
        QString utf16;
        QByteArray utf8; // empty when utf16 holds an unpaired surrogate
        bool wellFormed = true;
    };
    // Whether prepare(text) contains the term.
    bool contains(const QString &text, const Term &term);
    // Forgets the texts that nobody but the cache holds any more.
    void sweep();
    qsizetype keptCharacters() const;

private:
    // A kept text holds its prepared form once: as UTF-8 when that is well-formed and smaller
    // (mostly Latin script), else as UTF-16.
    struct Entry {
        QString original; // keeps the buffer, so its address names this text alone
        QString utf16;
        QByteArray utf8;
        std::shared_ptr<const searchscan::PairFilter> pairs; // long texts only
        qsizetype keptUnits() const { return utf16.size() + (utf8.size() + 1) / 2; }
        QString prepared() const { return utf8.isNull() ? utf16 : QString::fromUtf8(utf8); }
    };
    Entry entry(const QString &text);
    mutable QMutex m_mutex;
    QHash<const QChar *, Entry> m_entries;
    qsizetype m_kept = 0;
};

} // namespace orvelle
