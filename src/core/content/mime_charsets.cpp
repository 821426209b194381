// Charset conversion for the MIME decoder: strict UTF-8 decoding and ICU converters kept per
// thread (opening one costs more than converting a typical part).
#include "content/mime_text.h"

#include <QHash>

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvelle::mime {

bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            quint64 word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // A sequence is at most four bytes long.
        const int32_t length = int32_t(std::min<qsizetype>(n - i, 4));
        int32_t j = 0;
        UChar32 c;
        U8_NEXT(p + i, j, length, c);
        if (c < 0)
            return false;
        i += j;
    }
    return true;
}

std::optional<QString> decodeUtf8(QByteArrayView bytes, bool rawLineEnds)
{
    if (bytes.isNull())
        return QString();
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // QString::fromUtf8() drops a byte order mark at the very start.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        i = 3;
    QString out(n - i, Qt::Uninitialized); // never more UTF-16 units than bytes
    auto *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *dst = begin;
    while (i < n) {
#if defined(__SSE2__)
        const __m128i cr = _mm_set1_epi8('\r');
        while (i + 16 <= n) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            // Sixteen units fit: dst never runs ahead of i.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi8(block, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8), _mm_unpackhi_epi8(block, _mm_setzero_si128()));
            const int high = _mm_movemask_epi8(block);
            const int crs = rawLineEnds ? _mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)) : 0;
            if (!(high | crs)) {
                i += 16;
                dst += 16;
                continue;
            }
            // The ASCII before the first byte that needs a look is written already.
            const int stop = __builtin_ctz(unsigned(high | crs));
            i += stop;
            dst += stop;
            if (!(crs & (1 << stop)))
                break; // a multi-byte sequence: the step below

            const bool pair = i + 1 < n && p[i + 1] == '\n';
            *dst++ = pair ? u'\n' : u'\r'; // CR LF reads as LF
            i += pair ? 2 : 1;
        }
        if (i >= n)
            break;
#endif
        if (p[i] < 0x80) {
            if (rawLineEnds && p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')
                ++i; // CR LF reads as LF
            *dst++ = p[i++];
            continue;
        }
        const int32_t length = int32_t(std::min<qsizetype>(n - i, 4));
        int32_t j = 0;
        UChar32 c;
        U8_NEXT(p + i, j, length, c);
        if (c < 0)
            return std::nullopt;
        i += j;
        if (c < 0x10000) {
            *dst++ = char16_t(c);
        } else {
            *dst++ = QChar::highSurrogate(char32_t(c));
            *dst++ = QChar::lowSurrogate(char32_t(c));
        }
    }
    out.truncate(dst - begin);
    return out;
}

namespace {

// windows-1252 of 0x80-0x9F; the five unassigned bytes keep their C1 code points, as browsers
// read them.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t windows1252(uchar c)
{
    return c >= 0x80 && c < 0xA0 ? kWindows1252High[c - 0x80] : char16_t(c);
}

// Calls ascii(b) for every ASCII byte and scalar(c, start, length) for every other sequence from
// byte from on, with c < 0 for an ill-formed one (U8_NEXT takes the maximal ill-formed subpart, as
// a replacing decoder counts it).
template<typename Ascii, typename Scalar>
void walkUtf8(QByteArrayView bytes, qsizetype from, Ascii ascii, Scalar scalar)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = from;
    while (i < n) {
        if (p[i] < 0x80) {
            ascii(p[i++]);
            continue;
        }
        const int32_t length = int32_t(std::min<qsizetype>(n - i, 4));
        int32_t j = 0;
        UChar32 c;
        U8_NEXT(p + i, j, length, c);
        scalar(c, i, qsizetype(j));
        i += j;
    }
}

} // namespace

QString decodeUtf8Lenient(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    const qsizetype from = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    walkUtf8(
        bytes, from, [&](uint8_t b) { out.append(QChar(char16_t(b))); },
        [&](UChar32 c, qsizetype, qsizetype) {
            if (c < 0)
                out.append(QChar(char16_t(0xFFFD)));
            else
                out.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1));
        });
    return out;
}

Utf8Damage utf8Damage(QByteArrayView bytes)
{
    Utf8Damage d;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype n = bytes.size();
    walkUtf8(
        bytes, 0,
        [&](uint8_t b) {
            ++d.scalars;
            d.controls += isStrayControl(b);
        },
        [&](UChar32 c, qsizetype at, qsizetype length) {
            ++d.scalars;
            if (c >= 0) {
                ++d.valid;
                d.controls += isStrayControl(char32_t(c));
                return;
            }
            ++d.invalid;
            if (length == 1 && (at == 0 || p[at - 1] < 0x80) && (at + 1 >= n || p[at + 1] < 0x80))
                ++d.isolated;
        });
    return d;
}

QString decodeWindows1252(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    auto *dst = reinterpret_cast<char16_t *>(out.data());
    for (const char ch : bytes)
        *dst++ = windows1252(uchar(ch));
    return out;
}

