/*
 * Builds SQL text and runs nothing: the flag test is wrapped into the privacy condition, which in
 * turn becomes a subquery filter for tables that hold an account id.
 */
#include "database/account_visibility.h"

#include <QStringBuilder>

namespace orvelle {

QString storedFlagIsSet(const QString &column)
{
    // Tests by stored type: 2 is set, text ' Yes ' is set, text '2' is not, and NULL or a blob
    // falls to ELSE 0.
    return QStringLiteral("(CASE typeof(%1) WHEN 'integer' THEN %1 <> 0 WHEN 'real' THEN %1 <> 0 WHEN 'text' THEN "
                          "lower(trim(%1)) IN ('1', 'true', 'yes', 'y') ELSE 0 END)")
        .arg(column);
}

QString privateAccountCondition()
{
    return storedFlagIsSet(QStringLiteral("is_privacy_mode_enabled"));
}

QString notPrivateAccount(const QString &accountColumn)
{
    // An account id with no row in email_accounts is not in the subquery's list, so its rows are
    // kept.
    return accountColumn % QStringLiteral(" NOT IN (SELECT id FROM email_accounts WHERE ") % privateAccountCondition() %
        u')';
}

} // namespace orvelle
