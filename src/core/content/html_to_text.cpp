// HTML to plain text: a single-pass tokenizer (linear time, no backtracking) that keeps the text
// in reading order, decodes character references, turns block boundaries into line breaks and
// drops scripts, styles and comments.
#include "content/email_content_decoder.h"

#include <QHash>

namespace orvelle {

namespace {

// Case matters in the names: "Dagger" and "dagger" are different entries. The table is built on
// the first call and shared afterwards.
const QHash<QString, char32_t> &namedEntities()
{
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> t;
        // Position is the value: entry i stands for code point 160 + i, so "nbsp" is 160, "eacute"
        // at index 73 is 233 and "yuml" at 95 is 255. The assert catches a changed count but not
        // two swapped names.
        static const char *const latin1[] = {
            "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
            "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
            "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
            "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
            "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
            "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
            "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
            "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
            "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
            "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
        static_assert(std::size(latin1) == 96);
        for (int i = 0; i < 96; ++i)
            t.insert(QString::fromLatin1(latin1[i]), char32_t(160 + i));
        // Capitals start at 913 and small letters at 945, indexed alike. Final sigma at index 17
        // has no capital, hence the null, which keeps "Sigma" at 18 on 931, in step with "sigma"
        // on 963.
        static const char *const greekUpper[] = {"Alpha", "Beta", "Gamma",   "Delta", "Epsilon", "Zeta", "Eta",
                                                 "Theta", "Iota", "Kappa",   "Lambda", "Mu",     "Nu",   "Xi",
                                                 "Omicron", "Pi", "Rho",     nullptr, "Sigma",   "Tau",  "Upsilon",
                                                 "Phi",   "Chi",  "Psi",     "Omega"};
        static const char *const greekLower[] = {"alpha", "beta", "gamma",   "delta",  "epsilon", "zeta", "eta",
                                                 "theta", "iota", "kappa",   "lambda", "mu",      "nu",   "xi",
                                                 "omicron", "pi", "rho",     "sigmaf", "sigma",   "tau",  "upsilon",
                                                 "phi",   "chi",  "psi",     "omega"};
        for (int i = 0; i < 25; ++i) {
            if (greekUpper[i])
                t.insert(QString::fromLatin1(greekUpper[i]), char32_t(913 + i));
            t.insert(QString::fromLatin1(greekLower[i]), char32_t(945 + i));
        }
        static const std::pair<const char *, char32_t> others[] = {
            {"quot", 34},       {"amp", 38},       {"apos", 39},     {"lt", 60},         {"gt", 62},
            {"OElig", 338},     {"oelig", 339},    {"Scaron", 352},  {"scaron", 353},    {"Yuml", 376},
            {"fnof", 402},      {"circ", 710},     {"tilde", 732},   {"thetasym", 977},  {"upsih", 978},
            {"piv", 982},       {"ensp", 8194},    {"emsp", 8195},   {"thinsp", 8201},   {"zwnj", 8204},
            {"zwj", 8205},      {"lrm", 8206},     {"rlm", 8207},    {"ndash", 8211},    {"mdash", 8212},
            {"lsquo", 8216},    {"rsquo", 8217},   {"sbquo", 8218},  {"ldquo", 8220},    {"rdquo", 8221},
            {"bdquo", 8222},    {"dagger", 8224},  {"Dagger", 8225}, {"bull", 8226},     {"hellip", 8230},
            {"permil", 8240},   {"prime", 8242},   {"Prime", 8243},  {"lsaquo", 8249},   {"rsaquo", 8250},
            {"oline", 8254},    {"frasl", 8260},   {"euro", 8364},   {"image", 8465},    {"weierp", 8472},
            {"real", 8476},     {"trade", 8482},   {"alefsym", 8501}, {"larr", 8592},    {"uarr", 8593},
            {"rarr", 8594},     {"darr", 8595},    {"harr", 8596},   {"crarr", 8629},    {"lArr", 8656},
            {"uArr", 8657},     {"rArr", 8658},    {"dArr", 8659},   {"hArr", 8660},     {"forall", 8704},
            {"part", 8706},     {"exist", 8707},   {"empty", 8709},  {"nabla", 8711},    {"isin", 8712},
            {"notin", 8713},    {"ni", 8715},      {"prod", 8719},   {"sum", 8721},      {"minus", 8722},
            {"lowast", 8727},   {"radic", 8730},   {"prop", 8733},   {"infin", 8734},    {"ang", 8736},
            {"and", 8743},      {"or", 8744},      {"cap", 8745},    {"cup", 8746},      {"int", 8747},
            {"there4", 8756},   {"sim", 8764},     {"cong", 8773},   {"asymp", 8776},    {"ne", 8800},
            {"equiv", 8801},    {"le", 8804},      {"ge", 8805},     {"sub", 8834},      {"sup", 8835},
            {"nsub", 8836},     {"sube", 8838},    {"supe", 8839},   {"oplus", 8853},    {"otimes", 8855},
            {"perp", 8869},     {"sdot", 8901},    {"lceil", 8968},  {"rceil", 8969},    {"lfloor", 8970},
            {"rfloor", 8971},   {"lang", 9001},    {"rang", 9002},   {"loz", 9674},      {"spades", 9824},
            {"clubs", 9827},    {"hearts", 9829},  {"diams", 9830},
        };
        for (const auto &[name, cp] : others)
            t.insert(QString::fromLatin1(name), cp);
        return t;
    }();
    return table;
}

// How strongly a tag separates text: none lets it flow on, line asks for one line end, paragraph
// for two, which shows as a blank line.
enum class Block { none, line, paragraph };

// Expects the tag in lower case, as htmlToPlainText() passes it. Unlisted tags such as "span" give
// none and do not interrupt the text.
Block blockKind(const QString &tag)
{
    static const QHash<QString, Block> kinds = [] {
        QHash<QString, Block> k;
        for (const char *t : {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "table", "ul", "ol",
                              "dl", "hr", "figure", "address", "fieldset"})
            k.insert(QString::fromLatin1(t), Block::paragraph);
        for (const char *t : {"div", "li", "tr", "dt", "dd", "section", "article", "header", "footer", "nav",
                              "aside", "main", "center", "form", "figcaption", "caption", "thead", "tbody",
                              "tfoot", "body", "html", "title", "option", "legend", "details", "summary"})
            k.insert(QString::fromLatin1(t), Block::line);
        return k;
    }();
    return kinds.value(tag, Block::none);
}

// Elements whose content is skipped up to their end tag. "title" is also in blockKind(), but an
// opening one is caught here first.
bool isRawTextElement(const QString &tag)
{
    return tag == QLatin1String("script") || tag == QLatin1String("style") || tag == QLatin1String("title") ||
           tag == QLatin1String("template") || tag == QLatin1String("noscript") || tag == QLatin1String("xml");
}

bool isAsciiAlpha(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiAlnum(QChar c)
{
    return isAsciiAlpha(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Builds the output while holding back collapsed blanks and line ends until the next character is
// written. Neighbouring block boundaries can thus merge into one, and breaks still pending at the
// end are dropped.
class Writer
{
public:
    // Outside preformatted text a run of blanks just sets m_space, so "a", several blanks and "b"
    // become "a b". Preformatted blanks are written as they stand.
    void text(QStringView s, bool preformatted)
    {
        for (const QChar c : s) {
            if (!preformatted && (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
                                  c == QLatin1Char('\r') || c == QLatin1Char('\f'))) {
                m_space = true;
                continue;
            }
            if (preformatted && c == QLatin1Char('\n')) {
                // Pending block breaks must land before this newline; flushed later, they would
                // count it as part of their own boundary.
                flushBreaks();
                m_out += c;
                m_space = false;
                continue;
            }
            put(c);
        }
    }
    // Decoded references bypass the collapsing in text(), so two "&nbsp;" give two spaces. A code
    // point above 0xFFFF becomes two QChars, written one after the other.
    void character(char32_t cp)
    {
        if (cp == 0xA0) { // a non-breaking space survives whitespace collapsing
            put(QLatin1Char(' '));
            return;
        }
        const QString s = QString::fromUcs4(&cp, 1);
        for (const QChar c : s)
            put(c);
    }
    // Explicit breaks add up, so two in a row give two line ends; a blank waiting before the break
    // is dropped.
    void lineBreak() { m_forced += 1; m_space = false; }
    void block(Block kind)
    {
        // The strongest request wins instead of adding up: "</p><p>" asks for 2 twice and yields
        // 2. Callers must filter out Block::none, which would count as 1 here.
        const int want = kind == Block::paragraph ? 2 : 1;
        m_breaks = std::max(m_breaks, want);
        m_space = false;
    }
    void cell()
    {
        // A tab separates cells within a row. A row's first cell gets none, because "tr" has left
        // a break pending or nothing has been written yet.
        if (!m_out.isEmpty() && !m_out.endsWith(QLatin1Char('\n')) && m_forced == 0 && m_breaks == 0)
            m_out += QLatin1Char('\t');
        m_space = false;
    }
    QString finish()
    {
        // Trailing blanks on each line carry no meaning in plain text.
        QString out;
        out.reserve(m_out.size());
        qsizetype lineStart = 0;
        // Runs one step past the last character, so a final line without a newline is trimmed and
        // copied too.
        for (qsizetype i = 0; i <= m_out.size(); ++i) {
            if (i == m_out.size() || m_out[i] == QLatin1Char('\n')) {
                qsizetype e = i;
                while (e > lineStart && (m_out[e - 1] == QLatin1Char(' ') || m_out[e - 1] == QLatin1Char('\t')))
                    --e;
                out += QStringView(m_out).sliced(lineStart, e - lineStart);
                if (i < m_out.size())
                    out += QLatin1Char('\n');
                lineStart = i + 1;
            }
        }
        qsizetype s = 0, e = out.size();
        while (s < e && out[s].isSpace())
            ++s;
        while (e > s && out[e - 1].isSpace())
            --e;
        return out.mid(s, e - s);
    }

private:
    void flushBreaks()
    {
        if (m_out.isEmpty()) {
            m_breaks = 0;
            m_forced = 0;
            return;
        }
        // Line ends already written count towards a block boundary but not towards explicit
        // breaks. After preformatted text ending in one newline, a paragraph needs 2 - 1 = 1 more.
        int trailing = 0;
        for (qsizetype i = m_out.size() - 1; i >= 0 && m_out[i] == QLatin1Char('\n'); --i)
            ++trailing;
        const int blockNeed = std::max(0, m_breaks - trailing);
        const int n = m_forced + blockNeed;
        for (int i = 0; i < n; ++i)
            m_out += QLatin1Char('\n');
        m_breaks = 0;
        m_forced = 0;
    }
    void put(QChar c)
    {
        // Read before flushBreaks() resets the counters; a collapsed blank that meets a line break
        // is dropped, not written as an indent.
        const bool pendingBreak = m_breaks > 0 || m_forced > 0;
        flushBreaks();
        if (m_space && !pendingBreak && !m_out.isEmpty() && !m_out.endsWith(QLatin1Char('\n')) &&
            !m_out.endsWith(QLatin1Char('\t')))
            m_out += QLatin1Char(' ');
        m_space = false;
        m_out += c;
    }

    QString m_out;
    int m_breaks = 0; // block boundary: how many line ends the boundary needs
    int m_forced = 0; // explicit <br> line ends
    bool m_space = false;
};

// A character reference starting at s[i] == '&'; returns the length consumed (0 when not one).
qsizetype characterReference(QStringView s, qsizetype i, char32_t &cp)
{
    const qsizetype n = s.size();
    if (i + 1 >= n)
        return 0;
    if (s[i + 1] == QLatin1Char('#')) {
        qsizetype j = i + 2;
        const bool hex = j < n && (s[j] == QLatin1Char('x') || s[j] == QLatin1Char('X'));
        if (hex)
            ++j;
        const qsizetype digitsStart = j;
        quint64 value = 0;
        // Eight digits are enough to exceed 0x10FFFF in either base and keep value far inside 64
        // bits.
        while (j < n && j - digitsStart < 8) {
            const char16_t c = s[j].unicode();
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0)
                break;
            value = value * (hex ? 16 : 10) + quint64(d);
            ++j;
        }
        if (j == digitsStart)
            return 0;
        while (j < n && s[j].isDigit())
            ++j; // absurdly long numbers are consumed whole
        if (j < n && s[j] == QLatin1Char(';'))
            ++j;
        // Zero, surrogates and values beyond Unicode become the replacement character, as in HTML
        // parsers. "&#x1F600;" passes unchanged, with a length of 9.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        cp = char32_t(value);
        return j - i;
    }
    qsizetype j = i + 1;
    // Takes at most 10 letters or digits, above the longest name in the table ("thetasym", 8), so
    // a long run costs little. Digits occur in names such as "frac12".
    while (j < n && j - i <= 10 && isAsciiAlnum(s[j]))
        ++j;
    if (j == i + 1)
        return 0;
    const auto &table = namedEntities();
    // The whole run must match: "&copy2024" looks up "copy2024", finds nothing and stays literal.
    // The closing ";" is optional.
    const auto it = table.constFind(s.sliced(i + 1, j - i - 1).toString());
    if (it == table.constEnd())
        return 0;
    cp = it.value();
    if (j < n && s[j] == QLatin1Char(';'))
        ++j;
    return j - i;
}

// Sends plain stretches and decoded references to the writer in turn. Decoding comes after the tag
// scan, so "&lt;b&gt;" ends up as the text "<b>" and not as a tag.
void appendText(Writer &w, QStringView run, bool pre)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < run.size(); ++i) {
        if (run[i] != QLatin1Char('&'))
            continue;
        char32_t cp = 0;
        const qsizetype len = characterReference(run, i, cp);
        if (len == 0)
            continue;
        w.text(run.sliced(start, i - start), pre);
        w.character(cp);
        // Stops on the reference's last character, as the loop adds one. For "a&lt;b", i goes from
        // 1 to 4 and start becomes 5.
        i += len - 1;
        start = i + 1;
    }
    w.text(run.sliced(start), pre);
}

} // namespace

// Scans for "<" while text piles up from textStart; each recognised construct first flushes that
// text, then moves i and textStart behind itself. A comment, tag or raw element left open swallows
// the rest of the input.
QString EmailContentDecoder::htmlToPlainText(const QString &html)
{
    Writer w;
    const QStringView s(html);
    const qsizetype n = s.size();
    int preDepth = 0;
    qsizetype textStart = 0;
    qsizetype i = 0;
    // Uses preDepth as it is at the call, so the text before a tag must be flushed before that tag
    // changes the depth.
    auto flushText = [&](qsizetype end) {
        if (end > textStart)
            appendText(w, s.sliced(textStart, end - textStart), preDepth > 0);
    };
    while (i < n) {
        if (s[i] != QLatin1Char('<')) {
            ++i;
            continue;
        }
        const qsizetype lt = i;
        if (s.sliced(i).startsWith(QLatin1String("<!--"))) {
            flushText(lt);
            const qsizetype close = s.indexOf(QLatin1String("-->"), i + 4);
            i = close < 0 ? n : close + 3;
            textStart = i;
            continue;
        }
        // Must follow the comment test, since "<!--" also begins with "<!". Doctypes and
        // processing instructions end at the next ">", quoted or not.
        if (i + 1 < n && (s[i + 1] == QLatin1Char('!') || s[i + 1] == QLatin1Char('?'))) {
            flushText(lt);
            const qsizetype close = s.indexOf(QLatin1Char('>'), i + 2);
            i = close < 0 ? n : close + 1;
            textStart = i;
            continue;
        }
        const bool closing = i + 1 < n && s[i + 1] == QLatin1Char('/');
        qsizetype j = i + (closing ? 2 : 1);
        // No tag name follows, as in "a < b". textStart is left alone, so the "<" goes out with
        // the surrounding text.
        if (j >= n || !isAsciiAlpha(s[j])) {
            ++i; // a literal "<"
            continue;
        }
        flushText(lt);
        const qsizetype nameStart = j;
        // ":" and "-" belong to the name, so "<p:x>" is compared as "p:x" and not taken for a
        // paragraph.
        while (j < n && (isAsciiAlnum(s[j]) || s[j] == QLatin1Char('-') || s[j] == QLatin1Char(':')))
            ++j;
        const QString tag = s.sliced(nameStart, j - nameStart).toString().toLower();
        // Attributes up to ">", honouring quoted values that may contain ">".
        QChar quote;
        while (j < n) {
            const QChar c = s[j];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                // In title="x>y" the quote follows "=", so that ">" is part of the value and does
                // not end the tag.
                if (s[j - 1] == QLatin1Char('='))
                    quote = c; // a stray quote elsewhere is an ordinary character
            } else if (c == QLatin1Char('>')) {
                break;
            }
            ++j;
        }
        i = j < n ? j + 1 : n;
        textStart = i;

        if (!closing && isRawTextElement(tag)) {
            // Skip to the matching end tag; its content is never text.
            const QString endTag = QLatin1String("</") + tag;
            // Without an end tag the rest of the input is dropped, so script or style source does
            // not spill into the text.
            const qsizetype end = s.indexOf(endTag, i, Qt::CaseInsensitive);
            if (end < 0) {
                i = n;
            } else {
                const qsizetype gt = s.indexOf(QLatin1Char('>'), end);
                i = gt < 0 ? n : gt + 1;
            }
            // The end tag was skipped along with the content and will not reach blockKind(), so
            // the title's line break is requested here.
            if (tag == QLatin1String("title"))
                w.block(Block::line);
            textStart = i;
            continue;
        }
        if (tag == QLatin1String("br")) {
            w.lineBreak();
            continue;
        }
        if (tag == QLatin1String("td") || tag == QLatin1String("th")) {
            if (!closing)
                w.cell();
            continue;
        }
        // Held at 0 or above, since a stray closing tag would otherwise cancel the next opening
        // "pre".
        if (tag == QLatin1String("pre"))
            preDepth = std::max(0, preDepth + (closing ? -1 : 1));
        const Block kind = blockKind(tag);
        // Opening and closing tags both ask for the boundary and the writer merges them:
        // "<p>a</p><p>b</p>" becomes "a", a blank line and "b".
        if (kind != Block::none) {
            w.block(kind);
            // Passed as preformatted, so the blank after the bullet is written at once instead of
            // waiting in m_space. The block() call above puts the bullet on a new line.
            if (!closing && tag == QLatin1String("li"))
                w.text(u"\u2022 ", true);
        }
    }
    flushText(n);
    return w.finish();
}

} // namespace orvelle
