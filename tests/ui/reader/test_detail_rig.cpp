// The reader pane against the rig's Dovecot, reached through a loopback relay that the test can
// take down and bring back (the rig itself stays up for the other tests): an unloaded body shows
// the spinner, a server that is gone shows the failure block, and after it is back "重试" shows the
// spinner at once and then the body. Attachments end to end: a download records the file, so the
// next open needs no server; a launcher never reaches the desktop's handler.
#include "../../core/transport/rig_user.h"
#include "database/email_account_row.h"
#include "test_await.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "database/email_database.h"
#include "platform/sqlite_connection.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "transport/email_store_access.h"
#include "ui/reader/email_detail_pane.h"
#include "viewmodel/attachment_opener.h"
#include "viewmodel/email_view_model.h"

#include <QLabel>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

namespace {
// Forwards loopback connections to the rig's IMAP port; stop() refuses new ones and cuts the open
// ones, as a stopped server does; start() listens again on the same port.
class Relay : public QObject
{
public:
    explicit Relay(quint16 target) : m_target(target)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                auto *upstream = new QTcpSocket(this);
                m_open << client << upstream;
                connect(client, &QTcpSocket::readyRead, upstream,
                        [client, upstream] { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client,
                        [client, upstream] { client->write(upstream->readAll()); });
                connect(upstream, &QTcpSocket::connected, client,
                        [client, upstream] { upstream->write(client->readAll()); });
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
    }
    bool start()
    {
        if (!m_server.listen(QHostAddress::LocalHost, m_port))
            return false;
        m_port = m_server.serverPort();
        return true;
    }
    void stop()
    {
        m_server.close();
        for (const QPointer<QTcpSocket> &s : std::as_const(m_open))
            if (s)
                s->abort();
        m_open.clear();
    }
    quint16 port() const { return m_port; }

private:
    QTcpServer m_server;
    quint16 m_target;
    quint16 m_port = 0;
    QList<QPointer<QTcpSocket>> m_open;
};

struct RecordingOpener {
    QStringList opened;
    RecordingOpener()
    {
        AttachmentOpener::install([this](const QString &path) {
            opened << path;
            return true;
        });
    }
    ~RecordingOpener() { AttachmentOpener::install({}); }
};

struct InstalledStore {
    explicit InstalledStore(EmailStore &store) { store.installAsShared(); }
    ~InstalledStore() { EmailStoreAccess::install(nullptr); }
};

// A rig user, its INBOX synced through the relay into the store, and a view model on it.
struct RigReader {
    RigUser user;
    UiTestFixture fixture;
    std::unique_ptr<InstalledStore> installed;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<EmailService> mail;
    std::unique_ptr<EmailViewModel> vm;
    EmailAccount account;
    EmailFolder inbox;
    QList<EmailMessage> messages;

