#include "ui/reader/icu_pattern.h"

#include "platform/log.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QVarLengthArray>
#include <cstring>
#include <memory>
#include <unicode/uregex.h>

namespace orvelle::ui {

namespace {
// Steps of the match engine per search (ICU counts them in units of its inner loop), and the wall
// time one whole step (every search over the text) may take before it is given up.
constexpr int32_t stepLimit = 20000;
constexpr qint64 stepBudgetMs = 300;

struct Budget {
    QElapsedTimer started;
};

UBool withinBudget(const void *context, int32_t)
{
    return static_cast<const Budget *>(context)->started.elapsed() < stepBudgetMs;
}

bool isAscii(const QString &s)
{
    const char16_t *data = reinterpret_cast<const char16_t *>(s.utf16());
    char16_t wide = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        wide |= data[i];
    return wide < 0x80;
}

// The lower-cased bytes of a text of ASCII only (empty for other text), kept for the steps that
// look at the same text one after the other; the copy keeps its storage, so a text sharing it is
// the same text.
const QByteArray &loweredAscii(const QString &text)
{
    thread_local QString last;
    thread_local QByteArray lowered;
    if (text.isSharedWith(last) && text.constData() == last.constData() && text.size() == last.size())
        return lowered;
    last = text;
    // One pass that lowers and checks for ASCII at once, through raw pointers (indexing the byte
    // array would check for sharing on every byte).
    const qsizetype size = text.size();
    lowered.resize(size);
    const char16_t *from = reinterpret_cast<const char16_t *>(text.utf16());
    char *to = lowered.data();
    char16_t wide = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = from[i];
        wide |= c;
        to[i] = char(c + (char16_t(c - u'A') < 26 ? 32 : 0));
    }
    if (wide >= 0x80)
        lowered.clear();
    return lowered;
}
} // namespace

QStringView IcuPattern::Match::group(const QString &text, int n) const
{
    if (n >= groups.size() || groups.at(n).first < 0)
        return {};
    return QStringView(text).mid(groups.at(n).first, groups.at(n).second - groups.at(n).first);
}

namespace {
URegularExpression *compile(const QString &pattern, unsigned options)
{
    uint32_t flags = 0;
    if (options & IcuPattern::caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & IcuPattern::dotAll)
        flags |= UREGEX_DOTALL;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    URegularExpression *regex =
        uregex_open(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()), flags, &parse, &status);
    if (U_FAILURE(status)) {
        log::warning("⚠️", "EmailBodyWebView",
                     QStringLiteral("正则编译失败: ") + QString::fromLatin1(u_errorName(status)));
        if (regex)
            uregex_close(regex);
        return nullptr;
    }
    return regex;
}

// The patterns compiled once per process (compiling is most of a first body's cost); each thread
// searches with its own clone, which shares the compiled form. Kept until the process ends: the
// table is never destroyed, so no exit handler drops the patterns or finds it gone.
URegularExpression *prototype(const QString &pattern, unsigned options)
{
    static QMutex *mutex = new QMutex;
    static auto *compiled = new QHash<QString, URegularExpression *>;
    const QString key = QString::number(options) + QChar(1) + pattern;
    QMutexLocker lock(mutex);
    const auto found = compiled->constFind(key);
    if (found != compiled->cend())
        return *found;
    URegularExpression *regex = compile(pattern, options);
    compiled->insert(key, regex);
    return regex;
}
} // namespace

IcuPattern::IcuPattern(const QString &pattern, unsigned options, const QStringList &required, bool leads,
                       const QStringList &leadAlternatives)
    : IcuPattern(compile(pattern, options), required, leads, leadAlternatives)
{}

