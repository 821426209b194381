#pragma once
// Client of the Gmail REST API v1 over an OAuth bearer token. Main thread only; requests are
// awaited without blocking. It keeps only the token it is given; on a 401 it asks the installed
// token refresher once for a new token and repeats the request once.
#include "platform/result.h"
#include "transport/gmail/gmail_api_error.h"
#include "transport/gmail/gmail_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace orvelle {

struct EmailMessage;

class GmailAPIService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *defaultBaseURL = "https://gmail.googleapis.com/gmail/v1";
    static constexpr const char *baseURLSettingKey = "gmailAPIBaseURL";

    // Base URL from the setting "gmailAPIBaseURL" (default the real endpoint).
    static GmailAPIService &shared();
    explicit GmailAPIService(QString baseURL, QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);

    QString baseURL() const { return m_baseURL; }
    void setAccessToken(const QString &token) { m_accessToken = token; }
    std::optional<QString> accessToken() const { return m_accessToken; }

    // Returns a fresh access token, or nullopt when none can be had.
    using TokenRefresher = std::function<QCoro::Task<std::optional<QString>>()>;
    void setTokenRefresher(TokenRefresher refresher) { m_refresher = std::move(refresher); }

    template <typename T>
    using Reply = QCoro::Task<Result<T, GmailAPIError>>;

    // userId "me" is the authorised user.
    Reply<GmailMessagesResponse> listMessages(QString userId, qint64 maxResults, std::optional<QString> pageToken);
    Reply<GmailMessage> getMessage(QString userId, QString messageId);
    Reply<GmailSendResponse> sendMessage(QString userId, QString raw);
    Reply<QList<GmailLabel>> listLabels(QString userId);

private:
    struct RawReply {
        int status = 0;
        QByteArray body;
        std::optional<GmailAPIError> error;
    };
    QCoro::Task<RawReply> perform(QByteArray method, QString path, QByteArray body, bool jsonContentType,
                                  bool notHttpIsRequestFailed);
    QCoro::Task<RawReply> send(QByteArray method, QString path, QByteArray body, bool jsonContentType,
                               bool notHttpIsRequestFailed, QString token);

    QString m_baseURL;
    QPointer<QNetworkAccessManager> m_network;
    std::optional<QString> m_accessToken;
    TokenRefresher m_refresher;
};

} // namespace orvelle
