#pragma once
// Rig mailboxes for the view-model tests: a fresh user and messages with chosen dates.
#include "model/email_account.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace orvelle::test {

struct RigUser {
    QString address;
    QString password;
};
// The rig helpers of the mail-service tests (tests/core/transport/service_test_support.cpp).
RigUser newRigUser(const QString &prefix);
bool createMailbox(const RigUser &user, const QString &mailbox);
quint32 appendMessage(const RigUser &user, const QString &mailbox, const QByteArray &message,
                      const QString &flags = QString());
EmailAccount rigAccount(const RigUser &user);
// `count` generated messages straight into the mailbox.
bool generateMessages(const RigUser &user, const QString &mailbox, int count);
// From now on the rig's Dovecot logs the user's sessions (what each client said after its login,
// whichever process it runs in), one .in file per session in the folder returned.
QString startProtocolLog(const RigUser &user);

// Appends one message per date (in the order given, so UIDs follow it) in one fixture call.
bool appendDated(const RigUser &user, const QString &mailbox, const QList<QDateTime> &dates,
                 const QString &subjectPrefix = QStringLiteral("Dated"));

} // namespace orvelle::test
