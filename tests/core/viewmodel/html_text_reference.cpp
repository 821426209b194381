// The reader's HTML-to-text conversions as they were written first: one pass per step, with
// QString's own case-insensitive search and regular expressions. The conversions in the view model
// must give exactly what these give.
#include "html_text_reference.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace orvelle::test {

namespace {

// Stands in for the regular expression class \w with Unicode properties, which decides where a \b
// falls.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c.category() == QChar::Mark_NonSpacing;
}

enum class Opening { plain, wordBoundary, tagEnd };

// Removes every block from `open` (case ignored) to the first `close` after it, left to right.
// wordBoundary: `open` must end at a word boundary and the start tag must end in ">" before the
// search for `close` begins (a "<style\b[^>]*>" opening).
QString removeBlocks(const QString &text, QStringView open, QStringView close, Opening opening)
{
    // copied marks the end of the last removed block and pos the place to search from. They part
    // when an opening is rejected: pos moves on while the skipped text stays due for copying.
    QString out;
    qsizetype pos = 0;
    qsizetype copied = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        const qsizetype start = text.indexOf(open, pos, Qt::CaseInsensitive);
        if (start < 0)
            break;
        qsizetype searchFrom = start + open.size();
        if (opening == Opening::wordBoundary) {
            // A header element begins like a head element, but the "e" after the opening is a word
            // character, so there is no boundary and the match is rejected. The search resumes one
            // character later.
            if (searchFrom < n && isWordChar(text.at(searchFrom))) {
                pos = start + 1;
                continue;
            }
            const qsizetype gt = text.indexOf(u'>', searchFrom);
            if (gt < 0)
                break; // no start tag can be complete from here on
            // Without this step a closing marker inside an attribute of the start tag would count
            // as the end of the block.
            searchFrom = gt + 1;
        }
        const qsizetype end = text.indexOf(close, searchFrom, Qt::CaseInsensitive);
        if (end < 0)
            break; // no later opening can find its end either
        out.append(QStringView(text).mid(copied, start - copied));
        pos = copied = end + close.size();
    }
    // A removed block ends past its closing marker, so copied is above 0 after any removal. Zero
    // means nothing matched and the input is returned as it is.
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
        const qsizetype start = text.indexOf(open, pos, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const qsizetype gt = text.indexOf(u'>', start + open.size());
        if (gt < 0)
            break;
        // For an opening at 0 that is followed at once by "?" and ">", gt is 6 and the "?" at 5
        // lies just past the five characters of the opening, so the shortest declaration counts.
        if (gt - 1 >= start + open.size() && text.at(gt - 1) == u'?') {
            out.append(QStringView(text).mid(copied, start - copied));
            pos = copied = gt + 1;
        } else {
            // The first ">" had no "?" before it. Only this opening is given up; a later
            // declaration can still match.
            pos = start + 1;
        }
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

// Each pass works on what the one before it left, so the order is part of the result. Style and
// script go first and take comment marks inside them along. An opening whose end is missing stays
// in the text for the later steps.
QString removeNonContent(QString text)
{
    text = removeBlocks(text, u"<style", u"</style>", Opening::wordBoundary);
    text = removeBlocks(text, u"<script", u"</script>", Opening::wordBoundary);
    text = removeBlocks(text, u"<head", u"</head>", Opening::wordBoundary);
    text = removeBlocks(text, u"<noscript", u"</noscript>", Opening::wordBoundary);
    text = removeBlocks(text, u"<!--", u"-->", Opening::plain);
    text = removeBlocks(text, u"<!DOCTYPE", u">", Opening::plain);
    text = removeXmlDeclarations(text);
    // Runs after the comments, so it meets only conditional sections that did not begin as a
    // comment.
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
        // Markers match as a whole, case ignored. A line break tag written with two spaces before
        // the slash is none of them and goes without a line feed in removeTags.
        for (const QStringView marker : markers)
            if (all.mid(i, marker.size()).compare(marker, Qt::CaseInsensitive) == 0) {
                length = marker.size();
                break;
            }
        if (length > 0) {
            out.append(all.mid(copied, i - copied));
            out.append(u'\n');
            copied = i + length;
            i = text.indexOf(u'<', copied);
        } else {
            // Not a marker: the character stays in the uncopied stretch, and the search goes on
            // one further.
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
        // An empty pair of angle brackets is not a tag, as the pattern wants a character between.
        // It is copied through whole.
        if (gt == lt + 1) {
            out.append(QStringView(text).mid(i, gt + 1 - i));
            i = gt + 1;
            continue;
        }
        // An opening bracket with no closing one after it ends the loop above, so "1 < 2" keeps
        // its sign.
        out.append(QStringView(text).mid(i, lt - i));
        i = gt + 1;
    }
    out.append(QStringView(text).mid(i));
    return out;
}

// Named and numeric references in one pass: a decoded "&" never starts another reference.
QString decodeEntities(const QString &text)
{
    // The x for hexadecimal must be lower case, and a reference without its semicolon does not
    // match. Both stay in the text as written.
    static const QRegularExpression reference(QStringLiteral("&(?:(nbsp|amp|lt|gt|quot|apos)|#(x?)([0-9a-fA-F]+));"));
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    auto it = reference.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).mid(copied, m.capturedStart() - copied));
        copied = m.capturedEnd();
        const QStringView name = m.capturedView(1);
        if (!name.isEmpty()) {
            if (name == u"nbsp")
                out.append(u' ');
            else if (name == u"amp")
                out.append(u'&');
            else if (name == u"lt")
                out.append(u'<');
            else if (name == u"gt")
                out.append(u'>');
            else if (name == u"quot")
                out.append(u'"');
            else
                out.append(u'\'');
            continue;
        }
        // The digit group admits a to f without the x as well. Read in base 10, "12ab" fails to
        // convert, and the whole reference is dropped below.
        const int radix = m.capturedView(2).isEmpty() ? 10 : 16;
        bool ok = false;
        const qulonglong value = m.capturedView(3).toULongLong(&ok, radix);
        // Surrogates and values above 0x10FFFF are no characters. As copied has already moved past
        // the reference, continuing here removes it and puts nothing in its place.
        if (!ok || value > 0xFFFFFFFFull || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            continue;
        const char32_t scalar = char32_t(value);
        out.append(QString::fromUcs4(&scalar, 1));
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

// NUL and the C0 controls other than tab and line feed go.
QString dropControls(const QString &text)
{
    // Carriage returns are among the controls dropped, so CRLF becomes a plain line feed.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t' && u != u'\n')
            continue;
        out.append(c);
    }
    return out;
}

