/*
 * Builds HTML pages as strings for a web view that shows LaTeX formulas, paragraphs with formulas
 * in them and Mermaid diagrams. A KaTeX page starts with a policy naming the nonce and the remote
 * hosts, then the inlined assets, then a loader for the rest, whose promise the page's own script
 * awaits before typesetting. Full pages render on load, while shell and sheet pages wait for a
 * call to a window function. Results come back as messages to a webkit handler with a status and a
 * size or an error text. Nothing is kept between calls, so one nonce must be passed through a
 * whole page.
 */
#include "markdown/markdown_pages.h"

#include <QRandomGenerator>
#include <QSet>
#include <QUrl>
#include <algorithm>

namespace orvelle::markdown {

namespace {

using Kind = InlineFormatType::Kind;

// The height a typeset formula needs on its page: a display formula with the margins the page
// keeps above and below it, or its foot would be cut off by a view only as tall as the formula.
const char16_t *const formulaHeightFunction =
    u"function formulaHeight(k) { const box = k.closest('.katex-display') || k; "
    u"const s = getComputedStyle(box); "
    u"return box.offsetHeight + parseFloat(s.marginTop) + parseFloat(s.marginBottom); }\n";

// D5's KaTeX limits: no \href/\url trust, bounded macro expansion and sizes.
const char16_t *const katexLimits = u"trust: false, maxExpand: 1000, maxSize: 50";

// Gives only the inside of a JavaScript array; loaderScript adds the brackets. An empty list gives
// an empty string and so an empty array. The URLs go in as they are, so they must hold no double
// quote or backslash.
QString jsArray(const QStringList &urls)
{
    QStringList quoted;
    for (const QString &u : urls)
        quoted.append(u'"' + u + u'"');
    return quoted.join(u',');
}

// The scheme and host of each URL, for the page's policy.
QStringList origins(const QStringList &urls)
{
    QStringList out;
    for (const QString &u : urls) {
        const QUrl url(u);
        const QString origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
        if (!origin.isEmpty() && !out.contains(origin))
            out.append(origin);
    }
    return out;
}

// The tag has to precede the scripts and styles it governs, since a policy in a meta element binds
// only what follows it. Whatever has no directive falls under default-src 'none' and is refused,
// so a new kind of resource needs a directive here. Scripts need the nonce or a listed source,
// inline styles need neither, and images load only from qrc: and data:.
QString securityPolicy(const QString &nonce, const QStringList &remote)
{
    const QString hosts = remote.isEmpty() ? QString() : u' ' + remote.join(u' ');
    return QStringLiteral(
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'nonce-") +
        nonce + QStringLiteral("' qrc:") + hosts + QStringLiteral("; style-src 'unsafe-inline' qrc:") + hosts +
        QStringLiteral("; font-src qrc: data:") + hosts + QStringLiteral("; img-src qrc: data:\">");
}

// An inline script needs the page's nonce, or the policy keeps it from running. The body goes in
// unescaped because HTML decodes no entities inside a script element; it must not contain a
// closing script tag, which would end the element even within a JavaScript string.
QString scriptElement(const QString &nonce, const QString &body)
{
    return QStringLiteral("<script nonce=\"") + nonce + QStringLiteral("\">") + body + QStringLiteral("</script>");
}

// Loads the listed sources one at a time, each with its integrity hash; the stylesheet chain
// always resolves, a script chain rejects once every entry failed.
QString loaderScript(const KatexAssets &a, const QString &nonce)
{
    // An inlined file's list stays empty.
    const QStringList cssList = a.css.text ? QStringList() : a.cssSources;
    const QStringList jsList = a.js.text ? QStringList() : a.jsSources;
    const QStringList autoList = a.autoRender.text ? QStringList() : a.autoRenderSources;
    QStringList integrityEntries;
    for (const QStringList *list : {&cssList, &jsList, &autoList})
        for (const QString &u : *list)
            integrityEntries.append(u'"' + u + QStringLiteral("\":\"") + CDNManager::integrity(u) + u'"');
    // The order is fixed: stylesheet, KaTeX, then auto-render, which relies on KaTeX. Inlined
    // assets get no step: if only auto-render is remote, the chain is Promise.resolve(), one step
    // for autoList and the catch.
    QString chain = a.css.text ? QStringLiteral("Promise.resolve()") : QStringLiteral("loadCSSSequentially(0)");
    if (!a.js.text)
        chain += QStringLiteral(".then(() => loadJSSequentially(jsList, 0))");
    if (!a.autoRender.text)
        chain += QStringLiteral(".then(() => loadJSSequentially(autoList, 0))");
    // A failed load still ends in a resolved promise, so the waiting page goes on to its own test
    // for renderMathInElement and can post an error. When every source in jsList fails, the
    // autoList step is skipped too.
    chain += QStringLiteral(".catch(() => {});");
    // A source is tried only after the one before it reported an error. If stylesheet 0 fails, its
    // promise is resolved with the one for index 1 and so follows it. Past the end the stylesheet
    // loader resolves, since formulas can be typeset without styles, while the script loader
    // rejects.
    return scriptElement(
        nonce,
        QStringLiteral("(function() {\n"
                       "  const cssList = [") +
            jsArray(cssList) + QStringLiteral("];\n  const jsList = [") + jsArray(jsList) +
            QStringLiteral("];\n  const autoList = [") + jsArray(autoList) +
            QStringLiteral("];\n  const integrity = {") + integrityEntries.join(u',') +
            QStringLiteral("};\n"
                           "  function loadCSSSequentially(index) {\n"
                           "    if (index >= cssList.length) return Promise.resolve();\n"
                           "    return new Promise((resolve) => {\n"
                           "      const link = document.createElement('link');\n"
                           "      link.rel = 'stylesheet'; link.href = cssList[index];\n"
                           "      link.integrity = integrity[cssList[index]]; link.crossOrigin = 'anonymous';\n"
                           "      link.onload = () => resolve();\n"
                           "      link.onerror = () => resolve(loadCSSSequentially(index + 1));\n"
                           "      document.head.appendChild(link);\n"
                           "    });\n"
                           "  }\n"
                           "  function loadJSSequentially(list, index) {\n"
                           "    if (index >= list.length) return Promise.reject(new Error('All JS sources failed'));\n"
                           "    return new Promise((resolve, reject) => {\n"
                           "      const script = document.createElement('script');\n"
                           "      script.src = list[index]; script.integrity = integrity[list[index]];\n"
                           "      script.crossOrigin = 'anonymous';\n"
                           "      script.onload = () => resolve();\n"
                           "      script.onerror = () => loadJSSequentially(list, index + 1).then(resolve, reject);\n"
                           "      document.head.appendChild(script);\n"
                           "    });\n"
                           "  }\n"
                           "  window.__loadKatexPromise = ") +
            chain + QStringLiteral("\n})();"));
}

// Auto-render comes last because it relies on the katex object defined by the script before it.
// The style element has no nonce, as the policy admits inline styles. With no asset text at hand
// the result is empty and the loader fetches all three.
QString inlinedAssets(const KatexAssets &a, const QString &nonce)
{
    QString out;
    if (a.css.text)
        out += QStringLiteral("<style>") + *a.css.text + QStringLiteral("</style>\n    ");
    if (a.js.text)
        out += scriptElement(nonce, *a.js.text) + QStringLiteral("\n    ");
    if (a.autoRender.text)
        out += scriptElement(nonce, *a.autoRender.text);
    return out;
}

} // namespace

KatexAssets KatexAssets::from(const CDNManager &m)
{
    return KatexAssets{m.katexCSSURL(),     m.katexJSURL(),     m.katexAutoRenderURL(),
                       m.katexCSSSources(), m.katexJSSources(), m.katexAutoRenderSources()};
}

// Fits raw text into element content and quoted attributes, as both kinds of quote are covered.
// Ampersands added here are not escaped again, but those of already escaped text are: &amp;
// becomes &amp;amp;, so a string must pass through just once.
QString escapeHtml(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Writes 128 random bits, 16 bytes, as 24 base64 characters. That alphabet has no quote, space or
// angle bracket, so the value needs no escaping in the policy or the attributes. Call it once per
// page: a script whose nonce differs from the policy's does not run.
QString pageNonce()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toBase64());
}

namespace {

// The LaTeX page up to the opening of #content.
QString latexHead(bool transparent, bool isInline, const KatexAssets &assets, const QString &nonce)
{
    // Set on both body and .katex, where em values multiply: a display formula gets 1.2 x 1.2 =
    // 1.44 times the root size, an inline one 1.1 x 1.1 = 1.21 times.
    const QString fontSize = isInline ? QStringLiteral("1.1em") : QStringLiteral("1.2em");
    QString html;
    html.reserve(4096 + (assets.allInlined() ? 300000 : 0));
    html += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n    <meta charset=\"utf-8\">\n    ");
    html += securityPolicy(nonce, origins(assets.remoteSources()));
    html += QStringLiteral("\n    ");
    html += inlinedAssets(assets, nonce);
    // With everything inlined there is no loader and window.__loadKatexPromise stays undefined, so
    // scripts after this head must allow for a missing promise.
    if (!assets.allInlined())
        html += u'\n' + loaderScript(assets, nonce);
    // The transparent flag changes the text too: white on no background, against black on white.
    // Coming after an inlined KaTeX stylesheet, these rules win at equal specificity.
    html += QStringLiteral("\n<style>\nbody { margin: 0; padding: 0; background-color: ") +
        (transparent ? QStringLiteral("transparent") : QStringLiteral("#ffffff")) + QStringLiteral("; color: ") +
        (transparent ? QStringLiteral("#ffffff") : QStringLiteral("#000000")) + QStringLiteral("; font-size: ") +
        fontSize +
        QStringLiteral("; line-height: 1.4; overflow: hidden; -webkit-user-select: text; user-select: text; }\n"
                       "#content { text-align: left; white-space: normal; -webkit-user-select: text; "
                       "user-select: text; }\n"
                       ".katex-display { text-align: center; margin: 1em 0; display: block; }\n"
                       ".katex { font-size: ") +
        fontSize +
        QStringLiteral("; line-height: 1.4; display: inline-block; }\n"
                       ".katex-html { display: inline-block; }\n</style>\n</head>\n<body>\n<div id=\"content\">");
    return html;
}

} // namespace