IcuPattern::IcuPattern(URegularExpression *regex, const QStringList &required, bool leads,
                       const QStringList &leadAlternatives)
    : m_regex(regex)
{
    for (const QString &literal : required)
        if (!literal.isEmpty() && isAscii(literal))
            m_required.append(literal.toLower().toLatin1());
    if (leads) {
        for (const QString &literal : leadAlternatives)
            if (!literal.isEmpty() && isAscii(literal))
                m_leads.append(literal.toLower().toLatin1());
        // A lead that cannot be looked for in bytes leaves the engine's own search.
        if (m_leads.size() != leadAlternatives.size())
            m_leads.clear();
        if (leadAlternatives.isEmpty() && !m_required.isEmpty())
            m_leads.append(m_required.constFirst());
    }
    if (m_regex) {
        UErrorCode status = U_ZERO_ERROR;
        uregex_setTimeLimit(m_regex, stepLimit, &status);
    }
}

const IcuPattern &IcuPattern::cached(const QString &pattern, unsigned options, const QStringList &required, bool leads,
                                     const QStringList &leadAlternatives)
{
    thread_local QHash<QString, std::shared_ptr<const IcuPattern>> compiled;
    const QString key = QString::number(options) + (leads ? u'+' : u'-') + required.join(QChar(0)) + QChar(1) +
        leadAlternatives.join(QChar(0)) + QChar(1) + pattern;
    auto &slot = compiled[key];
    if (!slot) {
        URegularExpression *shared = prototype(pattern, options);
        URegularExpression *own = nullptr;
        if (shared) {
            UErrorCode status = U_ZERO_ERROR;
            own = uregex_clone(shared, &status);
            if (U_FAILURE(status))
                own = nullptr;
        }
        slot = std::shared_ptr<const IcuPattern>(new IcuPattern(own, required, leads, leadAlternatives));
    }
    return *slot;
}

void IcuPattern::prepare(const QString &pattern, unsigned options)
{
    prototype(pattern, options);
}

IcuPattern::~IcuPattern()
{
    if (m_regex)
        uregex_close(m_regex);
}

bool IcuPattern::lacksRequired(const QString &text) const
{
    if (m_required.isEmpty() || text.isEmpty())
        return false;
    // ASCII folds as ASCII in every case mode, so a literal missing from the lower-cased bytes
    // cannot be part of a match.
    const QByteArray &lowered = loweredAscii(text);
    if (lowered.isEmpty())
        return false;
    for (const QByteArray &literal : m_required)
        if (!memmem(lowered.constData(), size_t(lowered.size()), literal.constData(), size_t(literal.size())))
            return true;
    return false;
}

std::optional<QList<IcuPattern::Match>> IcuPattern::matches(const QString &text) const
{
    if (!m_regex)
        return std::nullopt;
    if (lacksRequired(text))
        return QList<Match>();
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status);
    const int32_t groupCount = uregex_groupCount(m_regex, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    Budget budget;
    budget.started.start();
    uregex_setMatchCallback(m_regex, withinBudget, &budget, &status);
    QList<Match> found;
    const auto take = [&] {
        Match m;
        m.groups.reserve(groupCount + 1);
        for (int32_t g = 0; g <= groupCount; ++g)
            m.groups.append({uregex_start(m_regex, g, &status), uregex_end(m_regex, g, &status)});
        found.append(std::move(m));
    };
    const QByteArray lowered = m_leads.isEmpty() ? QByteArray() : loweredAscii(text);
    if (!lowered.isEmpty()) {
        // Every match begins with one of the leads: the engine tries only where one stands, in
        // order, which finds what its own search would.
        QVarLengthArray<qsizetype, 4> next(m_leads.size(), -1);
        qsizetype from = 0;
        while (U_SUCCESS(status) && from < lowered.size()) {
            qsizetype at = -1;
            for (qsizetype i = 0; i < m_leads.size(); ++i) {
                if (next[i] != -2 && next[i] < from) {
                    const QByteArray &lead = m_leads.at(i);
                    const void *hit = memmem(lowered.constData() + from, size_t(lowered.size() - from),
                                             lead.constData(), size_t(lead.size()));
                    next[i] = hit ? static_cast<const char *>(hit) - lowered.constData() : -2;
                }
                if (next[i] >= 0 && (at < 0 || next[i] < at))
                    at = next[i];
            }
            if (at < 0)
                break;
            if (budget.started.elapsed() >= stepBudgetMs) {
                status = U_REGEX_STOPPED_BY_CALLER;
                break;
            }
            if (!uregex_lookingAt64(m_regex, at, &status)) {
                from = at + 1;
                continue;
            }
            take();
            from = std::max<qsizetype>(uregex_end64(m_regex, 0, &status), at + 1);
        }
    } else {
        while (uregex_findNext(m_regex, &status)) {
            if (budget.started.elapsed() >= stepBudgetMs) {
                status = U_REGEX_STOPPED_BY_CALLER;
                break;
            }
            take();
        }
    }
    // Detach from the text, which the caller owns.
    UErrorCode reset = U_ZERO_ERROR;
    uregex_setText(m_regex, u"", 0, &reset);
    uregex_setMatchCallback(m_regex, nullptr, nullptr, &reset);
    if (U_FAILURE(status)) {
        log::warning("⚠️", "EmailBodyWebView",
                     QStringLiteral("正则步骤已跳过: ") + QString::fromLatin1(u_errorName(status)));
        return std::nullopt;
    }
    return found;
}

