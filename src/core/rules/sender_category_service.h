#pragma once
// SenderCategoryService: turns a sender's trained category (contact store) into flags on an
// incoming copy: newsletter and paper trail arrive read and tagged, low priority arrives read,
// VIP arrives important and puts the sender on the VIP list. Changes only the copy and the VIP
// list. Main thread; the lookups are installed at construction and must outlive the service.
#include "database/contact_store.h"
#include "database/stored_contact.h"
#include "model/email_message.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <optional>

namespace orvelle {

class SenderCategoryService
{
public:
    struct Lookups {
        // The trained category of a normalised address (ContactStore::categoryForEmail).
        std::function<std::optional<SenderCategory>(const QString &address)> categoryForEmail;
        // The setting emailVIPSenders, read afresh, and its setter.
        std::function<QStringList()> vipSenders;
        std::function<void(const QStringList &)> setVipSenders;
        // categoryForEmail for many normalised addresses at once, taking rows read before
        // (ContactStore::categoriesForEmails); empty: one categoryForEmail per address.
        std::function<QHash<QString, std::optional<SenderCategory>>(const QStringList &addresses,
                                                                    const ContactStore::ReadContacts &readBefore)>
            categoriesForEmails;
        // Reads the rows of normalised addresses in a database job (ContactStore::readContacts);
        // empty: nothing is read ahead.
        std::function<ContactStore::ReadContacts(SqliteConnection &db, const QStringList &addresses)> readContacts;
    };
    using KnownCategories = QHash<QString, std::optional<SenderCategory>>;

    // On ContactStore::shared() and the standard settings file.
    static SenderCategoryService &shared();
    explicit SenderCategoryService(Lookups lookups);

    // "Newsletter", "Paper Trail", or none.
    static std::optional<QString> autoTag(SenderCategory category);

    // The copy to keep: unchanged when the sender has no (or an empty) address or no category.
    EmailMessage applyCategories(EmailMessage message) const;
    // The same, taking the category from `known` when it holds the sender (see lookUp).
    EmailMessage applyCategories(EmailMessage message, const KnownCategories &known) const;
    // The categories of many senders' normalised addresses (senderKey), for applyCategories.
    KnownCategories lookUp(const QStringList &addresses, const ContactStore::ReadContacts &readBefore = {}) const;
    // The reader of rows ahead of lookUp (may be empty).
    const std::function<ContactStore::ReadContacts(SqliteConnection &, const QStringList &)> &contactReader() const
    {
        return m_lookups.readContacts;
    }
    // The sender's normalised address, as looked up.
    static QString senderKey(const EmailMessage &message);

private:
    Lookups m_lookups;
};

} // namespace orvelle
