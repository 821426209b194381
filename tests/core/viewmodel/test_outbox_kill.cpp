// A message with two attachments sent through the view model to the rig's SMTP server by a child
// process that is killed with SIGKILL at a chosen moment: before DATA (the server holds RCPT),
// during DATA (the server holds the data unanswered, then drops it), after the server accepted it
// but before its reply arrived (the server holds its 250), and after the server's reply (once the
// acceptance is recorded); at once and after the undo delay. The next start's settling must leave
// the draft with both attachments or the message in Sent, never both, never neither, and Sent only
// when the server spooled it once; a draft given back while the server may have the message is
// reported as maybe sent.
#include "database/contact_store.h"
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
        for (const char *way : {"now", "undo"})
            for (const char *moment : {"beforeData", "duringData", "unanswered", "afterReply"})
                QTest::addRow("%s-%s", way, moment) << QString::fromLatin1(way) << QString::fromLatin1(moment);
    }

    void killedSendKeepsDraftOrSent()
    {
        if (!rigAvailable())
            QSKIP("the loopback rig is not running");
        QFETCH(QString, way);
        QFETCH(QString, moment);
        const RigUser user = newRigUser(QStringLiteral("outbox"));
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

        // The next start.
        EmailDatabase db(dbPath);
        UserDefaults defaults(dbPath + QStringLiteral(".next.json"));
        FolderMessageCountCache cache(defaults);
        EmailStore store(db, cache);
        await(store.settleInterruptedSends());
        const bool warned = store.takeMaybeSentDrafts().contains(marker);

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
        // answer is recorded, the program cannot know and says so.
        QCOMPARE(inSent == 1, stage.isEmpty());
        QCOMPARE(warned, moment == QLatin1String("duringData") || moment == QLatin1String("unanswered"));
        QCOMPARE(spooled, moment == QLatin1String("unanswered") || stage.isEmpty() ? 1 : 0);
    }
};

ORVELLE_TEST(OutboxKillChild)
ORVELLE_TEST(TestOutboxKill)
#include "test_outbox_kill.moc"
