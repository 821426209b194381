/*
 * Filters HTML against fixed lists of element and attribute names in one forward pass. sanitize()
 * finds each '<', copies the text before it, then steps over a comment, drops a tag, skips a whole
 * element or copies a tag with the attributes that pass. readTag() records positions in the input,
 * so what is kept can be copied as written. URLs and styles are tested on decoded, lowered copies
 * that never reach the output. Input that ends inside a tag or comment loses everything from there
 * on.
 */
#include "signatures/signature_html_sanitizer.h"

#include <QStringList>

#include <algorithm>
#include <string_view>

namespace orvelle {
namespace {

// A tag or attribute name lowered as QString::toLower() lowers it, when that gives ASCII short
// enough to be one of the names below (no other name is looked for). The Kelvin sign is the one
// character beyond ASCII that toLower() turns into ASCII ('k').
class LoweredName
{
public:
    // At most 15 characters fit; the longest listed names, cellpadding and cellspacing, have 11. A
    // longer name, or one with any other character beyond ASCII, returns early with m_size still
    // 0. Listing a name of 16 or more characters needs a larger m_bytes.
    explicit LoweredName(QStringView raw)
    {
        if (raw.size() >= qsizetype(sizeof m_bytes))
            return;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const char16_t c = raw[i].unicode();
            if (c >= u'A' && c <= u'Z')
                m_bytes[i] = char(c - u'A' + u'a');
            else if (c < 128)
                m_bytes[i] = char(c);
            else if (c == 0x212A)
                m_bytes[i] = 'k';
            else
                return;
        }
        // Set last, so bytes already copied stay invisible when the loop gives up halfway.
        m_size = raw.size();
    }
    // Empty when the lowered name is none of the names looked for.
    std::string_view view() const { return {m_bytes, size_t(m_size)}; }
    bool operator==(std::string_view name) const { return m_size > 0 && view() == name; }
    bool isOneOf(std::initializer_list<std::string_view> names) const
    {
        return m_size > 0 && std::find(names.begin(), names.end(), view()) != names.end();
    }
    QString toString() const { return QString::fromLatin1(m_bytes, m_size); }

private:
    char m_bytes[16] = {};
    qsizetype m_size = 0;
};

// A name in neither this list nor isRemovedElement() loses its tags, while its content stays and
// is filtered in turn.
bool isKeptElement(const LoweredName &name)
{
    return name.isOneOf({"table", "tbody", "thead",      "tr", "td", "th", "div", "span", "p",     "br",    "hr",  "a",
                         "img",   "b",     "strong",     "i",  "em", "u",  "s",   "font", "small", "sup",   "sub", "ul",
                         "ol",    "li",    "blockquote", "h1", "h2", "h3", "h4",  "h5",   "h6",    "center"});
}

// Tested before isKeptElement(). A new entry whose content is raw text belongs in isRawText() too,
// or skipElement() would count start tags inside it; one that has no end tag belongs in isVoid(),
// or everything up to the end of the input could go with it.
bool isRemovedElement(const LoweredName &name)
{
    return name.isOneOf({"script", "style", "iframe", "frame", "object", "embed", "form", "input", "button", "textarea",
                         "select", "meta", "link", "base", "svg", "math", "template", "noscript"});
}

// Elements without content (nothing to skip after their tag).
bool isVoid(const LoweredName &name)
{
    return name.isOneOf({"input", "meta", "link", "base", "embed", "frame"});
}

// Elements whose content is raw text up to the first end tag (no nesting).
bool isRawText(const LoweredName &name)
{
    return name.isOneOf({"script", "style", "textarea", "iframe", "noscript"});
}

// What is not listed is dropped, which covers event handlers such as onclick as well as class and
// id. A new attribute that holds a URL also needs a check in keptAttributeText(), which copies
// other values untested.
bool isKeptAttribute(const LoweredName &name)
{
    return name.isOneOf({"style", "href", "src", "alt", "title", "width", "height", "align", "valign", "cellpadding",
                         "cellspacing", "border", "colspan", "rowspan", "bgcolor", "color", "face", "size", "dir"});
}

// The white space of HTML syntax. QChar::isSpace() would also accept characters such as U+00A0,
// which do not separate attributes.
bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Character references as a browser reads them in an attribute value (enough to see a scheme or a
// CSS keyword through them).
QString decodeEntities(const QString &s)
{
    if (!s.contains(u'&'))
        return s;
    // Keys are lower case because the name is lowered before the lookup, so '&Tab;' and '&COLON;'
    // match too.
    static const QList<std::pair<QString, QString>> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("colon"), QStringLiteral(":")},
        {QStringLiteral("tab"), QStringLiteral("\t")}, {QStringLiteral("newline"), QStringLiteral("\n")},
        {QStringLiteral("lpar"), QStringLiteral("(")}, {QStringLiteral("rpar"), QStringLiteral(")")},
        {QStringLiteral("sol"), QStringLiteral("/")},  {QStringLiteral("bsol"), QStringLiteral("\\")},
        {QStringLiteral("nbsp"), QStringLiteral(" ")}, {QStringLiteral("commat"), QStringLiteral("@")},
    };
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        if (s[i] != u'&') {
            out += s[i++];
            continue;
        }
        qsizetype j = i + 1;
        if (j < s.size() && s[j] == u'#') {
            ++j;
            const bool hex = j < s.size() && (s[j] == u'x' || s[j] == u'X');
            if (hex)
                ++j;
            const qsizetype digits = j;
            while (j < s.size() && (hex ? isxdigit(s[j].unicode()) : s[j].isDigit()) && s[j].unicode() < 128)
                ++j;
            if (j > digits) {
                bool ok = false;
                const uint code = s.mid(digits, qMin<qsizetype>(j - digits, 8)).toUInt(&ok, hex ? 16 : 10);
                // '&#x6A;' gives 0x6A, 'j'. Zero and values above 0x10FFFF become U+FFFD, which is
                // no scheme character, so schemeOf() stops there.
                if (ok && code > 0 && code <= 0x10FFFF)
                    out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                else
                    out += QChar(0xFFFD);
                // The ';' is optional: in '&#106avascript' the digits end at 'a', and the result
                // is 'javascript'.
                i = (j < s.size() && s[j] == u';') ? j + 1 : j;
                continue;
            }
        } else {
            while (j < s.size() && s[j].isLetterOrNumber() && s[j].unicode() < 128)
                ++j;
            const QString name = s.mid(i + 1, j - i - 1).toLower();
            bool found = false;
            for (const auto &[key, value] : named) {
                if (key == name) {
                    out += value;
                    i = (j < s.size() && s[j] == u';') ? j + 1 : j;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
        }
        // An '&' that starts no known reference is copied alone and the scan goes on behind it.
        // Decoded text is not scanned again: '&amp;colon;' gives '&colon;', not ':'.
        out += s[i++];
    }
    return out;
}

// The URL with the characters a browser ignores in a scheme (C0 controls, spaces) taken out, lower case.
QString schemeView(const QString &value)
{
    // Decoding comes first, so that 'java&#10;script:' has a real line feed for the loop to remove
    // and reads 'javascript:'.
    const QString decoded = decodeEntities(value);
    QString out;
    out.reserve(decoded.size());
    for (QChar c : decoded) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            continue;
        out += c.toLower();
    }
    return out;
}

