// The search's substring tests against QStringView::contains: edge cases of the eight-at-a-time
// scan (first and last positions, the tail, near misses) and many generated texts.
#include "test_registry.h"

#include "viewmodel/search_term_scan.h"

#include <QRandomGenerator>
#include <QTest>

using namespace orvelle;

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once for each
// row it added.
class TestSearchTermScan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void edgeCases_data();
    void edgeCases();
    void generatedTexts();
    void pairFilter();
    void utf8FormsAnswerAsUtf16();
    void wellFormed_data();
    void wellFormed();
};

void TestSearchTermScan::edgeCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("term");
    // Seventeen units make two full groups of eight and a tail of one.
    const QString run17 = QString(17, u'a');
    QTest::newRow("empty term") << "abc"
                                << "";
    QTest::newRow("empty text") << ""
                                << "a";
    QTest::newRow("both empty") << ""
                                << "";
    QTest::newRow("term longer") << "abc"
                                 << "abcd";
    QTest::newRow("whole text") << "abcdefghij"
                                << "abcdefghij";
    QTest::newRow("one unit, last") << "xxxxxxxxxxxxxxxxz"
                                    << "z";
    QTest::newRow("two units at the end") << "xxxxxxxxxxxxxxxyz"
                                          << "yz";
    QTest::newRow("at position 0") << "needle and then more text"
                                   << "needle";
    // The match starts at index 7, the last unit of the first group of eight, and runs on into the
    // second.
    QTest::newRow("across the eighth unit") << "0123456needle9999999"
                                            << "needle";
    // The text has 22 units and the term 6, so index 16 is the last start that fits. A loop bound
    // one too small would miss it.
    QTest::newRow("last possible start") << "0123456789abcdefneedle"
                                         << "needle";
    // "nXXXXe" and "nYYYYe" have the term's length, first unit and last unit, so only comparing
    // the middle rejects them. "needlf" differs in the last unit alone.
    QTest::newRow("ends match, middle not") << "nXXXXe nYYYYe needlf"
                                            << "needle";
    // The only b is at index 17, so of the many starts on an a just index 14 matches. The next row
    // drops the b and must find nothing.
    QTest::newRow("repeated units") << run17 + u'b' << "aaab";
    QTest::newRow("repeated, absent") << run17 << "aaab";
    QTest::newRow("surrogate pair") << QString::fromUtf8("mail 😀 here, padding padding") << QString::fromUtf8("😀 h");
    // The term is a high surrogate alone. The search works on UTF-16 units, so it is compared like
    // any other unit.
    QTest::newRow("half a pair") << QString::fromUtf8("padding padding 😀") << QString(QChar(0xD83D));
    QTest::newRow("cjk") << QStringLiteral("会议纪要 résumé of the quarter") << QStringLiteral("纪要 r");
    // The plain search must miss this and the folded one must find it, so the row separates the
    // two functions.
    QTest::newRow("capitals in text") << "Subject: QUARTERLY Figures"
                                      << "quarterly";
    QTest::newRow("capital at the end") << "xxxxxxxxxxxxxxxxxxxxxZ"
                                        << "z";
    // The characters in this row and the next border the letters in ASCII: @ comes before A, [
    // after Z, the backtick before a and { after z. Folding must leave them alone.
    QTest::newRow("brackets next to letters") << "[\\]^_`@{"
                                              << "@";
    QTest::newRow("not a letter fold") << "[\\]^_`@{|}~"
                                       << "{";
}

void TestSearchTermScan::edgeCases()
{
    QFETCH(QString, text);
    QFETCH(QString, term);
    QCOMPARE(searchscan::contains(text, term), QStringView(text).contains(term));
    bool ascii = true;
    for (QChar c : QString(text + term))
        ascii = ascii && c.unicode() < 0x80;
    // The folded search is only compared for ASCII input with a term already in lower case.
    // Outside that, Qt's case-insensitive search is no yardstick for it.
    if (ascii && term == term.toLower())
        QCOMPARE(searchscan::containsAsciiFolded(text, term), QStringView(text).contains(term, Qt::CaseInsensitive));
}

void TestSearchTermScan::generatedTexts()
{
    // Few distinct units, so that first-and-last candidates and near misses are frequent.
    const QString units = QStringLiteral("abAB z@[");
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(20261217);
    auto pick = [&](int length) {
        QString s;
        for (int i = 0; i < length; ++i)
            s += units.at(random.bounded(int(units.size())));
        return s;
    };
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        // The upper bound of bounded() is exclusive, so texts have 0 to 69 units and made-up terms
        // 1 to 5.
        const QString text = pick(random.bounded(0, 70));
        // A term cut from the text half of the time, else made up.
        QString term = pick(random.bounded(1, 6));
        // With fewer than two units the range for the cut position would be empty, so such texts
        // keep the made-up term.
        if (text.size() > 1 && random.bounded(2)) {
            const int at = random.bounded(int(text.size()) - 1);
            // The length is capped by what is left of the text. For 10 units and a cut at 8 the
            // bound is min(6, 2) + 1 = 3, which gives 1 or 2 units.
            term = text.mid(at, random.bounded(1, std::min(6, int(text.size()) - at) + 1));
        }
        const bool expected = QStringView(text).contains(term);
        QVERIFY2(searchscan::contains(text, term) == expected, qPrintable(text + u'|' + term));
        // The folded search is given a lower-case term, the same condition edgeCases() checks
        // before calling it.
        const QString lowered = term.toLower();
        QVERIFY2(searchscan::containsAsciiFolded(text, lowered) ==
                     QStringView(text).contains(lowered, Qt::CaseInsensitive),
                 qPrintable(text + u'|' + lowered));
        found += expected;
    }
    // The two limits keep the generator honest: of 20000 rounds, both hits and misses must be
    // frequent for the comparison to mean anything.
    QVERIFY(found > 5000);
    QVERIFY(found < 15000);
}

