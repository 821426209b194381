// KaTeX sources by locale, the local resource lookup over temporary roots, and the three pages.
#include "markdown/cdn_manager.h"
#include "markdown/local_web_resource_manager.h"
#include "markdown/markdown_pages.h"
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle::markdown;

namespace {

// Creates the missing parent folders first, because QFile::open() makes the file but not its
// directories. Returns false when the open fails or fewer bytes are written than given. The file
// is closed when f goes out of scope, so the content is on disk by the time a test looks it up.
bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Six made-up hosts, each named by one distinct letter, so the order of a source list can be
// compared as a short string. The names in .test are reserved and do not resolve.
CDNManager::Hosts letterHosts()
{
    return {QStringLiteral("https://a.test"), QStringLiteral("https://b.test"), QStringLiteral("https://c.test"),
            QStringLiteral("https://d.test"), QStringLiteral("https://e.test"), QStringLiteral("https://f.test")};
}

// The letters of a source list ("ABCDEF").
QString letters(const QStringList &urls)
{
    QString out;
    for (const QString &u : urls)
        out += u.mid(8, 1).toUpper();
    return out;
}

} // namespace

// m_empty is a directory nothing is written to. Tests that need the remote sources use it as the
// resource root, so that no local file can be found there.
class TestWebSources : public QObject
{
    Q_OBJECT

