/*
 * Turns tagged text into keywords and entities grouped by kind, and counts keywords over many
 * entries. All judging of tokens happens in extractKeywords; keywordFrequencies falls back on it
 * for entries without stored keywords, and enrich writes its result into the entry. Both hand it
 * the same text, summary and body joined by a space, and the same limit, so an entry counts alike
 * whether or not it was enriched first, as long as the tagger gives the same tags.
 */
#include "rules/keyword_extraction_service.h"

#include "platform/clock.h"

#include <QTextBoundaryFinder>

namespace orvelle {

namespace {

// Shared by the counting and the enrichment; with two different values, stored keywords and those
// worked out on the fly would differ.
constexpr int enrichLimit = 20;

// The results are the keys of Extraction::entities and end up in the entries, so a changed string
// no longer matches entries enriched earlier.
QString kindKey(NameTypeTag tag)
{
    switch (tag) {
    case NameTypeTag::organizationName:
        return QStringLiteral("公司");
    case NameTypeTag::personalName:
        return QStringLiteral("人名");
    case NameTypeTag::placeName:
        return QStringLiteral("地点");
    // Leaves the switch for the fallback below, which also takes a value outside the enum.
    case NameTypeTag::otherWord:
        break;
    }
    return QStringLiteral("其他");
}

// Counts what a reader sees as characters: "e" followed by a combining accent is one here, but two
// by QString::size().
qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // toNextBoundary gives -1 past the last boundary, which ends the loop; empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

KeywordExtractionService &KeywordExtractionService::shared()
{
    static KeywordExtractionService service;
    return service;
}

KeywordExtractionService::KeywordExtractionService(const WordTagger *tagger) : m_tagger(tagger) {}

// The shared tagger is looked up at each call, not stored, so m_tagger stays null in a service
// built without one.
const WordTagger &KeywordExtractionService::tagger() const
{
    return m_tagger ? *m_tagger : WordTagger::shared();
}

const QStringList &KeywordExtractionService::keywordStopWords()
{
    // English words must be entered in lower case, because the lookup lowers the token first.
    static const QStringList words{
        QStringLiteral("的"),    QStringLiteral("了"),    QStringLiteral("在"),    QStringLiteral("是"),
        QStringLiteral("我"),    QStringLiteral("有"),    QStringLiteral("和"),    QStringLiteral("就"),
        QStringLiteral("不"),    QStringLiteral("人"),    QStringLiteral("都"),    QStringLiteral("一"),
        QStringLiteral("一个"),  QStringLiteral("上"),    QStringLiteral("也"),    QStringLiteral("很"),
        QStringLiteral("到"),    QStringLiteral("说"),    QStringLiteral("要"),    QStringLiteral("去"),
        QStringLiteral("你"),    QStringLiteral("会"),    QStringLiteral("着"),    QStringLiteral("没有"),
        QStringLiteral("看"),    QStringLiteral("好"),    QStringLiteral("自己"),  QStringLiteral("这"),
        QStringLiteral("the"),   QStringLiteral("be"),    QStringLiteral("to"),    QStringLiteral("of"),
        QStringLiteral("and"),   QStringLiteral("a"),     QStringLiteral("in"),    QStringLiteral("that"),
        QStringLiteral("have"),  QStringLiteral("i"),     QStringLiteral("it"),    QStringLiteral("for"),
        QStringLiteral("not"),   QStringLiteral("on"),    QStringLiteral("with"),  QStringLiteral("he"),
        QStringLiteral("as"),    QStringLiteral("you"),   QStringLiteral("do"),    QStringLiteral("at"),
        QStringLiteral("this"),  QStringLiteral("but"),   QStringLiteral("his"),   QStringLiteral("by"),
        QStringLiteral("from"),  QStringLiteral("they"),  QStringLiteral("we"),    QStringLiteral("say"),
        QStringLiteral("her"),   QStringLiteral("she"),   QStringLiteral("or"),    QStringLiteral("an"),
        QStringLiteral("will"),  QStringLiteral("my"),    QStringLiteral("one"),   QStringLiteral("all"),
        QStringLiteral("would"), QStringLiteral("there"), QStringLiteral("their"),
    };
    return words;
}

KeywordExtractionService::Extraction KeywordExtractionService::extractKeywords(const QString &text, int limit) const
{
    Extraction out;
    const QList<TaggedToken> tokens = tagger().tag(text);
    for (const TaggedToken &t : tokens) {
        if (!t.nameType)
            continue;
        // operator[] creates the list, so the map holds only kinds that occurred in the text.
        QStringList &kind = out.entities[kindKey(*t.nameType)];
        if (!kind.contains(t.text))
            kind.append(t.text);
        // A text tagged with two kinds stands in both entity lists but once among the keywords.
        if (!out.keywords.contains(t.text))
            out.keywords.append(t.text);
    }
    for (const TaggedToken &t : tokens) {
        if (!t.lexicalClass)
            continue;
        if (*t.lexicalClass != LexicalClassTag::noun && *t.lexicalClass != LexicalClassTag::adjective)
            continue;
        // The length test applies to this pass only; a one-character name from the first pass
        // stays. Repeats are compared with case, so "Apple" and "apple" can both enter.
        if (characterCount(t.text) < 2 || out.keywords.contains(t.text) ||
            keywordStopWords().contains(t.text.toLower()))
            continue;
        out.keywords.append(t.text);
    }
    // Only the keywords are cut, the entities stay whole. Names come first and so survive longest:
    // 3 names and 30 nouns with a limit of 20 leave 3 names and 17 nouns.
    if (out.keywords.size() > std::max(limit, 0))
        out.keywords = out.keywords.first(std::max(limit, 0));
    return out;
}

QMap<QString, int> KeywordExtractionService::keywordFrequencies(const QList<IntelEntry> &entries,
                                                                const std::optional<DateRange> &range) const
{
    QMap<QString, int> counts;
    std::optional<QDate> from, to;
    // Reduced to days once, before the loop: a range from the 1st at 15:00 to the 3rd at 09:00
    // takes in an entry of the 1st at 08:00.
    if (range) {
        from = range->first.toLocalTime().date();
        to = range->second.toLocalTime().date();
    }
    for (const IntelEntry &e : entries) {
        if (range) {
            const QDate day = e.date.toLocalTime().date();
            if (day < *from || day > *to)
                continue;
        }
        const QStringList keywords = !e.keywords.isEmpty()
            ? e.keywords
            : extractKeywords(e.summary + QLatin1Char(' ') + e.body, enrichLimit).keywords;
        // A count equals the number of entries with that word as long as no stored list repeats
        // it.
        for (const QString &k : keywords)
            ++counts[k];
    }
    return counts;
}

QCoro::Task<IntelEntry> KeywordExtractionService::enrich(IntelEntry entry) const
{
    // Tagging runs on the main thread, like every other call of the service.
    const Extraction found = extractKeywords(entry.summary + QLatin1Char(' ') + entry.body, enrichLimit);
    // Replaces earlier keywords and entities instead of merging, even when nothing was found.
    entry.keywords = found.keywords;
    entry.entities = found.entities;
    entry.updatedAt = clock::now();
    co_return entry;
}

} // namespace orvelle
