/*
 * Builds one small mail per date as a file in a temporary folder and hands all the files to the
 * rig's fixture program in a single call. The file arguments keep the order of the dates, and the
 * folder must live until the program has ended. Failure to create the folder, to write a file or
 * to run the program gives false.
 */
#include "rig_mail.h"

#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

namespace orvelle::test {

bool appendDated(const RigUser &user, const QString &mailbox, const QList<QDateTime> &dates,
                 const QString &subjectPrefix)
{
    QTemporaryDir dir(QDir(root()).filePath(QStringLiteral("rigmail-XXXXXX")));
    if (!dir.isValid())
        return false;
    QStringList args{QStringLiteral("append"), QStringLiteral("--user"), user.address, QStringLiteral("--mailbox"),
                     mailbox};
    // Day and month names in a mail date are English, whatever the language of the machine.
    const QLocale c = QLocale::c();
    for (int i = 0; i < dates.size(); ++i) {
        // Five digits with leading zeros: index 7 becomes 00007.eml.
        const QString path = dir.filePath(QStringLiteral("%1.eml").arg(i, 5, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QString date = c.toString(dates.at(i).toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + " +0000";
        // The prefix goes into the Message-ID as hex, so spaces or non-ASCII letters in it cannot
        // break the header.
        const QByteArray mail = "From: sender@example.org\r\nTo: " + user.address.toUtf8() +
            "\r\nSubject: " + QStringLiteral("%1 %2").arg(subjectPrefix).arg(i).toUtf8() +
            "\r\nDate: " + date.toUtf8() + "\r\nMessage-ID: <dated." + QByteArray::number(i) + "." +
            subjectPrefix.toUtf8().toHex() +
            "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nBody " +
            QByteArray::number(i) + "\r\n";
        file.write(mail);
        file.close();
        args << path;
    }
    QProcess p;
    p.start(qEnvironmentVariable("ORVELLE_RIG_FIXTURE"), args);
    // Ten minutes.
    if (!p.waitForFinished(600000))
        return false;
    if (p.exitCode() != 0)
        qWarning("fixture append: %s", p.readAllStandardError().constData());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace orvelle::test
