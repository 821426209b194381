// Part text decoding: declared charset first, recovery by readability only when that fails, and
// the repair of display texts that are bare base64.
#include "content/email_content_decoder.h"
#include "content/mime_text.h"
#include "platform/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace orvelle {

namespace {

// windows-1252 last: decoded Latin text that is not UTF-8 reads as Latin rather than as base64.
const std::array<const char *, 7> kBase64FallbackList = {"utf-8", "gbk",   "gb2312",      "gb18030",
                                                         "big5",  nullptr, "windows-1252"};
const std::array<const char *, 7> kSniffingList = {nullptr, "utf-8", "gbk", "gb2312", "gb18030", "big5", "iso-8859-1"};
const std::array<const char *, 8> kScoringList = {nullptr,  "utf-8",      "gbk",         "gb2312",
                                                  "gb18030", "big5", "iso-8859-1", "windows-1252"};
const std::array<const char *, 6> kRepairList = {"gbk", "gb2312", "gb18030", "utf-8", "big5", "iso-8859-1"};

QString labelOr(const char *label, const QString &declared)
{
    return label ? QString::fromLatin1(label) : declared;
}

// The first n user-perceived characters, looking at a bounded window so that a 10 MiB text is
// never walked whole.
QString firstCharacters(const QString &s, qsizetype n)
{
    return mime::graphemePrefix(s, n, n * 16);
}

bool isReadable(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85:
        return true;
    default:
        break;
    }
    const uint32_t mask = U_GET_GC_MASK(UChar32(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK | U_GC_Z_MASK)) != 0;
}

