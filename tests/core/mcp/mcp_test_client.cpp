/*
 * Drives a child process that speaks JSON-RPC, one JSON object per line, and fills the mail
 * database with a known set of rows. A call is written by sendLine() and answered by the next line
 * readMessage() takes from stdout, so requests have to be made one at a time. Output passes from
 * the process into m_buffer and line by line into m_lines, where tests can still inspect it after
 * closeAndWait(). The seeded rows get new ids on each run, while subjects, flags and dates are
 * fixed.
 */
#include "mcp_test_client.h"

#include "test_env.h"

#include "database/email_database.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>

namespace orvelle::test {

QString orvelleBinary()
{
    return QStringLiteral(ORVELLE_BINARY);
}

// The channels are kept apart so that log output on stderr cannot land between the JSON lines. A
// failed start does not throw; it shows in started().
MCPClient::MCPClient(const QString &program, const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(program.isEmpty() ? orvelleBinary() : program, arguments);
    m_started = m_process.waitForStarted(10000 * slowdown());
}

// Closing stdin gives the child an end of input to stop on by itself. It is killed only if it is
// still there 5 seconds later.
MCPClient::~MCPClient()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// The newline that ends a message is added here, so the line itself must not contain one. QProcess
// only buffers a write, and with no event loop running here the wait is what sends it.
void MCPClient::sendLine(const QByteArray &line)
{
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(5000);
}

std::optional<QJsonObject> MCPClient::readMessage(int timeoutMs)
{
    // The deadline covers the whole call, not each wait, so a message that arrives in small pieces
    // cannot stretch it.
    QDeadlineTimer deadline(qint64(timeoutMs) * slowdown());
    for (;;) {
        // The buffer is searched before any waiting: when two lines arrived together, the second
        // is returned by the next call at once.
        const qsizetype nl = m_buffer.indexOf('\n');
        if (nl >= 0) {
            const QByteArray line = m_buffer.left(nl);
            m_buffer.remove(0, nl + 1);
            // The line is recorded before it is parsed, so stray output that is not JSON still
            // shows up in stdoutLines(). It is also consumed, and the next call goes on with the
            // line after it.
            m_lines.append(line);
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (!doc.isObject())
                return std::nullopt;
            return doc.object();
        }
        if (deadline.hasExpired())
            return std::nullopt;
        // A failed wait alone does not end the loop, because it may be a time-out or the child's
        // exit. Only a child that has ended with nothing left to read means no further message can
        // come; otherwise the last output is read below.
        if (!m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            if (m_process.state() == QProcess::NotRunning && m_process.bytesAvailable() == 0)
                return std::nullopt;
        m_buffer += m_process.readAllStandardOutput();
        m_stderr += m_process.readAllStandardError();
    }
}

// Empty params are left out of the message. The next line is taken as the reply without comparing
// ids, so earlier output must have been read before. An empty object means that no reply came.
QJsonObject MCPClient::request(const QString &method, const QJsonObject &params, const QJsonValue &id)
{
    QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), id},
                        {QStringLiteral("method"), method}};
    if (!params.isEmpty())
        message.insert(QStringLiteral("params"), params);
    sendLine(QJsonDocument(message).toJson(QJsonDocument::Compact));
    return readMessage().value_or(QJsonObject());
}

// A tool can fail in two ways: as a JSON-RPC error, or as a normal result marked isError whose
// text is the message. Both give Undefined and fill *error, which may be null. Ids count up from
// 100 with each call.
QJsonValue MCPClient::callTool(const QString &name, const QJsonObject &arguments, QString *error)
{
    const QJsonObject reply = request(QStringLiteral("tools/call"),
                                      {{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}}, m_nextId++);
    if (reply.contains(QStringLiteral("error"))) {
        if (error)
            *error = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        return QJsonValue::Undefined;
    }
    const QJsonObject result = reply.value(QStringLiteral("result")).toObject();
    // An empty content array gives an empty text here, since at(0) then yields Undefined and the
    // conversions after it fall back to empty values.
    const QString text =
        result.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("text")).toString();
    if (result.value(QStringLiteral("isError")).toBool()) {
        if (error)
            *error = text;
        return QJsonValue::Undefined;
    }
    // Cleared on success, so a caller that reuses one string does not see the message of an
    // earlier call.
    if (error)
        error->clear();
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    // Text that is neither an object nor an array, such as a plain sentence, is returned as a
    // string.
    return QJsonValue(text);
}

