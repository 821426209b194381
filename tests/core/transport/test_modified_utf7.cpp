/*
 * Runs mailbox names through the modified UTF-7 of IMAP, in both directions for well-formed names
 * and by decoding alone for malformed ones. The session class and the modified_utf7 helpers must
 * agree on the same table.
 */
#include "test_registry.h"
#include "transport/libetpan/lib_etpan_imap_session.h"
#include "transport/libetpan/modified_utf7.h"

#include <QTest>

using namespace orvelle;

class TestModifiedUtf7 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("decoded");
        QTest::addColumn<QString>("wire");
        QTest::newRow("ascii") << "Sent" << "Sent";
        QTest::newRow("chinese") << QStringLiteral("已发送") << "&XfJT0ZAB-";
        QTest::newRow("ampersand") << "R&D" << "R&-D";
        QTest::newRow("a&b") << "A&B" << "A&-B";
        QTest::newRow("path") << QStringLiteral("INBOX/已发送") << "INBOX/&XfJT0ZAB-";
        QTest::newRow("mixed & and cjk") << QStringLiteral("A&B-草稿") << "A&-B-&g0l6Pw-";
        // The emoji is a surrogate pair in UTF-16: its four bytes D8 3D DC E7 give six base64
        // characters, without padding.
        QTest::newRow("emoji surrogates") << QStringLiteral("📧 mail") << "&2D3c5w- mail";
        QTest::newRow("empty") << "" << "";
    }
    void roundTrip()
    {
        QFETCH(QString, decoded);
        QFETCH(QString, wire);
        QCOMPARE(LibEtPanIMAPSession::encodeModifiedUTF7(decoded), wire);
        QCOMPARE(LibEtPanIMAPSession::decodeModifiedUTF7(wire), decoded);
        QCOMPARE(modified_utf7::wireName(decoded), wire.toUtf8());
    }

    void decodeOnly_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("decoded");
        // A run without its closing hyphen keeps the ampersand and drops what follows; a closed
        // run that is not valid base64 vanishes.
        QTest::newRow("unterminated drops rest") << "abc&def" << "abc&";
        QTest::newRow("bad run adds nothing") << "a&!!!-b" << "ab";
        QTest::newRow("no ampersand") << "plain" << "plain";
    }
    void decodeOnly()
    {
        QFETCH(QString, wire);
        QFETCH(QString, decoded);
        QCOMPARE(modified_utf7::decode(wire), decoded);
    }
};

ORVELLE_TEST(TestModifiedUtf7)
#include "test_modified_utf7.moc"
