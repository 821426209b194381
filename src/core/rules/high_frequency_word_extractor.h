#pragma once
// HighFrequencyWordExtractor: the user's most frequent words, each with its count, kept most
// frequent first by whoever fills the list (nothing in the program does), and the short vocabulary
// hint the AI prompts append. Stored as a JSON array value under "highFrequencyWords" in the
// settings file: objects with "id" (UUID text), "word", "frequency" and "lastUpdated" (seconds
// since 2001-01-01 UTC); a stored value that does not decode loads as an empty list.
// Main thread; signals are emitted after the value changed. The settings must outlive it.
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

class UserDefaults;

struct HighFrequencyWord {
    QUuid id;
    QString word;
    int frequency = 0;
    QDateTime lastUpdated;

    QJsonObject toJson() const;
    // All four keys are required.
    static std::optional<HighFrequencyWord> fromJson(const QJsonObject &object);
    bool operator==(const HighFrequencyWord &) const = default;
};

class HighFrequencyWordExtractor : public QObject
{
    Q_OBJECT
public:
    static HighFrequencyWordExtractor &shared();
    // Loads the stored list.
    explicit HighFrequencyWordExtractor(UserDefaults &defaults, QObject *parent = nullptr);

    const QString storageKey = QStringLiteral("highFrequencyWords");
    const int minFrequency = 3;
    const int minWordLength = 2;
    const int maxWordLength = 20;

    const QList<HighFrequencyWord> &highFrequencyWords() const { return m_words; }
    // Does not save by itself.
    void setHighFrequencyWords(QList<HighFrequencyWord> words);
    bool isExtracting() const { return m_isExtracting; }
    void setIsExtracting(bool extracting);
    const QString &extractionProgress() const { return m_extractionProgress; }
    void setExtractionProgress(const QString &progress);

    QStringList topWords() const;
    QString vocabularyHint() const;
    void clear();
    void save();
    void load();

Q_SIGNALS:
    void highFrequencyWordsChanged();
    void isExtractingChanged();
    void extractionProgressChanged();

private:
    UserDefaults &m_defaults;
    QList<HighFrequencyWord> m_words;
    bool m_isExtracting = false;
    QString m_extractionProgress;
};

} // namespace orvelle
