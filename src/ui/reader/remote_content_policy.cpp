/*
 * Rewrites the HTML of a mail body as text, by patterns and without building a tree.
 * blockRemoteContent renames attributes to data-original- names and replaces remote addresses in
 * CSS; proxyRemoteImages keeps the attributes and puts a proxy base before image addresses. The
 * proxy path narrows from the body to a srcset list, to one candidate, to the single address in
 * proxiedImageURL, which decides whether it is changed. usableProxyBase checks a configured base
 * and returns an empty one when it is refused, which proxyRemoteImages takes as nothing to do.
 */
#include "ui/reader/remote_content_policy.h"

#include "platform/log.h"
#include "ui/reader/icu_pattern.h"

#include <QHash>
#include <QHostAddress>
#include <QUrl>

namespace orvelle::ui::RemoteContentPolicy {

namespace {
constexpr unsigned both = IcuPattern::caseInsensitive | IcuPattern::dotAll;

bool quickExit(const QString &html)
{
    return !html.contains(QLatin1String("http")) && !html.contains(QLatin1String("//"));
}

QString leadingSpace(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    return s.left(i);
}

QString trailingSpace(const QString &s)
{
    qsizetype i = s.size();
    while (i > 0 && s.at(i - 1).isSpace())
        --i;
    return s.mid(i);
}

// Replaces the text of group 2 of every match through `rewrite`; each match begins with the first
// required literal.
QString rewriteGroupTwo(const QString &html, const QString &pattern, const QStringList &required,
                        const std::function<QString(const QString &)> &rewrite)
{
    const IcuPattern &p = IcuPattern::cached(pattern, both, required, true);
    const QStringView view(html);
    return p.replaceAll(html, [&](const IcuPattern::Match &m) -> QString {
        const qsizetype g2start = m.groups.at(2).first;
        const qsizetype g2end = m.groups.at(2).second;
        if (g2start < 0)
            return view.mid(m.start(), m.end() - m.start()).toString();
        // The text around group 2 is copied as it stands: for a match from 0 to 16 with group 2
        // from 10 to 15, the result is the first ten characters, the rewritten five and the last
        // one.
        return view.mid(m.start(), g2start - m.start()) + rewrite(html.mid(g2start, g2end - g2start)) +
            view.mid(g2end, m.end() - g2end);
    });
}
} // namespace

QString blockRemoteContent(const QString &html)
{
    if (quickExit(html))
        return html;
    // With the literals every match of a step contains, a body without them skips that step; all
    // but one step's matches begin with the first of them.
    static const struct {
        // The back-reference makes the closing quote equal the opening one. The blank required
        // before an attribute name keeps a renamed data-original-src from matching again, since a
        // hyphen stands before its src. The srcset and source steps take any quoted value, remote
        // or not.
        const char16_t *pattern;
        // The value is kept under the new name: in an img tag, src="X" with a remote X becomes
        // data-original-src="X". A CSS background has no attribute to rename and is set to none.
        const char16_t *replacement;
        QStringList required;
        bool leads = true;
        // Serves the iframe and embed step, whose matches open with one of two tags, so no single
        // literal could lead.
        QStringList leadAlternatives = {};
    } steps[] = {
        {uR"((<img\b[^>]*?)\ssrc\s*=\s*(['"])(\s*(?:https?:|//)[^'"]*)\2)",
         u"$1 data-original-src=$2$3$2",
         {QStringLiteral("<img"), QStringLiteral("src")}},
        {uR"((<img\b[^>]*?)\ssrc\s*=\s*((?:https?:|//)[^\s>]+))",
         u"$1 data-original-src=\"$2\"",
         {QStringLiteral("<img"), QStringLiteral("src")}},
        {uR"((<img\b[^>]*?)\ssrcset\s*=\s*(['"])([^'"]*)\2)",
         u"$1 data-original-srcset=$2$3$2",
         {QStringLiteral("<img"), QStringLiteral("srcset")}},
        {uR"((<source\b[^>]*?)\s(srcset|src)\s*=\s*(['"])([^'"]*)\3)",
         u"$1 data-original-$2=$3$4$3",
         {QStringLiteral("<source"), QStringLiteral("src")}},
        {uR"((<input\b[^>]*?type\s*=\s*['"]?image['"]?[^>]*?)\ssrc\s*=\s*(['"])(\s*(?:https?:|//)[^'"]*)\2)",
         u"$1 data-original-src=$2$3$2",
         {QStringLiteral("<input"), QStringLiteral("image"), QStringLiteral("src")}},
        {uR"((<video\b[^>]*?)\sposter\s*=\s*(['"])(\s*(?:https?:|//)[^'"]*)\2)",
         u"$1 data-original-poster=$2$3$2",
         {QStringLiteral("<video"), QStringLiteral("poster")}},
        {uR"((<(?:iframe|embed)\b[^>]*?)\ssrc\s*=\s*(['"])(\s*(?:https?:|//)[^'"]*)\2)",
         u"$1 data-original-src=$2$3$2",
         {QStringLiteral("src")},
         true,
         {QStringLiteral("<iframe"), QStringLiteral("<embed")}},
        {uR"((<object\b[^>]*?)\sdata\s*=\s*(['"])(\s*(?:https?:|//)[^'"]*)\2)",
         u"$1 data-original-data=$2$3$2",
         {QStringLiteral("<object"), QStringLiteral("data")}},
        {uR"((<link\b[^>]*?)\shref\s*=\s*(['"])(\s*(?:https?:|//)[^'"]*)\2)",
         u"$1 data-original-href=$2$3$2",
         {QStringLiteral("<link"), QStringLiteral("href")}},
        {uR"(background(-image)?\s*:\s*url\((['"]?)(\s*(?:https?:|//)[^)'"]*)\2\))",
         u"background$1:none /* pellor-blocked */",
         {QStringLiteral("background"), QStringLiteral("url(")}},
    };
    QString text = html;
    // Each step works on the output of the one before, so an img with a remote src and a quoted
    // srcset has both renamed.
    for (const auto &step : steps) {
        const IcuPattern &p = IcuPattern::cached(QString::fromUtf16(step.pattern), both, step.required, step.leads,
                                                 step.leadAlternatives);
        text = p.replaceAll(text, QString::fromUtf16(step.replacement));
    }

    // Style elements: remote url() and @import inside them; only the captured CSS is rewritten.
    const IcuPattern &styles =
        IcuPattern::cached(QStringLiteral(R"(<style\b[^>]*>([\s\S]*?)</style>)"), IcuPattern::caseInsensitive,
                           {QStringLiteral("<style"), QStringLiteral("</style>")}, true);
    // Matches a remote url() under any property, where the last step above looks only at
    // backgrounds.
    const IcuPattern &url =
        IcuPattern::cached(QStringLiteral(R"(url\((['"]?)\s*(?:https?:|//)[^)]*\1\))"), IcuPattern::none);
    const IcuPattern &import = IcuPattern::cached(
        QStringLiteral(R"(@import\s+(?:url\()?(['"]?)\s*(?:https?:|//)[^)'";]*\1\)?\s*;?)"), IcuPattern::none);
    return styles.replaceAll(text, [&](const IcuPattern::Match &m) -> QString {
        const qsizetype cssStart = m.groups.at(1).first;
        const qsizetype cssEnd = m.groups.at(1).second;
        const QString whole = text.mid(m.start(), m.end() - m.start());
        if (cssStart < 0 || cssStart == cssEnd)
            return whole;
        QString css = text.mid(cssStart, cssEnd - cssStart);
        // The url pass goes first: @import url(X) turns into @import url(about:blank), which the
        // import pattern no longer matches because it wants http or two slashes. An @import with
        // only a quoted address passes this line unchanged and is replaced by the next.
        css = url.replaceAll(css, QStringLiteral("url(about:blank)"));
        css = import.replaceAll(css, QStringLiteral("/* pellor-blocked @import */"));
        return text.mid(m.start(), cssStart - m.start()) + css + text.mid(cssEnd, m.end() - cssEnd);
    });
}

QString proxiedImageURL(const QString &address, const QString &proxyBase)
{
    if (proxyBase.isEmpty())
        return address;
    const QString t = address.trimmed();
    // An address already under the base stays as it is, so a second pass does not put the base
    // before it twice.
    if (t.startsWith(proxyBase))
        return address;
    if (!t.startsWith(QLatin1String("https://")) && !t.startsWith(QLatin1String("http://")))
        return address;
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return address;
    // Without its scheme the text starts with two slashes, which are cut as well. With base P/, an
    // https address with host h, path /a.png, query w=2 and a fragment becomes P/h/a.png?w=2. The
    // base is joined as given, so it has to bring its own closing slash.
    QString rest = url.toString(QUrl::RemoveScheme | QUrl::RemoveUserInfo | QUrl::RemoveFragment | QUrl::FullyEncoded);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    return leadingSpace(address) + proxyBase + rest + trailingSpace(address);
}

QString proxySrcsetCandidate(const QString &candidate, const QString &proxyBase)
{
    const QString lead = leadingSpace(candidate);
    const QString t = candidate.trimmed();
    if (t.isEmpty())
        return candidate;
    // The first blank parts the address from its descriptor: in "X 2x" only X is rewritten, and 2x
    // is put back behind it.
    const qsizetype space = t.indexOf(u' ');
    if (space < 0)
        return lead + proxiedImageURL(t, proxyBase);
    return lead + proxiedImageURL(t.left(space), proxyBase) + u' ' + t.mid(space + 1);
}

QString proxySrcset(const QString &value, const QString &proxyBase)
{
    // Empty parts are kept so that joining restores each comma. An address with a comma is split
    // too: of "X/a,b.png 1x" only X/a gets the base, and "b.png 1x" is joined on again behind its
    // comma.
    QStringList pieces = value.split(u',', Qt::KeepEmptyParts);
    for (QString &piece : pieces)
        piece = proxySrcsetCandidate(piece, proxyBase);
    return pieces.join(u',');
}

QString proxyRemoteImages(const QString &html, const QString &proxyBase)
{
    if (quickExit(html) || proxyBase.isEmpty())
        return html;
    // Newsletters repeat their images (and pixels): each address is rewritten once per body.
    QHash<QString, QString> proxied;
    // Returns a copy, as a later insert can move the entries of the hash.
    const auto single = [&](const QString &a) {
        auto found = proxied.constFind(a);
        if (found == proxied.cend())
            found = proxied.insert(a, proxiedImageURL(a, proxyBase));
        return *found;
    };
    const auto set = [&](const QString &a) { return proxySrcset(a, proxyBase); };
    QString text = html;
    const QStringList img{QStringLiteral("<img"), QStringLiteral("src")};
    // Quoted values come first. The next pattern, for unquoted ones, needs the address right after
    // the equals sign, so it does not take a quoted value a second time.
    text = rewriteGroupTwo(text, QStringLiteral(R"((<img\b[^>]*?\ssrc\s*=\s*['"])([^'"]+)(['"]))"), img, single);
    text =
        rewriteGroupTwo(text, QStringLiteral(R"((<img\b[^>]*?\ssrc\s*=\s*)(https?://[^\s>]+|//[^\s>]+))"), img, single);
    text = rewriteGroupTwo(text, QStringLiteral(R"((<img\b[^>]*?\ssrcset\s*=\s*['"])([^'"]+)(['"]))"),
                           {QStringLiteral("<img"), QStringLiteral("srcset")}, set);
    // The src of a source tag goes through the srcset rewriting as well, where a lone address is a
    // list of one candidate.
    text = rewriteGroupTwo(text, QStringLiteral(R"((<source\b[^>]*?\s(?:srcset|src)\s*=\s*['"])([^'"]+)(['"]))"),
                           {QStringLiteral("<source"), QStringLiteral("src")}, set);
    text = rewriteGroupTwo(
        text, QStringLiteral(R"((<input\b[^>]*?type\s*=\s*['"]?image['"]?[^>]*?\ssrc\s*=\s*['"])([^'"]+)(['"]))"),
        {QStringLiteral("<input"), QStringLiteral("image"), QStringLiteral("src")}, single);
    text = rewriteGroupTwo(text, QStringLiteral(R"((<video\b[^>]*?\sposter\s*=\s*['"])([^'"]+)(['"]))"),
                           {QStringLiteral("<video"), QStringLiteral("poster")}, single);
    // Runs over the whole body, so url() is found in style attributes and style elements alike.
    const IcuPattern &css = IcuPattern::cached(QStringLiteral(R"(url\((['"]?)(\s*(?:https?:|//)[^)'"]*)\1\))"),
                                               IcuPattern::caseInsensitive, {QStringLiteral("url(")}, true);
    return css.replaceAll(text, [&](const IcuPattern::Match &m) -> QString {
        const QStringView quote = m.group(text, 1);
        return QStringLiteral("url(") + quote + single(m.group(text, 2).toString()) + quote + QStringLiteral(")");
    });
}

QString usableProxyBase(const QString &configured)
{
    const QString base = configured.trimmed();
    if (base.isEmpty())
        return {};
    const QUrl url(base, QUrl::StrictMode);
    const bool https = url.scheme() == QLatin1String("https");
    // Plain http is accepted only for the name localhost or a numeric loopback address. Another
    // host name does not parse as an address, so isLoopback is false, and no lookup is made.
    const bool loopbackHttp = url.scheme() == QLatin1String("http") &&
        (url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback());
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !(https || loopbackHttp)) {
        log::warning("⚠️", "EmailBodyWebView", QStringLiteral("图片代理地址不可用（须为 https），已忽略"));
        return {};
    }
    return base;
}

} // namespace orvelle::ui::RemoteContentPolicy
