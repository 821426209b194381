#pragma once
// A compiled ICU regular expression over UTF-16 text, with a step limit so that no pattern can
// stall the reader on hostile mail. A pattern that fails to compile, or a search that runs out of
// steps, reports failure; callers then leave the text of that step unchanged. A pattern can name
// literals each of its matches contains: a text of ASCII only that lacks one (in any case) has no
// match and is not searched. The first of them, when every match begins with it (`leads`), also
// tells the engine where to try in such a text, instead of at every position. Any thread (each object is used by one thread at a time).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct URegularExpression;

namespace orvelle::ui {

class IcuPattern
{
public:
    enum Option : unsigned { none = 0, caseInsensitive = 1, dotAll = 2 };
    // Group spans of one match, UTF-16 offsets; (-1, -1) for a group that did not take part.
    struct Match {
        QList<std::pair<qsizetype, qsizetype>> groups;
        qsizetype start() const { return groups.at(0).first; }
        qsizetype end() const { return groups.at(0).second; }
        QStringView group(const QString &text, int n) const;
    };

    // leadAlternatives (with leads): literals one of which begins every match, instead of the first
    // required one.
    IcuPattern(const QString &pattern, unsigned options, const QStringList &required = {}, bool leads = false,
               const QStringList &leadAlternatives = {});
    // The same pattern kept for this thread (the reader's steps run on every body): compiled once
    // per process and cloned for each thread.
    static const IcuPattern &cached(const QString &pattern, unsigned options, const QStringList &required = {},
                                    bool leads = false, const QStringList &leadAlternatives = {});
    // Compiles the pattern for the process now (any thread), so the first cached() is only a clone.
    static void prepare(const QString &pattern, unsigned options);
    ~IcuPattern();
    IcuPattern(const IcuPattern &) = delete;
    IcuPattern &operator=(const IcuPattern &) = delete;

    bool isValid() const { return m_regex != nullptr; }
    // Every match, left to right; none when the pattern is invalid or the step limit was hit.
    std::optional<QList<Match>> matches(const QString &text) const;
    // Every match replaced by the template ($n is group n, everything else literal); the text
    // unchanged when the step cannot run.
    QString replaceAll(const QString &text, const QString &replacement) const;
    // Every match replaced by what the function makes of it.
    QString replaceAll(const QString &text, const std::function<QString(const Match &)> &replace) const;
    // The first match replaced; the text unchanged without one.
    QString replaceFirst(const QString &text, const QString &replacement) const;

private:
    IcuPattern(URegularExpression *regex, const QStringList &required, bool leads, const QStringList &leadAlternatives);
    bool lacksRequired(const QString &text) const;

    URegularExpression *m_regex = nullptr;
    QList<QByteArray> m_required; // lower-cased ASCII
    QList<QByteArray> m_leads;    // lower-cased ASCII; empty: the engine's own search
};

// The template expanded for one match.
QString expandTemplate(const QString &replacement, const QString &text, const IcuPattern::Match &match);

} // namespace orvelle::ui