QString expandTemplate(const QString &replacement, const QString &text, const IcuPattern::Match &match)
{
    QString out;
    for (qsizetype i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement.at(i);
        if (c == u'$' && i + 1 < replacement.size() && replacement.at(i + 1).isDigit()) {
            out.append(match.group(text, replacement.at(i + 1).digitValue()));
            ++i;
            continue;
        }
        out.append(c);
    }
    return out;
}

QString IcuPattern::replaceAll(const QString &text, const std::function<QString(const Match &)> &replace) const
{
    const std::optional<QList<Match>> found = matches(text);
    if (!found || found->isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (const Match &m : *found) {
        out.append(QStringView(text).mid(copied, m.start() - copied));
        out.append(replace(m));
        copied = m.end();
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

namespace {
// A template taken apart once for all matches, as expandTemplate reads it: runs of literal text
// and group numbers.
struct TemplatePiece {
    qsizetype start = 0;
    qsizetype length = 0;
    int group = -1; // -1: the literal run [start, start + length) of the template
};

QVarLengthArray<TemplatePiece, 8> piecesOf(const QString &replacement)
{
    QVarLengthArray<TemplatePiece, 8> pieces;
    qsizetype run = 0;
    for (qsizetype i = 0; i < replacement.size(); ++i) {
        if (replacement.at(i) == u'$' && i + 1 < replacement.size() && replacement.at(i + 1).isDigit()) {
            if (i > run)
                pieces.append({run, i - run, -1});
            pieces.append({0, 0, replacement.at(i + 1).digitValue()});
            ++i;
            run = i + 1;
        }
    }
    if (replacement.size() > run)
        pieces.append({run, replacement.size() - run, -1});
    return pieces;
}
} // namespace

QString IcuPattern::replaceAll(const QString &text, const QString &replacement) const
{
    const std::optional<QList<Match>> found = matches(text);
    if (!found || found->isEmpty())
        return text;
    const auto pieces = piecesOf(replacement);
    QString out;
    out.reserve(text.size() + found->size() * replacement.size());
    qsizetype copied = 0;
    for (const Match &m : *found) {
        out.append(QStringView(text).mid(copied, m.start() - copied));
        for (const TemplatePiece &piece : pieces)
            out.append(piece.group < 0 ? QStringView(replacement).mid(piece.start, piece.length)
                                       : m.group(text, piece.group));
        copied = m.end();
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

QString IcuPattern::replaceFirst(const QString &text, const QString &replacement) const
{
    const std::optional<QList<Match>> found = matches(text);
    if (!found || found->isEmpty())
        return text;
    const Match &m = found->constFirst();
    return text.left(m.start()) + expandTemplate(replacement, text, m) + text.mid(m.end());
}

} // namespace orvelle::ui
