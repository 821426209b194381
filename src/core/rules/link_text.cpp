/*
 * Text steps on UTF-16 strings and on bytes: trimming by code point, finding the registrable
 * domain, lower-casing and searching. The two functions that return lower-cased bytes prepare text
 * for indexInBytes, which compares bytes exactly and so needs both sides in the same case. The
 * only state kept between calls is the suffix list, loaded at the first domain lookup.
 */
#include "rules/link_text.h"

#include <QStringList>
#include <cstring>
#include <libpsl.h>
#include <unicode/uchar.h>

namespace orvelle::linktext {

namespace {

// A lone surrogate comes back as itself with length 1, so a caller's loop still moves on. The
// index must lie inside the string.
char32_t codePointAt(const QString &s, qsizetype i, qsizetype *length)
{
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *length = 1;
    return c.unicode();
}

// The mirror of codePointAt for the code point that ends just before `end`, which must be at least
// 1.
char32_t codePointBefore(const QString &s, qsizetype end, qsizetype *length)
{
    const QChar c = s.at(end - 1);
    if (c.isLowSurrogate() && end >= 2 && s.at(end - 2).isHighSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(s.at(end - 2), c);
    }
    *length = 1;
    return c.unicode();
}

// Empty labels are skipped, so "a.example.com." gives "example.com".
QString lastTwoLabels(const QString &name)
{
    const QStringList labels = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (labels.size() < 2)
        return name;
    return labels.at(labels.size() - 2) + QLatin1Char('.') + labels.last();
}

// The system's list when installed (kept current by the distribution), else the copy built into
// the library.
const psl_ctx_t *suffixList()
{
    // Loaded once, under the lock of a static's initialisation, and kept until the process ends; a
    // list updated on disk is seen after a restart.
    static const psl_ctx_t *ctx = [] {
        const psl_ctx_t *latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return ctx;
}

} // namespace

QString trimmedOfPunctuation(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    qsizetype len = 0;
    // Symbols such as + and $ are not punctuation to ICU: "(a+)" becomes "a+". Text of punctuation
    // alone ends with begin == end, so the second loop does nothing and the result is empty.
    while (begin < end && u_ispunct(UChar32(codePointAt(text, begin, &len))))
        begin += len;
    while (end > begin && u_ispunct(UChar32(codePointBefore(text, end, &len))))
        end -= len;
    return text.mid(begin, end - begin);
}

QString registrableDomain(const QString &name)
{
    // The library compares bytes without folding case, hence the lower-casing. Its result points
    // into this buffer, so it is copied while utf8 still lives.
    const QByteArray utf8 = name.toLower().toUtf8();
    const psl_ctx_t *ctx = suffixList();
    if (const char *found = ctx ? psl_registrable_domain(ctx, utf8.constData()) : nullptr)
        return QString::fromUtf8(found);
    return lastTwoLabels(name);
}

QString lowered(const QString &text)
{
    const char16_t *from = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    char16_t wide = 0;
    // The OR of all units reaches 0x80 exactly when some unit is outside ASCII; having no early
    // exit keeps the loop simple to vectorise.
    for (qsizetype i = 0; i < size; ++i)
        wide |= from[i];
    if (wide >= 0x80)
        return text.toLower();
    QString out(size, Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    // The unsigned subtraction wraps, so one comparison tests both ends: 'Q' gives 16 and becomes
    // 'q', '@' gives 65535 and stays.
    for (qsizetype i = 0; i < size; ++i)
        to[i] = char16_t(from[i] + (char16_t(from[i] - u'A') < 26 ? 32 : 0));
    return out;
}

QByteArray loweredAscii(const QByteArray &bytes)
{
    // The size in a local: a store through char * could change it, which keeps the loop from
    // being vectorised.
    const qsizetype size = bytes.size();
    QByteArray out(size, Qt::Uninitialized);
    const char *from = bytes.constData();
    char *to = out.data();
    // Bytes from 0x80 up fall outside the range and are copied, so UTF-8 sequences stay intact.
    for (qsizetype i = 0; i < size; ++i)
        to[i] = char(from[i] + (static_cast<unsigned char>(from[i] - 'A') < 26 ? 32 : 0));
    return out;
}

QByteArray loweredAsciiBytes(const QString &text)
{
    const char16_t *from = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    char16_t wide = 0;
    for (qsizetype i = 0; i < size; ++i)
        wide |= from[i];
    // Must come before the narrowing below, which would drop the high byte of a wider unit.
    if (wide >= 0x80)
        return {};
    QByteArray out(size, Qt::Uninitialized);
    char *to = out.data();
    for (qsizetype i = 0; i < size; ++i)
        to[i] = char(from[i] + (char16_t(from[i] - u'A') < 26 ? 32 : 0));
    return out;
}

qsizetype indexInBytes(const QByteArray &bytes, const QByteArray &needle, qsizetype from)
{
    // An empty needle counts as not found, though memmem would match it at once.
    if (from < 0 || from >= bytes.size() || needle.isEmpty())
        return -1;
    const void *at =
        memmem(bytes.constData() + from, size_t(bytes.size() - from), needle.constData(), size_t(needle.size()));
    // Counted from the start of bytes, not from `from`, so a search can resume at the result plus
    // one.
    return at ? static_cast<const char *>(at) - bytes.constData() : -1;
}

} // namespace orvelle::linktext