// Builds a page for one formula that typesets itself once the document is parsed and any loader
// promise has settled. The delimiter list names $$ before $, or a display formula would be read as
// an empty inline one. The page measures 200 ms after typesetting and posts the height and the
// width plus 10; without a .katex element it posts the body's height and no width.
QString buildLatexHTML(const QString &latexCode, bool transparent, bool isInline, const KatexAssets &assets,
                       const QString &nonce)
{
    // Escaped for the HTML parser only: the script reads textContent, where the entities are
    // characters again, so KaTeX gets the formula as written.
    const QString escaped = escapeHtml(latexCode);
    const QString wrapped =
        isInline ? QString(u'$' + escaped + u'$') : QString(QStringLiteral("$$\n") + escaped + QStringLiteral("\n$$"));
    QString html = latexHead(transparent, isInline, assets, nonce);
    // The script's fallback slices this text: $x$ loses one character at each end, a display
    // formula two, which leaves x with its line breaks. It renders into a span that is not
    // attached to the page, so it can raise an error but shows nothing. New delimiters would have
    // to be changed there and in wrapLatex as well.
    html += wrapped + QStringLiteral("</div>\n");
    // auto-render reports a parse error to errorCallback instead of throwing: the first one is
    // kept and thrown, so the page posts it as its error. A formula whose braces do not close is
    // not even found by the extension (its end is hidden): typeset directly, it gives KaTeX's
    // own error.
    html += scriptElement(
        nonce,
        QStringLiteral("\n") + QString::fromUtf16(formulaHeightFunction) +
            QStringLiteral(
                "document.addEventListener('DOMContentLoaded', async function() {\n"
                "  const post = (m) => window.webkit.messageHandlers.renderComplete.postMessage(m);\n"
                "  try {\n"
                "    if (window.__loadKatexPromise) { await window.__loadKatexPromise; }\n"
                "    if (typeof renderMathInElement !== 'function') { throw new Error('renderMathInElement 未加载'); "
                "}\n"
                "    let firstError = null;\n"
                "    const content = document.getElementById('content');\n"
                "    const source = content.textContent;\n"
                "    renderMathInElement(content, { delimiters: [ {left: '$$', right: '$$', display: true}, "
                "{left: '$', right: '$', display: false} ], throwOnError: true, ") +
            QString::fromUtf16(katexLimits) +
            QStringLiteral(", errorCallback: function(message, error) { if (!firstError) firstError = error || "
                           "new Error(message); } });\n"
                           "    if (firstError) { throw firstError; }\n"
                           "    if (!content.querySelector('.katex') && typeof katex !== 'undefined') {\n"
                           "      const m = source.trim();\n"
                           "      const display = m.startsWith('$$');\n"
                           "      const inner = display ? m.slice(2, -2) : m.slice(1, -1);\n"
                           "      katex.render(inner, document.createElement('span'), { displayMode: display, "
                           "throwOnError: true, ") +
            QString::fromUtf16(katexLimits) +
            QStringLiteral(" });\n"
                           "    }\n"
                           "    setTimeout(function() {\n"
                           "      const k = content.querySelector('.katex');\n"
                           "      if (k) { post({status: 'success', height: formulaHeight(k), width: k.offsetWidth + "
                           "10}); }\n"
                           "      else { post({status: 'success', height: document.body.scrollHeight}); }\n"
                           "    }, 200);\n"
                           "  } catch (error) {\n"
                           "    post({status: 'error', message: error.toString()});\n"
                           "  }\n"
                           "});\n"));
    html += QStringLiteral("\n</body>\n</html>");
    return html;
}

