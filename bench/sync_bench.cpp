// First sync of a large folder from the rig's Dovecot: the mail service (headers fetched, turned into
// messages and saved through the real database) next to a bare libetpan client that only runs
// UID FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]) and discards the result.
// Run under scripts/test-env:  sync_bench [count...]   (default 10000)
#include "database/email_database.h"
#include "database/email_message_row.h"
#include "platform/uuid.h"
#include "transport/email_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <libetpan/libetpan.h>
#include <cstdio>

using namespace orvelle;

namespace {

QString env(const char *name) { return qEnvironmentVariable(name); }

bool generate(int count, const QString &mailbox)
{
    return QProcess::execute(env("ORVELLE_RIG_FIXTURE"), {QStringLiteral("generate"), QString::number(count),
                                                          QStringLiteral("--mailbox"), mailbox, QStringLiteral("--index")})
        == 0;
}

double bareRate(const QString &mailbox, int *fetched)
{
    mailimap *imap = mailimap_new(0, nullptr);
    QElapsedTimer t;
    t.start();
    mailimap_socket_connect(imap, env("ORVELLE_RIG_IMAP_HOST").toUtf8().constData(),
                            uint16_t(env("ORVELLE_RIG_IMAP_PLAIN_PORT").toUInt()));
    mailimap_login(imap, env("ORVELLE_RIG_USER1").toUtf8().constData(), env("ORVELLE_RIG_PASS1").toUtf8().constData());
    mailimap_select(imap, mailbox.toUtf8().constData());
    mailimap_set *set = mailimap_set_new_interval(1, 0);
    mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new_header()));
    clist *result = nullptr;
    mailimap_uid_fetch(imap, set, type, &result);
    *fetched = result ? clist_count(result) : 0;
    if (result)
        mailimap_fetch_list_free(result);
    mailimap_fetch_type_free(type);
    mailimap_set_free(set);
    mailimap_logout(imap);
    mailimap_free(imap);
    return *fetched / (double(t.elapsed()) / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (env("ORVELLE_RIG_IMAP_HOST").isEmpty()) {
        std::fprintf(stderr, "sync_bench: run under scripts/test-env\n");
        return 2;
    }
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(QString::fromLatin1(argv[i]).toInt());
    if (counts.isEmpty())
        counts = {10000};
    QTemporaryDir dir;
    EmailDatabase db(dir.filePath(QStringLiteral("email.db")));
    for (int count : counts) {
        const QString mailbox = QStringLiteral("Bench-") + QString::number(count) + QLatin1Char('-')
            + uuid::toText(uuid::create()).left(6);
        if (!generate(count, mailbox))
            return 1;
        EmailAccount account({.emailAddress = env("ORVELLE_RIG_USER1"), .imapHost = env("ORVELLE_RIG_IMAP_HOST"),
                              .imapPort = env("ORVELLE_RIG_IMAP_PLAIN_PORT").toInt(),
                              .imapEncryption = EmailEncryption::none, .smtpHost = env("ORVELLE_RIG_IMAP_HOST"),
                              .applyPreset = false});
        const EmailFolder folder(uuid::create(), account.id, mailbox, EmailFolderType::custom, mailbox, 0, 0);
        db.write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_accounts (id, email_address, service_type, imap_host, imap_port, "
                                     "imap_encryption, smtp_host, smtp_port, smtp_encryption, created_at, updated_at) VALUES (?, ?, 'custom', ?, ?, 'none', ?, 25, 'none', 0, 0)"),
                      {uuid::toText(account.id), account.emailAddress, account.imapHost, account.imapPort, account.imapHost});
            c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) VALUES (?, ?, ?, 'custom', ?)"),
                      {uuid::toText(folder.id), uuid::toText(account.id), mailbox, mailbox});
        });
        EmailService::Options options;
        const QString password = env("ORVELLE_RIG_PASS1");
        options.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
            return std::optional<QString>(password);
        };
        options.proxyProvider = [] { return MailProxySettings{}; };
        options.initialLoadLimit = count;
        EmailService service(options);
        QElapsedTimer t;
        t.start();
        auto synced = QCoro::waitFor(
            service.syncMessages(account, folder, QDateTime::currentDateTimeUtc().addYears(-10), count));
        if (!synced) {
            std::fprintf(stderr, "sync failed: %s\n", qPrintable(synced.error().localizedDescription()));
            return 1;
        }
        const QList<EmailMessage> messages = synced.value();
        db.write([&](SqliteConnection &c) {
            for (const EmailMessage &m : messages)
                EmailMessageRow::upsert(c, m);
        });
        const double serviceRate = messages.size() / (double(t.elapsed()) / 1000.0);
        int bare = 0;
        const double bareMps = bareRate(mailbox, &bare);
        std::printf("%d messages: service (headers + database) %.0f msg/s (%lld saved); bare UID FETCH %.0f msg/s (%d); ratio %.2f\n",
                    count, serviceRate, qlonglong(messages.size()), bareMps, bare, serviceRate / bareMps);
        std::fflush(stdout);
    }
    return 0;
}
