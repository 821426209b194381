// The built-in signature designs: catalogue, layout rules and their way through the rendering.
#include "signature_test_support.h"
#include "signatures/email_signature_service.h"
#include "signatures/email_signature_templates.h"
#include "signatures/signature_html_sanitizer.h"
#include "test_registry.h"

#include <QRegularExpression>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// These elements have no closing tag, so layoutFault() must leave them out of its count; otherwise
// a single br would push the depth up for good.
bool isVoidTag(const QString &name)
{
    return name == u"br" || name == u"img" || name == u"hr";
}

// Every element on a line of its own, indented four spaces per level; a line may hold more than
// one element only when they all close on it. Returns the first fault, or empty.
QString layoutFault(const QString &content)
{
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z0-9]+)[^>]*>"));
    const QStringList lines = content.split(u'\n');
    int depth = 0;
    for (int n = 0; n < lines.size(); ++n) {
        const QString &line = lines[n];
        qsizetype indent = 0;
        // Only spaces are counted, so a tab ends the run and is caught by the check below. Reading
        // line[indent] there is in range because blank lines have already been returned as a
        // fault.
        while (indent < line.size() && line[indent] == u' ')
            ++indent;
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return QStringLiteral("empty line %1").arg(n);
        const int expected = (trimmed.startsWith(QStringLiteral("</")) ? depth - 1 : depth) * 4;
        if (indent != expected || line[indent] == u'\t')
            return QStringLiteral("line %1 indented %2, expected %3").arg(n).arg(indent).arg(expected);
        int opened = 0;
        int balance = 0;
        for (auto it = tag.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            if (isVoidTag(m.captured(2)))
                continue;
            if (m.captured(1).isEmpty()) {
                ++opened;
                ++balance;
            } else {
                --balance;
            }
        }
        // "<tr><td>x</td></tr>" opens two and ends with balance 0, so it passes; "<table><tr>"
        // opens two and leaves both open, which is a fault. One element left open on its line is
        // the normal case.
        if (opened > 1 && balance != 0)
            return QStringLiteral("line %1 opens %2 elements").arg(n).arg(opened);
        // Applied after the indentation check, so an opening tag moves the following lines and not
        // its own.
        depth += balance;
        if (depth < 0)
            return QStringLiteral("line %1 closes more than it opened").arg(n);
    }
    return depth == 0 ? QString() : QStringLiteral("unbalanced: depth %1 at the end").arg(depth);
}

} // namespace

