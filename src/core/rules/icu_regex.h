#pragma once
// A fixed pattern compiled once by ICU and searched with a bound on the engine's work, so hostile
// HTML cannot stall the caller: a search that runs out of time ends as if nothing further matched
// (logged once per search). The bound applies to each step to the next match and grows with the
// text by about one engine step per character, so a step may scan the whole body once while a
// pattern that rescans the rest of the text from every position is cut short. Offsets are UTF-16
// positions in the searched QString.
// A pattern whose every match begins with one of a few literal leads can name them: the search
// then runs the engine only where a lead stands (found by a fast string search) instead of at
// every position, with the same matches. It falls back to the plain search for text holding a
// character whose case folding is more than one character (a lead could then match in a way the
// string search does not see). The bound on one step then counts the time of all tries. In the
// same way a pattern can name literals every match contains: text without one of them has no
// match, and is not searched.
// Thread-safe: each search works on its own clone of the compiled pattern.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringMatcher>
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

    // leads: literals one of which begins every match; required: literals each match contains
    // (both compared as the pattern compares case).
    IcuRegex(const QString &pattern, bool caseInsensitive, const QStringList &leads = {},
             const QStringList &required = {});
    ~IcuRegex();
    IcuRegex(const IcuRegex &) = delete;
    IcuRegex &operator=(const IcuRegex &) = delete;

    bool isValid() const { return m_pattern != nullptr; }
    // Non-overlapping matches in order; visit returns false to stop.
    void forEach(const QString &subject, const std::function<bool(const Match &)> &visit) const;
    std::optional<Match> first(const QString &subject) const;
    qsizetype count(const QString &subject) const;
    // The searches keep what they worked out of the last text on each thread, and that text with it,
    // for the next pattern over the same text. Work that has searched a body lets it go here, so
    // that a long one does not stay with the thread.
    static void releaseText();
    // Every match replaced by replacement (taken literally).
    QString replaced(const QString &subject, const QString &replacement) const;

private:
    struct Literal {
        QStringMatcher exact; // as the pattern compares case
        QByteArray bytes;     // an ASCII literal as bytes (lower-cased for a case-insensitive pattern)
    };
    struct Text;
    static Text &cachedText();
    static const Text &textOf(const QString &subject);
    qsizetype find(const Literal &literal, const Text &text, qsizetype from) const;

    URegularExpression *m_pattern = nullptr;
    QString m_source;
    bool m_caseInsensitive = false;
    QList<Literal> m_leads;
    QList<Literal> m_required;
};

} // namespace orvelle