// The scheme of a URL (lower case, without ':'), or empty for a relative reference.
QString schemeOf(const QString &view)
{
    // 'mailto:a@b' gives 'mailto'; 'a/b:c' is relative, because the '/' comes before the colon.
    for (qsizetype i = 0; i < view.size(); ++i) {
        const QChar c = view[i];
        // A leading colon returns ':' because callers would take an empty string for a relative
        // reference and allow it.
        if (c == u':')
            return i == 0 ? QStringLiteral(":") : view.left(i);
        if (c == u'/' || c == u'?' || c == u'#')
            return QString();
        // QChar::isDigit() also accepts digits beyond ASCII, hence the extra test against 128
        // below.
        const bool schemeChar = isAsciiLetter(c) || (i > 0 && (c.isDigit() || c == u'+' || c == u'-' || c == u'.'));
        if (!schemeChar || c.unicode() >= 128)
            return QString(); // not a scheme: a relative reference, as a browser reads it
    }
    return QString();
}

// A CSS declaration as the engine would read it: references decoded, comments and escapes
// resolved, white space gone, lower case.
QString cssView(const QString &declaration)
{
    QString s = decodeEntities(declaration);
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
            const qsizetype end = s.indexOf(QStringLiteral("*/"), i + 2);
            if (end < 0)
                break;
            // This is the comment's final '/'; the loop's own ++i moves past it.
            i = end + 1;
            continue;
        }
        if (s[i] == u'\\') {
            // A hex escape is a backslash, one to six digits and one optional white space
            // character: '\75 rl(' gives 0x75, 'u', and the view reads 'url('.
            qsizetype j = i + 1;
            while (j < s.size() && j < i + 7 && s[j].unicode() < 128 && isxdigit(s[j].unicode()))
                ++j;
            if (j > i + 1) {
                const uint code = s.mid(i + 1, j - i - 1).toUInt(nullptr, 16);
                if (code > 0 && code <= 0x10FFFF)
                    out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1).toLower();
                if (j < s.size() && isSpace(s[j]))
                    ++j;
                i = j - 1;
            } else if (j < s.size()) {
                // Any other escaped character stands for itself, so 'ur\l(' also reads 'url('.
                out += s[j].toLower();
                i = j;
            }
            continue;
        }
        // Dropping white space lets 'expression (' and 'url( http' match the unspaced patterns of
        // isSafeDeclaration().
        if (isSpace(s[i]) || s[i].unicode() < 0x20)
            continue;
        out += s[i].toLower();
    }
    return out;
}

