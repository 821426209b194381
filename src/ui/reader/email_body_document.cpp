/*
 * Turns a mail's HTML into the page the reader loads, and derives the keys that tell whether such
 * a page is still current. buildHTMLDocument is the main path: it assembles a stylesheet for the
 * theme, normalises the body tag, marks elements with their own background when the theme is dark,
 * proxies or blocks remote content, and then places the stylesheet in the text. Blank-line
 * compaction is a separate step that the caller runs on the HTML beforehand. The stylesheet pieces
 * depend on their order, because one opens the style element and a later one closes it. The
 * constants and compiled patterns are shared by the calls, while the text being worked on stays
 * local to each.
 */
#include "ui/reader/email_body_document.h"

#include "ui/reader/icu_pattern.h"
#include "ui/reader/remote_content_policy.h"

#include <QHash>
#include <QRegularExpression>

namespace orvelle::ui::EmailBodyDocument {

// This piece has no style tags of its own: buildHTMLDocument opens the element before it and
// imageErrorCSS closes it. The "p, div, span…" rule and the "a { color…" rule are also searched
// for word for word by darkBaseCSS, so an edit to either must be repeated in forcedTextRule or
// forcedLinkRule.
const QString baseCSS = QStringLiteral(R"CSS(

* { box-sizing: border-box; }
body { font-family: -apple-system, "PingFang SC", "Helvetica Neue", Helvetica, Arial, sans-serif; font-size: var(--font-size); line-height: var(--line-height); color: var(--text); background-color: var(--bg); margin: 0; padding: 16px 20px !important; word-wrap: break-word; -webkit-font-smoothing: antialiased; -moz-osx-font-smoothing: grayscale; }
table, td, th { border: none !important; outline: none !important; }
p, div, span, font, td, th, li { font-family: inherit !important; line-height: inherit !important; color: inherit !important; }
table[role="presentation"], table[cellpadding], table[cellspacing], table { border: none !important; border-collapse: collapse !important; border-spacing: 0 !important; margin: 0 !important; }
table[role="presentation"] td, table[cellpadding] td, table[cellspacing] td, td { border: none !important; padding: 0 !important; margin: 0 !important; }
body > table:first-child { width: 100% !important; margin: 0 !important; }
body > table:first-child > tbody > tr > td:first-child { padding: 0 !important; }
p { margin-top: 0.8em !important; margin-bottom: 0.8em !important; }
p:first-child { margin-top: 0 !important; }
p:last-child { margin-bottom: 0 !important; }
div { margin: 0 !important; }
div[style*="padding"], div[style*="margin"] { padding: 0 !important; margin: 0 !important; }
h1, h2, h3, h4, h5, h6 { font-family: -apple-system, "PingFang SC", sans-serif; font-weight: 600; color: var(--heading); margin-top: 1.4em; margin-bottom: 0.6em; line-height: 1.3; }
h1 { font-size: 24px; letter-spacing: -0.5px; }
h2 { font-size: 20px; letter-spacing: -0.3px; }
h3 { font-size: 18px; }
h1:first-child, h2:first-child, h3:first-child { margin-top: 0; }
a { color: var(--link) !important; text-decoration: none; }
a:hover { text-decoration: underline; text-underline-offset: 2px; text-decoration-thickness: 1.5px; }
ul, ol { margin: 12px 0; padding-left: 24px; }
li { margin-bottom: 6px; padding-left: 4px; }
blockquote { margin: 16px 0; padding: 12px 16px; border-left: 4px solid var(--bq-l1); background-color: var(--code-bg); color: var(--text-secondary); font-style: normal; border-radius: 0 6px 6px 0; word-wrap: break-word; overflow-wrap: break-word; white-space: normal; overflow: visible; text-overflow: clip; max-width: 100%; width: 100%; }
blockquote blockquote { border-left-color: var(--bq-l2); }
blockquote blockquote blockquote { border-left-color: var(--bq-l3); }
blockquote blockquote blockquote blockquote { border-left-color: var(--bq-l4); }
blockquote * { word-wrap: break-word; overflow-wrap: break-word; white-space: normal; overflow: visible; text-overflow: clip; max-width: 100%; }
img { max-width: 100% !important; height: auto !important; border-radius: 8px; margin: 12px 0; display: block; position: relative; }
)CSS");

// Added only when images are not shown. The selectors rely on data-original-src being on a
// held-back image. The last rule hides images declared 1×1 or 0×0, which would otherwise grow to
// the 60 by 24 pixel minimum set in the first rule.
const QString blockedImageCSS = QStringLiteral(R"CSS(
img[data-original-src] { display: inline-block; min-width: 60px; min-height: 24px; border: 1px dashed var(--blockquote-border); border-radius: 4px; background: var(--code-bg); position: relative; color: transparent; }
img[data-original-src]::after { content: "\01F5BC  \56FE\7247\5DF2\88AB\9690\79C1\4FDD\62A4\6321\4F4F"; position: absolute; top: 50%; left: 50%; transform: translate(-50%, -50%); color: var(--text-secondary); font-size: 11px; white-space: nowrap; }
img[data-original-src][width="1"][height="1"], img[data-original-src][width="0"][height="0"] { display: none !important; }
)CSS");

// Has to be the last piece inside the style element, since it ends with the closing tag. Its place
// after baseCSS also matters to the narrow-screen rules: "h1 { font-size: 22px; }" has the same
// specificity as the base 24px rule and wins only by coming later.
const QString imageErrorCSS = QStringLiteral(R"CSS(

img.image-error { background-color: var(--code-bg); border: 1px solid var(--hr); min-height: 100px; display: flex; align-items: center; justify-content: center; position: relative; }
img.image-error::before { content: "\01F4F7"; font-size: 32px; opacity: 0.3; position: absolute; top: 50%; left: 50%; transform: translate(-50%, -50%); }
img.image-error::after { content: "\56FE\7247\65E0\6CD5\52A0\8F7D"; font-size: 12px; color: var(--text-secondary); position: absolute; bottom: 12px; left: 50%; transform: translateX(-50%); white-space: nowrap; }
pre, code { font-family: "SF Mono", Menlo, Monaco, "Courier New", monospace; font-size: 14px; }
code { background-color: var(--code-bg); color: var(--text); padding: 2px 6px; border-radius: 4px; }
pre { background-color: var(--code-bg); color: var(--text); padding: 16px; border-radius: 8px; overflow-x: auto; line-height: 1.5; border: 1px solid var(--hr); }
pre code { background-color: transparent; padding: 0; }
table:not([role="presentation"]):not([cellpadding]):not([cellspacing]) { border-collapse: collapse; width: 100%; margin: 16px 0; font-size: 14px; }
table:not([role="presentation"]):not([cellpadding]):not([cellspacing]) th, table:not([role="presentation"]):not([cellpadding]):not([cellspacing]) td { border: 1px solid var(--hr) !important; padding: 8px 12px !important; text-align: left; vertical-align: top; }
table:not([role="presentation"]):not([cellpadding]):not([cellspacing]) th { background-color: var(--code-bg); font-weight: 600; }
table:not([role="presentation"]):not([cellpadding]):not([cellspacing]) tr:nth-child(even) { background-color: var(--table-stripe); }
hr { border: none; border-top: 1px solid var(--hr); margin: 24px 0; }
a.button, .button, input[type="button"], input[type="submit"], button { display: inline-block; padding: 10px 20px; background-color: var(--btn-bg); color: #ffffff !important; text-decoration: none; border-radius: 8px; font-weight: 500; margin: 8px 4px; border: none; cursor: pointer; }
a.button:hover, .button:hover, input[type="button"]:hover, input[type="submit"]:hover, button:hover { opacity: 0.85; text-decoration: none; }
@media (max-width: 600px) {
  body { padding: 12px 16px !important; font-size: 15px; }
  h1 { font-size: 22px; }
  h2 { font-size: 19px; }
  h3 { font-size: 17px; }
}
.gmail_quote, .yahoo_quoted { display: block; margin-top: 16px; padding-top: 12px; border-top: 1px solid var(--hr); color: var(--text-secondary); }
.moz-text-html { display: block; }
* { -webkit-user-select: text; user-select: text; }
</style>)CSS");

QString shortestDecimal(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Works in three passes, and their order counts. Empty paragraphs go before empty divs, so
// "<div><p>&nbsp;</p></div>" first becomes "<div></div>" and then nothing. Each pass runs once: of
// two nested empty divs the inner one is removed and the outer one stays.
QString compactHTMLBlankLines(const QString &html)
{
    if (!html.contains(u'<'))
        return html;
    constexpr unsigned both = IcuPattern::caseInsensitive | IcuPattern::dotAll;
    // Three or more breaks in a row, with any white space between them, become exactly two, which
    // leaves one visible blank line. One or two breaks are left as written.
    QString text = IcuPattern::cached(QStringLiteral(R"((?:<br\s*/?>\s*){3,})"), IcuPattern::caseInsensitive,
                                      {QStringLiteral("<br")}, true)
                       .replaceAll(html, QStringLiteral("<br><br>"));
    // The \b after the tag name keeps "<pre>" from being taken for a paragraph. An element holding
    // an image or any other tag than a break does not match, so it stays.
    text = IcuPattern::cached(QStringLiteral(R"(<p\b[^>]*>(?:\s|&nbsp;|<br\s*/?>)*</p>)"), both,
                              {QStringLiteral("<p"), QStringLiteral("</p>")}, true)
               .replaceAll(text, QString());
    text = IcuPattern::cached(QStringLiteral(R"(<div\b[^>]*>(?:\s|&nbsp;|<br\s*/?>)*</div>)"), both,
                              {QStringLiteral("<div"), QStringLiteral("</div>")}, true)
               .replaceAll(text, QString());
    return text;
}

namespace {
const QString bodyTag = QStringLiteral("<body[^>]*>");
// Group 1 is the tag name, group 2 the attributes with their leading white space. At least one
// white-space character is required, so a bare "<td>" and closing tags are passed over.
const QString startTag = QStringLiteral(R"(<([a-z][a-z0-9]*)(\s[^>]*)>)");
// The scoped rules and ownBackgroundCSS below spell this name out in their selectors, so all of
// them must change together.
const QString ownBackgroundAttribute = QStringLiteral("data-orvelle-own-bg");

// The base rules that force the theme's text and link colours, and how the dark theme writes them:
// not inside content that paints its own background, where the content's own colours stay (the
// dark theme's light text and links would vanish on a newsletter's white table).
const QString forcedTextRule =
    QStringLiteral("p, div, span, font, td, th, li { font-family: inherit !important; line-height: inherit !important; "
                   "color: inherit !important; }");
const QString forcedLinkRule = QStringLiteral("a { color: var(--link) !important; text-decoration: none; }");
// The forced rule split in two: font and line height still apply everywhere, the colour only
// outside marked content. The :not() needs both entries, the first for the marked element itself
// and the second for everything within it.
const QString scopedTextRule = QStringLiteral(
    "p, div, span, font, td, th, li { font-family: inherit !important; line-height: inherit !important; }\n"
    ":is(p, div, span, font, td, th, li):not([data-orvelle-own-bg], [data-orvelle-own-bg] *) "
    "{ color: inherit !important; }");
const QString scopedLinkRule =
    QStringLiteral("a { text-decoration: none; }\na:not([data-orvelle-own-bg], [data-orvelle-own-bg] *) "
                   "{ color: var(--link) !important; }");
// The outermost such element starts from the light theme's text (what its author saw on it);
// headings and quotes without a box of their own take the content's colour, not the theme's.
const QString ownBackgroundCSS = QStringLiteral(
    "\n<style>\n[data-orvelle-own-bg]:not([data-orvelle-own-bg] *) { color: %1; }\n"
    "[data-orvelle-own-bg] :is(h1, h2, h3, h4, h5, h6, .gmail_quote, .yahoo_quoted) { color: inherit; }\n"
    "</style>");

// Built on first use from a copy of baseCSS, which stays as it is for the light themes. The
// initialisation of a local static is thread-safe, so workers may call this at the same time, and
// the reference stays valid for later calls.
const QString &darkBaseCSS()
{
    static const QString css = [] {
        QString text = baseCSS;
        // replace() does nothing when its text is not found, so a rule that had drifted from
        // baseCSS would silently leave the forced colours in the dark sheet. The assertion shows
        // that in debug builds.
        Q_ASSERT(text.contains(forcedTextRule) && text.contains(forcedLinkRule));
        return text.replace(forcedTextRule, scopedTextRule).replace(forcedLinkRule, scopedLinkRule);
    }();
    return css;
}

// A colour that paints: not empty, transparent, a keyword that takes another's, or only an image.
bool paintsColour(QStringView value)
{
    // Brings the value to one form before the comparisons: " #FFF !important" becomes "#fff".
    const QString v = value.trimmed().toString().toLower().remove(QStringLiteral("!important")).trimmed();
    if (v.isEmpty())
        return false;
    static const QStringList none{QStringLiteral("transparent"), QStringLiteral("none"),  QStringLiteral("inherit"),
                                  QStringLiteral("initial"),     QStringLiteral("unset"), QStringLiteral("revert"),
                                  QStringLiteral("currentcolor")};
    if (none.contains(v))
        return false;
    // Matches an alpha of zero in the comma form, "rgba(0, 0, 0, 0)", and in the slash form,
    // "rgb(0 0 0 / 0.0)". An alpha of 0.5 does not match, because only zeros may follow the point
    // before the closing bracket.
    static const QRegularExpression clear(
        QStringLiteral(R"re((?:rgba|hsla)\([^)]*,\s*0(?:\.0*)?\s*\)|(?:rgb|hsl)a?\([^)]*/\s*0(?:\.0*)?\s*\))re"));
    // A colour written in one of these notations counts wherever it stands in a shorthand, so
    // "url(x.png) #fff no-repeat" paints.
    if (v.contains(u'#') || v.contains(QLatin1String("rgb")) || v.contains(QLatin1String("hsl")))
        return !v.contains(clear);
    // A shorthand of an image alone, or of keywords such as "no-repeat", paints no colour.
    return !v.startsWith(QLatin1String("url(")) && !v.contains(u' ');
}

// Whether a start tag's attributes give the element a background colour of its own.
bool hasOwnBackground(QStringView attributes)
{
    // The three groups are the double-quoted, single-quoted and unquoted spellings of the value;
    // the lambda below picks whichever took part in the match.
    static const QRegularExpression bgcolor(
        QStringLiteral(R"re(\bbgcolor\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression style(QStringLiteral(R"re(\bstyle\s*=\s*(?:"([^"]*)"|'([^']*)'))re"),
                                          QRegularExpression::CaseInsensitiveOption);
    // A declaration must begin the style or follow a semicolon, and a colon must come right after
    // "background" or "background-color". "background-image: …" is therefore not read as a colour.
    static const QRegularExpression background(QStringLiteral(R"re((?:^|;)\s*background(?:-color)?\s*:\s*([^;]*))re"),
                                               QRegularExpression::CaseInsensitiveOption);
    const auto value = [](const QRegularExpressionMatch &m) {
        return m.hasCaptured(1) ? m.capturedView(1) : m.hasCaptured(2) ? m.capturedView(2) : m.capturedView(3);
    };
    // A bgcolor that paints nothing, such as "transparent", does not settle the matter: the inline
    // style is still looked at.
    if (const auto m = bgcolor.match(attributes); m.hasMatch() && paintsColour(value(m)))
        return true;
    const auto s = style.match(attributes);
    if (!s.hasMatch())
        return false;
    // One painting declaration is enough, so "background: none; background-color: #fff" counts as
    // an own background.
    const QString declarations = value(s).toString();
    for (const auto &b : background.globalMatch(declarations))
        if (paintsColour(b.capturedView(1)))
            return true;
    return false;
}
} // namespace

QString markOwnBackgrounds(const QString &html)
{
    // A mail that mentions neither word is returned untouched, without a walk over its tags.
    if (!html.contains(QLatin1String("bgcolor"), Qt::CaseInsensitive) &&
        !html.contains(QLatin1String("background"), Qt::CaseInsensitive))
        return html;
    // The callback is asked for the replacement of each start tag with attributes. It reads the
    // groups as views into html, so html must stay unchanged until the replacement is done.
    return IcuPattern::cached(startTag, IcuPattern::caseInsensitive, {QStringLiteral("<")}, true)
        .replaceAll(html, [&html](const IcuPattern::Match &m) {
            const QStringView whole = m.group(html, 0);
            const QStringView attributes = m.group(html, 2);
            const bool mentions = attributes.contains(QLatin1String("bgcolor"), Qt::CaseInsensitive) ||
                attributes.contains(QLatin1String("background"), Qt::CaseInsensitive);
            // A tag that already carries the mark is left alone, so running this on its own output
            // adds no second mark.
            if (!mentions || attributes.contains(ownBackgroundAttribute, Qt::CaseInsensitive) ||
                !hasOwnBackground(attributes))
                return whole.toString();
            // "<td bgcolor="#fff">" becomes "<td data-orvelle-own-bg bgcolor="#fff">". No space is
            // added after the mark because the attributes begin with their own.
            return QString(u'<' + m.group(html, 1).toString() + u' ' + ownBackgroundAttribute + attributes.toString() +
                           u'>');
        });
}

void prepareTextSteps()
{
    // The steps themselves over a small sample: every pattern they use is compiled on the way, and
    // ICU loads its data.
    const QString sample =
        QStringLiteral("<html><body><p>x</p><br><br><br><img src=\"https://a.example/i.png\"></body></html>");
    // The results are thrown away; only the compiling counts. The patterns and flags must match
    // those used for real bodies, and the table cell below needs its bgcolor, since
    // markOwnBackgrounds returns before reaching its patterns without one.
    const QString compact = compactHTMLBlankLines(sample);
    (void)RemoteContentPolicy::blockRemoteContent(compact);
    (void)RemoteContentPolicy::proxyRemoteImages(compact, QStringLiteral("https://proxy.example/"));
    (void)IcuPattern::cached(bodyTag, IcuPattern::none);
    (void)markOwnBackgrounds(QStringLiteral("<td bgcolor=\"#ffffff\">x</td>"));
}

// Expects the theme already resolved and the HTML already compacted if that is wanted. The mail's
// markup is rewritten first and the stylesheet inserted last, so the rewriting steps never run
// over the stylesheet.
QString buildHTMLDocument(const QString &html, bool showImages, EmailReadingThemeMode mode, EmailReadingTheme theme,
                          int fontSize, double lineHeight, const QString &imageProxyBase)
{
    const bool dark = theme == EmailReadingTheme::dark;
    QString style = QStringLiteral("<style>\n") + cssVariables(theme, fontSize, lineHeight) + u'\n';
    // Depends on the mode, not on the theme: an automatic mode resolved to dark gets these rules
    // as well as the dark base sheet.
    if (mode == EmailReadingThemeMode::automatic)
        style += autoDarkCSS();
    style += dark ? darkBaseCSS() : baseCSS;
    if (!showImages)
        style += blockedImageCSS;
    style += imageErrorCSS;
    // This is a style element of its own, so it can only follow imageErrorCSS, which closes the
    // first one. The classic theme's text colour fills its %1.
    if (dark)
        style += ownBackgroundCSS.arg(themeColors(EmailReadingTheme::classic).text);

    // Drops the body tag's attributes, and does so before the marking. A body with its own bgcolor
    // would otherwise be marked, and everything in the mail would then count as inside an own
    // background and lose the dark theme's text and link colours.
    QString body = IcuPattern::cached(bodyTag, IcuPattern::none).replaceFirst(html, QStringLiteral("<body>"));
    if (dark)
        body = markOwnBackgrounds(body);
    body = showImages ? RemoteContentPolicy::proxyRemoteImages(body, imageProxyBase)
                      : RemoteContentPolicy::blockRemoteContent(body);

    // The 6 is the length of "<head>". The stylesheet goes in at the start of the head, so the
    // mail's own style rules come later and win where specificity and importance are equal.
    if (const qsizetype head = body.indexOf(QLatin1String("<head>"), 0, Qt::CaseInsensitive); head >= 0)
        return body.insert(head + 6, style);
    // Without a plain "<head>" one is made right after "<html>", also 6 characters long: in
    // "<!DOCTYPE html><html>" the tag is found at 15 and the head goes in at 21.
    if (const qsizetype root = body.indexOf(QLatin1String("<html>"), 0, Qt::CaseInsensitive); root >= 0)
        return body.insert(root + 6, QStringLiteral("<head>") + style + QStringLiteral("</head>"));
    // Reached by a fragment, or by a mail whose html and head tags both carry attributes or are
    // absent. The text becomes the content of a fresh page, whose doctype puts the engine in
    // standards mode.
    return QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n") +
        style + QStringLiteral("\n</head>\n<body>\n") + body + QStringLiteral("\n</body>\n</html>");
}

QString settingsKey(bool showImages, EmailReadingThemeMode mode, EmailReadingTheme theme, int fontSize,
                    double lineHeight)
{
    // Only the automatic mode needs the theme added, as it alone can resolve to different themes.
    // Images shown, automatic and dark, size 16 and line height 1.6 give "true_auto/dark_16_1.6".
    QString modeText = rawValue(mode);
    if (mode == EmailReadingThemeMode::automatic)
        modeText += theme == EmailReadingTheme::dark ? QStringLiteral("/dark") : QStringLiteral("/classic");
    return (showImages ? QStringLiteral("true") : QStringLiteral("false")) + u'_' + modeText + u'_' +
        QString::number(fontSize) + u'_' + shortestDecimal(lineHeight);
}

QString contentKey(const QString &htmlBody, bool showImages, EmailReadingThemeMode mode, EmailReadingTheme theme,
                   int fontSize, double lineHeight)
{
    // The explicit seed of 0 keeps the hash free of the random per-process seed that QHash uses.
    // As a hash it can coincide for two different bodies, so equal keys do not prove equal
    // content.
    return QString::number(qHash(htmlBody, 0)) + u'_' + settingsKey(showImages, mode, theme, fontSize, lineHeight);
}

} // namespace orvelle::ui::EmailBodyDocument