    bool set(const QString &prefix, const QList<QByteArray> &sources)
    {
        user = newRigUser(prefix);
        for (const QByteArray &source : sources)
            if (!appendMessage(user, QStringLiteral("INBOX"), source))
                return false;
        installed = std::make_unique<InstalledStore>(fixture.store());
        relay = std::make_unique<Relay>(quint16(qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_TLS_PORT")));
        if (!relay->start())
            return false;
        mail = std::make_unique<EmailService>(rigOptions(user));
        account = rigAccount(user);
        account.imapPort = relay->port();
        fixture.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
        await(fixture.store().loadAccounts());
        inbox = serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
        if (!await(fixture.store().saveFolder(inbox)))
            return false;
        const auto synced = await(mail->syncMessages(account, inbox, std::nullopt, 10));
        if (!synced)
            return false;
        const auto saved = await(fixture.store().saveFetchedMessages(*synced, inbox));
        if (!saved)
            return false;
        // The list's own reloads read the store's copy of the folder.
        await(fixture.store().loadMessages(inbox.id, false));
        messages = fixture.store().messages().value(inbox.id);
        std::sort(messages.begin(), messages.end(),
                  [](const EmailMessage &a, const EmailMessage &b) { return a.uid < b.uid; });
        // Nothing here marks mail read on the server.
        fixture.preferences().set<Setting::emailMarkAsReadDelaySeconds>(-1);
        EmailViewModel::Services s;
        s.store = &fixture.store();
        s.mailService = mail.get();
        s.preferences = &fixture.preferences();
        s.testHost = true;
        vm = std::make_unique<EmailViewModel>(s);
        vm->setSelectedAccountId(account.id);
        vm->setFolders({inbox});
        vm->setSelectedFolderId(inbox.id);
        vm->setMessages(messages);
        return messages.size() == sources.size();
    }
};

QByteArray plainMail(const QByteArray &subject, const QByteArray &body)
{
    return "From: a@example.org\r\nTo: reader@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" +
        subject.toHex() +
        "@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" +
        body + "\r\n";
}

bool shown(QWidget *root, const char *name)
{
    auto *w = root->findChild<QWidget *>(QLatin1String(name));
    return w && w->isVisibleTo(root);
}
// The detail column of the rig's view model, on screen.
std::unique_ptr<EmailDetailColumn> shownColumn(RigReader &rig)
{
    auto column = std::make_unique<EmailDetailColumn>(*rig.vm, rig.fixture.preferences());
    column->resize(900, 700);
    column->show();
    return column;
}

} // namespace

class TestDetailRig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void serverGoneAndBack();
    void fetchedBodyShowsOnceStored_data();
    void fetchedBodyShowsOnceStored();
    void attachmentsEndToEnd();
};

void TestDetailRig::serverGoneAndBack()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    RigReader rig;
    QVERIFY(rig.set(QStringLiteral("uidetail"), {plainMail("Gone and back", "The body after the retry.")}));
    const EmailMessage m = rig.messages.first();
    QVERIFY(!m.isBodyLoaded);
    const std::unique_ptr<EmailDetailColumn> column = shownColumn(rig);
    EmailDetailPane *pane = column->pane();

    // The server is gone before the body was fetched: spinner first, then the failure block.
    rig.relay->stop();
    rig.vm->selectMessage(m);
    QTRY_COMPARE(pane->message().has_value(), true);
    QVERIFY(shown(pane, "detailElement12"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.vm->bodyLoadFailures().contains(m.id), 60000);
    QTRY_VERIFY(shown(pane, "detailLoadFailure"));
    QVERIFY(shown(pane, "detailRetry"));
    QVERIFY(shown(pane, "detailFailureTitle"));
    auto *failure = pane->findChild<QLabel *>(QStringLiteral("detailLoadFailure"));
    QVERIFY(failure && !failure->text().isEmpty());
    QCOMPARE(failure->textFormat(), Qt::PlainText);

    // Back: "重试" shows the spinner at once, then the body.
    QVERIFY(rig.relay->start());
    auto *retry = pane->findChild<QToolButton *>(QStringLiteral("detailRetry"));
    QVERIFY(retry);
    retry->click();
    QVERIFY(!shown(pane, "detailLoadFailure"));
    QVERIFY(!shown(pane, "detailRetry"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.vm->selectedMessage() && rig.vm->selectedMessage()->textBody &&
                                 rig.vm->selectedMessage()->textBody->contains(QStringLiteral("after the retry")),
                             60000);
    QTRY_VERIFY(!shown(pane, "detailElement12"));
    QVERIFY(shown(pane, "detailElement11"));
    QVERIFY(!rig.vm->bodyLoadFailures().contains(m.id));
}

void TestDetailRig::fetchedBodyShowsOnceStored_data()
{
    QTest::addColumn<bool>("virtualFolder");
    QTest::newRow("folder") << false;
    QTest::newRow("unread folder") << true;
}

void TestDetailRig::fetchedBodyShowsOnceStored()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    RigReader rig;
    QVERIFY(rig.set(QStringLiteral("uifetched"), {plainMail("Fetched on open", "The body from the server.")}));
    const EmailMessage m = rig.messages.first();
    QVERIFY(!m.isBodyLoaded);
    QFETCH(bool, virtualFolder);
    if (virtualFolder) {
        // The message is listed from the database; its store copy lives in the inbox's list.
        rig.vm->selectVirtualFolder(EmailVirtualFolderKind::unread);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(rig.vm->messages().cbegin(), rig.vm->messages().cend(),
                                             [&](const EmailMessage &x) { return x.id == m.id; }),
                                 10000);
    }
    const std::unique_ptr<EmailDetailColumn> column = shownColumn(rig);
    EmailDetailPane *pane = column->pane();
    const auto paneHasBody = [pane] {
        return pane->message() && pane->message()->textBody &&
            pane->message()->textBody->contains(QStringLiteral("from the server"));
    };

