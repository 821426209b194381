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

QJsonObject expectedValues()
{
    QFile f(qEnvironmentVariable("ORVELLE_SOURCE_DIR") +
            QStringLiteral("/tests/core/content/corpus/python_corpus_expected.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Where we differ from the oracle on purpose; the reason is the row's comment.
const QHash<QString, QString> &knownDifferences()
{
    static const QHash<QString, QString> d = {
        // A part that is one blank line yields no text body here (it is skipped); Python
        // gives an empty text body.
        {QStringLiteral("msg_24.txt"), QStringLiteral("empty part skipped")},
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
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        const EmailBodyContent body = EmailContentDecoder::decodeBody(raw);
        const auto metas = EmailContentDecoder::attachmentMetas(raw);

        QStringList actual;
        actual << QStringLiteral("text:") + (body.textBody ? normalized(*body.textBody) : QStringLiteral("<absent>"));
        actual << QStringLiteral("html:") + (body.htmlBody ? normalized(*body.htmlBody) : QStringLiteral("<absent>"));
        for (const auto &m : metas)
            actual << QStringLiteral("attachment:") + m.partPath + QLatin1Char('|') + m.filename;
        QStringList wanted;
        const auto str = [](const QJsonValue &v) { return v.isNull() ? QStringLiteral("<absent>") : normalized(v.toString()); };
        wanted << QStringLiteral("text:") + str(expected.value(QLatin1String("text")));
        wanted << QStringLiteral("html:") + str(expected.value(QLatin1String("html")));
        for (const QJsonValue &a : expected.value(QLatin1String("attachments")).toArray())
            wanted << QStringLiteral("attachment:") + a[QLatin1String("path")].toString() + QLatin1Char('|') +
                          a[QLatin1String("filename")].toString();
        if (knownDifferences().contains(name)) {
            QVERIFY2(actual != wanted, qPrintable(name + QStringLiteral(" now agrees; drop its known difference")));
            return;
        }
        QCOMPARE(actual, wanted);
    }
};

ORVELLE_TEST(TestPythonCorpus)
#include "test_python_corpus.moc"
