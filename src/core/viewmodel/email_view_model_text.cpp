// Text conversions of the reader: plain text to a small HTML fragment, HTML to readable text, HTML
// cleaned for an AI prompt, and the text a message is translated from. Every pass is linear in
// the input: a block whose end marker is missing stops the removal of that kind instead of
// scanning the rest again for each opening.
#include "viewmodel/email_view_model.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace orvelle {

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c.category() == QChar::Mark_NonSpacing;
}

enum class Opening { plain, wordBoundary, tagEnd };

// Case is ignored as QString ignores it, by simple case folding, under which two characters outside
// ASCII fold onto ASCII letters too (U+017F onto "s", U+212A onto "k").
inline char16_t folded(char16_t c)
{
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c;
    return char16_t(QChar::toCaseFolded(char32_t(c)));
}

// Whether `lowerNeedle` (ASCII, lower case) stands at `at`, case ignored.
inline bool matchesAt(QStringView text, qsizetype at, QStringView lowerNeedle)
{
    if (at < 0 || text.size() - at < lowerNeedle.size())
        return false;
    for (qsizetype i = 0; i < lowerNeedle.size(); ++i)
        if (folded(text[at + i].unicode()) != lowerNeedle[i].unicode())
            return false;
    return true;
}

// indexOf(lowerNeedle, from, Qt::CaseInsensitive) for a needle that starts with a character no other
// folds onto ("<", "-", ">"). Markup has such a character every few characters, so a plain loop
// beats a library search called once per candidate.
qsizetype findIgnoringCase(QStringView text, qsizetype from, QStringView lowerNeedle)
{
    const char16_t first = lowerNeedle.front().unicode();
    Q_ASSERT(!QChar::isLetter(first));
    const char16_t *const begin = text.utf16();
    const qsizetype last = text.size() - lowerNeedle.size();
    const char16_t second = lowerNeedle.size() > 1 ? lowerNeedle[1].unicode() : 0;
    for (qsizetype at = std::max<qsizetype>(from, 0); at <= last; ++at) {
        if (begin[at] != first)
            continue;
        if (second != 0 && folded(begin[at + 1]) != second)
            continue;
        if (matchesAt(text, at, lowerNeedle))
            return at;
    }
    return -1;
}

