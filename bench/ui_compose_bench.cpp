// The compose editor under load: a keystroke to repaint on a 1 MB body (plain, and formatted once
// bold was applied), bold over a select-all of 1 MB, a contact search over 500 contacts; then the
// compose window's own steps: the autosave of a 1 MB body with three attachments (the part that
// runs on the main thread), and a reply with a 300 KB quote until it can be typed in.
// Run with QT_QPA_PLATFORM=offscreen.
#include "database/contact_store.h"
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/template_store.h"
#include "platform/memory_secret_store.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "signatures/email_signature_service.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "ui/compose/compose_draft_saver.h"
#include "ui/compose/compose_session.h"
#include "ui/compose/email_compose_window_view.h"
#include "ui/compose/selectable_text_editor.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <algorithm>
#include <cstdio>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

// Picks the sample at index size * 0.95, cut to a whole number and capped at the last one. 100
// samples give index 95 and 60 give index 57, but 20 give 19 and 5 give 4, so for the small sets
// below this is simply the slowest sample. An empty list gives 0.
double p95(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(std::min<qsizetype>(v.size() - 1, qsizetype(v.size() * 0.95)));
}

// The three steps run in one timed stretch: keyClick delivers the key before it returns, and
// repaint() paints at once where update() would only queue it. The editor must be visible, since a
// hidden widget is not painted. Each round types one more character at the caret.
QList<double> keystrokes(SelectableTextEditor &editor, int count)
{
    QList<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(&editor, Qt::Key_A);
        QCoreApplication::processEvents(); // the deferred refresh
        editor.viewport()->repaint();
        times << double(t.nsecsElapsed()) / 1e6;
    }
    return times;
}

} // namespace

