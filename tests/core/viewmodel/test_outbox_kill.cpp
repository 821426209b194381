// A message with two attachments sent through the view model to the rig's SMTP server by a child
// process that is killed with SIGKILL at a chosen moment: before DATA (the server holds RCPT),
// during DATA (the server holds the data unanswered, then drops it), after the server accepted it
// but before its reply arrived (the server holds its 250), and after the server's reply (once the
// acceptance is recorded); at once and after the undo delay. The next start's settling must leave
// the draft with both attachments or the message in Sent, never both, never neither, and Sent only
// when the server spooled it once; a draft given back while the server may have the message is
// reported as maybe sent. A send whose answer never came is looked up in the server's Sent folder:
// found there it is in Sent; not found on a server known to file what it accepts, the draft is
// back without a warning; with the server not reached, the draft stays and the next start asks.
// Servers that file sent mail in a folder named in another language (no special-use mark, so typed
// custom) are searched there too; a folder of an unrelated name is not, and the warning stays.
#include "database/contact_store.h"
#include "database/email_message_row.h"
#include "database/folder_queries.h"
#include "database/outbox_queries.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "receive/recording_notification_center.h"
#include "receive/undo_send_manager.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"
#include "viewmodel/pending_send_delivery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>

using namespace orvelle;
using namespace orvelle::test;

namespace {

const char childVariable[] = "ORVELLE_OUTBOX_CHILD";

EmailContact contact(const QString &address)
{
    EmailContact c;
    c.email = address;
    return c;
}

// Spool files holding the marker.
int spooledCount(const QString &marker)
{
    int n = 0;
    const QString spool = rigValue("ORVELLE_RIG_SMTP_SPOOL");
    for (const QFileInfo &f : QDir(spool).entryInfoList({QStringLiteral("*.eml")}, QDir::Files)) {
        QFile file(f.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(marker.toUtf8()))
            ++n;
    }
    return n;
}

QString holdsFolder()
{
    return rigValue("ORVELLE_RIG_DIR") + QStringLiteral("/smtp-holds");
}

bool waitFor(const std::function<bool()> &condition, int seconds)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > qint64(seconds) * 1000 * slowdown())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

} // namespace

// The child: sends one message as the environment says and keeps running until it is killed.
class OutboxKillChild : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sendAndWait()
    {
        if (!qEnvironmentVariableIsSet(childVariable))
            QSKIP("started by TestOutboxKill only");
        const RigUser user{qEnvironmentVariable("ORVELLE_OUTBOX_USER"),
                           qEnvironmentVariable("ORVELLE_OUTBOX_PASSWORD")};
        const bool undoWay = qEnvironmentVariable("ORVELLE_OUTBOX_WAY") == QLatin1String("undo");
        ViewModelFixture fixture(qEnvironmentVariable("ORVELLE_OUTBOX_NAME"), false, rigMailOptions(user.password));
        ContactStore contacts(fixture.data().db());
        UndoSendManager undo;
        RecordingNotificationCenter center;
        PendingSendDelivery::Services s;
        s.mail = &fixture.mail();
        s.store = &fixture.store();
        s.contacts = &contacts;
        s.preferences = &fixture.preferences();
        s.undoSend = &undo;
        s.notifications = &center;
        PendingSendDelivery delivery(s);
        fixture.preferences().setBool(Setting::undoSendEnabled, undoWay);
        fixture.preferences().setInteger(Setting::undoSendDelaySeconds, 1);
        const EmailAccount account = fixture.addAccount([&](EmailAccount &a) {
            const QUuid id = a.id;
            a = rigAccount(user);
            a.id = id;
        });
        QVERIFY(await(fixture.store().ensureLocalSentFolder(account.id)).ok());
        auto vm = fixture.makeViewModel([&](EmailViewModel::Services &v) {
            v.contacts = &contacts;
            v.undoSend = &undo;
            v.delivery = &delivery;
        });

        ReplyDraft draft;
        draft.draftId = uuid::create();
        for (const QString &path : qEnvironmentVariable("ORVELLE_OUTBOX_FILES").split(QLatin1Char('\n'))) {
            EmailAttachment a;
            a.id = uuid::create();
            a.filename = QFileInfo(path).fileName();
            a.mimeType = QStringLiteral("application/octet-stream");
            a.size = QFileInfo(path).size();
            a.localPath = path;
            draft.attachments.append(a);
        }
        vm->setComposeDraft(draft);
        std::printf("DB=%s\nDRAFT=%s\n", qPrintable(fixture.data().db().path()),
                    qPrintable(uuid::toText(*draft.draftId)));
        std::fflush(stdout);
        bool done = false;
        auto sending = vm->sendComposeMessage(account, {contact(qEnvironmentVariable("ORVELLE_OUTBOX_TO"))}, {}, {},
                                              qEnvironmentVariable("ORVELLE_OUTBOX_SUBJECT"),
                                              QStringLiteral("See the two files attached."), std::nullopt, false);
        QObject anchor;
        QCoro::connect(std::move(sending), &anchor, [&](const auto &) { done = true; });
        // Runs until killed; a send that ends by itself waits here all the same.
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
            if (done) {
                std::printf("SEND-RETURNED\n");
                std::fflush(stdout);
                done = false;
            }
        }
    }
};

