#pragma once
// AiConnectionTester: the connection test of an AI service profile, one chat request of one
// "test" message (temperature 0.1, at most 10 tokens) built by the adapter, and its outcome as
// the one line the profile list shows. Only http and https endpoints are sent to; a key going over
// plain http to a host that is not loopback is sent but logged as a warning. The request has an
// idle timeout of 10 s of its own. An HTTP status decides before any transport error code. Logs
// name the URL without query or user-info, the header names only, and at most 2 KB of a 400
// answer; key values never reach a log line or an outcome. Main thread.
#include "model/ai_service_profile.h"

#include <QCoroTask>
#include <QString>
#include <optional>

class QNetworkAccessManager;

namespace orvelle {

class AIServiceAdapter;

struct AIConnectionOutcome {
    bool succeeded = false;
    QString text;
    bool operator==(const AIConnectionOutcome &) const = default;
};

class AiConnectionTester
{
public:
    static constexpr int idleTimeoutMs = 10'000;
    static constexpr qsizetype logDumpLimit = 2048;

    // Both must outlive the tester; none means the shared ones.
    explicit AiConnectionTester(AIServiceAdapter *adapter = nullptr, QNetworkAccessManager *network = nullptr);

    QCoro::Task<AIConnectionOutcome> test(AIServiceProfile profile);

    // The outcome of an HTTP answer.
    static AIConnectionOutcome evaluate(int status, const QByteArray &body);
    // The one message of the test: DashScope's native form takes a list of text parts.
    static QJsonArray testMessages(const AIServiceProfile &profile);

private:
    AIServiceAdapter &m_adapter;
    QNetworkAccessManager *m_network;
};

} // namespace orvelle