// Walks a cursor through the text: the gap before a segment is escaped, the segment is written by
// kind, and the cursor jumps to its end, which is exclusive. For 'a $x$ b' with a formula segment
// from 2 to 5 whose text is x, it writes 'a ', '$x$' and ' b'. Without segments the whole text
// comes out escaped.
QString richTextContentHTML(const QString &text, const QList<InlineFormatSegment> &unsorted)
{
    QList<InlineFormatSegment> segments = unsorted;
    // The cursor only moves forward, so segments must be in order of start; a copy is sorted and
    // the caller's list stays as it is. The stable sort lets the first given of several non-empty
    // segments with one start win.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const InlineFormatSegment &a, const InlineFormatSegment &b) { return a.start < b.start; });
    QString content;
    qsizetype position = 0;
    for (const InlineFormatSegment &s : segments) {
        // Drops a segment that begins inside one already written: after one from 0 to 5, one from
        // 3 to 8 is skipped and the text from 5 on counts as plain.
        if (s.start < position)
            continue;
        content += escapeHtml(text.mid(position, s.start - position));
        switch (s.type.kind) {
        // These kinds add no tags; the source range is copied with whatever marks lie inside it.
        case Kind::bold:
        case Kind::italic:
        case Kind::code:
            content += escapeHtml(text.mid(s.start, s.end - s.start));
            break;
        case Kind::inlineLatex:
            // The dollars are put back because auto-render finds formulas by them.
            content += u'$' + escapeHtml(s.text) + u'$';
            break;
        case Kind::link: {
            // A URL without a scheme, such as a relative path, gives an empty string and so ends
            // as a plain label too.
            const QString scheme = QUrl(s.type.url).scheme().toLower();
            // Other schemes stay plain text: no anchor, so nothing to click.
            if (scheme == u"http" || scheme == u"https" || scheme == u"mailto")
                content += QStringLiteral("<a href=\"") + escapeHtml(s.type.url) +
                    QStringLiteral("\" target=\"_blank\" rel=\"noopener noreferrer\">") + escapeHtml(s.type.text) +
                    QStringLiteral("</a>");
            else
                content += escapeHtml(s.type.text);
            break;
        }
        }
        position = s.end;
    }
    content += escapeHtml(text.mid(position));
    return content;
}

