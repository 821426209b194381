/*
 * Builds the dictionary form of an error; the description is always present, the failure reason
 * and code only when set.
 */
#include "transport/libetpan/lib_etpan_error.h"

namespace orvelle {

QVariantMap LibEtPanError::userInfo() const
{
    QVariantMap info;
    info.insert(QStringLiteral("NSLocalizedDescription"), description);
    if (!failureReason.isEmpty())
        info.insert(QStringLiteral("NSLocalizedFailureReason"), failureReason);
    if (hasCodeKey)
        info.insert(QString::fromLatin1(codeKey), code);
    return info;
}

} // namespace orvelle