// Removes every block from `open` (case ignored) to the first `close` after it, left to right; both
// are given in lower case. wordBoundary: `open` must end at a word boundary and the start tag must
// end in ">" before the search for `close` begins (a "<style\b[^>]*>" opening).
QString removeBlocks(const QString &text, QStringView open, QStringView close, Opening opening)
{
    QString out;
    qsizetype pos = 0;
    qsizetype copied = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        const qsizetype start = findIgnoringCase(text, pos, open);
        if (start < 0)
            break;
        qsizetype searchFrom = start + open.size();
        if (opening == Opening::wordBoundary) {
            if (searchFrom < n && isWordChar(text.at(searchFrom))) {
                pos = start + 1;
                continue;
            }
            const qsizetype gt = text.indexOf(u'>', searchFrom);
            if (gt < 0)
                break; // no start tag can be complete from here on
            searchFrom = gt + 1;
        }
        const qsizetype end = findIgnoringCase(text, searchFrom, close);
        if (end < 0)
            break; // no later opening can find its end either
        if (copied == 0)
            out.reserve(n);
        out.append(QStringView(text).mid(copied, start - copied));
        pos = copied = end + close.size();
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

// "<\?xml[^>]*\?>": from "<?xml" to the first ">", which must follow a "?".
QString removeXmlDeclarations(const QString &text)
{
    QString out;
    qsizetype pos = 0;
    qsizetype copied = 0;
    const QStringView open = u"<?xml";
    while (true) {
        const qsizetype start = findIgnoringCase(text, pos, open);
        if (start < 0)
            break;
        const qsizetype gt = text.indexOf(u'>', start + open.size());
        if (gt < 0)
            break;
        if (gt - 1 >= start + open.size() && text.at(gt - 1) == u'?') {
            out.append(QStringView(text).mid(copied, start - copied));
            pos = copied = gt + 1;
        } else {
            pos = start + 1;
        }
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

QString removeNonContent(QString text)
{
    text = removeBlocks(text, u"<style", u"</style>", Opening::wordBoundary);
    text = removeBlocks(text, u"<script", u"</script>", Opening::wordBoundary);
    text = removeBlocks(text, u"<head", u"</head>", Opening::wordBoundary);
    text = removeBlocks(text, u"<noscript", u"</noscript>", Opening::wordBoundary);
    text = removeBlocks(text, u"<!--", u"-->", Opening::plain);
    text = removeBlocks(text, u"<!doctype", u">", Opening::plain);
    text = removeXmlDeclarations(text);
    text = removeBlocks(text, u"<![if", u"<![endif]-->", Opening::plain);
    return text;
}

// The fourteen block-end markers become line feeds. They never overlap, so one left-to-right pass
// gives what replacing them one after the other gives.
QString replaceBlockEnds(const QString &text)
{
    static const QStringView markers[] = {u"</p>",   u"</div>", u"</li>", u"</tr>", u"</br>", u"<br>",  u"<br/>",
                                          u"<br />", u"</h1>",  u"</h2>", u"</h3>", u"</h4>", u"</h5>", u"</h6>"};
    QString out;
    out.reserve(text.size());
    const QStringView all(text);
    qsizetype copied = 0;
    qsizetype i = text.indexOf(u'<');
    while (i >= 0) {
        qsizetype length = 0;
        // Every marker goes on with "/" or "b".
        const char16_t next = i + 1 < text.size() ? folded(all[i + 1].unicode()) : 0;
        if (next == u'/' || next == u'b') {
            for (const QStringView marker : markers)
                if (matchesAt(all, i, marker)) {
                    length = marker.size();
                    break;
                }
        }
        if (length > 0) {
            out.append(all.mid(copied, i - copied));
            out.append(u'\n');
            copied = i + length;
            i = text.indexOf(u'<', copied);
        } else {
            i = text.indexOf(u'<', i + 1);
        }
    }
    out.append(all.mid(copied));
    return out;
}

// "<[^>]+>" removed: from each "<" to the next ">", at least one character between.
QString removeTags(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = text.indexOf(u'<', i);
        if (lt < 0)
            break;
        const qsizetype gt = text.indexOf(u'>', lt + 1);
        if (gt < 0)
            break;
        if (gt == lt + 1) {
            out.append(QStringView(text).mid(i, gt + 1 - i));
            i = gt + 1;
            continue;
        }
        out.append(QStringView(text).mid(i, lt - i));
        i = gt + 1;
    }
    out.append(QStringView(text).mid(i));
    return out;
}

bool isLineBreak(char16_t u)
{
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isHorizontalSpace(char16_t u)
{
    return (QChar::isSpace(u) || u == u'\t') && !isLineBreak(u);
}

// What follows the removal of the tags, in one pass over the characters: NUL and the C0 controls
// other than tab and line feed go, runs of spaces become one space, runs of three or more line
// feeds become two, and every line loses the horizontal white space at both ends. Each stage sees
// the characters the one before it kept, as when the steps run one after the other.
class PlainTextWriter
{
public:
    explicit PlainTextWriter(qsizetype capacity) : m_text(capacity, Qt::Uninitialized)
    {
        m_begin = m_out = m_lineEnd = reinterpret_cast<char16_t *>(m_text.data());
    }

    void put(char16_t c)
    {
        if (c < 0x20 && c != u'\t' && c != u'\n')
            return;
        const char16_t before = m_previous;
        m_previous = c;
        if (c == u' ' && before == u' ')
            return;
        if (c == u'\n') {
            if (++m_lineFeeds > 2)
                return;
            m_out = m_lineEnd;
            *m_out++ = c;
            m_lineEnd = m_out;
            m_lineStart = true;
            return;
        }
        m_lineFeeds = 0;
        if (isHorizontalSpace(c)) {
            if (!m_lineStart)
                *m_out++ = c;
            return;
        }
        m_lineStart = false;
        *m_out++ = c;
        m_lineEnd = m_out;
    }

    QString finish() &&
    {
        m_text.resize(m_lineEnd - m_begin);
        return std::move(m_text).trimmed();
    }

private:
    QString m_text;
    char16_t *m_begin;
    char16_t *m_out;
    char16_t *m_lineEnd; // after the last character of the current line that is no horizontal space
    char16_t m_previous = 0;
    int m_lineFeeds = 0;
    bool m_lineStart = true;
};

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "&#" "x"? hexadecimal digits ";" at `at`, read in the radix the "x" chooses. The length of the
// reference, 0 when none stands there; `scalar` is empty when it names no Unicode scalar value.
qsizetype numericReference(QStringView text, qsizetype at, std::optional<char32_t> &scalar)
{
    const qsizetype n = text.size();
    qsizetype i = at + 2;
    const bool hex = i < n && text[i] == u'x';
    if (hex)
        ++i;
    const qsizetype digits = i;
    while (i < n && isHexDigit(text[i].unicode()))
        ++i;
    if (i == digits || i >= n || text[i] != u';')
        return 0;
    // Past U+10FFFF the value only has to stay there; a decimal reference with letters is no number.
    quint32 value = 0;
    bool number = true;
    for (qsizetype d = digits; d < i && number; ++d) {
        const char16_t c = text[d].unicode();
        quint32 digit = 0;
        if (c <= u'9')
            digit = c - u'0';
        else if (!hex)
            number = false;
        else
            digit = (c | 0x20) - u'a' + 10;
        if (value <= 0x10FFFF)
            value = value * (hex ? 16 : 10) + digit;
    }
    scalar.reset();
    if (number && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
        scalar = char32_t(value);
    return i + 1 - at;
}

// The six named references and the numeric ones, decoded in one left-to-right pass (a decoded "&"
// never starts another reference), then the rest of the conversion through PlainTextWriter.
QString decodeAndTidy(QStringView text)
{
    static const struct {
        QStringView name;
        char16_t value;
    } named[] = {{u"&nbsp;", u' '}, {u"&amp;", u'&'},  {u"&lt;", u'<'},
                 {u"&gt;", u'>'},   {u"&quot;", u'"'}, {u"&apos;", u'\''}};
    // No reference is longer than the character it becomes.
    PlainTextWriter writer(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = text[i].unicode();
        if (c != u'&') {
            writer.put(c);
            ++i;
            continue;
        }
        qsizetype length = 0;
        if (i + 1 < n && text[i + 1] == u'#') {
            std::optional<char32_t> scalar;
            length = numericReference(text, i, scalar);
            if (length > 0 && scalar) {
                if (QChar::requiresSurrogates(*scalar)) {
                    writer.put(QChar::highSurrogate(*scalar));
                    writer.put(QChar::lowSurrogate(*scalar));
                } else {
                    writer.put(char16_t(*scalar));
                }
            }
        } else {
            for (const auto &entity : named)
                if (text.mid(i, entity.name.size()) == entity.name) {
                    writer.put(entity.value);
                    length = entity.name.size();
                    break;
                }
        }
        if (length == 0) {
            writer.put(c);
            length = 1;
        }
        i += length;
    }
    return std::move(writer).finish();
}

const QRegularExpression::PatternOptions unicode = QRegularExpression::UseUnicodePropertiesOption;

} // namespace

QString EmailViewModel::plainTextToHTML(const QString &text)
{
    // Always escaped: a text that merely looks like HTML (a mail text, a model's answer) must not
    // turn into markup.
    QString html = text;
    html.replace(u'&', QStringLiteral("&amp;"));
    html.replace(u'<', QStringLiteral("&lt;"));
    html.replace(u'>', QStringLiteral("&gt;"));
    html.replace(u'"', QStringLiteral("&quot;"));
    html.replace(u'\'', QStringLiteral("&#39;"));
    static const QRegularExpression link(QStringLiteral("(https?://[^\\s<&\"']+)"), unicode);
    html.replace(link, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    html.replace(u'\n', QStringLiteral("<br>\n"));
    return html;
}

QString EmailViewModel::htmlToPlainText(const QString &html)
{
    QString text = removeNonContent(html);
    text = replaceBlockEnds(text);
    text = removeTags(text);
    return decodeAndTidy(text);
}

QString EmailViewModel::cleanHTMLForAI(const QString &html)
{
    QString text = removeNonContent(html);
    static const QRegularExpression doubleQuoted(QStringLiteral("\\s+(?:class|style|id|data-\\w+)\\s*=\\s*\"[^\"]*\""),
                                                 QRegularExpression::CaseInsensitiveOption | unicode);
    static const QRegularExpression singleQuoted(QStringLiteral("\\s+(?:class|style|id|data-\\w+)\\s*=\\s*'[^']*'"),
                                                 QRegularExpression::CaseInsensitiveOption | unicode);
    text.remove(doubleQuoted);
    text.remove(singleQuoted);
    return text.trimmed();
}

QString EmailViewModel::textForTranslation(const EmailMessage &message)
{
    if (message.htmlBody && !message.htmlBody->trimmed().isEmpty())
        return cleanHTMLForAI(*message.htmlBody);
    if (message.textBody && !message.textBody->trimmed().isEmpty())
        return *message.textBody;
    return message.preview;
}

} // namespace orvelle