// Builds the reusable counterpart of buildLatexHTML: #content starts empty, and a call of
// window.__renderLatex replaces its text and posts a result. The argument is set through
// textContent, so it must be unescaped, as wrapLatex returns it. Messages carry no identifier and
// calls share #content, so a call has to wait for the message of the one before; otherwise the
// earlier one, back from its wait for fonts, would measure the later formula.
QString buildLatexShellHTML(bool transparent, bool isInline, const KatexAssets &assets, const QString &nonce)
{
    QString html = latexHead(transparent, isInline, assets, nonce);
    html += QStringLiteral("</div>\n");
    // Common fonts are requested once the loader has settled, ahead of the first formula, and a
    // font that fails is ignored. During a render, reading offsetHeight forces a layout, which
    // makes the browser request the fonts this formula needs; only then is document.fonts.ready
    // awaited. In the other order that promise could already be settled and the formula be
    // measured in a fallback font.
    html += scriptElement(
        nonce,
        QStringLiteral("\n(function() {\n") + QString::fromUtf16(formulaHeightFunction) +
            QStringLiteral(
                "  const post = (m) => window.webkit.messageHandlers.renderComplete.postMessage(m);\n"
                "  const ready = window.__loadKatexPromise || Promise.resolve();\n"
                "  ready.then(() => Promise.all(['1em KaTeX_Main', 'italic 1em KaTeX_Math', 'bold 1em KaTeX_Main', "
                "'1em KaTeX_Size1', '1em KaTeX_Size2'].map((f) => document.fonts.load(f).catch(() => null))));\n"
                "  window.__renderLatex = async function(wrapped) {\n"
                "    try {\n"
                "      await ready;\n"
                "      if (typeof renderMathInElement !== 'function') { throw new Error('renderMathInElement 未加载'); "
                "}\n"
                "      let firstError = null;\n"
                "      const content = document.getElementById('content');\n"
                "      content.textContent = wrapped;\n"
                "      const source = content.textContent;\n"
                "      renderMathInElement(content, { delimiters: [ {left: '$$', right: '$$', display: true}, "
                "{left: '$', right: '$', display: false} ], throwOnError: true, ") +
            QString::fromUtf16(katexLimits) +
            QStringLiteral(", errorCallback: function(message, error) { if (!firstError) firstError = error || "
                           "new Error(message); } });\n"
                           "      if (firstError) { throw firstError; }\n"
                           "      if (!content.querySelector('.katex') && typeof katex !== 'undefined') {\n"
                           "        const m = source.trim();\n"
                           "        const display = m.startsWith('$$');\n"
                           "        const inner = display ? m.slice(2, -2) : m.slice(1, -1);\n"
                           "        katex.render(inner, document.createElement('span'), { displayMode: display, "
                           "throwOnError: true, ") +
            QString::fromUtf16(katexLimits) +
            QStringLiteral(
                " });\n"
                "      }\n"
                "      void content.offsetHeight;\n"
                "      await document.fonts.ready;\n"
                "      const k = content.querySelector('.katex');\n"
                "      if (k) { post({status: 'success', height: formulaHeight(k), width: k.offsetWidth + 10}); }\n"
                "      else { post({status: 'success', height: document.body.scrollHeight}); }\n"
                "    } catch (error) {\n"
                "      post({status: 'error', message: error.toString()});\n"
                "    }\n"
                "  };\n"
                "})();\n"));
    html += QStringLiteral("\n</body>\n</html>");
    return html;
}

