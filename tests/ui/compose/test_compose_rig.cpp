// The compose window against the rig's SMTP server: a new message with a default HTML signature,
// typed text and two attachments sent at once (the window closes 0.3 s after the success, in en
// and in zh-Hans), and a reply with an HTML signature scheduled for two seconds later (sent by the
// scheduled-send service in its thread). The accepted bytes are checked: headers, text and HTML
// parts, one signature block, the attachment bytes; no draft is left. Virtual time moves only
// while something waits on it.
#include "content/email_content_decoder.h"
#include "database/contact_store.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "receive/recording_notification_center.h"
#include "receive/scheduled_send_service.h"
#include "receive/undo_send_manager.h"
#include "rig_mail.h"
#include "signatures/email_signature_service.h"
#include "test_env.h"
#include "test_registry.h"
#include "transport/email_service.h"
#include "ui/compose/compose_draft_saver.h"
#include "ui/compose/email_compose_window_view.h"
#include "ui/compose/selectable_text_editor.h"
#include "view_model_fixture.h"
#include "viewmodel/pending_send_delivery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Sets the address and nothing else, so a recipient made here has no display name.
EmailContact contact(const QString &address)
{
    EmailContact c;
    c.email = address;
    return c;
}

QString writeFile(const QString &name, const QByteArray &bytes)
{
    // QFile::open does not make missing directories, so the folder is created first. mkpath also
    // succeeds when the folder is already there, which lets one run write several files.
    QDir().mkpath(root() + QStringLiteral("/compose-files"));
    const QString path = root() + QStringLiteral("/compose-files/") + name;
    // The QFile is local, so it is flushed and closed on return. Callers can read the size from
    // disk straight away.
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

// Describes a file that is already on disk. The name and the size are read from the path, so the
// file has to be written before this is called, as Files does in its initialisers.
EmailAttachment attachmentFor(const QString &path, const QString &mime)
{
    EmailAttachment a;
    a.id = QUuid::createUuid();
    a.filename = QFileInfo(path).fileName();
    a.mimeType = mime;
    a.size = QFileInfo(path).size();
    a.localPath = path;
    return a;
}

// Raw bytes of the spooled message holding the marker, or empty.
QByteArray spooled(const QString &marker)
{
    const QString spool = rigValue("ORVELLE_RIG_SMTP_SPOOL");
    // QDir::Time lists the newest file first, so if two spooled messages held the marker, the
    // later one would be returned.
    for (const QFileInfo &f : QDir(spool).entryInfoList(QDir::Files, QDir::Time)) {
        QFile file(f.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.readAll();
            // The search runs over the undecoded message, so the marker has to be text that is
            // sent as it stands. The tests use short ASCII subjects with a random tail for this.
            if (data.contains(marker.toUtf8()))
                return data;
        }
    }
    // Empty also means "not yet": callers poll this through settle() until the server has spooled
    // the message.
    return {};
}

// The message holding the marker as the recipient's server stores it: fetched back from the INBOX
// over IMAP (the rig's SMTP server delivers to its own users), or empty.
QCoro::Task<QByteArray> fetchedBack(EmailService *mail, EmailAccount account, QString marker)
{
    // The account and the marker are taken by value because the coroutine suspends at each server
    // call, and copies in its frame outlive the caller's arguments. The mail service is only
    // pointed to and must outlive the task.
    const auto folders = co_await mail->fetchFolders(account);
    if (!folders.ok())
        co_return QByteArray();
    for (const EmailFolder &f : *folders) {
        if (f.type != EmailFolderType::inbox)
            continue;
        const auto listed = co_await mail->syncMessages(account, f);
        if (!listed.ok())
            co_return QByteArray();
        for (const EmailMessage &m : *listed) {
            // A substring match, so the marker "Plan 1a2b3c4d" also finds the reply with the
            // subject "Re: Plan 1a2b3c4d".
            if (!m.subject.contains(marker))
                continue;
            const auto raw = co_await mail->fetchRawMessage(account, f, m);
            co_return raw.ok() ? *raw : QByteArray();
        }
    }
    co_return QByteArray();
}

// One window's world: a rig account with a default HTML signature, the view model with its own
// undo queue and delivery, the draft saver and the scheduled-send service.
struct RigGround {
    // The order of these members matters. The user comes first because the fixture's options need
    // its password, and the fixture comes before the services that point into its database and
    // store. Destruction runs backwards, so the view model goes before the delivery, undo queue
    // and contacts it was given.
    RigUser user;
    ViewModelFixture fixture;
    ContactStore contacts;
    UndoSendManager undo;
    RecordingNotificationCenter center;
    std::unique_ptr<PendingSendDelivery> delivery;
    EmailSignatureService signatures;
    ComposeDraftSaver saver;
    std::unique_ptr<ScheduledSendService> scheduled;
    EmailAccount account;
    EmailSignature signature;
    std::unique_ptr<EmailViewModel> vm;
    // Context object for QCoro::connect. It is declared last and so destroyed first, after which a
    // task that finishes late no longer calls back.
    QObject anchor;

    explicit RigGround(const QString &name)
        : user(newRigUser(name)), fixture(name, true, rigMailOptions(user.password)), contacts(fixture.data().db()),
          signatures(fixture.data().db()), saver(&fixture.store())
    {
        PendingSendDelivery::Services s;
        s.mail = &fixture.mail();
        s.store = &fixture.store();
        s.contacts = &contacts;
        s.preferences = &fixture.preferences();
        s.undoSend = &undo;
        s.notifications = &center;
        delivery = std::make_unique<PendingSendDelivery>(s);
        account = fixture.addAccount([&](EmailAccount &a) {
            // rigAccount() returns a whole account, and assigning it overwrites the id the fixture
            // gave. The id is kept aside and put back so that the account stays the one the
            // fixture added.
            const QUuid id = a.id;
            a = rigAccount(user);
            a.id = id;
            a.displayName = QStringLiteral("Me Rig");
        });
        await(fixture.store().ensureLocalSentFolder(account.id));
        ScheduledSendService::Dependencies d;
        d.database = &fixture.data().db();
        d.store = &fixture.store();
        d.mailService = &fixture.mail();
        d.center = &center;
        scheduled = std::make_unique<ScheduledSendService>(d);
        signature.id = QUuid::createUuid();
        signature.accountId = account.id;
        signature.name = QStringLiteral("Work");
        signature.content = QStringLiteral("<p><b>Ann Rig</b><br>Signature block</p>");
        signature.isHtml = true;
        signature.isDefault = true;
        signature.createdAt = clock::now();
        signature.updatedAt = clock::now();
        // The signature is saved before it is made the default, because the second call names it
        // only by its id. The tests then wait for the session to select it.
        await(signatures.saveSignature(signature));
        await(signatures.setDefaultSignature(signature.id, account.id));
        // With undo off, a send goes out at once instead of first waiting in the undo queue.
        fixture.preferences().setBool(Setting::undoSendEnabled, false);
        // The reply test waits for a selected signature, so automatic signatures have to be on for
        // replies too.
        fixture.preferences().setBool(Setting::emailAutoSignatureOnReplyEnabled, true);
        // Made last, since it takes pointers to the contacts, the undo queue and the delivery
        // built above.
        vm = fixture.makeViewModel([&](EmailViewModel::Services &vs) {
            vs.contacts = &contacts;
            vs.undoSend = &undo;
            vs.delivery = delivery.get();
        });
        vm->setSelectedAccountId(account.id);
    }

    // Hands out pointers into this struct, so a window made with them must not be used after the
    // ground is gone.
    ComposeSession::Services services()
    {
        ComposeSession::Services s;
        s.store = &fixture.store();
        s.signatures = &signatures;
        s.saver = &saver;
        s.scheduled = scheduled.get();
        s.preferences = &fixture.preferences();
        s.contacts = &contacts;
        return s;
    }

    // Spins the loop (real I/O) while moving virtual time in 10 ms steps whenever something waits
    // on it, until the condition holds (90 s of wall time at most).
    bool settle(const std::function<bool()> &condition)
    {
        // The limit is measured in wall time, because virtual time may stand still while the loop
        // waits for the server.
        QElapsedTimer wall;
        wall.start();
        while (!condition() && wall.elapsed() < 90000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // With no timer pending, advancing would achieve nothing, so the loop sleeps 1 ms to
            // leave the processor to the server. Otherwise one 10 ms step is taken, small enough
            // that the condition is looked at again between steps.
            if (fixture.clock()->pendingCount() == 0)
                QThread::msleep(1);
            else
                fixture.clock()->advance(std::chrono::milliseconds(10));
        }
        // The condition is evaluated once more, so one that came true in the last round still
        // counts. It therefore runs at least twice and must be repeatable, like the ones that
        // assign the spooled bytes on each call.
        return condition();
    }

    // The message with the marker in its subject, fetched back from the server (empty when it is not
    // there).
    QByteArray fetchBack(const QString &marker)
    {
        bool done = false;
        QByteArray raw;
        // The task reports through this callback while settle() turns the event loop; blocking
        // here instead would keep the network replies from being handled.
        QCoro::connect(fetchedBack(&fixture.mail(), account, marker), &anchor, [&](QByteArray bytes) {
            raw = std::move(bytes);
            done = true;
        });
        if (!settle([&] { return done; }))
            return {};
        return raw;
    }

    qint64 draftRows()
    {
        // Counts the draft rows of the whole database, not those of one message. A result of 1
        // thus also shows that saving did not leave a second copy under another id.
        return fixture.data().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_draft = 1"));
    }
};

// The files of a message and their bytes.
struct Files {
    // The contents are initialised before the paths, whose initialisers write them to disk, so the
    // order of the members must stay. The PDF is 17 + 4000 = 4017 bytes long.
    QByteArray pdf = QByteArray("%PDF-1.4 compose ") + QByteArray(4000, 'x');
    // The length 13 is given explicitly for the binary prefix. With the filler this makes 2513
    // bytes, which is not a multiple of three, so its base64 form ends in padding while that of
    // the 4017-byte file does not.
    QByteArray png = QByteArray("\x89PNG compose ", 13) + QByteArray(2500, '\x02');
    // Six random hex digits make the name differ from run to run, so a name found in a message
    // belongs to this run's files.
    QString pdfPath =
        writeFile(QStringLiteral("plan-%1.pdf").arg(QUuid::createUuid().toString(QUuid::Id128).left(6)), pdf);
    QString pngPath =
        writeFile(QStringLiteral("chart-%1.png").arg(QUuid::createUuid().toString(QUuid::Id128).left(6)), png);
};

// The accepted message: both parts carry the typed text, the HTML part holds one signature block,
// and both files come across byte for byte.
void checkAccepted(const QByteArray &raw, const QString &typed, const Files &files)
{
    // QVERIFY and QCOMPARE return from the function they stand in. A failure here is recorded for
    // the running test, but the caller goes on with its next line.
    const EmailBodyContent body = EmailContentDecoder::decodeBody(raw);
    QVERIFY(body.textBody);
    QVERIFY2(body.textBody->contains(typed), qPrintable(body.textBody->left(400)));
    QVERIFY(body.htmlBody);
    QString escaped = typed;
    // The ampersand is replaced first; done last, it would turn "&lt;" into "&amp;lt;". "Figures
    // <attached> & checked" becomes "Figures &lt;attached&gt; &amp; checked".
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    QVERIFY2(body.htmlBody->contains(escaped), qPrintable(body.htmlBody->left(600)));
    // "Ann Rig" occurs in the signature only, as the account's display name is "Me Rig". A count
    // of 2 would mean the block was added again when sending.
    QCOMPARE(body.htmlBody->count(QStringLiteral("Ann Rig")), 1);
    QByteArray flat = raw;
    // Base64 bodies are broken into lines, so the line ends are taken out before each file is
    // looked for as one unbroken string.
    flat.replace("\r\n", "");
    QVERIFY(flat.contains(files.pdf.toBase64()));
    QVERIFY(flat.contains(files.png.toBase64()));
    QVERIFY(raw.contains(QFileInfo(files.pdfPath).fileName().toUtf8()));
    QVERIFY(raw.contains(QFileInfo(files.pngPath).fileName().toUtf8()));
}

} // namespace

