// Bodies and attachment names of the messages that ship with Python's test suite, compared with
// the values Python's email package gives (corpus/make_expected.py wrote them).
#include "content/email_content_decoder.h"
#include "platform/text.h"
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvelle;

namespace {

QString corpusDir()
{
    const QStringList candidates = {qEnvironmentVariable("ORVELLE_PYTHON_EMAIL_CORPUS"),
                                    QStringLiteral("/usr/lib/python3.11/test/test_email/data")};
    for (const QString &dir : candidates)
        if (!dir.isEmpty() && QFile::exists(dir + QStringLiteral("/msg_01.txt")))
            return dir;
    return {};
}

QString fixtureDir()
{
    return qEnvironmentVariable("ORVELLE_SOURCE_DIR") + QStringLiteral("/tests/core/content/corpus");
}

QJsonObject expectedValues(const QString &file = QStringLiteral("python_corpus_expected.json"))
{
    QFile f(fixtureDir() + QLatin1Char('/') + file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Probes where our reading is the better one; the value says why.
const QHash<QString, QString> &probeDifferences()
{
    static const QHash<QString, QString> d = {
        // Python reads the gb2312 label strictly and shows U+FFFD for a GBK-only character.
        {QStringLiteral("encoded_words.eml"), QString::fromUtf8("attachment:3|镕铸.txt|5")},
        // Python takes undeclared 8-bit text as ASCII with U+FFFD; it is Latin text.
        {QStringLiteral("latin_undeclared.eml"),
         QString::fromUtf8("text:Nos vemos mañana, tendrás tiempo después de la reunión.")},
    };
    return d;
}

// What a result line is about: "text", "html" or "attachment:" and the part path.
QString lineKey(const QString &line)
{
    return line.startsWith(QLatin1String("attachment:")) ? line.section(QLatin1Char('|'), 0, 0)
                                                         : line.section(QLatin1Char(':'), 0, 0);
}

// The body bytes of top-level part n (1-based) of a multipart message, as an IMAP server returns
// BODY[n]; the whole body for a single-part message.
QByteArray partBytes(QByteArray raw, const QString &path)
{
    raw.replace("\r\n", "\n");
    const qsizetype cut = raw.indexOf("\n\n");
    const MimeHeaderMap headers = EmailContentDecoder::parseHeaders(QString::fromUtf8(raw.left(cut)));
    const QByteArray body = raw.mid(cut + 2);
    const QString type = headers.value(QStringLiteral("content-type"));
    const qsizetype at = type.indexOf(QLatin1String("; boundary=\""));
    if (at < 0)
        return body;
    const qsizetype from = at + 12;
    const QByteArray boundary = type.mid(from, type.indexOf(QLatin1Char('"'), from) - from).toUtf8();
    const QByteArray part = EmailContentDecoder::splitMultipartBody(body, boundary).value(path.toInt() - 1);
    return part.mid(part.indexOf("\n\n") + 2);
}

// Where we differ from the oracle on purpose: what the reader sees here instead (the result lines
// of ourLines() without sizes); the reason is the row's comment.
const QHash<QString, QStringList> &knownDifferences()
{
    static const QHash<QString, QStringList> d = {
        // A part that is one blank line yields no text body here (it is skipped); Python
        // gives an empty text body.
        {QStringLiteral("msg_24.txt"), {QStringLiteral("text:<absent>"), QStringLiteral("html:<absent>")}},
        // The second of two text parts named "msg.txt" (no disposition) follows the message
        // text: it is a file and listed as one. Python's own attachment iterator lists it too.
        {QStringLiteral("msg_44.txt"),
         {QStringLiteral("text:a simple kind of mirror\nto reflect upon our own"), QStringLiteral("html:<absent>"),
          QStringLiteral("attachment:2|msg.txt")}},
        // The alternative reuses the outer boundary: its delimiters are its own up to its closing
        // one, so the GIF after it is the outer multipart's second part. Python loses the GIF.
        {QStringLiteral("msg_15.txt"),
         {QStringLiteral("text:Some removed test."),
          QStringLiteral("html:<HTML>\n<HEAD>\n<TITLE>Some removed HTML</TITLE>\n</HEAD>\n<BODY>\n"
                         "Some removed text.\n</BODY>\n</HTML>"),
          QStringLiteral("attachment:2|xx.gif")}},
        // Three alternatives reuse the boundary of the multipart around them: each keeps its two
        // patches. Python sees two parts where there are six.
        {QStringLiteral("msg_39.txt"),
         {QStringLiteral("text:--\nIt's never too late to have a happy childhood."), QStringLiteral("html:<absent>"),
          QStringLiteral("attachment:1.1.1|attachment-1.1.1"), QStringLiteral("attachment:1.1.2|attachment-1.1.2"),
          QStringLiteral("attachment:1.2.1|attachment-1.2.1"), QStringLiteral("attachment:1.2.2|attachment-1.2.2"),
          QStringLiteral("attachment:1.3.1|attachment-1.3.1"), QStringLiteral("attachment:1.3.2|attachment-1.3.2")}},
    };
    return d;
}

// Python keeps the text's own line ends; compare with LF and without trailing blanks per line.
QString normalized(QString s)
{
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = s.split(QLatin1Char('\n'));
    for (QString &l : lines)
        while (!l.isEmpty() && (l.back() == QLatin1Char(' ') || l.back() == QLatin1Char('\t')))
            l.chop(1);
    return text::trimmed(lines.join(QLatin1Char('\n')));
}

// Our reading of a message as result lines; with sizes each attachment line ends in the size of
// its decoded bytes.
QStringList ourLines(const QByteArray &raw, bool sizes)
{
    const EmailBodyContent body = EmailContentDecoder::decodeBody(raw);
    QStringList lines;
    lines << QStringLiteral("text:") + (body.textBody ? normalized(*body.textBody) : QStringLiteral("<absent>"));
    lines << QStringLiteral("html:") + (body.htmlBody ? normalized(*body.htmlBody) : QStringLiteral("<absent>"));
    for (const auto &m : EmailContentDecoder::attachmentMetas(raw)) {
        QString line = QStringLiteral("attachment:") + m.partPath + QLatin1Char('|') + m.filename;
        if (sizes)
            line += QLatin1Char('|') +
                QString::number(
                        EmailContentDecoder::decodeTransferEncoding(partBytes(raw, m.partPath), m.encoding).size());
        lines << line;
    }
    return lines;
}

// Python's reading of the same message, as the oracle script wrote it.
QStringList pythonLines(const QJsonObject &expected, bool sizes)
{
    const auto str = [](const QJsonValue &v) {
        return v.isNull() ? QStringLiteral("<absent>") : normalized(v.toString());
    };
    QStringList lines;
    lines << QStringLiteral("text:") + str(expected.value(QLatin1String("text")));
    lines << QStringLiteral("html:") + str(expected.value(QLatin1String("html")));
    for (const QJsonValue &a : expected.value(QLatin1String("attachments")).toArray()) {
        QString line = QStringLiteral("attachment:") + a[QLatin1String("path")].toString() + QLatin1Char('|') +
            a[QLatin1String("filename")].toString();
        if (sizes)
            line += QLatin1Char('|') + QString::number(a[QLatin1String("size")].toInt());
        lines << line;
    }
    return lines;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestPythonCorpus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void corpus_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QJsonObject>("expected");
        const QString dir = corpusDir();
        if (dir.isEmpty())
            QSKIP("Python's e-mail test corpus is not installed (libpython3.11-testsuite)");
        const QJsonObject all = expectedValues();
        QVERIFY2(!all.isEmpty(), "python_corpus_expected.json missing");
        // Corpus versions differ by a message or two between Python releases.
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (QFileInfo::exists(dir + QLatin1Char('/') + it.key()))
                QTest::newRow(qPrintable(it.key())) << dir + QLatin1Char('/') + it.key() << it.value().toObject();
        }
    }
    void corpus()
    {
        QFETCH(QString, file);
        QFETCH(QJsonObject, expected);
        const QString name = QFileInfo(file).fileName();
        const QByteArray raw = readFile(file);
        QVERIFY(!raw.isEmpty());
        QStringList actual = ourLines(raw, false);
        QStringList wanted = pythonLines(expected, false);
        if (const auto ours = knownDifferences().constFind(name); ours != knownDifferences().constEnd()) {
            QVERIFY2(actual != wanted, qPrintable(name + QStringLiteral(" now agrees; drop its known difference")));
            QCOMPARE(actual, *ours);
            return;
        }
        QCOMPARE(actual, wanted);
    }

    // One small message per kind of damage seen in real mail, compared with Python's view of the
    // same bytes (corpus/make_probe_expected.py wrote it): text, HTML, attachment names and the
    // decoded size of each attachment.
    void probes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QJsonObject>("expected");
        const QJsonObject all = expectedValues(QStringLiteral("probe_expected.json"));
        QVERIFY2(!all.isEmpty(), "probe_expected.json missing");
        for (auto it = all.begin(); it != all.end(); ++it)
            QTest::newRow(qPrintable(it.key()))
                << fixtureDir() + QStringLiteral("/probes/") + it.key() << it.value().toObject();
    }
    void probes()
    {
        QFETCH(QString, file);
        QFETCH(QJsonObject, expected);
        const QString name = QFileInfo(file).fileName();
        const QByteArray raw = readFile(file);
        QVERIFY(!raw.isEmpty());
        QStringList actual = ourLines(raw, true);
        QStringList wanted = pythonLines(expected, true);
        if (const auto better = probeDifferences().constFind(name); better != probeDifferences().constEnd()) {
            // Ours differs from Python in exactly this line, and reads it as given here.
            QVERIFY2(actual != wanted, qPrintable(name + QStringLiteral(" now agrees; drop its known difference")));
            const QString key = lineKey(*better);
            const auto take = [&](QStringList &lines) {
                for (qsizetype i = 0; i < lines.size(); ++i)
                    if (lineKey(lines[i]) == key)
                        return lines.takeAt(i);
                return QString();
            };
            QCOMPARE(take(actual), *better);
            QVERIFY(!take(wanted).isEmpty());
        }
        QCOMPARE(actual, wanted);
    }
};

ORVELLE_TEST(TestPythonCorpus)
#include "test_python_corpus.moc"