// Leaves the formula unescaped for __renderLatex; entities would reach KaTeX as literal text
// there. Inline x gives $x$, display x gives three lines with $$ on the first and last, the forms
// that page's delimiters and fallback slicing expect.
QString wrapLatex(const QString &latexCode, bool isInline)
{
    return isInline ? QString(u'$' + latexCode + u'$')
                    : QString(QStringLiteral("$$\n") + latexCode + QStringLiteral("\n$$"));
}

// Builds a page for a paragraph with formulas and links. Here throwOnError is false: a formula
// that does not parse is shown in errorColor, the rest still renders and the page posts success.
// An error is posted when, for example, the library did not load.
QString buildRichTextHTML(const QString &text, const QList<InlineFormatSegment> &segments, bool transparent,
                          const KatexAssets &assets, const QString &nonce)
{
    const QString content = richTextContentHTML(text, segments);
    QString html;
    html.reserve(3745);
    html += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n    <meta charset=\"utf-8\">\n    ");
    html += securityPolicy(nonce, origins(assets.remoteSources()));
    html += QStringLiteral("\n    ");
    html += inlinedAssets(assets, nonce);
    // Added even when all assets are inlined: the lists are then empty and the promise the script
    // awaits settles at once.
    html += u'\n' + loaderScript(assets, nonce);
    // Long words may wrap and .katex is inline, not inline-block as in latexHead, so formulas run
    // along in the lines of text. formulaSheetStyle repeats these rules for .job and .content;
    // change both together, or a paragraph would measure differently on the two pages.
    html += QStringLiteral("\n<style>\nbody { margin: 0; padding: 0; background-color: ") +
        (transparent ? QStringLiteral("transparent") : QStringLiteral("#ffffff")) + QStringLiteral("; color: ") +
        (transparent ? QStringLiteral("#ffffff") : QStringLiteral("#000000")) +
        QStringLiteral("; font-size: 18px; line-height: 1.4; font-family: -apple-system, BlinkMacSystemFont, "
                       "\"Segoe UI\", Roboto, sans-serif; overflow: visible; -webkit-user-select: text; "
                       "user-select: text; }\n"
                       "#content { text-align: left; white-space: normal; word-wrap: break-word; "
                       "-webkit-user-select: text; user-select: text; }\n"
                       "a { color: #1a73e8; text-decoration: underline; }\n"
                       ".katex { font-size: 1em; line-height: 1.2; display: inline; }\n"
                       ".katex-html { display: inline; }\n</style>\n</head>\n<body>\n<div id=\"content\">") +
        content + QStringLiteral("</div>\n");
    // Measures #content and not a single .katex element, because the surrounding text counts too;
    // scrollWidth also covers a formula wider than the box. The 100 ms are a fixed wait, not tied
    // to the fonts.
    html += scriptElement(
        nonce,
        QStringLiteral(
            "\ndocument.addEventListener('DOMContentLoaded', async function() {\n"
            "  const post = (m) => window.webkit.messageHandlers.renderComplete.postMessage(m);\n"
            "  try {\n"
            "    if (window.__loadKatexPromise) { await window.__loadKatexPromise; }\n"
            "    if (typeof renderMathInElement !== 'function') { throw new Error('renderMathInElement 未加载'); }\n"
            "    const content = document.getElementById('content');\n"
            "    renderMathInElement(content, { delimiters: [ {left: '$$', right: '$$', display: true}, "
            "{left: '$', right: '$', display: false} ], throwOnError: false, errorColor: '#cc0000', ") +
            QString::fromUtf16(katexLimits) +
            QStringLiteral(" });\n"
                           "    setTimeout(function() {\n"
                           "      const height = content.scrollHeight;\n"
                           "      const width = content.scrollWidth;\n"
                           "      post({status: 'success', height: height, width: width});\n"
                           "    }, 100);\n"
                           "  } catch (error) {\n"
                           "    post({status: 'error', message: error.toString()});\n"
                           "  }\n"
                           "});\n"));
    html += QStringLiteral("\n</body>\n</html>");
    return html;
}

