#pragma once
// AutomationError: the one error of the webhook service, thrown by its operations with the text the
// user (or an MCP client) reads; what() holds the same text in UTF-8.
#include <QByteArray>
#include <QString>
#include <exception>

namespace orvelle {

class AutomationError : public std::exception
{
public:
    explicit AutomationError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}
    const QString &description() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace orvelle
