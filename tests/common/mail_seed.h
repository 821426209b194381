#pragma once
// MailSeed: a deterministic mail database for widget tests, screenshots and benchmarks, written
// through the central store's row operations into a real database file. Two accounts: a main one
// (INBOX, Sent, Drafts, Archive) and a private one with privacy mode on (the lock keeps it hidden).
// The INBOX holds `messageCount` messages, newest first by date, with threads of three, unread and
// starred mail, snoozed mail, rule and AI tags, attachments (one inline image with a Content-ID)
// and HTML bodies with a remote image. The same count always gives the same mail (ids included).
// With a reading mix, the newest messages carry the bodies of a real inbox instead: most of them
// newsletters of tens of kilobytes (tables, styles, remote images and a tracking pixel, all held
// back), every fifth a plain-text letter.
#include <QString>
#include <QUuid>

namespace orvelle {
class EmailDatabase;
}

namespace orvelle::test {

struct MailSeedResult {
    QUuid account;
    QUuid inbox;
    QUuid sent;
    QUuid drafts;
    QUuid archive;
    QUuid privateAccount;
    QUuid privateInbox;
    int inboxCount = 0;
};

class MailSeed
{
public:
    // Base of every message date: 2025-10-01 08:00 UTC; message i is i minutes older.
    static constexpr double baseSeconds = 1'759'305'600.0;

    // Host and port the remote images point at (a loopback recorder in web tests).
    explicit MailSeed(QString remoteImageBase = QStringLiteral("http://127.0.0.1:9/img"));

    // The `newest` newest inbox messages get the reading mix (0: none).
    MailSeed &withReadingMix(int newest)
    {
        m_readingMix = newest;
        return *this;
    }
    MailSeedResult seed(EmailDatabase &db, int messageCount) const;
    // A deterministic id for a name (stable across runs).
    static QUuid stableId(const QString &name);
    // The HTML body of inbox message i (with the remote image when i % 10 == 0).
    QString htmlBody(int i) const;
    // Whether inbox message i of the reading mix is plain text (else a newsletter).
    static bool isPlainLetter(int i) { return i % 5 == 4; }
    // The newsletter of inbox message i in the reading mix: about 30 to 70 KB of HTML.
    QString newsletterBody(int i) const;

private:
    QString m_remoteImageBase;
    int m_readingMix = 0;
};

} // namespace orvelle::test
