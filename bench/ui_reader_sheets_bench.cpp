// Around the open message: the privacy card on a 2 MB newsletter (open to the card shown, target
// <= 60 ms, and the longest main-thread stall meanwhile, target <= 8 ms), and the headers sheet on
// a 25 MB source from the rig's Dovecot (open to the header block shown, and the resident memory
// it added, target <= 3 x the source).
// Usage: ui_reader_sheets_bench (offscreen is enough); the headers part needs the mail rig:
//   scripts/test-env build/debug/bench/ui_reader_sheets_bench
#include "../tests/core/transport/rig_user.h"
#include "database/email_account_row.h"
#include "test_env.h"

#include "database/email_database.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "rules/email_privacy_report_service.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"
#include "ui/reader/email_privacy_card.h"
#include "ui/reader/message_headers_view.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

// Resident set size in bytes (/proc/self/statm).
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm counts resident pages, so it is multiplied by the page size: 1 200
    // pages of 4 096 bytes are 4 915 200 bytes. An unreadable file gives 0.
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The longest gap between ticks of a 1 ms timer on the main thread while it runs.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setInterval(1);
        // A tick can only arrive when the event loop turns, so a block of 17 ms shows up as a gap
        // of about 17 ms; an idle loop still gives about 1 ms. The connection captures this and
        // ends with the timer, a member of the same object.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        // The stretch since the last tick counts too. With ticks at 1, 2 and 3 ms and then a block
        // until the stop at 20 ms, no tick reports the 17 ms; this line does.
        return double(std::max(m_longest, now - m_last)) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

EmailMessage newsletter(int salt)
{
    QString html = QStringLiteral("<html><body>");
    int i = 0;
    // The size is in UTF-16 units, about 230 for each block, so a letter holds fewer than 10 000
    // blocks and ends just past two million characters.
    while (html.size() < 2 * 1000 * 1000) {
        // The visible link text names one host while its address leads to another. The first arg()
        // fills the tracker host, the second fills all three places of %2. The salt shifts the
        // numbers by 100 000 a letter, so salt 1 starts at 100000 and no two letters share a
        // number.
        html += QStringLiteral("<table><tr><td><img src=\"https://t%1.tracker.example/open.gif?u=%2\" width=\"1\" "
                               "height=\"1\"><p>Offer %2: <a href=\"https://shop.example/item/%2\">"
                               "https://bank.example/login</a> save 20 % today on everything.</p></td></tr></table>\n")
                    .arg(i % 7)
                    .arg(i + salt * 100000);
        ++i;
    }
    html += QStringLiteral("</body></html>");
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = QStringLiteral("Weekly offers %1").arg(salt);
    m.from = EmailContact(QStringLiteral("Shop"), QStringLiteral("news@shop.example"));
    m.htmlBody = html;
    m.textBody = QStringLiteral("Offers");
    m.isBodyLoaded = true;
    return m;
}