    QTemporaryDir m_empty;

private Q_SLOTS:
    // Each row gives the preferred languages and the region, then the expected language code and
    // host order. FEDCAB is not the plain reverse of ABCDEF: the last four hosts come first in
    // reverse, and A and B follow in their usual order.
    void order_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        // The language alone is enough to switch the order, since the region here is US.
        QTest::newRow("zh-Hant-TW in US") << QStringList{"zh-Hant-TW"} << "US"
                                          << "zh"
                                          << "FEDCAB";
        // The region alone is enough too: the language is plain English.
        QTest::newRow("en-US in HK") << QStringList{"en-US"} << "HK"
                                     << "en"
                                     << "FEDCAB";
        QTest::newRow("en-US in MO") << QStringList{"en-US"} << "MO"
                                     << "en"
                                     << "FEDCAB";
        // Neither the yue language nor the HK inside its tag switches the order; only the separate
        // region value would. The language code is cut to two characters, so "yue" is reported as
        // "yu".
        QTest::newRow("yue-Hant-HK in US") << QStringList{"yue-Hant-HK"} << "US"
                                           << "yu"
                                           << "ABCDEF";
        // With nothing known, the language falls back to "en" and the region to "US", which
        // order() expects for an empty region.
        QTest::newRow("empty, no region") << QStringList{} << ""
                                          << "en"
                                          << "ABCDEF";
        // The region is matched as written: lower-case "cn" leaves the order alone, and
        // regionCode() hands it back unchanged.
        QTest::newRow("lower-case region") << QStringList{"en"} << "cn"
                                           << "en"
                                           << "ABCDEF";
    }
    void order()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, region);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        LocalWebResourceManager local(m_empty.path(), QStringList());
        // The locale comes in through a callable, so a row can set it without touching the
        // settings of the machine that runs the test.
        CDNManager manager(local, letterHosts(), [=] { return CdnLocale{languages, region}; });
        QCOMPARE(manager.languageCode(), language);
        QCOMPARE(manager.regionCode(), region.isEmpty() ? QStringLiteral("US") : region);
        // The CSS, script and auto-render lists must agree: one entry for each of the six hosts,
        // in the same order.
        for (const QStringList &list :
             {manager.katexCSSSources(), manager.katexJSSources(), manager.katexAutoRenderSources()}) {
            QCOMPARE(list.size(), 6);
            QCOMPARE(letters(list), expected);
        }
        // The hosts differ in path layout as well as in name, so the first URL is checked in full.
        // F serves KaTeX under its own cdn/expire-1-M path, while A uses the npm layout.
        QCOMPARE(manager.katexCSSSources().first(),
                 expected.startsWith(u'F') ? QStringLiteral("https://f.test/cdn/expire-1-M/KaTeX/0.16.0/katex.min.css")
                                           : QStringLiteral("https://a.test/npm/katex@0.16.0/dist/katex.min.css"));
        // Nothing local: every file is a URL, the first of its list.
        const CdnFile js = manager.katexJSURL();
        QVERIFY(!js.text);
        QCOMPARE(*js.url, manager.katexJSSources().first());
        // The integrity value must be found for URLs on these invented hosts too, so the lookup
        // cannot hang on a real host name. Only the hash prefix is compared here.
        for (const QString &u : manager.katexAutoRenderSources())
            QVERIFY(CDNManager::integrity(u).startsWith(u"sha384-"));
    }

    // The choice between local text and remote URL is made per file. The script and auto-render
    // files exist under the root but the style sheet does not, so one manager answers with text
    // for the first and a URL for the last.
    void localFirst()
    {
        QTemporaryDir root;
        QVERIFY(write(root.filePath("WebLibs/katex/katex.min.js"), "js"));
        QVERIFY(write(root.filePath("WebLibs/katex/auto-render.min.js"), "auto"));
        LocalWebResourceManager local(root.path(), QStringList());
        CDNManager manager(local, letterHosts(), [] {
            return CdnLocale{{QStringLiteral("en")}, QStringLiteral("US")};
        });
        QCOMPARE(manager.katexJSURL().text, std::optional<QString>(QStringLiteral("js")));
        // A CdnFile found locally carries text and no url; a remote one is the other way round.
        QVERIFY(!manager.katexJSURL().url);
        QVERIFY(!manager.katexCSSURL().text);
        QCOMPARE(manager.katexCSSURL().url, std::optional(manager.katexCSSSources().first()));
        // The source list stays complete whether or not local files exist; only the katex...URL()
        // calls look at the disk.
        QCOMPARE(manager.katexCSSSources().size(), 6);
        // The flag is read on each call and not just at construction, so turning it off makes the
        // same manager ignore a script it has just returned.
        manager.preferLocalResources = false;
        QVERIFY(!manager.katexJSURL().text);
    }

    // One file is written per row, and the row tells where the lookup must find it. Together the
    // rows cover the places searched: the sub-folder in WebLibs, WebLibs itself, the root itself,
    // and the data folder.
    void lookup_data()
    {
        QTest::addColumn<QString>("file"); // written under the root
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("found"); // relative to the root, "" for none
        QTest::newRow("sub-folder") << "WebLibs/katex/katex.min.css"
                                    << "katex/katex.min.css"
                                    << "WebLibs/katex/katex.min.css";
        // Leading and trailing slashes and the WebLibs/ prefix are stripped before the search, so
        // this request equals "katex/katex.min.css".
        QTest::newRow("slashes and prefix") << "WebLibs/katex/katex.min.css"
                                            << "/WebLibs/katex/katex.min.css/"
                                            << "WebLibs/katex/katex.min.css";
        // When the katex sub-folder is missing, the last component of the path is tried on its
        // own, directly in WebLibs and, in the next row, directly in the root.
        QTest::newRow("flat in WebLibs") << "WebLibs/katex.min.css"
                                         << "katex/katex.min.css"
                                         << "WebLibs/katex.min.css";
        QTest::newRow("flat in the root") << "katex.min.css"
                                          << "katex/katex.min.css"
                                          << "katex.min.css";
        QTest::newRow("one component") << "WebLibs/katex.min.css"
                                       << "katex.min.css"
                                       << "WebLibs/katex.min.css";
        QTest::newRow("missing") << "other.css"
                                 << "katex/katex.min.css"
                                 << "";
        // Below a data folder the files sit in orvelle/WebLibs. lookup() passes root/data as its
        // only data folder, which leads to the path written here.
        QTest::newRow("data folder") << "data/orvelle/WebLibs/katex/katex.min.css"
                                     << "katex/katex.min.css"
                                     << "data/orvelle/WebLibs/katex/katex.min.css";
    }
    void lookup()
    {
        QFETCH(QString, file);
        QFETCH(QString, asked);
        QFETCH(QString, found);
        QTemporaryDir root;
        QVERIFY(write(root.filePath(file), "body{}"));
        LocalWebResourceManager local(root.path(), QStringList{root.filePath("data")});
        // One row asks with the WebLibs prefix and must come out as "katex/katex.min.css"; the
        // other requests are already normal and must pass through unchanged.
        QCOMPARE(local.normalisedPath(asked),
                 asked.contains(u"WebLibs") ? QStringLiteral("katex/katex.min.css") : asked);
        const QStringList candidates = local.existingCandidates(asked);
        // value(0) gives an empty string for an empty list, so the "missing" row needs no case of
        // its own.
        QCOMPARE(candidates.value(0), found.isEmpty() ? QString() : root.filePath(found));
        QCOMPARE(local.resourceExists(asked), !found.isEmpty());
        QCOMPARE(local.loadResource(asked), found.isEmpty() ? std::nullopt : std::optional(QStringLiteral("body{}")));
    }

    // The loader reads the first candidate and stops there. A file that is not valid UTF-8 makes
    // the load fail, even though a readable copy comes second in the list.
    void nonUtf8FirstCandidateFails()
    {
        QTemporaryDir root;
        // 0xff and 0xfe cannot occur in UTF-8. The space after \xfe matters: without it the
        // letters b, a and d would be read as more hex digits. The explicit length 6 counts the
        // two bytes, the space and "bad".
        QVERIFY(write(root.filePath("WebLibs/katex/katex.min.css"), QByteArray("\xff\xfe bad", 6)));
        QVERIFY(write(root.filePath("katex.min.css"), "good"));
        LocalWebResourceManager local(root.path(), QStringList());
        QCOMPARE(local.existingCandidates(QStringLiteral("katex/katex.min.css")).size(), 2);
        QVERIFY(!local.loadKatexCSS());
    }

    // With all three KaTeX files present locally, the pages must carry them inline and name no
    // remote address, neither in a script list nor in the content security policy.
    void localPageHasNoNetwork()
    {
        QTemporaryDir root;
        // A comment is valid in both CSS and JavaScript, so the same bytes can stand in all three
        // files.
        for (const char *f : {"katex.min.css", "katex.min.js", "auto-render.min.js"})
            QVERIFY(write(root.filePath(QStringLiteral("WebLibs/katex/") + QLatin1String(f)), "/*k*/"));
        LocalWebResourceManager local(root.path(), QStringList());
        CDNManager manager(local, CDNManager::defaultHosts(), [] { return CdnLocale{}; });
        const KatexAssets assets = KatexAssets::from(manager);
        // The checks below mean something only if nothing fell back to a URL, so this is settled
        // first.
        QVERIFY(assets.allInlined());
        const QString page = buildLatexHTML(QStringLiteral("a<b"), false, false, assets, QStringLiteral("N"));
        QVERIFY(!page.contains(u"https:"));
        QVERIFY(!page.contains(u"loadJSSequentially"));
        // With both flags false the formula is in display form, and "<" is escaped because it
        // becomes page markup.
        QVERIFY(page.contains(u"$$\na&lt;b\n$$"));
        // The two KaTeX options bound macro expansion and refuse commands that need trust, since
        // the formula comes from message text.
        QVERIFY(page.contains(u"maxExpand: 1000"));
        QVERIFY(page.contains(u"trust: false"));
        // The semicolon right after "qrc:" shows that the script policy ends there, with no host
        // added.
        QVERIFY(page.contains(u"script-src 'nonce-N' qrc:;"));
        // No script element without the nonce.
        QCOMPARE(page.count(u"<script"), page.count(u"<script nonce=\"N\""));
        const QString rich = buildRichTextHTML(QStringLiteral("x"), {}, false, assets, QStringLiteral("N"));
        QVERIFY(!rich.contains(u"https:"));
        // The waiting LaTeX page and the shared formula sheet: the same limits, nothing remote.
        for (const QString &waiting : {buildLatexShellHTML(false, false, assets, QStringLiteral("N")),
                                       buildFormulaSheetHTML(assets, QStringLiteral("N"))}) {
            QVERIFY(!waiting.contains(u"https:"));
            QVERIFY(waiting.contains(u"maxExpand: 1000"));
            QVERIFY(waiting.contains(u"trust: false"));
            QVERIFY(waiting.contains(u"script-src 'nonce-N' qrc:;"));
            QCOMPARE(waiting.count(u"<script"), waiting.count(u"<script nonce=\"N\""));
        }
        QVERIFY(!buildLatexShellHTML(false, false, assets, QStringLiteral("N")).contains(u"loadJSSequentially"));
        // wrapLatex() only adds the delimiters and leaves "<" as it is. Escaping is up to the page
        // builder, as the "a&lt;b" above shows; doing it in both places would escape twice.
        QCOMPARE(wrapLatex(QStringLiteral("a<b"), false), QStringLiteral("$$\na<b\n$$"));
        QCOMPARE(wrapLatex(QStringLiteral("x"), true), QStringLiteral("$x$"));
    }

    // The content built on its own must be identical to what the full page holds in its content
    // element, so that either way of showing a text gives the same result.
    void richTextContentIsThePagesContent()
    {
        const QString text = QStringLiteral("a <b> $x^2$ [l](https://e.test/?q=\"1\") [j](javascript:x)");
        const QString content = richTextContentHTML(text, parseInlineFormats(text));
        LocalWebResourceManager local(m_empty.path(), QStringList());
        CDNManager manager(local, letterHosts(), [] { return CdnLocale{}; });
        QVERIFY(
            buildRichTextHTML(text, parseInlineFormats(text), false, KatexAssets::from(manager), QStringLiteral("N"))
                .contains(u"<div id=\"content\">" + content + u"</div>"));
        // Text is escaped, the formula keeps its dollar signs for KaTeX to find, and the quotes in
        // the link become &quot; so that they cannot end the href attribute.
        QVERIFY(content.startsWith(u"a &lt;b&gt; $x^2$ <a href=\"https://e.test/?q=&quot;1&quot;\""));
        QVERIFY(!content.contains(u"javascript"));
    }

    // With no local files the page lists its sources in host order, names the hosts in the script
    // policy after "qrc:", and maps URLs to their sha384 values. Both flags are true here, which
    // gives the inline form $x$ and a transparent background.
    void remotePageListsPinnedSources()
    {
        LocalWebResourceManager local(m_empty.path(), QStringList());
        CDNManager manager(local, letterHosts(), [] { return CdnLocale{}; });
        const QString page =
            buildLatexHTML(QStringLiteral("x"), true, true, KatexAssets::from(manager), QStringLiteral("N"));
        QVERIFY(
            page.contains(u"const jsList = [\"https://a.test/npm/katex@0.16.0/dist/katex.min.js\",\"https://b.test"));
        QVERIFY(page.contains(u"script-src 'nonce-N' qrc: https://a.test https://b.test"));
        QVERIFY(page.contains(QStringLiteral("\"https://a.test/npm/katex@0.16.0/dist/katex.min.js\":\"sha384-")));
        QVERIFY(page.contains(u"<div id=\"content\">$x$</div>"));
        QVERIFY(page.contains(u"background-color: transparent"));
    }

    // Rows with https and mailto must become links; javascript, file and the orvelle scheme must
    // not.
    void richTextLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("anchor");
        QTest::newRow("https") << "https://example.com/?a=1&b=\"2\"" << true;
        QTest::newRow("mailto") << "mailto:a@example.com" << true;
        QTest::newRow("javascript") << "javascript:alert" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("orvelle") << "orvelle://reply" << false;
    }
    void richTextLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, anchor);
        LocalWebResourceManager local(m_empty.path(), QStringList());
        CDNManager manager(local, letterHosts(), [] { return CdnLocale{}; });
        // The label holds angle brackets and a formula stands before the link, so each row also
        // checks that both survive next to a refused target.
        const QString text = QStringLiteral("$x^2$ [<go>](") + url + u')';
        const QString page =
            buildRichTextHTML(text, parseInlineFormats(text), false, KatexAssets::from(manager), QStringLiteral("N"));
        QCOMPARE(page.contains(u"<a href="), anchor);
        QVERIFY(page.contains(u"&lt;go&gt;"));
        QVERIFY(page.contains(u"$x^2$"));
        // The target is compared in its escaped form: in the https row "&" becomes &amp; and each
        // quote &quot;.
        if (anchor)
            QVERIFY(
                page.contains(u"<a href=\"" + escapeHtml(url) + u"\" target=\"_blank\" rel=\"noopener noreferrer\">"));
    }

    void mermaidPage()
    {
        const QString page =
            buildMermaidHTML(QStringLiteral("graph TD\nA[R&amp;D <b>x</b>] --> B"), true,
                             QStringLiteral("qrc:/WebLibs/mermaid/mermaid.min.js"), QString(), QStringLiteral("N"));
        // Text that already looks escaped is escaped once more. "R&amp;D" turns into
        // "R&amp;amp;D", so the browser's decoding gives back exactly what the author typed.
        QVERIFY(page.contains(u"A[R&amp;amp;D &lt;b&gt;x&lt;/b&gt;]"));
        QVERIFY(page.contains(u"securityLevel: 'strict'"));
        QVERIFY(page.contains(u"theme: 'dark'"));
        QVERIFY(!page.contains(u"https:"));
        // A nonce covers script elements but not inline handler attributes, which the policy would
        // block.
        QVERIFY(!page.contains(u"onerror="));
        const QString remote = buildMermaidHTML(QStringLiteral("x"), false, mermaidCdnUrl(),
                                                CDNManager::integrity(mermaidCdnUrl()), QStringLiteral("N"));
        QVERIFY(remote.contains(u"/npm/mermaid@10.9.8/dist/mermaid.min.js\" integrity=\"sha384-"));
        // A browser can check the integrity of a script from another origin only if it is fetched
        // with CORS, hence the crossorigin attribute beside the hash.
        QVERIFY(remote.contains(u"crossorigin=\"anonymous\""));
        // The waiting page holds no diagram; the source arrives as text.
        const QString waiting = buildMermaidShellHTML(true, QStringLiteral("qrc:/WebLibs/mermaid/mermaid.min.js"),
                                                      QString(), QStringLiteral("N"));
        QVERIFY(waiting.contains(u"securityLevel: 'strict'"));
        QVERIFY(waiting.contains(u"theme: 'dark'"));
        // Setting textContent keeps the diagram source from being parsed as HTML, so this path
        // needs no escaping.
        QVERIFY(waiting.contains(u"pre.textContent = source;"));
        QVERIFY(!waiting.contains(u"https:"));
        QVERIFY(!waiting.contains(u"innerHTML"));
        QCOMPARE(waiting.count(u"<script"), waiting.count(u"<script nonce=\"N\""));
    }

    void escaping()
    {
        // The ampersand must not be replaced after the others: "<" would first become &lt; and
        // then &amp;lt;.
        QCOMPARE(escapeHtml(QStringLiteral("&<>\"'")), QStringLiteral("&amp;&lt;&gt;&quot;&#39;"));
        QVERIFY(pageNonce() != pageNonce());
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the generated .moc has to be included after
// it.
ORVELLE_TEST(TestWebSources)
#include "test_web_sources.moc"