namespace {

// .job stands for the body of the rich-text page and .content for its #content, with the
// same rules, so a paragraph measures and looks the same as on a page of its own.
QString formulaSheetStyle()
{
    // Closes the head and opens the body, so it has to be the last part added to the head. Jobs
    // are positioned absolutely and do not push one another, which is why the script must set each
    // top itself. The markers lie outside #sheet and survive its clearing.
    return QStringLiteral(
        "\n<style>\nhtml, body { margin: 0; padding: 0; background: transparent; overflow: hidden; }\n"
        ".marker { position: absolute; left: 0; top: 0; width: 1px; height: 1px; }\n"
        ".job { position: absolute; left: 0; top: 0; display: flow-root; margin: 0; padding: 0; "
        "background-color: #ffffff; color: #000000; font-size: 18px; line-height: 1.4; font-family: "
        "-apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, sans-serif; overflow: visible; }\n"
        ".job.clear { background-color: transparent; color: #ffffff; }\n"
        ".content { text-align: left; white-space: normal; word-wrap: break-word; }\n"
        "a { color: #1a73e8; text-decoration: underline; }\n"
        ".katex { font-size: 1em; line-height: 1.2; display: inline; }\n"
        ".katex-html { display: inline; }\n</style>\n</head>\n<body>\n<div id=\"marker\" class=\"marker\"></div>"
        "<div id=\"sheet\"></div><div id=\"markerEnd\" class=\"marker\"></div>\n");
}

} // namespace

// Builds a page that typesets many paragraphs per call. A call empties #sheet first, so it has to
// wait for the message of the batch before, or those blocks are gone before they are measured.
// job.html goes in as markup, so its text must already be escaped, as richTextContentHTML returns
// it. A missing library gives one error for the batch without jobs; a job that throws gets a
// message in place of its size and links.
QString buildFormulaSheetHTML(const KatexAssets &assets, const QString &nonce)
{
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n    <meta charset=\"utf-8\">\n    ");
    html += securityPolicy(nonce, origins(assets.remoteSources()));
    html += QStringLiteral("\n    ");
    html += inlinedAssets(assets, nonce);
    html += u'\n' + loaderScript(assets, nonce);
    // The script that follows steps down by each block's shown height plus 2, the shown height
    // being at least 30. Contents 20 and 45 high get tops 2 and 34, and 34 + 45 + 2 = 81 is both
    // the reported height and the end marker's top. With widths 200 and 320 that marker stands at
    // left 319. Link rectangles are relative to their block, and a link broken over two lines
    // gives two.
    html += formulaSheetStyle();
    // __typesetSheet(batch, jobs): each job ({id, html, width, clear, color, background}) becomes
    // a block of its width in its colours, typeset on its own (an error stays in its block); once
    // the fonts they use have
    // loaded, the blocks are stacked from y = 2, the marker pixel takes the batch's colour and,
    // two frames later, one message reports every block's place, size and link areas.
    html += scriptElement(
        nonce,
        QStringLiteral(
            "\n(function() {\n"
            "  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));\n"
            "  window.__typesetSheet = async function(batch, jobs) {\n"
            "    const post = (m) => window.webkit.messageHandlers.renderComplete.postMessage(m);\n"
            "    try {\n"
            "      if (window.__loadKatexPromise) { await window.__loadKatexPromise; }\n"
            "      if (typeof renderMathInElement !== 'function') { throw new Error('renderMathInElement 未加载'); "
            "}\n"
            "    } catch (error) {\n"
            "      post({status: 'error', batch: batch, message: error.toString()});\n"
            "      return;\n"
            "    }\n"
            "    const sheet = document.getElementById('sheet');\n"
            "    sheet.textContent = '';\n"
            "    const placed = [];\n"
            "    for (const job of jobs) {\n"
            "      const frame = document.createElement('div');\n"
            "      frame.className = job.clear ? 'job clear' : 'job';\n"
            "      frame.style.width = job.width + 'px';\n"
            "      if (job.color) { frame.style.color = job.color; }\n"
            "      if (job.background) { frame.style.backgroundColor = job.background; }\n"
            "      const content = document.createElement('div');\n"
            "      content.className = 'content';\n"
            "      content.innerHTML = job.html;\n"
            "      frame.appendChild(content);\n"
            "      sheet.appendChild(frame);\n"
            "      const entry = {id: job.id, frame: frame, content: content, status: 'success'};\n"
            "      try {\n"
            "        renderMathInElement(content, { delimiters: [ {left: '$$', right: '$$', display: true}, "
            "{left: '$', right: '$', display: false} ], throwOnError: false, errorColor: '#cc0000', ") +
            QString::fromUtf16(katexLimits) +
            QStringLiteral(
                " });\n"
                "      } catch (error) {\n"
                "        entry.status = 'error'; entry.message = error.toString();\n"
                "      }\n"
                "      placed.push(entry);\n"
                "    }\n"
                "    void sheet.offsetHeight;\n"
                "    await document.fonts.ready;\n"
                "    let top = 2;\n"
                "    const results = [];\n"
                "    for (const e of placed) {\n"
                "      const height = e.content.scrollHeight;\n"
                "      const width = e.content.scrollWidth;\n"
                "      const shown = Math.max(30, Math.ceil(height));\n"
                "      e.frame.style.top = top + 'px';\n"
                "      e.frame.style.height = shown + 'px';\n"
                "      const r = {id: e.id, status: e.status, top: top};\n"
                "      if (e.status === 'success') {\n"
                "        r.height = height; r.width = width;\n"
                "        r.formulas = e.content.querySelectorAll('.katex').length;\n"
                "        const origin = e.frame.getBoundingClientRect();\n"
                "        r.links = [];\n"
                "        e.content.querySelectorAll('a[href]').forEach((a) => {\n"
                "          for (const rect of a.getClientRects()) {\n"
                "            r.links.push([rect.left - origin.left, rect.top - origin.top, rect.width, rect.height, "
                "a.getAttribute('href')]);\n"
                "          }\n"
                "        });\n"
                "      } else {\n"
                "        r.message = e.message;\n"
                "      }\n"
                "      results.push(r);\n"
                "      top += shown + 2;\n"
                "    }\n"
                "    const colour = 'rgb(' + (batch & 255) + ',' + ((batch >> 8) & 255) + ',200)';\n"
                "    const end = document.getElementById('markerEnd');\n"
                "    end.style.left = (Math.max(1, ...jobs.map((j) => j.width)) - 1) + 'px';\n"
                "    end.style.top = top + 'px';\n"
                "    end.style.backgroundColor = colour;\n"
                "    document.getElementById('marker').style.backgroundColor = colour;\n"
                "    await nextFrame();\n"
                "    await nextFrame();\n"
                "    post({status: 'success', batch: batch, height: top, jobs: results});\n"
                "  };\n"
                "})();\n"));
    // The marker colour holds the low 16 bits of the batch number, the low byte in red and the
    // next in green. Batch 300 gives 300 & 255 = 44 and 300 >> 8 = 1, so rgb(44,1,200); numbers
    // 65536 apart share a colour.
    html += QStringLiteral("\n</body>\n</html>");
    return html;
}

