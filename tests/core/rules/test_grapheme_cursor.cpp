/*
 * Checks GraphemeCursor against Qt's own grapheme boundary finder. The data rows supply the texts,
 * and one test body walks the UTF-16 positions of each, low surrogates aside. From each position
 * it steps back and forward by several counts and compares the result with referenceStep, which
 * moves the finder one boundary at a time.
 */
#include "rules/grapheme_cursor.h"
#include "test_registry.h"

#include <QTest>
#include <QTextBoundaryFinder>

using namespace orvelle;

namespace {

// When no boundary is left the finder returns a negative value, and the step clamps to the text's
// end or start. A count of 200 is longer than these texts, so it lands on size() or 0.
qsizetype referenceStep(const QString &text, qsizetype position, qsizetype n, bool forward)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    qsizetype at = position;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype next = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
        if (next < 0)
            return forward ? text.size() : 0;
        at = next;
    }
    return at;
}

} // namespace

// The ASCII shortcut must give the clusters ICU gives, next to line breaks and non-ASCII text.
class TestGraphemeCursor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void agreesWithTheClusterRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("see https://x.example/a?b=1 now");
        QTest::newRow("crlf") << QStringLiteral("a\r\nb\r\n\r\nc\n\rd");
        QTest::newRow("combining marks") << QStringLiteral("cafe\u0301 e\u0301\u0302x a\u0308");
        // The woman with a laptop is one cluster of five UTF-16 units, and the flag is one of
        // four.
        QTest::newRow("cjk and emoji") << QStringLiteral("退订 link 👩\u200D💻 ok 🇩🇪!");
        QTest::newRow("marks after line breaks") << QStringLiteral("x\r\n\u0301y\n\u0308");
    }
    void agreesWithTheClusterRules()
    {
        QFETCH(QString, text);
        const GraphemeCursor cursor(text);
        for (qsizetype position = 0; position <= text.size(); ++position) {
            if (position < text.size() && text.at(position).isLowSurrogate())
                continue; // never a place a search stops at
            for (const qsizetype n : {1, 2, 5, 200}) {
                QCOMPARE(cursor.back(position, n), referenceStep(text, position, n, false));
                QCOMPARE(cursor.forward(position, n), referenceStep(text, position, n, true));
            }
        }
    }
};

ORVELLE_TEST(TestGraphemeCursor)
#include "test_grapheme_cursor.moc"
