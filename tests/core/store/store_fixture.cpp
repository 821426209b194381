/*
 * Wires a real store to its own database and settings files and gives tests direct row access
 * beside it. The row helpers go through the database's read and write calls, not through the
 * store, so a test can prepare or inspect rows without the store taking part. A hook counts each
 * statement by its SQL text. Log capture is separate and process-wide: one sink and one line
 * buffer, so captures should not overlap, as the first to end would also stop the other.
 */
#include "store_fixture.h"

#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "database/email_message_rows.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

namespace orvelle::test {

namespace {
// An empty XDG_DATA_HOME counts as unset. With it set to /tmp/x the folder is /tmp/x/store-tests;
// otherwise it lies under ~/.local/share. Creating a folder that already exists is harmless.
QString privateFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString dir = base + QStringLiteral("/store-tests");
    QDir().mkpath(dir);
    return dir;
}

// Guards the line buffer below. Both are at file level because the sink is a plain function with
// no object to reach them through.
QMutex logMutex;
QStringList captured;
void sink(const QString &line)
{
    QMutexLocker lock(&logMutex);
    captured.append(line);
}
} // namespace

// Owned jointly by the fixture and the database's statement hook, so the hook never writes to a
// destroyed log.
struct StoreFixture::StatementLog {
    QMutex lock;
    QHash<QString, int> runs;
};

StoreFixture::StoreFixture(const QString &name, const QString &databasePath)
    : m_statements(std::make_shared<StatementLog>())
{
    // One counter for all fixtures of the process, so two with the same name get different files,
    // such as lists-5 and lists-6. A later run repeats the numbers, hence the removals below.
    static int counter = 0;
    const QString base = privateFolder() + QStringLiteral("/%1-%2").arg(name).arg(++counter);
    QFile::remove(base + QStringLiteral(".db"));
    QFile::remove(base + QStringLiteral(".json"));
    EmailDatabase::Options options;
    options.path = databasePath.isEmpty() ? base + QStringLiteral(".db") : databasePath;
    options.onStatement = [log = m_statements](const char *sql, qint64) {
        QMutexLocker lock(&log->lock);
        ++log->runs[QString::fromUtf8(sql)];
    };
    // Built in order of need: the cache takes the settings, the store takes the database and the
    // cache.
    m_db = std::make_unique<EmailDatabase>(std::move(options));
    m_defaults = std::make_unique<UserDefaults>(base + QStringLiteral(".json"));
    m_cache = std::make_unique<FolderMessageCountCache>(*m_defaults);
    m_store = std::make_unique<EmailStore>(*m_db, *m_cache);
}

int StoreFixture::statementRuns(const QString &sql) const
{
    QMutexLocker lock(&m_statements->lock);
    // Gives 0 for SQL that was never run. The text must match exactly, spaces included.
    return m_statements->runs.value(sql);
}

StoreFixture::~StoreFixture()
{
    // The store goes first, while the database and cache it was given still exist.
    m_store.reset();
}

QUuid StoreFixture::addAccount(bool isDefault, bool isEnabled)
{
    const EmailAccount a({.emailAddress = QStringLiteral("me@example.org"), .imapHost = QStringLiteral("imap.example.org"),
                          .smtpHost = QStringLiteral("smtp.example.org"), .isEnabled = isEnabled,
                          .isDefault = isDefault, .applyPreset = false});
    m_db->write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, a); });
    return a.id;
}

EmailFolder StoreFixture::addFolder(const QUuid &accountId, const QString &path, EmailFolderType type)
{
    const EmailFolder f(uuid::create(), accountId, path, type, path, 0, 0);
    m_db->write([&](SqliteConnection &c) { EmailFolderRow::upsert(c, f); });
    return f;
}

EmailMessage StoreFixture::message(const QUuid &accountId, std::optional<QUuid> folderId, double seconds,
                                   std::optional<QString> messageId)
{
    // With seconds = 1 the date is 1'700'000'001 and the subject is "Subject 1". Larger values are
    // newer.
    return EmailMessage({.accountId = accountId, .folderId = folderId, .messageId = messageId,
                         .subject = QStringLiteral("Subject %1").arg(seconds),
                         .from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org")),
                         .date = clock::fromSeconds(1'700'000'000.0 + seconds)});
}

void StoreFixture::save(const EmailMessage &m, bool preservingUserState)
{
    m_db->write([&](SqliteConnection &c) { EmailMessageRows::saveMessage(m, preservingUserState, c); });
}

void StoreFixture::saveMany(const QList<EmailMessage> &messages)
{
    // The messages are saved inside a single write call, in list order.
    m_db->write([&](SqliteConnection &c) {
        for (const EmailMessage &m : messages)
            EmailMessageRows::saveMessage(m, false, c);
    });
}

std::optional<EmailMessage> StoreFixture::load(const QUuid &id)
{
    return m_db->read([&](SqliteConnection &c) -> std::optional<EmailMessage> {
        const auto row = c.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
        if (!row)
            return std::nullopt;
        // Decoding takes the connection as well as the row, so it has to happen inside the read.
        return EmailMessageRows::decodeMessage(*row, c);
    });
}

qint64 StoreFixture::scalar(const QString &sql, const SqliteArguments &args)
{
    return m_db->read([&](SqliteConnection &c) { return c.scalar(sql, args).toInteger(); });
}

StoreLogCapture::StoreLogCapture()
{
    {
        QMutexLocker lock(&logMutex);
        // Drops lines left by an earlier capture, so counts start at zero.
        captured.clear();
    }
    // Not under logMutex: a line written meanwhile holds the log's lock and then takes logMutex.
    log::setSink(&sink);
}

StoreLogCapture::~StoreLogCapture()
{
    log::setSink(nullptr);
}

QStringList StoreLogCapture::lines() const
{
    QMutexLocker lock(&logMutex);
    return captured;
}

// Counts lines, not occurrences: a line holding the text twice adds one. It scans a copy, so the
// lock is not held meanwhile.
int StoreLogCapture::count(const QString &part) const
{
    int n = 0;
    for (const QString &l : lines())
        if (l.contains(part))
            ++n;
    return n;
}

} // namespace orvelle::test