// Uses the first default host, so that list must not be empty. The path names an exact release: an
// integrity hash used with this URL must change along with it, or the browser refuses the script.
QString mermaidCdnUrl()
{
    return CDNManager::defaultHosts()[0] + QStringLiteral("/npm/mermaid@10.9.8/dist/mermaid.min.js");
}

// Builds a page that draws one diagram on load. The escaped source is decoded by the HTML parser,
// so Mermaid reads it as written. The library's element has neither async nor defer, so it has run
// or failed before the last script tests for mermaid; on failure the source stays visible as text
// and an error is posted. Success reports a height only, taken 80 ms after the run.
QString buildMermaidHTML(const QString &source, bool transparent, const QString &scriptUrl, const QString &integrity,
                         const QString &nonce)
{
    const bool remote = !scriptUrl.startsWith(u"qrc:");
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n");
    html += securityPolicy(nonce, remote ? origins({scriptUrl}) : QStringList());
    html += QStringLiteral("\n<style>\nbody { margin: 0; padding: 12px; background: ") +
        (transparent ? QStringLiteral("transparent") : QStringLiteral("#ffffff")) + QStringLiteral("; color: ") +
        (transparent ? QStringLiteral("#ffffff") : QStringLiteral("#1c1c1e")) +
        QStringLiteral("; font-family: -apple-system, BlinkMacSystemFont, \"Helvetica Neue\", sans-serif; }\n"
                       "#diagram { width: 100%; overflow: auto; }\n"
                       ".mermaid svg { max-width: 100%; height: auto; display: block; margin: 0 auto; }\n"
                       "</style>\n</head>\n<body>\n<div id=\"diagram\"><pre class=\"mermaid\">") +
        escapeHtml(source) + QStringLiteral("</pre></div>\n");
    // A script that cannot load is noted by a listener of our own (inline onerror handlers are
    // refused by the policy); the render script then reports "mermaid 未加载", the text the panel
    // ends with.
    html += scriptElement(nonce,
                          QStringLiteral("window.addEventListener('error', function(e) {\n"
                                         "  if (e.target && e.target.tagName === 'SCRIPT') {\n"
                                         "    window.__mermaidLoadError = '无法加载 Mermaid CDN，请检查网络';\n"
                                         "  }\n"
                                         "}, true);"));
    html += QStringLiteral("\n<script nonce=\"") + nonce + QStringLiteral("\" src=\"") + escapeHtml(scriptUrl) + u'"';
    // crossorigin goes with the hash because the browser can check a script from another origin
    // only when it was fetched with CORS.
    if (remote && !integrity.isEmpty())
        html += QStringLiteral(" integrity=\"") + integrity + QStringLiteral("\" crossorigin=\"anonymous\"");
    html += QStringLiteral("></script>\n");
    // startOnLoad is off because run() is called and awaited here; otherwise Mermaid would also
    // start by itself. The dark theme goes with the white text of a transparent page.
    html += scriptElement(
        nonce,
        QStringLiteral("\n(async function() {\n"
                       "  const post = (m) => window.webkit.messageHandlers.mermaidDone.postMessage(m);\n"
                       "  try {\n"
                       "    if (typeof mermaid === 'undefined') { throw new Error('mermaid 未加载'); }\n"
                       "    mermaid.initialize({ startOnLoad: false, theme: '") +
            (transparent ? QStringLiteral("dark") : QStringLiteral("default")) +
            QStringLiteral("', securityLevel: 'strict' });\n"
                           "    await mermaid.run({ querySelector: '.mermaid' });\n"
                           "    setTimeout(function() {\n"
                           "      post({status: 'success', height: document.documentElement.scrollHeight});\n"
                           "    }, 80);\n"
                           "  } catch (error) {\n"
                           "    post({status: 'error', message: (error && error.message) ? error.message : "
                           "String(error)});\n"
                           "  }\n"
                           "})();\n"));
    html += QStringLiteral("\n</body>\n</html>");
    return html;
}