// The keywords are searched anywhere in the view, so 'scroll-behavior:smooth' is refused too,
// because it contains 'behavior'.
bool isSafeDeclaration(const QString &declaration)
{
    const QString view = cssView(declaration);
    for (const char *bad : {"expression(", "javascript:", "behavior", "-moz-binding", "@import", "vbscript:"}) {
        if (view.contains(QLatin1String(bad)))
            return false;
    }
    for (qsizetype at = view.indexOf(QLatin1String("url(")); at >= 0;
         at = view.indexOf(QLatin1String("url("), at + 4)) {
        QString argument = view.mid(at + 4);
        if (argument.startsWith(u'"') || argument.startsWith(u'\''))
            argument.remove(0, 1);
        // Stricter than isAllowedSrc(): relative, cid: and data: image addresses pass in src but
        // not here.
        if (!argument.startsWith(QLatin1String("http://")) && !argument.startsWith(QLatin1String("https://")))
            return false;
    }
    return true;
}

// The offsets and views refer to the string given to readTag(), so an Attribute is usable only
// while that string lives unchanged.
struct Attribute {
    qsizetype rawStart = 0; // start of the white space (or '/') before the name
    qsizetype rawEnd = 0;   // one past the value (or the name)
    QStringView rawName;    // as written
    QStringView value;      // as written, without quotes
    QChar quote;            // '"', '\'' or null for an unquoted or missing value
};

struct Tag {
    QStringView rawName;
    QList<Attribute> attributes;
    qsizetype tailStart = 0; // white space and '/' before '>'
    qsizetype end = 0;       // one past '>'
    bool selfClosing = false;
};

// Reads the tag whose name starts at nameStart; false when the text ends before its '>'.
bool readTag(const QString &s, qsizetype nameStart, Tag &tag)
{
    qsizetype i = nameStart;
    while (i < s.size() && !isSpace(s[i]) && s[i] != u'/' && s[i] != u'>')
        ++i;
    tag.rawName = QStringView(s).mid(nameStart, i - nameStart);
    while (true) {
        // After a quoted value the next name may follow at once, as in a="1"b="2". The run is then
        // empty and rawStart is the start of the name.
        const qsizetype runStart = i;
        while (i < s.size() && (isSpace(s[i]) || s[i] == u'/'))
            ++i;
        if (i >= s.size())
            return false;
        if (s[i] == u'>') {
            tag.tailStart = runStart;
            tag.end = i + 1;
            // '<svg/>' is self-closing. In '<a href=x/>' the '/' belongs to the unquoted value,
            // the run is empty, and the tag is not.
            tag.selfClosing = i > runStart && s[i - 1] == u'/';
            return true;
        }
        Attribute a;
        a.rawStart = runStart;
        const qsizetype nameAt = i;
        // Taken without a test, so that each pass moves forward even at a character the loop below
        // stops at.
        ++i; // a name may start with '='
        while (i < s.size() && !isSpace(s[i]) && s[i] != u'/' && s[i] != u'>' && s[i] != u'=')
            ++i;
        a.rawName = QStringView(s).mid(nameAt, i - nameAt);
        // Looks ahead for '=' without moving i. When there is none, the white space stays in front
        // of the next attribute as its separator.
        qsizetype j = i;
        while (j < s.size() && isSpace(s[j]))
            ++j;
        if (j < s.size() && s[j] == u'=') {
            ++j;
            while (j < s.size() && isSpace(s[j]))
                ++j;
            if (j >= s.size())
                return false;
            if (s[j] == u'"' || s[j] == u'\'') {
                a.quote = s[j];
                const qsizetype close = s.indexOf(a.quote, j + 1);
                // Without the closing quote the tag has no end, even if a '>' follows, since that
                // '>' is part of the value.
                if (close < 0)
                    return false;
                a.value = QStringView(s).mid(j + 1, close - j - 1);
                i = close + 1;
            } else {
                const qsizetype valueAt = j;
                while (j < s.size() && !isSpace(s[j]) && s[j] != u'>')
                    ++j;
                a.value = QStringView(s).mid(valueAt, j - valueAt);
                i = j;
            }
        }
        a.rawEnd = i;
        tag.attributes.append(a);
    }
}