// Wider than the "\n" the text is split at: the other breaks stay inside a line, and
// trimHorizontal must not eat them.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// isSpace also covers the no-break space, so one at either end of a line is trimmed.
bool isHorizontalSpace(QChar c)
{
    return (c.isSpace() || c == u'\t') && !isLineBreak(c);
}

QString trimHorizontal(QStringView line)
{
    qsizetype b = 0;
    qsizetype e = line.size();
    while (b < e && isHorizontalSpace(line.at(b)))
        ++b;
    while (e > b && isHorizontalSpace(line.at(e - 1)))
        --e;
    return line.mid(b, e - b).toString();
}

// Makes \s and \w in a pattern follow Unicode instead of ASCII. Patterns without such classes are
// not changed by it.
const QRegularExpression::PatternOptions unicode = QRegularExpression::UseUnicodePropertiesOption;

} // namespace

// Line ends are made from the tags before removeTags deletes them, and references are decoded only
// after it, so an escaped angle bracket becomes visible text and not a tag. Controls go last of
// these, since a reference such as number 13 can produce one.
QString referenceHtmlToPlainText(const QString &html)
{
    QString text = removeNonContent(html);
    text = replaceBlockEnds(text);
    text = removeTags(text);
    text = dropControls(decodeEntities(text));
    // Ordinary spaces only. The named nbsp has been decoded to one and collapses, while the
    // numeric 160 gives a real no-break space and does not.
    static const QRegularExpression spaces(QStringLiteral(" {2,}"), unicode);
    text.replace(spaces, QStringLiteral(" "));
    // Runs before the lines are trimmed, so breaks with spaces between them do not count as a run:
    // "a\n \n \nb" ends up with three line feeds, not two.
    static const QRegularExpression breaks(QStringLiteral("\n{3,}"), unicode);
    text.replace(breaks, QStringLiteral("\n\n"));
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    QStringList trimmed;
    trimmed.reserve(lines.size());
    for (const QStringView line : lines)
        trimmed.append(trimHorizontal(line));
    return trimmed.join(u'\n').trimmed();
}

// Keeps the tags and takes out class, style, id and data attributes along with the space before
// them. Unquoted values stay, and so does a data name with a second hyphen, which \w does not
// match.
QString referenceCleanHTMLForAI(const QString &html)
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

} // namespace orvelle::test
