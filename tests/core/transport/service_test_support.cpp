/*
 * Supplies the mail service tests with captured log lines, a store that records what it is asked
 * to save, and users and mailboxes on the rig. Changes to the rig go through runFixture(), which
 * runs the program named by ORVELLE_RIG_FIXTURE. A RigUser from newRigUser() then feeds the
 * account, session and service options, and the second rigOptions() puts a FakeStore in place of
 * the installed store. rigMailbox() looks at the server through a session of its own, independent
 * of the service under test.
 */
#include "service_test_support.h"

#include "platform/log.h"
#include "platform/timing.h"

#include <QProcess>
#include <atomic>

namespace orvelle::test {

namespace {
// The log sink captures nothing and finds its target through this pointer, so only one LogCapture
// may live at a time: a second would take over the lines, and the end of either would stop the
// capture for both.
std::atomic<LogCapture *> g_capture{nullptr};
} // namespace

LogCapture::LogCapture()
{
    // Set before the sink is installed, so that the first line logged already finds its target.
    g_capture.store(this);
    // Lines come from worker threads too.
    log::setSink([](const QString &line) {
        if (LogCapture *capture = g_capture.load()) {
            QMutexLocker lock(&capture->m_mutex);
            capture->m_lines.append(line);
        }
    });
}

LogCapture::~LogCapture()
{
    log::setSink(nullptr);
    g_capture.store(nullptr);
}

int LogCapture::count(const QString &part) const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    // Counts lines, not occurrences: a line that holds the part twice adds one.
    for (const QString &l : m_lines)
        n += l.contains(part) ? 1 : 0;
    return n;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

QList<EmailFolder> FakeStore::folders(const QUuid &accountId)
{
    QList<EmailFolder> out;
    for (const EmailFolder &f : folderList)
        if (f.accountId == accountId)
            out.append(f);
    return out;
}

QCoro::Task<Status<QString>> FakeStore::saveFetchedMessages(QList<EmailMessage> messages, EmailFolder)
{
    // The number includes calls that fail, so failSave sees 1 on the first call and can fail a
    // chosen one. A failed batch is not added to batches.
    const int call = ++saveCalls;
    if (failSave && failSave(call, messages))
        co_return QStringLiteral("磁盘已满");
    batches.append(messages);
    co_return success<QString>();
}

QCoro::Task<Status<QString>> FakeStore::saveFetchedMessagesInTurn(QList<EmailMessage> messages, EmailFolder folder,
                                                                  std::function<void()> queued)
{
    // By default the base class does the work. With handsOverEarly the order is forced instead:
    // queued() runs first, and the save begins only after a 20 ms pause, so a caller that moves on
    // at queued() does so while its batch is still unsaved.
    if (!handsOverEarly) {
        auto whole =
            EmailStoreAccess::saveFetchedMessagesInTurn(std::move(messages), std::move(folder), std::move(queued));
        co_return co_await std::move(whole);
    }
    queued();
    co_await timing::sleepFor(std::chrono::milliseconds(20));
    auto saving = saveFetchedMessages(std::move(messages), std::move(folder));
    co_return co_await std::move(saving);
}

QList<EmailMessage> FakeStore::allSaved() const
{
    QList<EmailMessage> all;
    for (const auto &b : batches)
        all += b;
    return all;
}

namespace {
QString fixture() { return qEnvironmentVariable("ORVELLE_RIG_FIXTURE"); }

bool runFixture(const QStringList &args, QByteArray *out = nullptr, const QByteArray &input = {})
{
    QProcess p;
    p.start(fixture(), args);
    if (!p.waitForStarted(10000))
        return false;
    if (!input.isEmpty())
        p.write(input);
    // Closing the channel marks the end of standard input; a program that reads its input to the
    // end would otherwise go on waiting.
    p.closeWriteChannel();
    // The limit is ten minutes, against ten seconds for the start.
    if (!p.waitForFinished(600000))
        return false;
    // The output is handed over before the exit code is looked at, so a caller gets it even when
    // the result is false.
    if (out)
        *out = p.readAllStandardOutput();
    if (p.exitCode() != 0)
        qWarning("fixture %s: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    // A crashed program has no meaningful exit code, so the exit status has to be normal as well.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

RigUser newRigUser(const QString &prefix)
{
    QByteArray out;
    if (!runFixture({QStringLiteral("new-user"), QStringLiteral("--prefix"), prefix}, &out))
        return {};
    // The output must be exactly an address and a password with one space between them. Any other
    // number of parts gives the empty user that callers take as failure.
    const QList<QByteArray> parts = out.trimmed().split(' ');
    if (parts.size() != 2)
        return {};
    return {QString::fromUtf8(parts[0]), QString::fromUtf8(parts[1])};
}

bool generateMessages(const RigUser &user, const QString &mailbox, int count)
{
    return runFixture({QStringLiteral("generate"), QString::number(count), QStringLiteral("--user"), user.address,
                       QStringLiteral("--mailbox"), mailbox});
}

bool createMailbox(const RigUser &user, const QString &mailbox)
{
    return runFixture({QStringLiteral("create"), QStringLiteral("--user"), user.address, mailbox});
}

quint32 appendMessage(const RigUser &user, const QString &mailbox, const QByteArray &message, const QString &flags)
{
    QStringList args{QStringLiteral("append"), QStringLiteral("--user"), user.address, QStringLiteral("--mailbox"), mailbox};
    if (!flags.isEmpty())
        args << QStringLiteral("--flags") << flags;
    // The message travels over standard input, not on the command line.
    args << QStringLiteral("-");
    QByteArray out;
    if (!runFixture(args, &out, message))
        return 0;
    // The UID is taken from the last line, so lines printed before it do no harm: "done\n42\n"
    // gives 42. Text that is not a number converts to 0, the same value as a failure.
    return out.trimmed().split('\n').last().trimmed().toUInt();
}

EmailAccount rigAccount(const RigUser &user)
{
    return EmailAccount({.emailAddress = user.address,
                         .serviceType = EmailServiceType::custom,
                         .imapHost = qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST"),
                         .imapPort = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_TLS_PORT"),
                         .imapEncryption = EmailEncryption::ssl,
                         .smtpHost = qEnvironmentVariable("ORVELLE_RIG_SMTP_HOST"),
                         .smtpPort = qEnvironmentVariableIntValue("ORVELLE_RIG_SMTP_TLS_PORT"),
                         .smtpEncryption = EmailEncryption::ssl,
                         .applyPreset = false});
}

EmailAccount rigBasicAccount(const RigUser &user)
{
    EmailAccount account = rigAccount(user);
    // Only the IMAP port changes, so mail is still sent through the same SMTP server.
    account.imapPort = qEnvironmentVariableIntValue("ORVELLE_RIG_BASIC_IMAP_TLS_PORT");
    return account;
}

QString startProtocolLog(const RigUser &user)
{
    QByteArray out;
    if (!runFixture({QStringLiteral("rawlog"), QStringLiteral("--user"), user.address}, &out))
        return QString();
    return QString::fromUtf8(out.trimmed());
}

EmailFolder serverFolder(const QUuid &accountId, const QString &name, EmailFolderType type)
{
    // Each call makes a new id, so two calls with the same name give two different folders to the
    // store; keep the result if it is to be used again.
    return EmailFolder(QUuid::createUuid(), accountId, name, type, name, 0, 0);
}

EmailService::Options rigOptions(const RigUser &user)
{
    EmailService::Options o;
    // The password is copied into the provider, so the options may outlive the RigUser. The
    // provider gives it for whatever account id it is asked about.
    const QString password = user.password;
    o.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(password);
    };
    o.proxyProvider = [] { return MailProxySettings{}; };
    // The installed store is looked up at each call, not when the options are made, so a store
    // installed later is still found.
    o.store = [] { return EmailStoreAccess::installed(); };
    o.imapTimeoutSeconds = 30;
    return o;
}

MailSessionConfig rigSessionConfig(const RigUser &user)
{
    MailSessionConfig c;
    c.host = qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST");
    c.port = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_TLS_PORT");
    c.encryption = EmailEncryption::ssl;
    c.username = user.address;
    c.password = user.password;
    c.timeoutSeconds = 30;
    return c;
}

QHash<QString, ImapHeaderDictionary> rigMailbox(const RigUser &user, const QString &mailbox)
{
    LibEtPanIMAPSession s(rigSessionConfig(user));
    QHash<QString, ImapHeaderDictionary> out;
    // A failed connect, login or select gives the same empty result as an empty mailbox, so a test
    // expecting no messages can't tell them apart.
    if (!s.connect() || !s.login() || !s.selectFolder(mailbox))
        return out;
    // 4294967295 is the largest 32-bit value and so the highest possible UID; the range covers the
    // whole mailbox.
    const auto uids = s.fetchMessagesFromUID(1, 4294967295U);
    // Headers are asked for only when there are UIDs. The subject is the key, so of several
    // messages with one subject only the last inserted remains.
    if (uids && !uids->isEmpty())
        if (const auto headers = s.fetchBatchMessageHeadersWithUIDs(*uids))
            for (const ImapHeaderDictionary &h : *headers)
                out.insert(h.value(QStringLiteral("subject")).toString(), h);
    s.disconnect();
    return out;
}

EmailService::Options rigOptions(const RigUser &user, std::shared_ptr<FakeStore> store)
{
    EmailService::Options o = rigOptions(user);
    // The lambda holds a share of the FakeStore, which therefore lives as long as the options or a
    // copy of them.
    o.store = [store] { return std::static_pointer_cast<EmailStoreAccess>(store); };
    return o;
}

} // namespace orvelle::test