int MCPClient::closeAndWait(int timeoutMs)
{
    m_process.closeWriteChannel();
    // On a time-out the child is left running, and the destructor ends it.
    if (!m_process.waitForFinished(timeoutMs * slowdown()))
        return -1;
    // The rest is appended to m_buffer before it is split, because the buffer may already hold the
    // first half of a line.
    m_buffer += m_process.readAllStandardOutput();
    m_stderr += m_process.readAllStandardError();
    // "a\nb\n" splits into "a", "b" and an empty piece, which is skipped. A last line without a
    // newline is kept.
    for (const QByteArray &line : m_buffer.split('\n')) {
        if (!line.isEmpty())
            m_lines.append(line);
    }
    m_buffer.clear();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray MCPClient::standardError()
{
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}

namespace {

void insertAccount(SqliteConnection &db, const QUuid &id, const QString &address, bool isDefault, bool isPrivate, double created)
{
    db.execute(QStringLiteral("INSERT INTO email_accounts (id, email_address, display_name, service_type, imap_host, imap_port, "
                              "imap_encryption, smtp_host, smtp_port, smtp_encryption, is_enabled, is_default, "
                              "is_privacy_mode_enabled, created_at, updated_at) VALUES (?, ?, ?, 'custom', 'imap.example.org', 993, "
                              "'ssl', 'smtp.example.org', 587, 'startTLS', 1, ?, ?, ?, ?)"),
               {uuid::toText(id), address, address.section(u'@', 0, 0), isDefault, isPrivate, created, created});
}

// The stored counts are 1 unread and 99 in total whatever is seeded, so a result that shows them
// differs from one that counts the rows.
void insertFolder(SqliteConnection &db, const QUuid &id, const QUuid &account, const QString &name, const QString &type,
                  const QString &path)
{
    db.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path, unread_count, total_count) "
                              "VALUES (?, ?, ?, ?, ?, 1, 99)"),
               {uuid::toText(id), uuid::toText(account), name, type, path});
}

EmailMessage message(const QUuid &id, const QUuid &account, const QUuid &folder, const QString &subject, double date)
{
    // The Message-ID is built from the row's id and is therefore unique. The cc contact has no
    // name, which covers an address without one.
    EmailMessage m({.id = id,
                    .accountId = account,
                    .folderId = folder,
                    .messageId = QStringLiteral("<%1@example.org>").arg(uuid::toText(id)),
                    .subject = subject,
                    .from = EmailContact(QStringLiteral("Ann Sender"), QStringLiteral("ann@example.org")),
                    .to = {EmailContact(QStringLiteral("Me"), QStringLiteral("me@example.org"))},
                    .cc = {EmailContact(std::nullopt, QStringLiteral("cc@example.org"))},
                    .textBody = QStringLiteral("Body of ") + subject,
                    .date = clock::fromSeconds(date),
                    .isBodyLoaded = true});
    // Fixed, so lists ordered by their last change do not depend on when seeding ran.
    m.updatedAt = clock::fromSeconds(date);
    return m;
}

} // namespace

