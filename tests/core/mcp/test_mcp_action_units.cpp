// What the action tools compute without a server: reply and forward texts, sync keys and the
// copy of a downloaded attachment into the home folder.
#include "mcp/mcp_attachment_tools.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_send_tools.h"
#include "mcp/mcp_sync_tools.h"
#include "platform/clock.h"
#include "test_env.h"
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvelle;

namespace {

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}

QString copyError(const QString &source, const QString &destination)
{
    try {
        MCPStdioServer::copyIntoHome(source, destination);
    } catch (const MCPStdioServer::MCPError &e) {
        return e.description();
    }
    return QString();
}

} // namespace

class TestMcpActionUnits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("empty") << QString() << QStringLiteral("> ");
        QTest::newRow("one line") << QStringLiteral("hi") << QStringLiteral("> hi");
        QTest::newRow("blank line and final break")
            << QStringLiteral("a\n\nb\n") << QStringLiteral("> a\n> \n> b\n> ");
    }
    void quoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(MCPStdioServer::quotedText(text), quoted);
    }

    void subjects_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("forward");
        QTest::newRow("plain") << QStringLiteral("Plan") << QStringLiteral("Re: Plan") << QStringLiteral("Fw: Plan");
        QTest::newRow("already re, any case") << QStringLiteral("RE:Plan") << QStringLiteral("RE:Plan")
                                              << QStringLiteral("Fw: RE:Plan");
        QTest::newRow("fwd is not fw") << QStringLiteral("Fwd: x") << QStringLiteral("Re: Fwd: x")
                                       << QStringLiteral("Fw: Fwd: x");
        QTest::newRow("fw kept") << QStringLiteral("fw: x") << QStringLiteral("Re: fw: x") << QStringLiteral("fw: x");
        QTest::newRow("empty") << QString() << QStringLiteral("Re: ") << QStringLiteral("Fw: ");
    }
    void subjects()
    {
        QFETCH(QString, subject);
        QFETCH(QString, reply);
        QFETCH(QString, forward);
        QCOMPARE(MCPStdioServer::replySubject(subject), reply);
        QCOMPARE(MCPStdioServer::forwardSubject(subject), forward);
    }

    void replyAndForwardBodies()
    {
        EmailMessage source;
        source.subject = QStringLiteral("Plan");
        source.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
        source.to = {EmailContact(std::nullopt, QStringLiteral("me@example.org"))};
        source.date = clock::fromSeconds(1714564800);
        source.preview = QStringLiteral("preview text");
        QCOMPARE(MCPStdioServer::replyBody(QStringLiteral("Yes"), source),
                 QStringLiteral("Yes\n\nOn 2024-05-01T12:00:00Z, Ann <ann@example.org> wrote:\n> preview text"));
        source.textBody = QStringLiteral("line");
        QCOMPARE(MCPStdioServer::forwardBody(QStringLiteral("FYI"), source),
                 QStringLiteral("FYI\n---------- Forwarded message ----------\nFrom: Ann <ann@example.org>\n"
                                "Date: 2024-05-01T12:00:00Z\nSubject: Plan\nTo: me@example.org\nline"));
    }

    void syncKeys_data()
    {
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<int>("uid");
        QTest::addColumn<QString>("key");
        QTest::newRow("message id lower-cased") << QStringLiteral("<AbC@x>") << 7 << QStringLiteral("mid:<abc@x>");
        QTest::newRow("uid without message id") << QString() << 7 << QStringLiteral("uid:7");
        QTest::newRow("fallback") << QString() << -1 << QStringLiteral("fallback:Hi There|ann@x.org|1714564800");
    }
    void syncKeys()
    {
        QFETCH(QString, messageId);
        QFETCH(int, uid);
        QFETCH(QString, key);
        EmailMessage m;
        if (!messageId.isEmpty())
            m.messageId = messageId;
        if (uid >= 0)
            m.uid = quint32(uid);
        m.subject = QStringLiteral("Hi There");
        m.from = EmailContact(std::nullopt, QStringLiteral("Ann@X.org"));
        m.date = QDateTime::fromMSecsSinceEpoch(1714564800900LL, Qt::UTC);
        QCOMPARE(MCPStdioServer::messageSyncKey(m), key);
    }

    void copyIntoHome_data()
    {
        QTest::addColumn<QString>("destination"); // relative to HOME; "@" = outside HOME
        QTest::addColumn<QString>("error");
        const QString outside = QStringLiteral("附件目标路径必须位于当前用户主目录内");
        const QString exists = QStringLiteral("目标文件已存在，不会覆盖");
        QTest::newRow("inside home") << QStringLiteral("Downloads/a.txt") << QString();
        QTest::newRow("dot-dot staying inside") << QStringLiteral("Downloads/x/../b.txt") << QString();
        QTest::newRow("home itself") << QString() << outside;
        QTest::newRow("dot-dot leaving home") << QStringLiteral("Downloads/../../escape.txt") << outside;
        QTest::newRow("through a symbolic link out of home") << QStringLiteral("out/c.txt") << outside;
        QTest::newRow("existing file") << QStringLiteral("Downloads/existing.txt") << exists;
        QTest::newRow("existing folder") << QStringLiteral("Downloads") << exists;
        QTest::newRow("dangling link") << QStringLiteral("Downloads/dangling") << exists;
        QTest::newRow("missing parent") << QStringLiteral("Nowhere/d.txt") << QStringLiteral("*");
    }
    void copyIntoHome()
    {
        QFETCH(QString, destination);
        QFETCH(QString, error);
        const QString home = QDir::homePath();
        const QString outsideDir = test::root() + QStringLiteral("/outside");
        QDir().mkpath(outsideDir);
        QDir().mkpath(home + QStringLiteral("/Downloads/x"));
        writeFile(home + QStringLiteral("/Downloads/existing.txt"), "old");
        QFile::link(outsideDir, home + QStringLiteral("/out"));
        QFile::link(outsideDir + QStringLiteral("/gone"), home + QStringLiteral("/Downloads/dangling"));
        const QString source = writeFile(test::root() + QStringLiteral("/source.bin"), "attachment bytes");

        const QString target = destination.isEmpty() ? home : home + u'/' + destination;
        const QString got = copyError(source, target);
        if (error == QLatin1String("*"))
            QVERIFY2(got.contains(QStringLiteral("Nowhere")), qPrintable(got));
        else
            QCOMPARE(got, error);
        if (error.isEmpty()) {
            const QString written = QDir::cleanPath(target);
            QFile f(written);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("attachment bytes"));
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(written).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 07777), 0600);
            QFile::remove(written);
        }
        QVERIFY(QDir(outsideDir).entryList(QDir::Files).isEmpty());
        QFile f(home + QStringLiteral("/Downloads/existing.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
    }
};

ORVELLE_TEST(TestMcpActionUnits)
#include "test_mcp_action_units.moc"