class TestOutboxKill : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedSendKeepsDraftOrSent_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("moment");
        // What the server's Sent folder says at the next start: "none", nothing filed there (the
        // rig's server files nothing); "filed", it holds what the server accepted; "files", it is
        // known to file what it accepts (an earlier message came back there) and lacks this one;
        // "down", it cannot be asked, then at the start after that it holds the message.
        QTest::addColumn<QString>("server");
        // The server's folder where it files what it accepts: "Sent" and "Outgoing" are marked
        // \Sent (the rig makes "Outgoing" special-use once created); the others are plain folders
        // the program lists as custom.
        QTest::addColumn<QString>("mailbox");
        for (const char *way : {"now", "undo"})
            for (const char *moment : {"beforeData", "duringData", "unanswered", "afterReply"})
                QTest::addRow("%s-%s", way, moment) << QString::fromLatin1(way) << QString::fromLatin1(moment)
                                                    << QStringLiteral("none") << QStringLiteral("Sent");
        for (const auto &[moment, server] :
             {std::pair{"unanswered", "filed"}, std::pair{"unanswered", "down"}, std::pair{"duringData", "files"}})
            QTest::addRow("now-%s-%s", moment, server) << QStringLiteral("now") << QString::fromLatin1(moment)
                                                       << QString::fromLatin1(server) << QStringLiteral("Sent");
        for (const char *mailbox : {"已发送", "Gesendete Objekte", "Projects"})
            QTest::addRow("now-unanswered-filed-in-%s", mailbox)
                << QStringLiteral("now") << QStringLiteral("unanswered") << QStringLiteral("filed")
                << QString::fromUtf8(mailbox);
        QTest::addRow("now-duringData-files-in-送信済み") << QStringLiteral("now") << QStringLiteral("duringData")
                                                          << QStringLiteral("files") << QStringLiteral("送信済み");
        for (const auto &[moment, server] : {std::pair{"unanswered", "filed"}, std::pair{"duringData", "files"}})
            QTest::addRow("now-%s-%s-in-Outgoing", moment, server)
                << QStringLiteral("now") << QString::fromLatin1(moment) << QString::fromLatin1(server)
                << QStringLiteral("Outgoing");
    }

    void killedSendKeepsDraftOrSent()
    {
        if (!rigAvailable())
            QSKIP("the loopback rig is not running");
        QFETCH(QString, way);
        QFETCH(QString, moment);
        QFETCH(QString, server);
        QFETCH(QString, mailbox);
        const RigUser user = newRigUser(QStringLiteral("outbox"));
        if (mailbox != QLatin1String("Sent"))
            QVERIFY(createMailbox(user, mailbox));
        // Sent there only when the program may take the folder for one.
        const bool searched = mailbox != QLatin1String("Projects");
        const QString marker = QStringLiteral("Outbox %1 %2 %3").arg(way, moment, uuid::toText(uuid::create()));
        const QString tag = uuid::toText(uuid::create()).left(8).toLower();
        QString to = QStringLiteral("after-%1@example.org").arg(tag);
        QString stage;
        if (moment == QLatin1String("beforeData")) {
            to = QStringLiteral("hold-rcpt-%1@example.org").arg(tag);
            stage = QStringLiteral("rcpt");
        } else if (moment == QLatin1String("duringData")) {
            to = QStringLiteral("hold-data-%1@example.org").arg(tag);
            stage = QStringLiteral("data");
        } else if (moment == QLatin1String("unanswered")) {
            to = QStringLiteral("hold-reply-%1@example.org").arg(tag);
            stage = QStringLiteral("reply");
        }

        // The attachment copies as the compose window makes them, under this process's data folder.
        const paths::PathResult copies = paths::dataDir(QStringLiteral("pellor/Email/ComposeAttachments"));
        QVERIFY(copies.ok());
        QStringList files;
        for (const auto &[name, size] :
             {std::pair{QStringLiteral("big.bin"), 600 * 1024}, std::pair{QStringLiteral("small.pdf"), 30 * 1024}}) {
            const QString folder = copies.path + QLatin1Char('/') + uuid::toText(uuid::create());
            QVERIFY(QDir().mkpath(folder));
            QFile f(folder + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'x'));
            files << f.fileName();
        }

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("ORVELLE_TEST_PARENT_ROOT"), root());
        env.insert(QStringLiteral("ORVELLE_OUTBOX_NAME"), QStringLiteral("outbox-") + tag);
        env.insert(QStringLiteral("ORVELLE_OUTBOX_USER"), user.address);
        env.insert(QStringLiteral("ORVELLE_OUTBOX_PASSWORD"), user.password);
        env.insert(QStringLiteral("ORVELLE_OUTBOX_WAY"), way);
        env.insert(QStringLiteral("ORVELLE_OUTBOX_TO"), to);
        env.insert(QStringLiteral("ORVELLE_OUTBOX_SUBJECT"), marker);
        env.insert(QStringLiteral("ORVELLE_OUTBOX_FILES"), files.join(QLatin1Char('\n')));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&child, &QProcess::readyRead, &child, [&] { output += child.readAll(); });
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("-class"), QStringLiteral("OutboxKillChild")});
        QVERIFY(child.waitForStarted());

        const QString held = holdsFolder() + QStringLiteral("/%1-%2.held").arg(stage, to);
        if (stage.isEmpty()) {
            QVERIFY2(waitFor([&] { return output.contains("服务器已接受邮件，已记录"); }, 120), output.right(3000));
        } else {
            QVERIFY2(waitFor([&] { return QFile::exists(held); }, 120), output.right(3000));
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));
        output += child.readAll();
        if (!stage.isEmpty()) {
            // The server's side of a connection that died before its answer: the hold ends (and
            // nothing is kept unless the server had accepted the message).
            QVERIFY2(waitFor([&] { return !QFile::exists(held); }, 60), "the rig still holds the message");
        }

        QString dbPath;
        QUuid draftId;
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("DB="))
                dbPath = QString::fromUtf8(line.mid(3));
            else if (line.startsWith("DRAFT="))
                draftId = uuid::parse(QString::fromUtf8(line.mid(6))).value_or(QUuid());
        }
        QVERIFY2(!dbPath.isEmpty() && !draftId.isNull(), output.right(3000));

        // The next start: the outbox settled, then, with accounts and folders loaded, the sends
        // only the server can settle.
        EmailDatabase db(dbPath);
        UserDefaults defaults(dbPath + QStringLiteral(".next.json"));
        FolderMessageCountCache cache(defaults);
        EmailStore store(db, cache);
        EmailService reachable(rigMailOptions(user.password));
        EmailService refused(rigMailOptions(QStringLiteral("not the password")));
        EmailStore::Services services;
        services.mailService = server == QLatin1String("down") ? &refused : &reachable;
        store.setServices(services);
        await(store.settleInterruptedSends());
        await(store.loadAccounts());
        QCOMPARE(store.accounts().size(), qsizetype(1));
        const QUuid accountId = store.accounts().first().id;
        // The server's folders, as the folder list of a receive records them.
        const auto listed = await(reachable.fetchFolders(store.accounts().first()));
        QVERIFY(listed.ok());
        std::optional<EmailFolder> sentFolder;
        for (const EmailFolder &f : listed.value()) {
            const auto merged = await(store.findOrMergeFolder(f));
            QVERIFY(merged.ok());
            if (f.path == mailbox)
                sentFolder = merged.value();
        }
        QVERIFY2(sentFolder, qPrintable(mailbox));
        QCOMPARE(sentFolder->type == EmailFolderType::sent,
                 mailbox == QLatin1String("Sent") || mailbox == QLatin1String("Outgoing"));
        await(store.loadFolders());
        const auto fileOnServer = [&] {
            const QString spool = rigValue("ORVELLE_RIG_SMTP_SPOOL");
            for (const QFileInfo &f : QDir(spool).entryInfoList({QStringLiteral("*.eml")}, QDir::Files)) {
                QFile file(f.absoluteFilePath());
                if (file.open(QIODevice::ReadOnly)) {
                    const QByteArray raw = file.readAll();
                    if (raw.contains(marker.toUtf8()))
                        return appendMessage(user, mailbox, raw) > 0;
                }
            }
            return false;
        };
        if (server == QLatin1String("filed"))
            QVERIFY2(fileOnServer(), "the accepted message is not in the spool");
        if (server == QLatin1String("files")) {
            // An earlier message sent from here, and its copy the server filed.
            QVERIFY(await(store.ensureLocalSentFolder(accountId)).ok());
            const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-3600);
            db.write([&](SqliteConnection &c) {
                const EmailFolder local(uuid::create(), accountId, QStringLiteral("Sent (local)"),
                                        EmailFolderType::sent, QStringLiteral("__LocalSent__"), 0, 0);
                const QUuid localId = FolderQueries::findOrInsertByExactPath(c, local).id;
                for (const auto &[folderId, serverCopy] :
                     {std::pair{localId, false}, std::pair{sentFolder->id, true}}) {
                    EmailMessage m;
                    m.id = uuid::create();
                    m.accountId = accountId;
                    m.folderId = folderId;
                    m.subject = QStringLiteral("Earlier ") + marker;
                    m.date = serverCopy ? at.addSecs(-2) : at;
                    m.receivedDate = m.date;
                    m.isRead = true;
                    if (serverCopy) {
                        m.uid = 1;
                        m.messageId = QStringLiteral("<earlier.%1@example.org>").arg(tag);
                    }
                    EmailMessageRow::upsert(c, m);
                }
            });
        }
        await(store.settleUnansweredSends());
        bool warned = store.takeMaybeSentDrafts().contains(marker);
        if (server == QLatin1String("down")) {
            // Not asked: the draft stays, the person is told, and the next start asks again.
            const qint64 kept = db.read([](SqliteConnection &c) { return qint64(OutboxQueries::all(c).size()); });
            QVERIFY2(warned && kept == 1, qPrintable(QStringLiteral("warned=%1 rows=%2").arg(warned).arg(kept)));
            QVERIFY(fileOnServer());
            EmailStore again(db, cache);
            EmailStore::Services next;
            next.mailService = &reachable;
            again.setServices(next);
            await(again.settleInterruptedSends());
            await(again.loadAccounts());
            await(again.loadFolders());
            await(again.settleUnansweredSends());
            warned = again.takeMaybeSentDrafts().contains(marker);
        }

        const qint64 draftAttachments = db.read([&](SqliteConnection &c) {
            return c
                .queryOne(QStringLiteral("SELECT COUNT(*) FROM email_attachments a JOIN email_messages m "
                                         "ON m.id = a.message_id WHERE m.id = ? AND m.is_draft = 1"),
                          {uuid::toText(draftId)})
                ->value(0)
                .toInteger();
        });
        const qint64 drafts = db.read([&](SqliteConnection &c) {
            return c
                .queryOne(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE id = ? AND is_draft = 1"),
                          {uuid::toText(draftId)})
                ->value(0)
                .toInteger();
        });
        const qint64 inSent = db.read([&](SqliteConnection &c) {
            return c
                .queryOne(QStringLiteral("SELECT COUNT(*) FROM email_messages m JOIN email_folders f ON f.id = "
                                         "m.folder_id WHERE f.path = '__LocalSent__' AND m.subject = ?"),
                          {marker})
                ->value(0)
                .toInteger();
        });
        const qint64 leftRows = db.read([](SqliteConnection &c) { return qint64(OutboxQueries::all(c).size()); });
        const int spooled = spooledCount(marker);
        const bool filesKept = QFile::exists(files[0]) && QFile::exists(files[1]);
        const QString state = QStringLiteral("drafts=%1 attachments=%2 sent=%3 spooled=%4 files=%5 warned=%6")
                                  .arg(drafts)
                                  .arg(draftAttachments)
                                  .arg(inSent)
                                  .arg(spooled)
                                  .arg(filesKept)
                                  .arg(warned);
        qInfo("%s %s: %s", qPrintable(way), qPrintable(moment), qPrintable(state));
        QCOMPARE(leftRows, qint64(0));
        QVERIFY2(spooled <= 1, qPrintable(state));
        const bool draftWhole = drafts == 1 && draftAttachments == 2 && filesKept;
        QVERIFY2(draftWhole != (inSent == 1), qPrintable(state));
        QVERIFY2(inSent <= 1, qPrintable(state));
        if (inSent == 1)
            QVERIFY2(spooled == 1 && drafts == 0 && !QFile::exists(files[0]) && !QFile::exists(files[1]),
                     qPrintable(state));
        // A draft given back while the server has the message is never offered as plainly unsent.
        if (draftWhole && spooled == 1)
            QVERIFY2(warned, qPrintable(state));
        // The moment decides which way it goes: from the message's end on, until the server's
        // answer is recorded, only the server's Sent folder can tell; where it cannot, the program
        // says so.
        const bool filed = (server == QLatin1String("filed") || server == QLatin1String("down")) && searched;
        QCOMPARE(inSent == 1, stage.isEmpty() || filed);
        QCOMPARE(warned,
                 (moment == QLatin1String("duringData") || moment == QLatin1String("unanswered")) &&
                     (server == QLatin1String("none") || !searched));
        QCOMPARE(spooled, moment == QLatin1String("unanswered") || stage.isEmpty() ? 1 : 0);
    }
};

ORVELLE_TEST(OutboxKillChild)
ORVELLE_TEST(TestOutboxKill)
#include "test_outbox_kill.moc"