bool isControl(char32_t c)
{
    const uint32_t mask = U_GET_GC_MASK(UChar32(c));
    return (mask & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isHeuristicCJK(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF);
}

bool isGuardCJK(char32_t c)
{
    return c >= 0x4E00 && c <= 0x9FFF;
}

bool isCJKPunctuation(char32_t c)
{
    static constexpr char32_t set[] = {0xFF0C, 0x3002, 0xFF01, 0xFF1F, 0xFF1B, 0xFF1A, 0x3001, 0x201C, 0x201D,
                                       0x2018, 0x2019, 0xFF08, 0xFF09, 0x3010, 0x3011, 0x300A, 0x300B};
    for (const char32_t p : set)
        if (p == c)
            return true;
    return false;
}

bool isBase64Char(uchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

template <typename Pred>
bool anyScalar(const QString &s, Pred pred)
{
    for (const char32_t c : QStringView(s).toUcs4())
        if (pred(c))
            return true;
    return false;
}

bool isAsciiLetter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A Latin text read in a double-byte charset: an accented letter and the letter after it become
// one ideograph inside a word ("ma馻na"). True when most ideographs of the sample stand alone
// next to Latin letters.
bool hasIsolatedCJK(const QString &sample)
{
    const QList<uint> scalars = QStringView(sample).toUcs4();
    qsizetype cjk = 0, isolated = 0;
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        if (!isHeuristicCJK(scalars[i]))
            continue;
        ++cjk;
        const char32_t prev = i > 0 ? scalars[i - 1] : U' ';
        const char32_t next = i + 1 < scalars.size() ? scalars[i + 1] : U' ';
        if (!isHeuristicCJK(prev) && !isHeuristicCJK(next) && (isAsciiLetter(prev) || isAsciiLetter(next)))
            ++isolated;
    }
    return isolated > 0 && isolated * 2 >= cjk;
}

// A part declared (or defaulting to) UTF-8 that is UTF-8 but for a few bad sequences, or for
// single Latin-1 bytes among its ASCII (a footer or signature added in another charset): the valid
// text stays UTF-8 and only the bad bytes become U+FFFD. Text in a double-byte charset has its bad
// bytes in pairs and goes to the charset recovery instead.
std::optional<QString> damagedUtf8(QByteArrayView bytes, const QString &declared)
{
    if (!mime::readsAsUtf8(declared))
        return std::nullopt;
    const mime::Utf8Damage damage = mime::utf8Damage(bytes);
    if (damage.invalid == 0)
        return std::nullopt;
    if (damage.valid == 0 || (damage.valid < damage.invalid && damage.isolated * 4 < damage.invalid * 3))
        return std::nullopt;
    return mime::decodeUtf8Lenient(bytes);
}

// What the declared label still means when its strict reading fails: UTF-8 with a few bad
// bytes, or the label's superset (gb2312 as GBK and so on).
std::optional<QString> nearDeclared(QByteArrayView bytes, const QString &declared)
{
    if (auto r = damagedUtf8(bytes, declared))
        return r;
    if (const auto wider = mime::widerCharset(declared))
        return mime::convertBytes(bytes, *wider);
    return std::nullopt;
}

// A sample of at most 2048 bytes that a multi-byte charset can convert: the cut may split a
// character, so a few shorter cuts are tried.
std::optional<QString> convertSample(QByteArrayView bytes, const QString &label)
{
    constexpr qsizetype kSample = 2048;
    if (bytes.size() <= kSample)
        return mime::convertBytes(bytes, label);
    for (qsizetype cut = kSample; cut > kSample - 4; --cut)
        if (auto r = mime::convertBytes(bytes.first(cut), label))
            return r;
    return std::nullopt;
}

// Recovery for bytes whose declared reading failed (or that declare nothing and are not UTF-8).
std::optional<QString> recoverByScore(QByteArrayView bytes, const QString &declared)
{
    std::optional<QString> best;
    double bestScore = -1;
    for (const char *entry : kScoringList) {
        const QString label = labelOr(entry, declared);
        const auto sample = convertSample(bytes, label);
        if (!sample || sample->isEmpty())
            continue;
        const QString head = firstCharacters(*sample, 512);
        if (hasIsolatedCJK(head))
            continue; // loses to the Latin readings further down the list
        const double score = EmailContentDecoder::readabilityScore(head);
        if (best && score <= bestScore)
            continue;
        if (auto whole = mime::convertBytes(bytes, label)) {
            best = std::move(whole);
            bestScore = score;
        }
    }
    if (best && bestScore > 0.3)
        return best;
    return std::nullopt;
}

// Decoded base64 bytes read in the first charset of the list that gives readable text.
template <size_t N>
std::optional<QString> firstReadable(const QByteArray &bytes, const std::array<const char *, N> &list,
                                     const QString &declared)
{
    for (const char *entry : list) {
        const auto r = EmailContentDecoder::convert(bytes, labelOr(entry, declared));
        if (!r || r->isEmpty())
            continue;
        const QString head = firstCharacters(*r, 512);
        if (EmailContentDecoder::looksReadable(head) && !hasIsolatedCJK(head))
            return r;
    }
    return std::nullopt;
}

std::optional<QString> sniffBase64(QByteArrayView bytes, const QString &declared)
{
    if (!EmailContentDecoder::isBase64Shaped(bytes))
        return std::nullopt;
    if (!EmailContentDecoder::looksLikeBase64(QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), 2048)))))
        return std::nullopt;
    const auto decoded = EmailContentDecoder::decodeBase64(bytes);
    if (!decoded)
        return std::nullopt;
    if (auto r = firstReadable(*decoded, kSniffingList, declared))
        return r;
    const auto utf8 = EmailContentDecoder::convert(*decoded, QStringLiteral("utf-8"));
    if (utf8 && !utf8->isEmpty())
        return utf8;
    return std::nullopt;
}

// Transfer-decoded bytes (base64, uuencode) as text: the declared charset when it reads, then the
// candidates; nullopt when none gives text.
std::optional<QString> textOfDecodedBytes(const QByteArray &bytes, const QString &declared)
{
    const auto r = EmailContentDecoder::convert(bytes, declared);
    if (r && EmailContentDecoder::looksReadable(firstCharacters(*r, 512)))
        return r;
    if (!r) {
        auto near = nearDeclared(bytes, declared);
        if (near && EmailContentDecoder::looksReadable(firstCharacters(*near, 512)))
            return near;
    }
    if (auto fallback = firstReadable(bytes, kBase64FallbackList, declared))
        return fallback;
    const auto utf8 = EmailContentDecoder::convert(bytes, QStringLiteral("utf-8"));
    if (utf8 && !utf8->isEmpty())
        return utf8;
    return std::nullopt;
}

