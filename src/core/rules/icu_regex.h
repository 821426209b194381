#pragma once
// A fixed pattern compiled once by ICU and searched with a bound on the engine's work, so hostile
// HTML cannot stall the caller: a search that runs out of time ends as if nothing further matched
// (logged once per search). The bound applies to each step to the next match and grows with the
// text by about one engine step per character, so a step may scan the whole body once while a
// pattern that rescans the rest of the text from every position is cut short. Offsets are UTF-16
// positions in the searched QString.
// Thread-safe: each search works on its own clone of the compiled pattern.
#include <QList>
#include <QString>
#include <functional>
#include <optional>

struct URegularExpression;

namespace orvelle {

class IcuRegex
{
public:
    struct Match {
        qsizetype start = 0;
        qsizetype end = 0;
        // Per group (index 0 is group 1): start and end, or -1/-1 when the group took no part.
        QList<std::pair<qsizetype, qsizetype>> groups;

        bool hasGroup(int n) const;
        QString group(const QString &subject, int n) const;
    };

    // Work bound of one step in ICU time units (10 000 engine steps, about a millisecond, each): a
    // base, plus one unit per charactersPerUnit characters of the text.
    static constexpr int baseTimeLimit = 20;
    static constexpr int charactersPerUnit = 10000;

    IcuRegex(const QString &pattern, bool caseInsensitive);
    ~IcuRegex();
    IcuRegex(const IcuRegex &) = delete;
    IcuRegex &operator=(const IcuRegex &) = delete;

    bool isValid() const { return m_pattern != nullptr; }
    // Non-overlapping matches in order; visit returns false to stop.
    void forEach(const QString &subject, const std::function<bool(const Match &)> &visit) const;
    std::optional<Match> first(const QString &subject) const;
    qsizetype count(const QString &subject) const;
    // Every match replaced by replacement (taken literally).
    QString replaced(const QString &subject, const QString &replacement) const;

private:
    URegularExpression *m_pattern = nullptr;
    QString m_source;
};

} // namespace orvelle
