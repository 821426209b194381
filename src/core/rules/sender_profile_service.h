#pragma once
// SenderProfileService: what one's history with an address is (counts, dates, recent messages,
// attachments, co-recipients) from SQL aggregates over the mail database, with what the contact
// store and the VIP list know of it. Writes nothing.
//
// loadProfile is called and returns on the main thread; the six statements run in one read on
// the database queue, which the caller awaits. It never fails: a failing statement ends the statistics there (one error line), keeping
// what the statements before it found. Addresses from mail are matched inside the JSON contact
// lists with LIKE wildcards escaped, so "a_b@x" never counts "axb@x".
#include "database/contact_store.h"
#include "database/email_database.h"
#include "rules/sender_profile.h"

#include <QCoroTask>
#include <QSet>
#include <QStringList>
#include <functional>

namespace orvelle {

class SenderProfileService
{
public:
    struct Stats {
        qint64 totalReceived = 0;
        qint64 totalSent = 0;
        qint64 receivedLast30Days = 0;
        std::optional<double> firstSeen;
        std::optional<double> lastReceived;
        std::optional<double> lastSent;
        QList<SenderProfile::RecentMessage> recent;
        QList<SenderProfile::RecentAttachment> attachments;
        QList<SenderProfile::CoRecipient> coRecipients;
    };

    using VIPList = std::function<QStringList()>;

    static SenderProfileService &shared();
    // contacts may be null (no contact data); vipSenders gives the current VIP list.
    SenderProfileService(EmailDatabase &database, ContactStore *contacts, VIPList vipSenders);

    // excludedAccountIds: accounts whose mail is left out (the locked private ones).
    QCoro::Task<SenderProfile> loadProfile(QString email, std::optional<QString> displayName = std::nullopt,
                                           std::optional<QUuid> accountId = std::nullopt,
                                           QSet<QUuid> excludedAccountIds = {});

    // The statistics step, on the database's thread (inside one read).
    static Stats fetchStats(SqliteConnection &db, const QString &key, const std::optional<QUuid> &accountId, double now,
                            const QList<QUuid> &excludedAccountIds = {});
    // The address as every comparison uses it: lower-cased, trimmed of white space and line breaks.
    static QString normalised(const QString &email);
    // "%\"<key>\"%" with "\", "%" and "_" escaped for LIKE ... ESCAPE '\'.
    static QString contactListPattern(const QString &key);

private:
    // The contact-store and VIP parts (main thread), and the statistics laid over them.
    SenderProfile profileWithoutStats(const QString &key, const std::optional<QString> &displayName) const;
    static void applyStats(SenderProfile &profile, const Stats &stats);

    EmailDatabase &m_database;
    ContactStore *m_contacts;
    VIPList m_vipSenders;
};

} // namespace orvelle