class TestSignatureGallery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void catalogue()
    {
        const auto &gallery = EmailSignatureTemplates::shared();
        const auto list = gallery.templates();
        QCOMPARE(list.size(), 17);
        QCOMPARE(list.first().id, QStringLiteral("classic"));
        QCOMPARE(list.last().id, QStringLiteral("plain_minimal"));
        QCOMPARE(std::count_if(list.begin(), list.end(), [](const auto &t) { return t.isHtml; }), 14);
        QSet<QString> ids;
        for (const auto &t : list) {
            ids.insert(t.id);
            // The size is in UTF-16 units, so a name may have at most seven of them.
            QVERIFY2(!t.name.isEmpty() && t.name.size() <= 7, qPrintable(t.id));
            QVERIFY(!t.description.isEmpty());
        }
        // As many distinct ids as designs means that none is used twice, which templateWithId()
        // relies on to give one answer.
        QCOMPARE(ids.size(), 17);
        QVERIFY(!gallery.templateWithId(QStringLiteral("Classic")));
        QCOMPARE(gallery.templateWithId(QStringLiteral("color_blocks"))->id, list[12].id);
        QCOMPARE(list[14].content, QStringLiteral("\n--\n{{name}}\n{{email}}"));
        QCOMPARE(list[16].content, QStringLiteral("\n{{name}}\n{{email}}"));
    }

    void htmlDesigns_data()
    {
        QTest::addColumn<int>("index");
        const auto list = EmailSignatureTemplates::shared().templates();
        for (int i = 0; i < list.size(); ++i) {
            // Plain designs get no row, but the row carries the index in the full list, because
            // htmlDesigns() looks the design up there again.
            if (list[i].isHtml)
                QTest::newRow(qPrintable(list[i].id)) << i;
        }
    }
    void htmlDesigns()
    {
        QFETCH(int, index);
        const auto &gallery = EmailSignatureTemplates::shared();
        const EmailSignatureTemplate t = gallery.templates()[index];
        const QString font = t.id == u"executive" ? gallery.serifFont : gallery.baseFont;
        QVERIFY(t.content.startsWith(
            QStringLiteral("<br>\n<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\" style=\"") + font + u' '));
        QVERIFY(!t.content.endsWith(u'\n'));
        QVERIFY(t.content.endsWith(QStringLiteral("</table>")));
        // The leading "<br>\n" is five characters long. Skipping it makes the table start at depth
        // 0 with no indentation.
        const QString fault = layoutFault(t.content.mid(5));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Links: addresses to mailto:{{email}}, never styled with an underline.
        static const QRegularExpression link(QStringLiteral("<a href=\"([^\"]*)\" style=\"([^\"]*)\">([^<]*)</a>"));
        int links = 0;
        for (auto it = link.globalMatch(t.content); it.hasNext(); ++links) {
            const auto m = it.next();
            QVERIFY(m.captured(2).contains(QStringLiteral("text-decoration: none")));
            if (m.captured(1).startsWith(QStringLiteral("mailto:")))
                QCOMPARE(m.captured(1), QStringLiteral("mailto:{{email}}"));
            else
                QCOMPARE(m.captured(1), QStringLiteral("{{website}}"));
            QVERIFY(m.captured(3).endsWith(m.captured(1).startsWith(u'm') ? QStringLiteral("{{email}}")
                                                                          : QStringLiteral("{{website}}")));
        }
        // The pattern above demands an exact attribute order and plain link text. A link written
        // differently would slip past the loop unchecked, so the number matched must equal the
        // number of all "<a " openings.
        QCOMPARE(links, t.content.count(QStringLiteral("<a ")));
        // The designs pass the sanitiser byte for byte, filled in or not.
        QCOMPARE(SignatureHtmlSanitizer::sanitize(t.content), t.content);
        const QString filled = t.render(QStringLiteral("Sender"), QStringLiteral("s@example.com"));
        QCOMPARE(SignatureHtmlSanitizer::sanitize(filled), filled);
        const EmailAccount account = makeAccount();
        EmailSignature s = makeSignature(account.id, t.content, true);
        // render() fills in only name and address, while the service also deals with tokens the
        // account has no value for. That is why no "{{" may be left here, though render() may
        // leave some.
        const QString rendered = EmailSignatureService::renderSignature(s, account);
        QCOMPARE(SignatureHtmlSanitizer::sanitize(rendered), rendered);
        QVERIFY(!rendered.contains(QStringLiteral("{{")));
    }

    void renderMinimal()
    {
        const auto t = *EmailSignatureTemplates::shared().templateWithId(QStringLiteral("minimal"));
        const QString out = t.render(QStringLiteral("Sender"), QStringLiteral("s@example.com"));
        QVERIFY(out.contains(QStringLiteral(">Sender</td>")));
        QVERIFY(out.contains(QStringLiteral("href=\"mailto:s@example.com\"")));
        QVERIFY(out.contains(QStringLiteral(">s@example.com</a>")));
        QVERIFY(!out.contains(QStringLiteral("{{name}}")) && !out.contains(QStringLiteral("{{email}}")));
        const auto business = *EmailSignatureTemplates::shared().templateWithId(QStringLiteral("plain_business"));
        // A token that render() has no value for stays in the text instead of turning empty.
        QVERIFY(business.render(QStringLiteral("A"), QStringLiteral("b")).contains(QStringLiteral("{{title}}")));
    }

    void classicLosesTitleAndCompanyCells()
    {
        const auto t = *EmailSignatureTemplates::shared().templateWithId(QStringLiteral("classic"));
        const EmailAccount account = makeAccount();
        const QString out = EmailSignatureService::renderSignature(makeSignature(account.id, t.content, true), account);
        // The account has neither title nor company, so the two cells holding those tokens go.
        // Their rows stay because each is spread over three lines, and what is left in them is the
        // cell's indentation of twenty spaces.
        QCOMPARE(out.count(QStringLiteral("<td")), t.content.count(QStringLiteral("<td")) - 2);
        QCOMPARE(out.count(QStringLiteral("<tr>")), t.content.count(QStringLiteral("<tr>")));
        QCOMPARE(out.count(QStringLiteral("<tr>\n                    \n                </tr>")), 2);
        QVERIFY(out.contains(QStringLiteral(">Sender</td>")));
    }
};

ORVELLE_TEST(TestSignatureGallery)
#include "test_signature_gallery.moc"