bool isBase64Line(QByteArrayView line)
{
    if (line.isEmpty())
        return false;
    for (const char c : line)
        if (!isBase64Char(uchar(c)))
            return false;
    return true;
}

QByteArrayView lineWithoutEnd(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.chop(1);
    return line;
}

// Text with words, not base64: at least one byte in twenty of the first 1024 (line breaks aside)
// lies outside the base64 alphabet. Damaged base64 has a stray character here and there.
bool looksLikeProse(QByteArrayView text)
{
    qsizetype total = 0, outside = 0;
    for (const char c : text.first(std::min<qsizetype>(text.size(), 1024))) {
        if (c == '\n' || c == '\r')
            continue;
        ++total;
        outside += !isBase64Char(uchar(c));
    }
    return total > 0 && outside * 20 >= total;
}

// Decoded bytes that are no text in the declared charset: mostly ill-formed sequences or control
// characters, or controls that no text holds (random bytes carry one in nine).
bool isNoise(QByteArrayView bytes, const QString &declared)
{
    const QByteArrayView sample = bytes.first(std::min<qsizetype>(bytes.size(), 1024));
    qsizetype total = 0, bad = 0, controls = 0;
    if (mime::readsAsUtf8(declared)) {
        const mime::Utf8Damage d = mime::utf8Damage(sample);
        total = d.scalars;
        bad = d.invalid;
        controls = d.controls;
    } else {
        const auto text = convertSample(sample, declared);
        if (!text)
            return true;
        for (const char32_t c : QStringView(*text).toUcs4()) {
            ++total;
            controls += mime::isStrayControl(c);
        }
    }
    return total > 0 && ((bad + controls) * 4 >= total || controls * 20 >= total);
}

QString decodeUnencoded(QByteArrayView bytes, const std::optional<QString> &charset);

// Plain words under a base64 label: the "decoded" bytes are noise while the part as it stands
// reads as text, so the text is shown.
std::optional<QString> plainTextUnderBase64Label(QByteArrayView trimmed, const std::optional<QString> &charset,
                                                 const QString &declared)
{
    if (!looksLikeProse(trimmed))
        return std::nullopt;
    auto bytes = EmailContentDecoder::decodeBase64(trimmed);
    if (!bytes)
        bytes = mime::decodeBase64Lenient(trimmed);
    if (!isNoise(*bytes, declared))
        return std::nullopt;
    QString raw = decodeUnencoded(trimmed, charset);
    if (!EmailContentDecoder::looksReadable(firstCharacters(raw, 512)))
        return std::nullopt;
    return raw;
}