void TestSearchTermScan::pairFilter()
{
    QRandomGenerator random(4096);
    const QString units = QStringLiteral("abcdefgh é会议😀");
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int length = random.bounded(0, 3000);
        // One UTF-16 unit is added at a time, so the two halves of the emoji can also appear apart
        // or in the wrong order.
        for (int i = 0; i < length; ++i)
            text += units.at(random.bounded(int(units.size())));
        const searchscan::PairFilter filter(text);
        for (int probe = 0; probe < 10; ++probe) {
            if (text.isEmpty())
                break;
            // The term is cut from the text itself, so the filter has to answer yes each time.
            // mid() shortens a cut that runs past the end.
            const int at = random.bounded(int(text.size()));
            const QString term = text.mid(at, random.bounded(1, 12));
            QVERIFY2(filter.mayContain(term), qPrintable(term)); // never a miss
        }
    }
    // What it spares: a term with a pair the text lacks.
    const QString body = QStringLiteral("lorem ipsum dolor sit amet, 会议纪要 ").repeated(200);
    const searchscan::PairFilter filter(body);
    // The pair of space and l exists only where one repetition ends and the next begins with
    // "lorem", which is why the body is repeated.
    QVERIFY(filter.mayContain(QStringLiteral("ipsum lorem"))); // every pair is there, the term is not
    QVERIFY(!filter.mayContain(QStringLiteral("zqxj")));
    // Both characters occur in the body, but never in this order, so the filter has to respect the
    // order within a pair.
    QVERIFY(!filter.mayContain(QStringLiteral("纪会")));
    QVERIFY(filter.mayContain(QStringLiteral("z"))); // no pair to test
    QVERIFY(filter.mayContain(QString()));
}

// Neighbouring characters differ only in their last byte, such as é (C3 A9) and è (C3 A8). A byte
// search that compared too little would confuse them.
void TestSearchTermScan::utf8FormsAnswerAsUtf16()
{
    // Characters of one, two, three and four bytes, whose UTF-8 forms share lead and tail bytes.
    const QStringList characters{QStringLiteral("a"),      QStringLiteral("\u00e9"), QStringLiteral("\u00e8"),
                                 QStringLiteral("\u4f1a"), QStringLiteral("\u4f1b"), QString::fromUtf8("😀"),
                                 QString::fromUtf8("😁"),   QStringLiteral(" ")};
    QRandomGenerator random(8);
    auto pick = [&](int length) {
        QString s;
        for (int i = 0; i < length; ++i)
            s += characters.at(random.bounded(int(characters.size())));
        return s;
    };
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        const QString text = pick(random.bounded(0, 40));
        // The cut counts UTF-16 units, not characters, so it can start or end inside an emoji.
        const QString term = random.bounded(2) && text.size() > 1
            ? text.mid(random.bounded(int(text.size()) - 1), random.bounded(1, 8))
            : pick(random.bounded(1, 4));
        if (!searchscan::isWellFormed(term))
            continue; // cut inside a pair: the UTF-16 form alone answers for it
        const bool expected = QStringView(text).contains(term);
        // The text needs no check of its own, because pick() appends whole characters and never
        // splits a pair.
        QVERIFY2(searchscan::contains(text.toUtf8(), term.toUtf8()) == expected, qPrintable(text + u'|' + term));
        found += expected;
    }
    QVERIFY(found > 3000);
}

void TestSearchTermScan::wellFormed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wellFormed");
    // High surrogates run from D800 to DBFF and low ones from DC00 to DFFF. Only a high one
    // directly followed by a low one forms a pair, so the last row has both halves and still
    // fails.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("pair") << QString::fromUtf8("a😀b") << true;
    QTest::newRow("high alone") << (QStringLiteral("a") + high + QStringLiteral("b")) << false;
    QTest::newRow("high at the end") << (QStringLiteral("ab") + high) << false;
    QTest::newRow("low alone") << (QStringLiteral("a") + low) << false;
    QTest::newRow("reversed pair") << (QString(low) + high) << false;
}

void TestSearchTermScan::wellFormed()
{
    QFETCH(QString, text);
    QFETCH(bool, wellFormed);
    QCOMPARE(searchscan::isWellFormed(text), wellFormed);
}

ORVELLE_TEST(TestSearchTermScan)
#include "test_search_term_scan.moc"