// Builds the Mermaid page without a diagram, so the library can load before the source is known.
// The render function only appends to #diagram: a second call adds a diagram below the first, and
// the reported height covers both.
QString buildMermaidShellHTML(bool transparent, const QString &scriptUrl, const QString &integrity,
                              const QString &nonce)
{
    const bool remote = !scriptUrl.startsWith(u"qrc:");
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n");
    html += securityPolicy(nonce, remote ? origins({scriptUrl}) : QStringList());
    html += QStringLiteral("\n<style>\nbody { margin: 0; padding: 12px; background: ") +
        (transparent ? QStringLiteral("transparent") : QStringLiteral("#ffffff")) + QStringLiteral("; color: ") +
        (transparent ? QStringLiteral("#ffffff") : QStringLiteral("#1c1c1e")) +
        QStringLiteral("; font-family: -apple-system, BlinkMacSystemFont, \"Helvetica Neue\", sans-serif; }\n"
                       "#diagram { width: 100%; overflow: auto; }\n"
                       ".mermaid svg { max-width: 100%; height: auto; display: block; margin: 0 auto; }\n"
                       "</style>\n</head>\n<body>\n<div id=\"diagram\"></div>\n");
    // Has to stand before the library's script element to hear its failure. The final true selects
    // the capture phase, needed because load errors of elements do not bubble up to window.
    html += scriptElement(nonce,
                          QStringLiteral("window.addEventListener('error', function(e) {\n"
                                         "  if (e.target && e.target.tagName === 'SCRIPT') {\n"
                                         "    window.__mermaidLoadError = '无法加载 Mermaid CDN，请检查网络';\n"
                                         "  }\n"
                                         "}, true);"));
    html += QStringLiteral("\n<script nonce=\"") + nonce + QStringLiteral("\" src=\"") + escapeHtml(scriptUrl) + u'"';
    if (remote && !integrity.isEmpty())
        html += QStringLiteral(" integrity=\"") + integrity + QStringLiteral("\" crossorigin=\"anonymous\"");
    html += QStringLiteral("></script>\n");
    // The source is set through textContent and must come unescaped, unlike the markup in
    // buildMermaidHTML. The pre element is added before the test for mermaid, so a missing library
    // leaves the source readable on the page and posts an error. By the time this function exists,
    // the library's script has run or failed, so it awaits no load.
    html += scriptElement(
        nonce,
        QStringLiteral("\nwindow.__renderMermaid = async function(source) {\n"
                       "  const post = (m) => window.webkit.messageHandlers.mermaidDone.postMessage(m);\n"
                       "  try {\n"
                       "    const pre = document.createElement('pre');\n"
                       "    pre.className = 'mermaid';\n"
                       "    pre.textContent = source;\n"
                       "    document.getElementById('diagram').appendChild(pre);\n"
                       "    if (typeof mermaid === 'undefined') { throw new Error('mermaid 未加载'); }\n"
                       "    mermaid.initialize({ startOnLoad: false, theme: '") +
            (transparent ? QStringLiteral("dark") : QStringLiteral("default")) +
            QStringLiteral("', securityLevel: 'strict' });\n"
                           "    await mermaid.run({ querySelector: '.mermaid' });\n"
                           "    setTimeout(function() {\n"
                           "      post({status: 'success', height: document.documentElement.scrollHeight});\n"
                           "    }, 80);\n"
                           "  } catch (error) {\n"
                           "    post({status: 'error', message: (error && error.message) ? error.message : "
                           "String(error)});\n"
                           "  }\n"
                           "};\n"));
    html += QStringLiteral("\n</body>\n</html>");
    return html;
}

} // namespace orvelle::markdown
