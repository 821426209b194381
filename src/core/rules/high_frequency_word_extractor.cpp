/*
 * Keeps a word list in memory and copies it to and from the settings as JSON. Construction loads
 * the stored array, and every replacement of the list, including those by load() and clear(), goes
 * through setHighFrequencyWords(), which signals the change but leaves the settings alone. A new
 * list therefore lasts only once save() has run. The two text queries read from the front of the
 * list as it stands and never sort it.
 */
#include "rules/high_frequency_word_extractor.h"

#include "platform/json.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

#include <QJsonArray>

namespace orvelle {

namespace {

constexpr qsizetype hintItems = 50;
constexpr qsizetype topCount = 100;

} // namespace

QJsonObject HighFrequencyWord::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), json::uuidValue(id)},
                       {QStringLiteral("word"), word},
                       {QStringLiteral("frequency"), frequency},
                       {QStringLiteral("lastUpdated"), json::dateValue(lastUpdated)}};
}

std::optional<HighFrequencyWord> HighFrequencyWord::fromJson(const QJsonObject &object)
{
    json::Reader r(object, QStringLiteral("HighFrequencyWord"));
    HighFrequencyWord w;
    w.id = r.uuid(QStringLiteral("id"));
    w.word = r.string(QStringLiteral("word"));
    w.frequency =
        int(r.integer(QStringLiteral("frequency"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    w.lastUpdated = r.date(QStringLiteral("lastUpdated"));
    // One check covers all four reads; w may be only partly filled when it fails, so it is dropped
    // whole.
    if (!r.ok())
        return std::nullopt;
    return w;
}

HighFrequencyWordExtractor &HighFrequencyWordExtractor::shared()
{
    // Never deleted, so no destructor runs at exit while other statics are being torn down.
    static HighFrequencyWordExtractor *extractor = new HighFrequencyWordExtractor(UserDefaults::standard());
    return *extractor;
}

HighFrequencyWordExtractor::HighFrequencyWordExtractor(UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults)
{
    // The change signal from this first load fires before anyone can connect to the object.
    load();
}

void HighFrequencyWordExtractor::setHighFrequencyWords(QList<HighFrequencyWord> words)
{
    m_words = std::move(words);
    Q_EMIT highFrequencyWordsChanged();
}

void HighFrequencyWordExtractor::setIsExtracting(bool extracting)
{
    m_isExtracting = extracting;
    Q_EMIT isExtractingChanged();
}

void HighFrequencyWordExtractor::setExtractionProgress(const QString &progress)
{
    m_extractionProgress = progress;
    Q_EMIT extractionProgressChanged();
}

QStringList HighFrequencyWordExtractor::topWords() const
{
    QStringList out;
    for (qsizetype i = 0; i < std::min(m_words.size(), topCount); ++i)
        out.append(m_words[i].word);
    return out;
}

QString HighFrequencyWordExtractor::vocabularyHint() const
{
    if (m_words.isEmpty())
        return QStringLiteral("暂无高频词数据");
    QStringList items;
    // Words "a" with 5 and "b" with 3 give "a(5次), b(3次)" after the heading.
    for (qsizetype i = 0; i < std::min(m_words.size(), hintItems); ++i)
        items.append(m_words[i].word + QStringLiteral("(") + QString::number(m_words[i].frequency) +
                     QStringLiteral("次)"));
    return QStringLiteral("用户常用词汇（按频率排序）：") + items.join(QStringLiteral(", "));
}

void HighFrequencyWordExtractor::clear()
{
    // Emptied before saving, so an empty array replaces the stored one.
    setHighFrequencyWords({});
    save();
}

void HighFrequencyWordExtractor::save()
{
    QJsonArray array;
    for (const HighFrequencyWord &w : m_words)
        array.append(w.toJson());
    m_defaults.setValue(storageKey, array);
}

void HighFrequencyWordExtractor::load()
{
    QList<HighFrequencyWord> words;
    const QJsonValue stored = m_defaults.objectForKey(storageKey);
    if (stored.isArray()) {
        for (const QJsonValue &v : stored.toArray()) {
            const auto w = v.isObject() ? HighFrequencyWord::fromJson(v.toObject()) : std::nullopt;
            if (!w) {
                // One bad entry discards those already read: a bad third of five leaves none, not
                // two. The stored array stays as it is until the next save().
                words.clear();
                break;
            }
            words.append(*w);
        }
    }
    // Also reached when no array is stored, so reloading drops unsaved words.
    setHighFrequencyWords(std::move(words));
}

} // namespace orvelle
