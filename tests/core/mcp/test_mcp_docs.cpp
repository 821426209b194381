// The account set-up of docs/accounts.md, run as written on a machine where Orvelle never ran.
#include "test_env.h"
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The first shell block of the document.
QString firstShellBlock(const QString &path)
{
    // A file that cannot be read and a document without a shell block both give an empty string,
    // which the caller's check for the INSERT statement turns into a failure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The lazy match stops at the first closing fence, so later blocks are not pulled in. The
    // option lets the dot cross line ends, and group 1 leaves out the fences themselves.
    static const QRegularExpression block(QStringLiteral("```sh\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    return block.match(QString::fromUtf8(file.readAll())).captured(1);
}

} // namespace

// Keeps the documented commands and the program in step: the snippet is taken from the document
// itself, run by a shell in an empty home, and its effect is read back through the server.
class TestMcpDocs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accountSnippetWorksOnAFreshMachine()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            QSKIP("sqlite3 is not installed");
        const QString snippet = firstShellBlock(QStringLiteral(ORVELLE_SOURCE_DIR "/docs/accounts.md"));
        QVERIFY(snippet.contains(QStringLiteral("INSERT INTO email_accounts")));

        // The X's are replaced by a unique name, and the directory is removed with the object, so
        // each run starts with an empty home.
        QTemporaryDir home(QDir(orvelle::test::root()).filePath(QStringLiteral("fresh-XXXXXX")));
        QVERIFY(home.isValid());
        // `orvelle` on the PATH, as an installed program is.
        const QString bin = home.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        // The link makes the snippet's plain `orvelle` run the binary under test.
        QVERIFY(QFile::link(QStringLiteral(ORVELLE_BINARY), bin + QStringLiteral("/orvelle")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        // Inherited XDG directories would take precedence over the defaults below HOME, and the
        // run would then use data outside the temporary home.
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            env.remove(QString::fromLatin1(name));
        // Placed first, so the link is found before an installed copy.
        env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral(".local/share/pellor/Email/email.db"))));

        QProcess shell;
        shell.setProcessEnvironment(env);
        // With -e the shell stops at the first failing command, and with -u an unset variable is
        // an error. Without -e the exit code would mostly tell about the last command.
        shell.start(QStringLiteral("bash"), {QStringLiteral("-euc"), snippet});
        QVERIFY(shell.waitForFinished(60000));
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());

        // The server started afterwards lists the account.
        QProcess server;
        server.setProcessEnvironment(env);
        server.start(bin + QStringLiteral("/orvelle"), {QStringLiteral("--mcp-stdio")});
        QVERIFY(server.waitForStarted());
        server.write(
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_accounts","arguments":{}}})"
            "\n");
        // Closing standard input tells the server that no more requests follow; the wait below
        // counts on it ending then.
        server.closeWriteChannel();
        QVERIFY(server.waitForFinished(60000));
        // The whole output must parse as one JSON document. Anything else leaves an empty object,
        // and the account count below is then 0.
        const QJsonObject reply = QJsonDocument::fromJson(server.readAllStandardOutput().trimmed()).object();
        const QString text = reply.value(QStringLiteral("result"))
                                 .toObject()
                                 .value(QStringLiteral("content"))
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value(QStringLiteral("text"))
                                 .toString();
        // The tool's answer is JSON held inside a JSON string, hence the second parse.
        const QJsonArray accounts = QJsonDocument::fromJson(text.toUtf8()).array();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.at(0).toObject().value(QStringLiteral("email")).toString(),
                 QStringLiteral("ann@example.org"));
    }
};

ORVELLE_TEST(TestMcpDocs)

#include "test_mcp_docs.moc"