// A base64 body followed by plain text that a list server appended to it (a footer): the encoded
// lines are decoded and the text after them is kept as it stands.
std::optional<QString> base64WithAppendedText(QByteArrayView trimmed, const std::optional<QString> &charset,
                                              const QString &declared)
{
    // Only the last line is looked at first: nearly every base64 body ends in base64.
    const qsizetype lastBreak = trimmed.lastIndexOf('\n');
    if (isBase64Line(lineWithoutEnd(trimmed.sliced(lastBreak + 1))))
        return std::nullopt;
    qsizetype pos = 0, end = -1, firstLength = -1;
    const qsizetype n = trimmed.size();
    while (pos < n) {
        const qsizetype eol = trimmed.indexOf('\n', pos);
        const qsizetype lineEnd = eol < 0 ? n : eol;
        const QByteArrayView line = lineWithoutEnd(trimmed.sliced(pos, lineEnd - pos));
        if (!isBase64Line(line)) {
            end = pos;
            break;
        }
        if (firstLength < 0)
            firstLength = line.size();
        pos = eol < 0 ? n : eol + 1;
    }
    if (end <= 0)
        return std::nullopt;
    const QByteArrayView rest = trimmed.sliced(end);
    const QByteArrayView appended = mime::trimmedBytes(rest);
    // Appended words read as base64 are noise; a damaged line of the data is not.
    if (appended.isEmpty() || !looksLikeProse(appended) || !isNoise(mime::decodeBase64Lenient(appended), declared))
        return std::nullopt;
    // More lines of the encoded length further down: damage inside the base64, not appended text.
    for (qsizetype at = 0; at < appended.size();) {
        const qsizetype eol = appended.indexOf('\n', at);
        const qsizetype lineEnd = eol < 0 ? appended.size() : eol;
        const QByteArrayView line = lineWithoutEnd(appended.sliced(at, lineEnd - at));
        if (line.size() >= firstLength && isBase64Line(line))
            return std::nullopt;
        at = eol < 0 ? appended.size() : eol + 1;
    }
    const QByteArrayView encoded = trimmed.first(end);
    auto bytes = EmailContentDecoder::decodeBase64(encoded);
    if (!bytes)
        bytes = mime::decodeBase64Lenient(encoded);
    if (bytes->isEmpty() || isNoise(*bytes, declared))
        return std::nullopt;
    const auto text = textOfDecodedBytes(*bytes, declared);
    if (!text)
        return std::nullopt;
    // A blank line between the two stays.
    const bool blankLine = rest.first(appended.data() - rest.data()).contains('\n');
    return mime::trimmedText(*text) + (blankLine ? QLatin1String("\n\n") : QLatin1String("\n")) +
        decodeUnencoded(appended, charset);
}

QString decodeUnencoded(QByteArrayView bytes, const std::optional<QString> &charset)
{
    const QString declared = charset.value_or(QStringLiteral("utf-8"));
    if (auto sniffed = sniffBase64(bytes, declared))
        return mime::trimmedText(*sniffed);
    if (charset) {
        if (auto r = mime::convertBytes(bytes, *charset))
            return mime::trimmedText(*r);
    } else if (auto r = mime::decodeUtf8(bytes)) {
        return mime::trimmedText(*r);
    }
    if (auto r = nearDeclared(bytes, declared))
        return mime::trimmedText(*r);
    if (auto r = recoverByScore(bytes, declared))
        return mime::trimmedText(*r);
    return mime::trimmedText(mime::headerText(bytes));
}

// The quoted-printable branch of decodePartText(); rawLineEnds as for mime::textOf().
QString decodeQuotedPrintablePart(QByteArrayView trimmed, const QString &declared, bool rawLineEnds)
{
    const QByteArray bytes = mime::decodeQuotedPrintableBody(trimmed, rawLineEnds);
    if (const auto r = EmailContentDecoder::convert(bytes, declared))
        return mime::trimmedText(*r);
    if (auto r = nearDeclared(bytes, declared))
        return mime::trimmedText(*r);
    // The declared charset is wrong for these bytes: recover from the decoded bytes rather
    // than show quoted-printable escapes.
    if (auto r = recoverByScore(bytes, declared))
        return mime::trimmedText(*r);
    return mime::trimmedText(mime::headerText(mime::textOf(trimmed, rawLineEnds)));
}

} // namespace