// The parts run in sequence and share state. The editor part stands alone, but its 1 MB body is
// used again for the autosaves, and the contact store filled for the search also serves the
// compose session and the reply windows. Objects handed over by reference or pointer are declared
// before their users, so they are destroyed after them.
int main(int argc, char **argv)
{
    // Has to come before the QApplication, whose constructor picks the platform plugin. It
    // replaces whatever value the environment had.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString body;
    // Whole lines are added, so the body ends up to one line past 1,048,576 units. The text is
    // ASCII, which makes units and UTF-8 bytes the same number.
    while (body.size() < 1024 * 1024)
        body += QStringLiteral("A line of an ordinary long message body, typed or quoted.\n");

    SelectableTextEditor editor;
    qsizetype published = 0;
    editor.onFormattedHTMLChange = [&](std::optional<QString> html) { published = html ? html->size() : 0; };
    editor.onTextChange = [](const QString &) {};
    editor.resize(800, 320);
    editor.show();
    editor.setBodyText(body);
    QCoreApplication::processEvents();
    QTextCursor end(editor.document());
    end.movePosition(QTextCursor::End);
    editor.setTextCursor(end);
    editor.setFocus();
    std::printf("1 MB body (%lld UTF-16 units)\n", static_cast<long long>(body.size()));
    std::printf("  keystroke to repaint, plain: p95 %.2f ms (target < 16)\n", p95(keystrokes(editor, 60)));

    // Selecting happens before the clock starts, so the figure covers the formatting request and
    // one pass of the event loop, not the selection.
    QTextCursor all(editor.document());
    all.select(QTextCursor::Document);
    editor.setTextCursor(all);
    QElapsedTimer bold;
    bold.start();
    editor.setFormattingRequest(ComposeTextFormattingRequest{QUuid::createUuid(), ComposeTextFormattingStyle::bold});
    QCoreApplication::processEvents();
    std::printf("  bold over select-all: %.2f ms (target < 150)\n", double(bold.nsecsElapsed()) / 1e6);
    // The layout of the converted text catches up on later turns; moving the caret to the end
    // makes it finish now.
    QElapsedTimer rest;
    rest.start();
    editor.setTextCursor(end);
    std::printf("  then the rest of the layout, on later turns: %.2f ms\n", double(rest.nsecsElapsed()) / 1e6);
    // Leaves the caret at the end with nothing selected. With the select-all still in place, the
    // first timed key would replace the whole body and the rest would be typed into a nearly empty
    // document.
    editor.moveCursor(QTextCursor::End);
    std::printf("  keystroke to repaint, formatted: p95 %.2f ms (target < 25)\n", p95(keystrokes(editor, 60)));

    // Declared ahead of the database and the stores, so the folder is removed after they are gone.
    // It also holds the defaults file and the attachments.
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    EmailDatabase database(dir.path() + QStringLiteral("/bench.sqlite"));
    {
        // Seeding has its own store in its own scope; the store that is timed is constructed after
        // all 500 rows were saved.
        ContactStore seeding(database);
        for (int i = 0; i < 500; ++i) {
            StoredContact c;
            c.id = QUuid::createUuid();
            c.name = QStringLiteral("Person %1").arg(i);
            c.email = QStringLiteral("person%1@example.org").arg(i);
            // Frequencies cycle through 1 to 7: person 0 gets 1, person 6 gets 7 and person 7 gets
            // 1 again.
            c.frequency = 1 + i % 7;
            seeding.saveContact(c);
        }
    }
    ContactStore contacts(database);
    QList<double> searches;
    // The queries differ in how much of the data contains them: "per" and "example" occur in every
    // contact, "zzz" in none, "person49" in 11 addresses (49 and 490 to 499) and "Person 4" in 111
    // names. Each supplies 20 of the 100 samples, so one kind that is slow throughout is enough to
    // raise the p95.
    for (const QString &q : {QStringLiteral("per"), QStringLiteral("person49"), QStringLiteral("zzz"),
                             QStringLiteral("example"), QStringLiteral("Person 4")}) {
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            const auto found = contacts.searchContacts(q, 5);
            searches << double(t.nsecsElapsed()) / 1e6;
            (void)found;
        }
    }
    std::printf("500 contacts: search p95 %.3f ms (target < 1)\n", p95(searches));

    // The compose window over a real store, view model and draft saver.
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    FolderMessageCountCache counts(defaults);
    EmailStore store(database, counts);
    const EmailAccount account({.emailAddress = QStringLiteral("me@example.org"),
                                .displayName = QStringLiteral("Me"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .applyPreset = false});
    // The account row is written before loadAccounts() runs, and waitFor() blocks until that load
    // is done. The view model is then given the same account directly and has it selected before a
    // message is started.
    database.write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    QCoro::waitFor(store.loadAccounts());
    EmailViewModel::Services vs;
    vs.store = &store;
    vs.preferences = &preferences;
    vs.testHost = true;
    EmailViewModel vm(vs);
    vm.setAccounts({account});
    vm.setSelectedAccountId(account.id);
    EmailSignatureService signatures(database);
    ComposeDraftSaver saver(&store);
    TemplateStore templates(database);
    ComposeSession::Services cs;
    cs.store = &store;
    cs.signatures = &signatures;
    cs.saver = &saver;
    cs.preferences = &preferences;
    cs.contacts = &contacts;
    cs.templates = &templates;

    {
        vm.startNewMessage();
        ComposeSession session(vm, ComposeSlot::Kind::newMessage, std::nullopt, cs);
        // Opening is waited for, so it is finished before the attachments are filed under the
        // session's draftId().
        QCoro::waitFor(session.open());
        // Three files of 256 KiB, filled with 'a', 'b' and 'c', so no two have the same content.
        // Each is closed before size() is asked, so buffered bytes have reached the file and the
        // size is 262,144.
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("attachment-%1.bin").arg(i));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(256 * 1024, char('a' + i)));
            file.close();
            ComposeSlot::addAttachment(vm, ComposeSlot::Kind::newMessage, session.draftId(),
                                       EmailAttachment{.filename = QFileInfo(path).fileName(),
                                                       .mimeType = QStringLiteral("application/octet-stream"),
                                                       .size = file.size(),
                                                       .localPath = path});
        }
        session.setToContacts({EmailContact(QStringLiteral("Bo"), QStringLiteral("bo@example.org"))});
        session.setSubjectText(QStringLiteral("A long report"));
        QList<double> handOver;
        QList<double> written;
        for (int i = 0; i < 20; ++i) {
            session.setBodyText(body + QString::number(i)); // every save takes a new 1 MB body
            QElapsedTimer t;
            t.start();
            // One clock gives both figures. The first is read as soon as the call returns, which
            // is the time the main thread is held before it can go on; the second is read once the
            // save has finished, so it includes the first. Waiting here also keeps two saves from
            // overlapping.
            auto saving = session.saveDraft();
            handOver << double(t.nsecsElapsed()) / 1e6;
            QCoro::waitFor(std::move(saving));
            written << double(t.nsecsElapsed()) / 1e6;
        }
        session.cancelAutoSave();
        std::printf("autosave, 1 MB body, 3 attachments: main thread p95 %.2f ms (target < 10); written p95 %.2f ms\n",
                    p95(handOver), p95(written));
    }

    {
        QString quote;
        while (quote.size() < 300 * 1024)
            quote += QStringLiteral("An earlier message, quoted in the reply, line after line.\n");
        EmailMessage::Fields f;
        f.id = QUuid::createUuid();
        f.accountId = account.id;
        f.subject = QStringLiteral("Numbers");
        f.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
        // The message is addressed to the account itself, so the reply is to mail this account
        // received.
        f.to = {EmailContact(std::nullopt, account.emailAddress)};
        f.textBody = quote;
        f.messageId = QStringLiteral("<numbers@example.org>");
        f.date = QDateTime::currentDateTimeUtc();
        f.isBodyLoaded = true;
        const EmailMessage original(std::move(f));
        QList<double> editable;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            // The clock covers making the draft, building and showing the window, focusing the
            // editor and one pass of the event loop.
            vm.makeReplyDraft(original, ReplyDraft::ReplyType::reply);
            auto *window = new EmailComposeWindowView(vm, ComposeSlot::Kind::reply, original, cs);
            window->show();
            window->editor()->setFocus();
            QCoreApplication::processEvents();
            // A QTextDocument counts its final paragraph separator, so an empty one has 1
            // character and one holding just the quote has quote.size() + 1. A missing quote is
            // only reported; the sample still enters the figures.
            const bool ready = window->editor()->document()->characterCount() > quote.size();
            editable << double(t.nsecsElapsed()) / 1e6;
            if (!ready)
                std::printf("  (the quote was not in the editor)\n");
            window->session().cancelAutoSave();
            // The window has no parent and is deleted by hand below, so closing it must not delete
            // it as well. It goes before the reply draft is cleared, and the next round then
            // starts without a draft or an old window.
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            delete window;
            vm.setReplyDraft(std::nullopt);
        }
        std::printf("reply with a 300 KB quote: editable p95 %.2f ms (target < 200)\n", p95(editable));
    }
    return 0;
}
