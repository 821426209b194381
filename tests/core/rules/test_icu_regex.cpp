/*
 * Compares two searches built from the same pattern: a plain one, and one guided by literal
 * strings that a match starts with or must contain. Each data row runs both over its text and
 * requires equal spans and equal counts, so no expected positions are written down. A separate
 * test times a text built to make the anchor pattern backtrack heavily.
 */
#include "rules/icu_regex.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

namespace {

// Flattens each match into one list, its own span first and then its groups. Comparing two such
// lists therefore checks the order of matches and the captured ranges as well as the match bounds.
QList<std::pair<qsizetype, qsizetype>> spans(const IcuRegex &re, const QString &text)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    re.forEach(text, [&out](const IcuRegex::Match &m) {
        out.append({m.start, m.end});
        for (const auto &g : m.groups)
            out.append(g);
        return true;
    });
    return out;
}

} // namespace

class TestIcuRegex : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The literals only choose where the engine looks: the matches are those of the plain search.
    void literalsKeepTheMatches_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<QStringList>("leads");
        QTest::addColumn<QStringList>("required");
        QTest::addColumn<QString>("text");
        const QString img = QStringLiteral("<img\\b[^>]*?\\ssrc\\s*=\\s*['\"]?(?:https?:|//)[^'\">\\s]+");
        // This is the one pattern here with capture groups, the href value and the inner text, so
        // only the row that uses it checks captured spans.
        const QString anchor = QStringLiteral("<a\\b[^>]*?\\shref\\s*=\\s*['\"]([^'\"]+)['\"][^>]*?>([\\s\\S]*?)</a>");
        const QString frames =
            QStringLiteral("<(?:iframe|embed)\\b[^>]*?\\ssrc\\s*=\\s*['\"]?(?:https?:|//)[^'\">\\s]+");
        const QStringList imgLead{QStringLiteral("<img")}, src{QStringLiteral("src")};
        QTest::newRow("mixed case") << img << true << imgLead << src
                                    << QStringLiteral("x <IMG SRC=\"http://a/1\"> <iMg alt=1 src='//b/2'> <img>");
        // The first match runs to the space after the second "<img", covering 0 to 21, because "<"
        // is allowed in the address part. The second lead, at 17, lies inside that match, so it
        // must not start another one.
        QTest::newRow("adjacent") << img << true << imgLead << src
                                  << QStringLiteral("<img src=http://a<img src=http://b");
        QTest::newRow("none") << img << true << imgLead << src << QStringLiteral("<p>no images here</p>");
        // The pattern asks for src, not srcset, so this literal is not one it implies. The lists
        // still agree because the text has no src and neither search finds a match.
        QTest::newRow("required absent") << img << true << imgLead << QStringList{QStringLiteral("srcset")}
                                         << QStringLiteral("<img alt=1>");
        // The Kelvin sign U+212A folds to "k", so the first word matches although its last letter
        // is not ASCII. The long s folds to "s", so the third word does not match "link".
        QTest::newRow("kelvin and long s") << QStringLiteral("link") << true << QStringList{QStringLiteral("link")}
                                           << QStringList() << QString::fromUtf8("lin\u212A LINK lin\u017F");
        QTest::newRow("long s in a lead")
            << QStringLiteral("style\\s*=") << true << QStringList{QStringLiteral("style")} << QStringList()
            << QString::fromUtf8("\u017Ftyle= STYLE =");
        // A character that folds to two (ß, ﬆ) sends the search back to the plain road.
        QTest::newRow("ligature") << QStringLiteral("poster") << true << QStringList{QStringLiteral("poster")}
                                  << QStringList() << QString::fromUtf8("po\uFB06er POSTER");
        QTest::newRow("sharp s") << QStringLiteral("strasse") << true << QStringList{QStringLiteral("strasse")}
                                 << QStringList() << QString::fromUtf8("Stra\u00DFe strasse");
        // The leads alternate in the text, so hits for both must come out in text order. "<embed
        // x>" has a lead but no src before its ">", which leaves three matches.
        QTest::newRow("two leads") << frames << true << QStringList{QStringLiteral("<iframe"), QStringLiteral("<embed")}
                                   << src
                                   << QStringLiteral("<embed src=http://e><IFRAME SRC=//f><embed x><iframe src=//g>");
        // "<abbr>" begins with the lead, but the \b after "a" rejects it. The last anchor has no
        // quotes around its href, so two matches remain.
        QTest::newRow("anchors and groups")
            << anchor << true << QStringList{QStringLiteral("<a")}
            << QStringList{QStringLiteral("href"), QStringLiteral("</a>")}
            << QStringLiteral(
                   "<abbr>x</abbr><A HREF='https://a'>one</A><a class=x href=\"b\"><b>two</b></a><a href=c>");
        QTest::newRow("case-sensitive") << QStringLiteral("<[^>]+>") << false << QStringList{QStringLiteral("<")}
                                        << QStringList() << QStringLiteral("a<b>c<D>e<");
        QTest::newRow("non-ASCII text") << img << true << imgLead << src
                                        << QString::fromUtf8("中文 <img src=\"https://例え.jp/1\"> é <IMG SRC=//x>");
    }
    void literalsKeepTheMatches()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, caseInsensitive);
        QFETCH(QStringList, leads);
        QFETCH(QStringList, required);
        QFETCH(QString, text);
        const IcuRegex plain(pattern, caseInsensitive);
        const IcuRegex guided(pattern, caseInsensitive, leads, required);
        QVERIFY(guided.isValid());
        QCOMPARE(spans(guided, text), spans(plain, text));
        QCOMPARE(guided.count(text), plain.count(text));
        // A second text right after the first (the per-text facts are not carried over).
        const QString other = text.toUpper() + QLatin1Char(' ') + text;
        // The doubled text also makes new cases: in the case-sensitive row the final "<" of the
        // upper-case half now pairs with a ">" in the second half.
        QCOMPARE(spans(guided, other), spans(plain, other));
    }

    // Ten thousand unclosed anchors: the search stops within its bound instead of trying each.
    void hostileTextEndsWithinTheBound()
    {
        const IcuRegex anchor(QStringLiteral("<a\\b[^>]*?\\shref\\s*=\\s*['\"]([^'\"]+)['\"][^>]*?>([\\s\\S]*?)</a>"),
                              true, {QStringLiteral("<a")});
        // The text has no ">", which the pattern needs, so zero is the right count however the
        // search ends. Each of the 10000 starts could otherwise scan far into about 270000
        // characters, so the elapsed time is the real check.
        const QString text = QStringLiteral("<a href=\"http://x.example/ ").repeated(10000);
        QElapsedTimer t;
        t.start();
        QCOMPARE(anchor.count(text), 0);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    }
};

ORVELLE_TEST(TestIcuRegex)
#include "test_icu_regex.moc"
