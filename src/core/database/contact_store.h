#pragma once
// ContactStore: the address book the client keeps by itself, over the contacts table. Keeps the
// most used contacts in memory (recentContacts: 500 loaded at creation, plus those recorded since);
// an address that is not in the list is looked up in the table before a new contact is made, and
// new rows are written as an upsert on the email key, so a stored contact's counts, category and
// note are never replaced by a fresh row. Addresses are stored lower-cased and trimmed.
// Belongs to the main thread; operations are synchronous database work (the caller waits) and
// never throw: failures are logged. recentContactsChanged() is emitted after each change.
#include "database/email_database.h"
#include "database/stored_contact.h"
#include "model/email_contact.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>

namespace orvelle {

class ContactStore : public QObject
{
    Q_OBJECT
public:
    static ContactStore &shared();
    explicit ContactStore(EmailDatabase &database, QObject *parent = nullptr);

    const QList<StoredContact> &recentContacts() const { return m_recentContacts; }

    QList<StoredContact> searchContacts(const QString &query, int limit = 10) const;
    void recordContact(const std::optional<QString> &name, const QString &address, StoredContact::Source source);
    void recordContacts(const EmailMessage &message);
    void recordSentRecipients(const QList<EmailContact> &to, const QList<EmailContact> &cc,
                              const QList<EmailContact> &bcc);
    QCoro::Task<void> buildFromExistingMessages();
    void saveContact(const StoredContact &contact);
    void updateContact(const StoredContact &contact);
    void setCategory(std::optional<SenderCategory> category, const QString &address,
                     const std::optional<QString> &name = std::nullopt);
    void setNote(const std::optional<QString> &note, const QString &address,
                 const std::optional<QString> &name = std::nullopt);
    std::optional<SenderCategory> categoryForEmail(const QString &address);
    // categoryForEmail for many addresses, keyed by normalised address, with one read of the
    // table for all those the list does not hold. readBefore: rows already read (readContacts) for
    // some normalised addresses, taken instead of reading them again.
    using ReadContacts = QHash<QString, std::optional<StoredContact>>;
    QHash<QString, std::optional<SenderCategory>> categoriesForEmails(const QStringList &addresses,
                                                                      const ReadContacts &readBefore = {});
    // The stored contact (or none) of each normalised address, in one query (a database job).
    static ReadContacts readContacts(SqliteConnection &db, const QStringList &addresses);
    std::optional<StoredContact> contactForEmail(const QString &address);

    // A row of contacts as a contact; nullopt for a row with a bad id or no text address.
    static std::optional<StoredContact> decodeRow(const SqliteRow &row);

Q_SIGNALS:
    void recentContactsChanged();

private:
    static QString normalise(const QString &address);
    // Index in the list of the contact with that (normalised) address; asks the table when the
    // list has none and adopts the stored row at the end of the list. -1 when unknown.
    int find(const QString &normalised);
    void noteUnknownThisTurn(const QString &normalised);
    void load();
    void appendNew(StoredContact contact);

    EmailDatabase &m_database;
    QList<StoredContact> m_recentContacts;
    // Addresses the table did not know during this turn of the event loop: a batch of incoming mail
    // from unknown senders asks the table once per address, and the next turn asks again.
    QSet<QString> m_unknownThisTurn;
    bool m_unknownResetQueued = false;
};

} // namespace orvelle
