#pragma once
// KeywordExtractionService: a short keyword list and a map of named entities from free text, for
// IntelEntry records, and keyword counts over a set of them. Two passes over the tagger's tokens:
// every token with a name-type tag goes into the entity map (under "人名", "地点", "公司" or
// "其他") and into the keyword list; then nouns and adjectives of at least two characters that
// are not stop words follow behind them. Lists keep the order of first discovery, no repeats.
// Main thread; stateless. The tagger must outlive the service.
#include "model/intel_entry.h"
#include "rules/word_tagger.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QStringList>
#include <optional>
#include <utility>

namespace orvelle {

class KeywordExtractionService
{
public:
    struct Extraction {
        QStringList keywords;
        QMap<QString, QStringList> entities;
    };
    using DateRange = std::pair<QDateTime, QDateTime>;

    static KeywordExtractionService &shared();
    // Null: WordTagger::shared().
    explicit KeywordExtractionService(const WordTagger *tagger = nullptr);

    static const QStringList &keywordStopWords();

    // `limit` must not be negative.
    Extraction extractKeywords(const QString &text, int limit) const;
    // Whole local days, both ends included.
    QMap<QString, int> keywordFrequencies(const QList<IntelEntry> &entries,
                                          const std::optional<DateRange> &range = std::nullopt) const;
    QCoro::Task<IntelEntry> enrich(IntelEntry entry) const;

private:
    const WordTagger &tagger() const;
    const WordTagger *m_tagger;
};

} // namespace orvelle
