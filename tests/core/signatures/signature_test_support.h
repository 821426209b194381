/*
 * Builds signatures and accounts with a new id on each call and fixed sample values for the rest.
 * A signature is tied to its account only by the id passed in, so a test makes the account first.
 * Both signature times are the same fixed second, independent of the clock.
 */
#pragma once
// Small builders shared by the signature tests.
#include "model/email_account.h"
#include "model/email_signature.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle::test {

inline EmailSignature makeSignature(const QUuid &accountId, const QString &content, bool isHtml = false,
                                    bool isDefault = false, const QString &name = QStringLiteral("Sig"))
{
    EmailSignature s;
    s.id = uuid::create();
    s.accountId = accountId;
    s.name = name;
    s.content = content;
    s.isHtml = isHtml;
    s.isDefault = isDefault;
    s.createdAt = clock::fromSeconds(1000);
    s.updatedAt = clock::fromSeconds(1000);
    return s;
}

inline EmailAccount makeAccount(const QString &name = QStringLiteral("Sender"),
                                const QString &address = QStringLiteral("sender@example.com"))
{
    EmailAccount a;
    a.id = uuid::create();
    a.displayName = name;
    a.emailAddress = address;
    return a;
}

} // namespace orvelle::test