class TestComposeRig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so without the rig all of
    // them are skipped rather than failed.
    void init()
    {
        if (!rigAvailable())
            QSKIP("needs the loopback mail rig (scripts/test-env)");
    }
    // Runs after each test as well, also after a failed one, so the language a data row installed
    // does not carry over to the next test.
    void cleanup() { StringTables::installLanguage(QStringLiteral("zh-Hans")); }

    void newMessageWithSignatureAndAttachments_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans");
    }
    void newMessageWithSignatureAndAttachments()
    {
        QFETCH(QString, language);
        // Installed before the window is built, so that the texts it takes while being built are
        // in this language.
        StringTables::installLanguage(language);
        RigGround g(QStringLiteral("compose-new"));
        g.vm->startNewMessage();
        // The window deletes itself when it closes. The QPointer then turns null, which is how the
        // test sees the close.
        QPointer<EmailComposeWindowView> window =
            new EmailComposeWindowView(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
        window->show();
        // The default signature is selected asynchronously. Waiting for it keeps it from arriving
        // in the middle of the typing.
        QVERIFY(g.settle([&] { return window->session().signatureState().selectedSignatureId.has_value(); }));
        const QString subject = QStringLiteral("Compose rig ") + uuid::toText(uuid::create()).left(8);
        // The message goes to the sending user itself, so the same account can fetch it back from
        // its INBOX.
        window->session().setToContacts({contact(g.user.address)});
        window->session().setSubjectText(subject);
        // A cursor made from a document stands at position 0, so the text is typed at the very
        // start, whatever the editor already holds.
        QTextCursor start(window->editor()->document());
        window->editor()->setTextCursor(start);
        window->editor()->setFocus();
        const QString typed = QStringLiteral("Figures <attached> & checked");
        QTest::keyClicks(window->editor(), typed);
        const Files files;
        QVERIFY(ComposeSlot::addAttachment(*g.vm, ComposeSlot::Kind::newMessage, window->session().draftId(),
                                           attachmentFor(files.pdfPath, QStringLiteral("application/pdf"))));
        QVERIFY(ComposeSlot::addAttachment(*g.vm, ComposeSlot::Kind::newMessage, window->session().draftId(),
                                           attachmentFor(files.pngPath, QStringLiteral("image/png"))));
        // A stored draft first, so that the send has one to remove; then one more keystroke, so
        // that an autosave is pending when the message goes.
        QVERIFY(await(window->session().saveDraft()).ok());
        QCOMPARE(g.draftRows(), 1);
        // The period lands right behind the typed text, so the later checks, which look for that
        // text as a substring, still hold.
        QTest::keyClick(window->editor(), Qt::Key_Period);
        QVERIFY(window->session().isAutoSavePending());

        QSignalSpy succeeded(g.vm.get(), &EmailViewModel::sendSucceeded);
        window->send(false);
        // Checked with no event loop turn in between: send() itself has to drop the pending
        // autosave, or it could write the draft again after the send removed it.
        QVERIFY(!window->session().isAutoSavePending());
        // A vanished window also ends the wait, so closing too early fails at once instead of
        // after 90 seconds.
        QVERIFY(g.settle([&] { return succeeded.count() == 1 || !window; }));
        QCOMPARE(succeeded.count(), 1);
        // The window waits 0.3 s, then closes.
        QVERIFY(window);
        // 290 ms is short of the 300 ms delay and the window must still be there; the further 20
        // ms make 310 and pass it.
        g.fixture.clock()->advance(std::chrono::milliseconds(290));
        QCoreApplication::processEvents();
        QVERIFY(window && window->isVisible());
        g.fixture.clock()->advance(std::chrono::milliseconds(20));
        QTRY_VERIFY(!window);

        QByteArray raw;
        QVERIFY(g.settle([&] { return !(raw = spooled(subject)).isEmpty(); }));
        checkAccepted(raw, typed, files);
        const QByteArray back = g.fetchBack(subject);
        QVERIFY(!back.isEmpty());
        checkAccepted(back, typed, files);
        QVERIFY(g.settle([&] { return g.draftRows() == 0; }));
        // Nothing saves later, the slot is empty, and the next new window starts blank.
        g.fixture.clock()->advance(std::chrono::milliseconds(5000));
        QCoreApplication::processEvents();
        QCOMPARE(g.draftRows(), 0);
        // Either form of an empty slot is accepted: no draft at all, or one with neither body nor
        // recipients.
        QVERIFY(!g.vm->composeDraft() || (g.vm->composeDraft()->body.isEmpty() && g.vm->composeDraft()->to.isEmpty()));
        g.vm->startNewMessage();
        QPointer<EmailComposeWindowView> next =
            new EmailComposeWindowView(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
        QVERIFY(next->session().toContacts().isEmpty());
        QVERIFY(next->subjectField()->text().isEmpty());
        QVERIFY(!next->editor()->bodyText().contains(typed));
        QVERIFY(next->session().currentAttachments().isEmpty());
        // This window is deleted by hand without having been shown. Its autosave is cancelled
        // first, so that the check leaves no draft behind.
        next->session().cancelAutoSave();
        next->setAttribute(Qt::WA_DeleteOnClose, false);
        delete next.data();
    }

    // A window closed the moment the send went out, before the send's own answer came back, keeps
    // no draft: the one the send removed does not come back.
    void closedAsTheSendSucceedsKeepsNoDraft()
    {
        RigGround g(QStringLiteral("compose-close"));
        g.vm->startNewMessage();
        QPointer<EmailComposeWindowView> window =
            new EmailComposeWindowView(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
        window->show();
        QVERIFY(g.settle([&] { return window->session().signatureState().selectedSignatureId.has_value(); }));
        const QString subject = QStringLiteral("Compose close ") + uuid::toText(uuid::create()).left(8);
        window->session().setToContacts({contact(g.user.address)});
        window->session().setSubjectText(subject);
        window->editor()->setFocus();
        QTest::keyClicks(window->editor(), QStringLiteral("Sent at once"));
        QVERIFY(await(window->session().saveDraft()).ok());
        QCOMPARE(g.draftRows(), 1);
        // Called inside the announcement, after the window's own handler.
        connect(g.vm.get(), &EmailViewModel::sendSucceeded, window, [&] {
            // Shows that the close falls into the moment between the successful send and the end
            // of the hand-over, which is the case under test.
            QVERIFY(window->session().isHandingOver());
            window->close();
        });
        window->send(false);
        QVERIFY(g.settle([&] { return !window; }));
        QVERIFY(g.settle([&] { return !spooled(subject).isEmpty(); }));
        // An autosave is due two seconds after the last edit, so five seconds would bring out one
        // that had survived the close.
        g.fixture.clock()->advance(std::chrono::milliseconds(5000));
        QVERIFY(g.settle([&] { return g.draftRows() == 0; }));
    }

    // The original is built in memory and not stored. Its sender is the rig user, so the reply
    // returns to the same mailbox and can be fetched back.
    void scheduledReplyWithSignatureAndAttachments()
    {
        RigGround g(QStringLiteral("compose-scheduled"));
        EmailMessage original;
        original.id = QUuid::createUuid();
        original.accountId = g.account.id;
        original.subject = QStringLiteral("Plan ") + uuid::toText(uuid::create()).left(8);
        original.from = contact(g.user.address);
        original.to = {contact(g.user.address)};
        original.textBody = QStringLiteral("Question?");
        original.messageId = QStringLiteral("<orig-%1@example.org>").arg(uuid::toText(original.id).left(8));
        // The original is itself a reply, so the References header of the answer has to name two
        // messages: this one first, then the original.
        original.inReplyTo = QStringLiteral("<root-0@example.org>");
        original.date = clock::now().addSecs(-3600);
        g.vm->makeReplyDraft(original, ReplyDraft::ReplyType::reply);
        QPointer<EmailComposeWindowView> window =
            new EmailComposeWindowView(*g.vm, ComposeSlot::Kind::reply, original, g.services());
        window->show();
        QVERIFY(g.settle([&] { return window->session().signatureState().selectedSignatureId.has_value(); }));
        QTextCursor start(window->editor()->document());
        window->editor()->setTextCursor(start);
        window->editor()->setFocus();
        const QString typed = QStringLiteral("Answered later, plainly");
        QTest::keyClicks(window->editor(), typed);
        const Files files;
        QVERIFY(ComposeSlot::addAttachment(*g.vm, ComposeSlot::Kind::reply, window->session().draftId(),
                                           attachmentFor(files.pdfPath, QStringLiteral("application/pdf"))));
        QVERIFY(ComposeSlot::addAttachment(*g.vm, ComposeSlot::Kind::reply, window->session().draftId(),
                                           attachmentFor(files.pngPath, QStringLiteral("image/png"))));
        QVERIFY(await(window->session().saveDraft()).ok());
        QCOMPARE(g.draftRows(), 1);

        QVERIFY(window->session().scheduleAfter(2).ok());
        QTRY_VERIFY(!window);
        QCOMPARE(g.scheduled->scheduledMessages().size(), 1);
        const QUuid id = g.scheduled->scheduledMessages().first().id;
        // The message is due 2000 ms after scheduling, so 2100 ms puts the clock just past it.
        g.fixture.clock()->advance(std::chrono::milliseconds(2100));
        bool checked = false;
        // The check for due messages is started by hand, and its task ends when the due message
        // has been handled. The entry then stays in the list with its new status.
        QCoro::connect(g.scheduled->checkDueMessages(), &g.anchor, [&] { checked = true; });
        QVERIFY(g.settle([&] { return checked; }));
        QCOMPARE(g.scheduled->scheduledMessages().first().status, ScheduledMessage::Status::sent);
        Q_UNUSED(id);

        QByteArray raw;
        QVERIFY(g.settle([&] { return !(raw = spooled(original.subject)).isEmpty(); }));
        QByteArray unfolded = raw;
        // A long header may be folded, that is, continued on a line starting with a space or a
        // tab. Joining such lines lets each header be compared as a single line.
        unfolded.replace("\r\n ", " ").replace("\r\n\t", " ");
        // The line ends on both sides tie the match to a whole header line, so extra text before
        // or after the value would fail.
        QVERIFY(unfolded.contains(QByteArray("\r\nIn-Reply-To: " + original.messageId->toUtf8() + "\r\n")));
        QVERIFY(unfolded.contains(
            QByteArray("\r\nReferences: <root-0@example.org> " + original.messageId->toUtf8() + "\r\n")));
        QVERIFY(unfolded.contains(QByteArray("\r\nSubject: Re: " + original.subject.toUtf8() + "\r\n")));
        checkAccepted(raw, typed, files);
        const QByteArray back = g.fetchBack(original.subject);
        QVERIFY(!back.isEmpty());
        // The copy from the INBOX went through delivery and IMAP, so it is unfolded and checked by
        // itself.
        QByteArray backUnfolded = back;
        backUnfolded.replace("\r\n ", " ").replace("\r\n\t", " ");
        QVERIFY(backUnfolded.contains(QByteArray("\r\nIn-Reply-To: " + original.messageId->toUtf8() + "\r\n")));
        QVERIFY(backUnfolded.contains(QByteArray("\r\nSubject: Re: " + original.subject.toUtf8() + "\r\n")));
        checkAccepted(back, typed, files);
        QVERIFY(g.settle([&] { return g.draftRows() == 0; }));
        // A scheduled reply is a plain message: the original is not marked replied.
        const auto stored = g.fixture.store().message(original.id);
        QVERIFY(!stored || !stored->hasBeenReplied);
    }
};

// The class with Q_OBJECT is defined in this source file, so the code moc generates for it is
// included right here.
ORVELLE_TEST(TestComposeRig)
#include "test_compose_rig.moc"
