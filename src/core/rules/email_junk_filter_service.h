#pragma once
// EmailJunkFilterService: the junk verdict of every fetched message, and the per-account block
// list of senders (table email_blocked_senders). A verdict adds 10 points for a blocked sender and
// fractions of a point for content signals; 3 or more is junk, and the configured action marks
// the copy as spam (tag "junk:auto") and, for "moveToSpam", files it into the spam folder.
//
// Main thread, except heuristicScore, which reads the message alone and may run on any thread (a
// batch is scored on several). The verdict reads the in-memory list, never the database; the four
// settings are read afresh from the settings file at every evaluation, or once for a batch
// (currentSettings), so the MCP process follows the app.
// Database failures are logged and leave the list as it was. The database and the settings file
// must outlive the service.
#include "database/email_database.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "rules/blocked_sender.h"
#include "rules/email_junk_filter_action.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace orvelle {

class UserDefaults;

class EmailJunkFilterService : public QObject
{
    Q_OBJECT
public:
    static constexpr QLatin1StringView junkTag{"junk:auto"};
    static constexpr double junkThreshold = 3.0;

    struct Score {
        QStringList signalNames; // in the order the checks ran
        double score = 0;
    };

    // On EmailDatabase::shared() and UserDefaults::standard(); loads the list at creation.
    static EmailJunkFilterService &shared();
    EmailJunkFilterService(EmailDatabase &database, UserDefaults &settings, QObject *parent = nullptr);

    // The whole table, all accounts, newest update first.
    const QList<BlockedSender> &blockedSenders() const { return m_blockedSenders; }

    void reloadBlockedSenders();
    // reloadBlockedSenders when the table may have changed since the list was read (another
    // connection committed, or the table's row count and sums moved): one small read, and the
    // whole list only then.
    void refreshBlockedSenders();
    // refreshBlockedSenders in two halves, for a batch: startRefresh queues the check (and the
    // reload, when the table changed) on the database at once; finishRefresh waits for it and takes
    // the new list. Nothing but finishRefresh changes the list in between. `alongside` (when set)
    // runs in the same database job once the check is answered, so that reads of the same batch
    // cost one job; it must not throw.
    struct Refresh;
    std::shared_ptr<Refresh> startRefresh(std::function<void(SqliteConnection &)> alongside = {});
    void finishRefresh(const std::shared_ptr<Refresh> &refresh);
    // Adds (or refreshes) an entry; an all-blank text adds nothing.
    void blockSender(const QUuid &accountId, const QString &email, const std::optional<QString> &note);
    void removeBlockedSender(const BlockedSender &entry);

    // The address (trimmed, lower-cased by the caller) matches an entry of the account: the
    // address itself, "@" + its domain, or the bare domain.
    bool isBlocked(const QString &address, const QUuid &accountId) const;
    Score heuristicScore(const EmailMessage &message) const;
    // The message unchanged, or its junk copy (folders: where the spam folder is looked for).
    EmailMessage evaluate(const EmailMessage &message, const QList<EmailFolder> &folders) const;

    // The four settings as evaluate reads them, for judging a batch with one reading.
    struct Settings {
        bool blockedSenderFilterEnabled = false;
        bool junkFilterEnabled = false;
        QString blockedSenderAction;
        QString junkFilterAction;
    };
    Settings currentSettings() const;
    EmailMessage evaluate(const EmailMessage &message, const QList<EmailFolder> &folders,
                          const Settings &settings) const;
    // The same, with the message's content score worked out beforehand (heuristicScore of the same
    // message; read only when the junk filter is on), so that a batch is scored on several threads.
    EmailMessage evaluate(const EmailMessage &message, const QList<EmailFolder> &folders, const Settings &settings,
                          const Score &content) const;

Q_SIGNALS:
    void blockedSendersChanged();

private:
    void setBlockedSenders(QList<BlockedSender> list);
    EmailMessage judge(const EmailMessage &message, const QList<EmailFolder> &folders, const Settings *settings,
                       const Score *content) const;

    EmailDatabase &m_database;
    UserDefaults &m_settings;
    QList<BlockedSender> m_blockedSenders;
    // What told the table's state when the list was read (see refreshBlockedSenders); none before
    // the first read.
    std::optional<QString> m_fingerprint;
    // The stored entries of each account, for the lookup every incoming message makes.
    QHash<QUuid, QSet<QString>> m_blockedByAccount;
};

} // namespace orvelle