void privacyCard()
{
    QWidget window;
    window.resize(900, 700);
    window.show();
    StallProbe stalls;
    {
        // The first card of the process loads its code, fonts and icons; it is reported apart.
        EmailMessage first = newsletter(99);
        first.htmlBody = first.htmlBody->left(20000);
        QEventLoop loop;
        stalls.start();
        QElapsedTimer t;
        t.start();
        auto *card = new EmailPrivacyCard(
            first, [] {}, false, {}, &window);
        QObject::connect(card, &EmailPrivacyCard::reportReady, &loop, &QEventLoop::quit);
        card->show();
        loop.exec();
        QApplication::processEvents();
        const double open = double(t.nsecsElapsed()) / 1e6;
        std::printf("  first card of the process (20 KB): %.1f ms, longest stall %.1f ms\n", open, stalls.stopMs());
        delete card;
    }
    double worstOpen = 0;
    double worstStall = 0;
    double total = 0;
    const int runs = 5;
    EmailMessage last;
    for (int run = 0; run < runs; ++run) {
        // A new salt for each run gives bodies not seen before; with the same one, the kept report
        // would be timed instead of a new one.
        const EmailMessage m = newsletter(run);
        last = m;
        QEventLoop loop;
        // The probe starts before the card is constructed, so the stall figure covers the
        // constructor as well.
        stalls.start();
        QElapsedTimer t;
        t.start();
        auto *card = new EmailPrivacyCard(
            m, [] {}, false, {}, &window);
        QObject::connect(card, &EmailPrivacyCard::reportReady, &loop, &QEventLoop::quit);
        card->show();
        loop.exec();
        // Shown means laid out and painted with the report's texts.
        QApplication::processEvents();
        const double open = double(t.nsecsElapsed()) / 1e6;
        const double stall = stalls.stopMs();
        if (!card->model().visible)
            std::printf("  run %d: the card stayed empty\n", run);
        std::printf("  run %d: open to card %.1f ms, longest stall %.1f ms\n", run, open, stall);
        worstOpen = std::max(worstOpen, open);
        worstStall = std::max(worstStall, stall);
        total += open;
        delete card;
    }
    std::printf("privacy card, 2 MB newsletter: mean %.1f ms, worst %.1f ms (target <= 60 ms)\n", total / runs,
                worstOpen);
    std::printf("privacy card, longest main-thread stall meanwhile: %.1f ms (target <= 8 ms)\n", worstStall);
    {
        // The report alone, on this thread: what of the open-to-card time is the report itself.
        double best = 1e18;
        qsizetype links = 0;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            links = EmailPrivacyReportService::shared().report(last).suspiciousLinks.size();
            best = std::min(best, double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("  the report of one such newsletter alone: %.1f ms (%lld suspicious links)\n", best,
                    qlonglong(links));
    }
    {
        // Shown again: the report of the same bodies is kept, the card has it at once.
        stalls.start();
        QElapsedTimer t;
        t.start();
        auto *card = new EmailPrivacyCard(
            last, [] {}, false, {}, &window);
        // No loop waits for reportReady here: one pass over the pending events is all the card
        // gets before the clock is read.
        card->show();
        QApplication::processEvents();
        const double open = double(t.nsecsElapsed()) / 1e6;
        std::printf(
            "privacy card, the same 2 MB newsletter again: %.1f ms (report at once: %s), longest stall %.1f ms\n", open,
            card->report() ? "yes" : "no", stalls.stopMs());
        delete card;
    }
}

void headersSheet()
{
    if (!test::rigAvailable()) {
        std::printf("headers sheet, 25 MB source: skipped (run under scripts/test-env for the mail rig)\n");
        return;
    }
    const test::RigUser user = test::newRigUser(QStringLiteral("sheetbench"));
    // The subject is an RFC 2047 encoded word, as header text outside ASCII needs: the three
    // characters make nine UTF-8 bytes and so twelve base64 characters without padding.
    QByteArray source = "From: a@example.org\r\nTo: " + user.address.toUtf8() + "\r\nSubject: =?UTF-8?B?" +
        QStringLiteral("大附件").toUtf8().toBase64() +
        "?=\r\nMessage-ID: <bench25@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee file.\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // 76 characters is the MIME limit for a base64 line and a multiple of four, so each line
    // decodes by itself to 57 bytes.
    QByteArray line(76, 'A');
    line += "\r\n";
    while (source.size() < 25 * 1000 * 1000)
        source += line;
    // A boundary must begin a line; the line break of the last filler line provides that.
    source += "--b--\r\n";
    const quint32 uid = test::appendMessage(user, QStringLiteral("INBOX"), source);
    // IMAP UIDs start at 1, so 0 can stand for a refused message.
    if (!uid) {
        std::printf("headers sheet: the rig refused the message\n");
        return;
    }
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    UserPreferences prefs(defaults, std::make_shared<MemorySecretStore>());
    EmailDatabase database(dir.filePath(QStringLiteral("email.db")));
    FolderMessageCountCache counts(defaults);
    EmailStore store(database, counts);
    EmailService mail(test::rigOptions(user));
    const EmailAccount account = test::rigAccount(user);
    const EmailFolder inbox = test::serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    database.write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    {
        QEventLoop loop;
        auto loading = store.loadAccounts();
        QCoro::connect(std::move(loading), &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    EmailViewModel::Services s;
    s.store = &store;
    s.mailService = &mail;
    s.preferences = &prefs;
    s.testHost = true;
    EmailViewModel vm(s);
    vm.setSelectedAccountId(account.id);
    vm.setFolders({inbox});
    // No body is set: the sheet gets folder and UID to go by, and a UID names a message only
    // together with its folder.
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.accountId = account.id;
    m.folderId = inbox.id;
    m.uid = uid;
    m.subject = QStringLiteral("大附件");

    // Taken while the 25 MB source is already in memory, so the benchmark's own copy is not
    // counted as growth.
    const qint64 before = residentBytes();
    qint64 peak = before;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentBytes()); });
    sampler.start();
    QElapsedTimer t;
    t.start();
    auto *sheet = new MessageHeadersView(m, vm, &mail);
    sheet->resize(700, 600);
    sheet->show();
    QEventLoop loop;
    QObject::connect(sheet, &MessageHeadersView::loadFinished, &loop, &QEventLoop::quit);
    // If loading ended before the connection was made, its signal is past and exec() would never
    // return, hence the check.
    if (sheet->isLoading())
        loop.exec();
    QApplication::processEvents();
    const double shown = double(t.nsecsElapsed()) / 1e6;
    sampler.stop();
    // Catches growth since the sampler's last tick, which could come only when the event loop
    // turned.
    peak = std::max(peak, residentBytes());
    const double growth = double(peak - before);
    std::printf("headers sheet, %.1f MB source: open to header block %.1f ms (block %lld characters); resident "
                "growth %.1f MB = %.2f x source (target <= 3)\n",
                double(source.size()) / 1e6, shown, qint64(sheet->rawHeaders().size()), growth / 1e6,
                growth / double(source.size()));
    // The sheet was given the view model and the mail service, both locals, so it has to go before
    // them.
    delete sheet;
}

} // namespace

int main(int argc, char **argv)
{
    // Without buffering each figure appears when it is printed, and none is lost if a later part
    // aborts.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QApplication app(argc, argv);
    privacyCard();
    headersSheet();
    return 0;
}