QString EmailContentDecoder::decodePartText(const QByteArray &body, const std::optional<QString> &encoding,
                                            const std::optional<QString> &charset)
{
    if (std::optional<QByteArray> bounded = mime::boundedLines(body, encoding))
        return decodePartText(*bounded, encoding, charset);
    const QByteArrayView trimmed = mime::trimmedBytes(body);
    const QString declared = charset.value_or(QStringLiteral("utf-8"));

    const bool base64 = encoding && *encoding == QLatin1String("base64");
    if (base64) {
        if (auto text = plainTextUnderBase64Label(trimmed, charset, declared))
            return *std::move(text);
        if (auto text = base64WithAppendedText(trimmed, charset, declared))
            return *std::move(text);
    }
    if (base64 || (encoding && mime::isUuencodeName(*encoding))) {
        std::optional<QByteArray> bytes;
        bool damaged = false;
        if (base64) {
            bytes = decodeBase64(trimmed);
            if (!bytes) {
                // Cut short, stray padding, junk inside: the whole groups are still the text.
                QByteArray partial = mime::decodeBase64Lenient(trimmed);
                if (!partial.isEmpty()) {
                    bytes = std::move(partial);
                    damaged = true;
                }
            }
        } else {
            bytes = mime::decodeUuencode(trimmed);
        }
        if (bytes) {
            if (auto text = textOfDecodedBytes(*bytes, declared)) {
                if (damaged)
                    mime::logDamagedBase64(bytes->size());
                return mime::trimmedText(*text);
            }
        }
        return decodeUnencoded(trimmed, charset);
    }

    if (encoding && *encoding == QLatin1String("quoted-printable"))
        return decodeQuotedPrintablePart(trimmed, declared, false);

    return decodeUnencoded(trimmed, charset);
}

QString mime::decodePartText(QByteArrayView body, const std::optional<QString> &encoding,
                             const std::optional<QString> &charset, bool rawLineEnds)
{
    if (std::optional<QByteArray> bounded = boundedLines(body, encoding))
        return decodePartText(QByteArrayView(*bounded), encoding, charset, rawLineEnds);
    if (rawLineEnds) {
        const QByteArrayView trimmed = trimmedBytes(body);
        const bool qp = encoding && *encoding == QLatin1String("quoted-printable");
        if (qp)
            return decodeQuotedPrintablePart(trimmed, charset.value_or(QStringLiteral("utf-8")), true);
        // Plain UTF-8 that is no base64: what decodeUnencoded() gives, read in one pass.
        const bool encoded = encoding && (*encoding == QLatin1String("base64") || isUuencodeName(*encoding));
        if (!encoded && (!charset || encodingName(*charset) == "UTF-8") &&
            !EmailContentDecoder::isBase64Shaped(trimmed)) {
            if (auto r = decodeUtf8(trimmed, true))
                return trimmedText(*r);
        }
    }
    return EmailContentDecoder::decodePartText(textOf(body, rawLineEnds), encoding, charset);
}

bool EmailContentDecoder::looksLikeBase64(const QString &text)
{
    if (text.size() < 20)
        return false;
    const QString sample = firstCharacters(text, 512);
    if (sample.contains(QLatin1Char('<')) || sample.contains(QLatin1Char('>')))
        return false;
    qsizetype total = 0, alphabet = 0;
    for (const char32_t c : QStringView(sample).toUcs4()) {
        if (text::isWhitespaceOrNewline(c))
            continue;
        ++total;
        if (c < 0x80 && isBase64Char(uchar(c)))
            ++alphabet;
    }
    if (total <= 19)
        return false;
    return double(alphabet) / double(total) >= 0.75;
}

bool EmailContentDecoder::isBase64Shaped(QByteArrayView text)
{
    const QByteArrayView t = mime::trimmedBytes(text);
    if (t.size() < 20)
        return false;
    qsizetype lineLength = -1;
    qsizetype current = 0;
    qsizetype count = 0;
    bool lastLineShort = false;
    bool padded = false;
    for (qsizetype i = 0; i <= t.size(); ++i) {
        const char c = i < t.size() ? t[i] : '\n';
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (current == 0)
                return false; // blank line inside
            if (lastLineShort)
                return false; // a short line that is not the last one
            if (lineLength < 0)
                lineLength = current;
            else if (current > lineLength)
                return false;
            else if (current < lineLength)
                lastLineShort = true;
            current = 0;
            continue;
        }
        if (!isBase64Char(uchar(c)))
            return false;
        if (c == '=')
            padded = true;
        else if (padded)
            return false; // padding only at the very end
        ++current;
        ++count;
    }
    return count % 4 == 0;
}

