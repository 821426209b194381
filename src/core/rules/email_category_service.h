#pragma once
// EmailCategoryService: the inbox category of a message (primary, social, promotions, updates,
// forums) from fixed lists over the sender's address and the subject, without AI. Every test is a
// plain substring test on lower-cased text; the first of social, promotions, forums, updates that
// matches decides, else primary. Stateless and pure: any thread.
#include "model/email_category.h"
#include "model/email_message.h"

#include <QList>
#include <QString>

namespace orvelle {

class EmailCategoryService
{
public:
    static EmailCategoryService &shared();

    EmailCategory categorize(const EmailMessage &message) const;
    // Same length and order; only messages without a category get one.
    QList<EmailMessage> categorizeAll(QList<EmailMessage> messages) const;

    bool isPromotion(const QString &domain, const QString &address, const QString &subject) const;
    bool isForum(const QString &address, const QString &subject) const;
    bool isUpdate(const QString &localPart, const QString &address) const;
};

} // namespace orvelle