// One past the end of the content and end tag of a removed element opened before `from`.
qsizetype skipElement(const QString &s, qsizetype from, const LoweredName &name)
{
    const QString open = u'<' + name.toString();
    const QString close = QStringLiteral("</") + name.toString();
    auto delimited = [&](qsizetype after) {
        return after >= s.size() || isSpace(s[after]) || s[after] == u'/' || s[after] == u'>';
    };
    // Counts open elements of this name. In '<form><form></form></form>x' with from = 6, the start
    // tag at 6 raises depth to 2, the end tag at 12 lowers it to 1, the one at 19 to 0, and 26,
    // the index of 'x', is returned.
    int depth = 1;
    qsizetype i = from;
    while (true) {
        const qsizetype c = s.indexOf(close, i, Qt::CaseInsensitive);
        // An element that is never closed takes the rest of the text with it.
        if (c < 0)
            return s.size();
        if (!isRawText(name)) {
            // Only start tags between i and this end tag are counted. Afterwards i moves behind
            // the end tag, so none is counted twice.
            for (qsizetype o = s.indexOf(open, i, Qt::CaseInsensitive); o >= 0 && o < c;
                 o = s.indexOf(open, o + 1, Qt::CaseInsensitive)) {
                if (delimited(o + open.size()))
                    ++depth;
            }
        }
        // '</formx' only begins like '</form', so the search goes on behind it without lowering
        // depth.
        if (!delimited(c + close.size())) {
            i = c + close.size();
            continue;
        }
        const qsizetype gt = s.indexOf(u'>', c);
        if (gt < 0)
            return s.size();
        if (--depth == 0)
            return gt + 1;
        i = gt + 1;
    }
}

// An empty result drops the attribute. Kept text is the raw slice with its separator, quotes and
// references; only a style that lost declarations is rebuilt.
QString keptAttributeText(const QString &s, const Attribute &a, const LoweredName &name)
{
    QString raw = s.mid(a.rawStart, a.rawEnd - a.rawStart);
    // Needed when the attribute before it is dropped: <a onclick="x"href="y"> would otherwise come
    // out as <ahref="y">.
    if (!raw.isEmpty() && !isSpace(raw[0]) && raw[0] != u'/')
        raw.prepend(u' ');
    if (name == "href")
        return SignatureHtmlSanitizer::isAllowedHref(a.value.toString()) ? raw : QString();
    if (name == "src")
        return SignatureHtmlSanitizer::isAllowedSrc(a.value.toString()) ? raw : QString();
    if (name == "style") {
        const QString cleaned = SignatureHtmlSanitizer::cleanStyle(a.value.toString());
        if (cleaned == a.value)
            return raw;
        QString quoted = cleaned;
        // A quoted value cannot contain its own quote, so the replacement matters for unquoted
        // ones: style=a"b;behavior:x becomes style="a&quot;b".
        const QChar q = a.quote.isNull() ? QChar(u'"') : a.quote;
        quoted.replace(q, q == u'"' ? QStringLiteral("&quot;") : QStringLiteral("&#39;"));
        return QStringLiteral(" style=") + q + quoted + q;
    }
    return raw;
}

} // namespace

