#pragma once
// Rows for the automation tool tests, written straight into EmailDatabase::shared(), and a
// recording mail backend that counts server contacts.
#include "mcp/mcp_mail_backend.h"
#include "model/email_message.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::test {

// Empties the mail tables.
void clearMail();
void addAccount(const QUuid &id, const QString &address, bool isPrivate = false);
void addFolder(const QUuid &id, const QUuid &account, const QString &path);
struct MessageRow {
    QUuid id;
    QUuid account;
    QUuid folder;
    std::optional<QString> messageId;
    QString subject = QStringLiteral("Subject");
    QString fromEmail = QStringLiteral("ann@example.org");
    double date = 1'700'000'000;
    std::optional<QString> aiTags; // JSON text
    bool isStarred = false;
};
QUuid addMessage(MessageRow row);

// One column of one row (Null when the row is missing).
QJsonValue column(const QUuid &messageId, const QString &name);
QStringList tagsOf(const QUuid &messageId);

// Sets "mcpExposureLevel" (nullopt removes it).
void setLevel(const std::optional<QString> &level);

// The tool's result, or its error text in *error.
QJsonValue callTool(const QString &name, const QJsonObject &arguments, QString *error = nullptr);
QString toolError(const QString &name, const QJsonObject &arguments);

class RecordingMailBackend : public MCPStdioServer::MCPLocalMailBackend
{
public:
    QStringList calls() const;
    std::optional<quint32> movedUid;

    QCoro::Task<void> setReadState(EmailAccount account, EmailFolder folder, EmailMessage message,
                                   bool isRead) override;
    QCoro::Task<void> toggleStar(EmailAccount account, EmailMessage message) override;
    QCoro::Task<std::optional<quint32>> moveMessage(EmailAccount account, EmailMessage message,
                                                    EmailFolder target) override;
    QCoro::Task<void> deleteMessage(EmailAccount account, EmailMessage message) override;

private:
    void record(const QString &call);
    mutable QMutex m_lock;
    QStringList m_calls;
};

} // namespace orvelle::test