MCPFixture seedMcpFixture()
{
    MCPFixture f;
    // The ids are filled in through pointers, so a new id in MCPFixture has to be added to this
    // list or it stays null.
    for (QUuid *id : {&f.account, &f.otherAccount, &f.privateAccount, &f.inbox, &f.trash, &f.spam, &f.archive, &f.drafts,
                      &f.privateInbox, &f.hello, &f.offer, &f.deletedInInbox, &f.spamInArchive, &f.privateMessage, &f.draft,
                      &f.draftsFolderNonDraft})
        *id = uuid::create();
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        // Rows that refer to others are deleted first: attachments, messages, folders, then
        // accounts.
        db.execute(QStringLiteral("DELETE FROM email_attachments"));
        db.execute(QStringLiteral("DELETE FROM email_messages"));
        db.execute(QStringLiteral("DELETE FROM email_folders"));
        db.execute(QStringLiteral("DELETE FROM email_accounts"));
        // The default account is neither the oldest nor the newest: the creation times are 1000
        // for it, 500 for the second and 2000 for the private one.
        insertAccount(db, f.account, QStringLiteral("me@example.org"), true, false, 1000);
        insertAccount(db, f.otherAccount, QStringLiteral("other@example.org"), false, false, 500);
        insertAccount(db, f.privateAccount, QStringLiteral("secret@example.org"), false, true, 2000);
        insertFolder(db, f.inbox, f.account, QStringLiteral("INBOX"), QStringLiteral("inbox"), QStringLiteral("INBOX"));
        insertFolder(db, f.trash, f.account, QStringLiteral("Trash"), QStringLiteral("trash"), QStringLiteral("Trash"));
        insertFolder(db, f.spam, f.account, QStringLiteral("Junk"), QStringLiteral("spam"), QStringLiteral("Junk"));
        insertFolder(db, f.archive, f.account, QStringLiteral("Archive"), QStringLiteral("archive"), QStringLiteral("Archive"));
        insertFolder(db, f.drafts, f.account, QStringLiteral("Drafts"), QStringLiteral("drafts"), QStringLiteral("__LocalDrafts__"));
        insertFolder(db, f.privateInbox, f.privateAccount, QStringLiteral("INBOX"), QStringLiteral("inbox"), QStringLiteral("INBOX"));

        EmailMessageRow::upsert(db, message(f.hello, f.account, f.inbox, QStringLiteral("Hello there"), 3000));
        // "%" is a wildcard in SQL LIKE, so this subject shows whether a search treats it as plain
        // text.
        EmailMessage offer = message(f.offer, f.account, f.inbox, QStringLiteral("50% off today"), 2000);
        offer.isStarred = true;
        offer.attachments = {EmailAttachment{.filename = QStringLiteral("b.pdf"), .mimeType = QStringLiteral("application/pdf"), .size = 10},
                             EmailAttachment{.filename = QStringLiteral("a.txt"), .mimeType = QStringLiteral("text/plain"), .size = 5}};
        EmailMessageRow::upsert(db, offer);
        EmailMessageRow::upsertAttachments(db, offer);
        // Inserted directly to leave the size column out. Its name sorts between a.txt and b.pdf,
        // while the two others are saved in reverse order.
        db.execute(QStringLiteral("INSERT INTO email_attachments (id, message_id, filename, mime_type) VALUES ('x', ?, 'aa.bin', 'application/octet-stream')"),
                   {uuid::toText(f.offer)});
        // Deleted and spam mails sit in ordinary folders, so filtering by folder alone would miss
        // them; only the flags tell.
        EmailMessage deleted = message(f.deletedInInbox, f.account, f.inbox, QStringLiteral("Removed one"), 1500);
        deleted.isDeleted = true;
        EmailMessageRow::upsert(db, deleted);
        EmailMessage spam = message(f.spamInArchive, f.account, f.archive, QStringLiteral("Cheap pills"), 1400);
        spam.isSpam = true;
        EmailMessageRow::upsert(db, spam);
        // The newest message, and its subject shares "Hello" with a public one, so a search that
        // ignored privacy mode would find it.
        EmailMessageRow::upsert(db, message(f.privateMessage, f.privateAccount, f.privateInbox, QStringLiteral("Hello private"), 4000));
        EmailMessage draft = message(f.draft, f.account, f.drafts, QStringLiteral("My draft"), 1200);
        draft.isDraft = true;
        draft.htmlBody = QStringLiteral("<p>draft</p>");
        EmailMessageRow::upsert(db, draft);
        // In the drafts folder but without the draft flag, to tell a check of the flag from a
        // check of the folder.
        EmailMessageRow::upsert(db, message(f.draftsFolderNonDraft, f.account, f.drafts, QStringLiteral("Not flagged"), 1100));
    });
    return f;
}

// Removing the key is a different case from storing a JSON null, hence the optional. Values of the
// wrong type can be stored too.
void setExposureLevel(const std::optional<QJsonValue> &value)
{
    UserDefaults &defaults = UserDefaults::standard();
    if (value)
        defaults.setValue(QStringLiteral("mcpExposureLevel"), *value);
    else
        defaults.remove(QStringLiteral("mcpExposureLevel"));
}

} // namespace orvelle::test