// A value without a scheme passes as relative, '//host/x' included. data: and cid: are refused
// here, unlike in src.
bool SignatureHtmlSanitizer::isAllowedHref(const QString &value)
{
    const QString scheme = schemeOf(schemeView(value));
    return scheme.isEmpty() || scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

bool SignatureHtmlSanitizer::isAllowedSrc(const QString &value)
{
    const QString view = schemeView(value);
    const QString scheme = schemeOf(view);
    if (scheme.isEmpty() || scheme == u"http" || scheme == u"https" || scheme == u"cid")
        return true;
    if (scheme != u"data")
        return false;
    // The type must end at ';', ',' or the end of the value, so 'data:image/pngx' is refused. SVG
    // images are not listed and fail as well.
    for (const char *type : {"png", "gif", "jpeg", "webp"}) {
        const QString prefix = QStringLiteral("data:image/") + QLatin1String(type);
        if (view.startsWith(prefix) &&
            (view.size() == prefix.size() || view[prefix.size()] == u';' || view[prefix.size()] == u','))
            return true;
    }
    return false;
}

// 'color:red;behavior:x;width:1px' becomes 'color:red;width:1px'. When nothing is dropped the
// caller gets an equal value back and keeps the attribute as written.
QString SignatureHtmlSanitizer::cleanStyle(const QString &value)
{
    const QStringList declarations = value.split(u';');
    QStringList kept;
    bool dropped = false;
    for (const QString &d : declarations) {
        if (isSafeDeclaration(d))
            kept.append(d);
        else
            dropped = true;
    }
    return dropped ? kept.join(u';') : value;
}

QString SignatureHtmlSanitizer::sanitize(const QString &html)
{
    const QString &s = html;
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype lt = s.indexOf(u'<', i);
        if (lt < 0) {
            out += QStringView(s).mid(i);
            break;
        }
        out += QStringView(s).mid(i, lt - i);
        // Null when the '<' is the last character, which avoids reading past the end.
        const QChar next = lt + 1 < s.size() ? s[lt + 1] : QChar();
        if (QStringView(s).mid(lt, 4) == u"<!--") {
            // Ends where a browser ends it: "<!-->", "<!--->", else the first "-->" or "--!>".
            if (QStringView(s).mid(lt + 4, 1) == u">") {
                i = lt + 5;
                continue;
            }
            if (QStringView(s).mid(lt + 4, 2) == u"->") {
                i = lt + 6;
                continue;
            }
            const qsizetype a = s.indexOf(QStringLiteral("-->"), lt + 4);
            const qsizetype b = s.indexOf(QStringLiteral("--!>"), lt + 4);
            if (a < 0 && b < 0)
                break;
            // The earlier terminator wins, and i goes past its 4 or 3 characters. In
            // '<!--a--!>b-->' b is 5 and a is 10, so copying resumes at 9 with 'b-->'.
            i = (b >= 0 && (a < 0 || b < a)) ? b + 4 : a + 3;
            continue;
        }
        if (next == u'!' || next == u'?' || (next == u'/' && !(lt + 2 < s.size() && isAsciiLetter(s[lt + 2])))) {
            // Declarations, processing instructions and bogus end tags read as comments up to '>'.
            const qsizetype gt = s.indexOf(u'>', lt + 1);
            if (gt < 0)
                break;
            i = gt + 1;
            continue;
        }
        if (next == u'/') {
            Tag tag;
            if (!readTag(s, lt + 2, tag))
                break;
            // Rebuilt from the name alone, so attributes written in an end tag vanish. No matching
            // start tag is required.
            if (isKeptElement(LoweredName(tag.rawName))) {
                out += u"</";
                out += tag.rawName;
                out += u'>';
            }
            i = tag.end;
            continue;
        }
        if (!isAsciiLetter(next)) {
            out += u'<';
            i = lt + 1;
            continue;
        }
        Tag tag;
        if (!readTag(s, lt + 1, tag))
            break; // an unclosed tag would swallow what follows it
        const LoweredName name(tag.rawName);
        i = tag.end;
        if (isRemovedElement(name)) {
            // HTML ignores the '/' in '<script/>', so its content is still skipped. svg and math
            // do honour it: what follows '<svg/>' is outside the element and must stay.
            const bool empty = isVoid(name) || (tag.selfClosing && (name == "svg" || name == "math"));
            if (!empty)
                i = skipElement(s, tag.end, name);
            continue;
        }
        if (!isKeptElement(name))
            continue;
        out += u'<';
        out += tag.rawName;
        // Each attribute is judged by itself, so a repeated href is tested every time it occurs.
        for (const Attribute &a : std::as_const(tag.attributes)) {
            if (const LoweredName attribute(a.rawName); isKeptAttribute(attribute))
                out += keptAttributeText(s, a, attribute);
        }
        // Copies the end of the tag as written, so '<br />' keeps its ' />'.
        out += QStringView(s).mid(tag.tailStart, tag.end - tag.tailStart);
    }
    return out;
}

} // namespace orvelle