std::optional<QString> widerCharset(const QString &charset)
{
    // Senders label text with the old standard and use the vendor superset's characters.
    if (charset.compare(QLatin1String("gb2312"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("gbk");
    if (charset.compare(QLatin1String("big5"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Big5-HKSCS");
    if (charset.compare(QLatin1String("ks_c_5601-1987"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("windows-949-2000");
    return std::nullopt;
}

std::optional<QString> convertHeaderBytes(const QByteArray &bytes, const QString &charset)
{
    if (const auto wider = widerCharset(charset))
        if (auto text = convertBytes(bytes, *wider))
            return text;
    return convertBytes(bytes, charset);
}

namespace {

enum class Reading { icu, utf8, latin1 };

struct CachedConverter {
    QByteArray name;
    UConverter *converter = nullptr; // null: no converter has this name
    Reading reading = Reading::icu;
};

// Opening an ICU converter costs more than converting a short part, so each thread keeps the
// converters it used last.
class ConverterCache
{
public:
    ConverterCache() = default;
    ConverterCache(const ConverterCache &) = delete;
    ConverterCache &operator=(const ConverterCache &) = delete;
    ~ConverterCache()
    {
        for (const CachedConverter &c : m_entries)
            if (c.converter)
                ucnv_close(c.converter);
    }

    const CachedConverter &get(const QByteArray &name)
    {
        for (const CachedConverter &c : m_entries)
            if (c.name == name)
                return c;
        constexpr size_t kMaxEntries = 24;
        if (m_entries.size() >= kMaxEntries) {
            if (m_entries.front().converter)
                ucnv_close(m_entries.front().converter);
            m_entries.erase(m_entries.begin());
        }
        CachedConverter entry;
        entry.name = name;
        entry.converter = open(name);
        if (entry.converter) {
            UErrorCode status = U_ZERO_ERROR;
            const char *canonical = ucnv_getName(entry.converter, &status);
            if (U_SUCCESS(status) && canonical) {
                if (std::strcmp(canonical, "UTF-8") == 0)
                    entry.reading = Reading::utf8;
                else if (std::strcmp(canonical, "ISO-8859-1") == 0 ||
                         std::strcmp(canonical, "ibm-5348_P100-1997") == 0) // windows-1252
                    entry.reading = Reading::latin1;
            }
        }
        m_entries.push_back(entry);
        return m_entries.back();
    }

private:
    // A converter that stops at the first invalid or unmappable sequence.
    static UConverter *open(const QByteArray &name)
    {
        if (name.isEmpty())
            return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        UConverter *c = ucnv_open(name.constData(), &status);
        if (U_FAILURE(status) || !c)
            return nullptr;
        status = U_ZERO_ERROR;
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status)) {
            ucnv_close(c);
            return nullptr;
        }
        return c;
    }

    std::vector<CachedConverter> m_entries;
};

ConverterCache &converters()
{
    thread_local ConverterCache cache;
    return cache;
}

std::optional<QString> icuDecode(UConverter *converter, QByteArrayView bytes)
{
    ucnv_resetToUnicode(converter);
    QString out(bytes.size() + 16, Qt::Uninitialized);
    const char *src = bytes.data();
    const char *srcEnd = src + bytes.size();
    qsizetype written = 0;
    while (true) {
        auto *base = reinterpret_cast<UChar *>(out.data());
        UChar *target = base + written;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, base + out.size(), &src, srcEnd, nullptr, true, &status);
        written = target - base;
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status))
            return std::nullopt;
        break;
    }
    out.truncate(written);
    return out;
}

// text::decodeStrict() through the cached converter of the name.
std::optional<QString> decodeStrict(QByteArrayView bytes, const QByteArray &name)
{
    const CachedConverter &c = converters().get(name);
    if (!c.converter)
        return std::nullopt;
    if (bytes.isEmpty())
        return QString();
    switch (c.reading) {
    case Reading::utf8:
        // ICU keeps a leading byte order mark that QString::fromUtf8() would drop.
        if (!bytes.startsWith("\xEF\xBB\xBF"))
            return decodeUtf8(bytes);
        break;
    case Reading::latin1:
        return decodeWindows1252(bytes);
    case Reading::icu:
        break;
    }
    return icuDecode(c.converter, bytes);
}

QByteArray resolveEncoding(const QString &charset)
{
    const QString lower = charset.toLower();
    if (lower == QLatin1String("gb2312"))
        return QByteArrayLiteral("GB2312");
    if (lower == QLatin1String("gbk"))
        return QByteArrayLiteral("GB18030");
    // Labels are taken as written: ICU would forgive surrounding blanks, the lookup does not.
    const bool blank = std::any_of(charset.cbegin(), charset.cend(), [](QChar c) { return c.isSpace(); });
    const QByteArray name = charset.toLatin1();
    if (!charset.isEmpty() && !blank && converters().get(name).converter)
        return name;
    return QByteArrayLiteral("UTF-8");
}

} // namespace

bool readsAsUtf8(const QString &charset)
{
    const QByteArray name = encodingName(charset);
    return name == "UTF-8" || converters().get(name).reading == Reading::utf8;
}

QByteArray encodingName(const QString &charset)
{
    thread_local QHash<QString, QByteArray> resolved;
    if (const auto it = resolved.constFind(charset); it != resolved.constEnd())
        return it.value();
    if (resolved.size() >= 256)
        resolved.clear(); // labels come from mail: keep the memo bounded
    const QByteArray name = resolveEncoding(charset);
    resolved.insert(charset, name);
    return name;
}

std::optional<QString> convertBytes(QByteArrayView bytes, const QString &charset)
{
    const QByteArray name = encodingName(charset);
    if (name == "UTF-8")
        return decodeUtf8(bytes); // much faster than a converter round trip, and as strict
    // ISO 8859-1 is read as windows-1252, as browsers do: its C1 controls are never meant.
    if (name.compare("ISO-8859-1", Qt::CaseInsensitive) == 0 || name.compare("latin1", Qt::CaseInsensitive) == 0)
        return decodeWindows1252(bytes);
    return decodeStrict(bytes, name);
}

} // namespace orvelle::mime