bool EmailContentDecoder::looksReadable(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QString sample = firstCharacters(text, 512);
    qsizetype readable = 0, cjk = 0, bad = 0, total = 0;
    for (const char32_t c : QStringView(sample).toUcs4()) {
        ++total;
        const bool r = isReadable(c);
        if (r) {
            ++readable;
            if (isHeuristicCJK(c))
                ++cjk;
        } else if (isControl(c) && c != 0x09 && c != 0x0A && c != 0x0D) {
            ++bad;
        }
    }
    if (total < 1)
        return false;
    const double readableShare = double(readable) / double(total);
    const double badShare = double(bad) / double(total);
    if (readableShare >= 0.4 && badShare <= 0.2)
        return true;
    if (cjk > 0 && readableShare >= 0.3 && badShare <= 0.25)
        return true;
    return readable == total && text::graphemeCount(sample) < 101;
}

double EmailContentDecoder::readabilityScore(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const QString sample = firstCharacters(text, 512);
    qsizetype readable = 0, cjk = 0, ascii = 0, control = 0, total = 0;
    for (const char32_t c : QStringView(sample).toUcs4()) {
        ++total;
        if (isReadable(c)) {
            ++readable;
            if (isHeuristicCJK(c))
                ++cjk;
            else if (c <= 0x7F)
                ++ascii;
        } else if (isControl(c)) {
            ++control;
        }
    }
    if (total == 0)
        return 0;
    double score = double(readable) / double(total);
    if (cjk > 0)
        score += 0.3 * double(cjk) / double(total);
    const double controlShare = double(control) / double(total);
    if (controlShare > 0.1)
        score *= 1.0 - controlShare;
    if (cjk == 0 && total >= 101 && readable == ascii)
        score *= 0.8;
    return std::min(score, 1.0);
}

bool EmailContentDecoder::containsCJKIdeograph(const QString &text)
{
    return anyScalar(text, isGuardCJK);
}

bool EmailContentDecoder::looksLikeHTML(const QString &text)
{
    static const char *const markers[] = {"<!doctype", "<html", "<head", "<body", "<div", "<p>",
                                          "<br",       "<table", "<span", "<img", "<a ", "</"};
    for (const char *m : markers)
        if (text.contains(QLatin1String(m), Qt::CaseInsensitive))
            return true;
    return false;
}

QString EmailContentDecoder::repairGarbledText(const QString &input)
{
    const QString t = mime::trimmedText(input);
    if (text::graphemeCount(firstCharacters(t, 20)) <= 19)
        return input;
    const QString sample = firstCharacters(t, 100);
    if (containsCJKIdeograph(sample) || looksLikeHTML(sample) || anyScalar(sample, isCJKPunctuation))
        return input;
    return repairBase64Text(input);
}

QString EmailContentDecoder::repairBase64Text(const QString &input)
{
    const QString t = mime::trimmedText(input);
    if (text::graphemeCount(firstCharacters(t, 20)) < 20)
        return input;
    const QString head200 = firstCharacters(t, 200);
    if (containsCJKIdeograph(head200) || looksLikeHTML(head200) || !looksLikeBase64(firstCharacters(t, 1024)))
        return input;
    // Only text shaped like base64 is decoded: ordinary words would otherwise turn into noise.
    bool latin = true;
    for (const QChar c : t)
        if (c.unicode() > 0x7F) {
            latin = false;
            break;
        }
    if (!latin || !isBase64Shaped(t.toLatin1()))
        return input;
    QByteArray cleaned = t.toLatin1();
    cleaned.replace('\n', QByteArray()).replace('\r', QByteArray()).replace(' ', QByteArray());
    const QByteArray head = cleaned.left(2048);
    for (const char *label : kRepairList) {
        const auto headBytes = decodeBase64(head);
        if (!headBytes)
            continue;
        const auto headText = convert(*headBytes, QLatin1String(label));
        if (!headText || headText->isEmpty() || !looksReadable(firstCharacters(*headText, 512)))
            continue;
        const auto bytes = decodeBase64(cleaned);
        if (!bytes)
            continue;
        const auto whole = convert(*bytes, QLatin1String(label));
        if (whole && !whole->isEmpty())
            return *whole;
    }
    return input;
}

} // namespace orvelle