    // The list's debounced rebuild comes half a second after the store's change; the pane shows
    // the body without waiting for it. The store's write can end before the pane's queued turn
    // to follow the copy comes, so the pane is looked at one turn after the write.
    std::optional<bool> shownWhenStored;
    connect(&rig.fixture.store(), &EmailStore::messageStored, pane, [&](const QUuid &id) {
        if (id == m.id)
            QMetaObject::invokeMethod(
                pane,
                [&] {
                    if (!shownWhenStored)
                        shownWhenStored = paneHasBody();
                },
                Qt::QueuedConnection);
    });
    rig.vm->selectMessage(m);
    QTRY_VERIFY_WITH_TIMEOUT(shownWhenStored.has_value(), 60000);
    QVERIFY(*shownWhenStored);
    QVERIFY(paneHasBody());
    QTRY_VERIFY(!shown(pane, "detailElement12"));
    QVERIFY(shown(pane, "detailElement11"));
}

void TestDetailRig::attachmentsEndToEnd()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    RigReader rig;
    const QByteArray source =
        "From: a@example.org\r\nTo: reader@example.org"
        "\r\nSubject: Files\r\nMessage-ID: <files@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nTwo files.\r\n"
        "--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; "
        "filename=\"notes.txt\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        QByteArray("meeting notes\n").toBase64() +
        "\r\n--b\r\nContent-Type: application/octet-stream; name=\"run.desktop\"\r\n"
        "Content-Disposition: attachment; filename=\"run.desktop\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=sh -c true\n").toBase64() + "\r\n--b--\r\n";
    QVERIFY(rig.set(QStringLiteral("uiattach"), {source}));
    RecordingOpener opener;
    const std::unique_ptr<EmailDetailColumn> column = shownColumn(rig);
    EmailDetailPane *pane = column->pane();
    // The composition's connection of the list to the view model.
    connect(pane, &EmailDetailPane::attachmentOpenRequested, pane,
            [&rig, pane](const EmailAttachment &a, const EmailMessage &m) {
                auto opening = rig.vm->openAttachment(a, m);
                QCoro::connect(std::move(opening), pane, [pane, id = a.id] { pane->attachmentOpenFinished(id); });
            });
    rig.vm->selectMessage(rig.messages.first());
    QTRY_VERIFY_WITH_TIMEOUT(rig.vm->selectedMessage() && rig.vm->selectedMessage()->isBodyLoaded, 60000);
    QTRY_COMPARE(pane->attachmentButtons().size(), 2);
    const auto button = [&](const QString &name) -> QToolButton * {
        for (QToolButton *b : pane->attachmentButtons())
            if (b->accessibleName().endsWith(name))
                return b;
        return nullptr;
    };
    QVERIFY(button(QStringLiteral("notes.txt")));
    QCOMPARE(button(QStringLiteral("notes.txt"))->text(), QStringLiteral("下载"));

    // Download, then open: the second open reads the recorded file with the server gone.
    button(QStringLiteral("notes.txt"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), 1, 60000);
    QFile first(opener.opened.first());
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), QByteArray("meeting notes\n"));
    QTRY_COMPARE(button(QStringLiteral("notes.txt"))->text(), QStringLiteral("打开"));
    QTRY_VERIFY(button(QStringLiteral("notes.txt"))->isEnabled());
    rig.relay->stop();
    button(QStringLiteral("notes.txt"))->click();
    QTRY_COMPARE(opener.opened.size(), 2);
    QCOMPARE(opener.opened.at(1), opener.opened.at(0));
    QVERIFY(!rig.vm->errorMessage());

    // A launcher: downloaded, never handed on, and the alert names the reason.
    QVERIFY(rig.relay->start());
    button(QStringLiteral("run.desktop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.vm->errorMessage().has_value(), 60000);
    QCOMPARE(*rig.vm->errorMessage(),
             QStringLiteral("打开附件失败: 出于安全原因，不直接打开可执行文件或启动器类型的附件"));
    QCOMPARE(opener.opened.size(), 2);
}

ORVELLE_TEST(TestDetailRig)
#include "test_detail_rig.moc"
