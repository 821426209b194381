#pragma once
// The account-visibility rule: mail of an account with privacy mode on is never shown to outside
// readers (the MCP tools, search over them). One place, so every reader filters the same way.
#include <QString>

namespace orvelle {

// SQL truth of a stored flag column read as the store reads it: a non-zero number, or the text
// "1", "true", "yes" or "y" in any case and spacing.
QString storedFlagIsSet(const QString &column);
// SQL condition on email_accounts rows: privacy mode is on (storedFlagIsSet of its column).
QString privateAccountCondition();
// SQL condition that keeps only rows of accounts without privacy mode, for a column holding an
// account id, e.g. notPrivateAccount("m.account_id").
QString notPrivateAccount(const QString &accountColumn);

} // namespace orvelle
