#pragma once
// The one error value of the AI subsystem. It keeps where a failure came from (the adapter, the
// chat client, the mail AI services, mail question answering, the transport, the JSON decoder or
// the serialiser), its case and payload, and the readable text callers show. Value type;
// thread-safe.
#include <QString>
#include <optional>

namespace orvelle {

class AIError
{
public:
    enum class Origin {
        aiServiceError, // the adapter: building requests, reading replies, model lists
        chatAIError,    // the chat client
        transport,      // the HTTP layer (no connection, timeout, cut body, refused redirect)
        jsonDecoder,    // a reply that is not JSON
        serialiser,     // a request body that cannot be written
        emailAIService, // the mail AI operations' own refusal of an empty input (domain "EmailAIService")
        emailQAError,   // mail question answering refused or got nothing
        ollamaError,    // the local model service
    };

    // The first four are the cases of the adapter and the chat client, in their order.
    enum class Case {
        requestFailed, // statusCode, body
        networkError,  // detail = the underlying description
        invalidEndpoint,
        invalidResponse,
        transportFailed, // transportCode, detail
        decodingFailed,  // detail
        serialisationFailed,
        emptyInput,    // code -1, detail = the description
        configMissing, // detail = the readiness text
        privacyModeBlocked,
        accountPrivacyBlocked,
        emptyResponse,
        // The local model service: image bytes that are not PNG.
        invalidImage,
    };

    AIError() = default;

    static AIError requestFailed(Origin origin, int statusCode, const QString &body);
    static AIError networkError(Origin origin, const QString &underlying);
    static AIError invalidEndpoint(Origin origin = Origin::aiServiceError);
    static AIError invalidResponse(Origin origin);
    // `code` is the transport's own error number (QNetworkReply::NetworkError); `description` must
    // already be free of URL queries, user-info and header values.
    static AIError transportFailed(int code, const QString &description);
    static AIError decodingFailed(const QString &description);
    static AIError serialisationFailed();
    // The mail AI services' empty-input error: domain "EmailAIService", code -1.
    static AIError emptyInput(const QString &description);
    // The cases of question answering (origin emailQAError).
    static AIError configMissing(const QString &readinessText);
    static AIError privacyModeBlocked();
    static AIError accountPrivacyBlocked();
    static AIError emptyResponse();
    static AIError invalidImage();

    Origin origin() const { return m_origin; }
    Case errorCase() const { return m_case; }
    int statusCode() const { return m_statusCode; }
    const QString &body() const { return m_body; }
    int transportCode() const { return m_transportCode; }
    const QString &detail() const { return m_detail; }
    // The error domain and code of the mail AI services' own error ("EmailAIService", -1); empty
    // and 0 for every other error.
    QString domain() const;
    int code() const;
    // What the provider's Retry-After asked for, in whole seconds from now (none when it sent
    // none or an unreadable one). Only failed requests carry it.
    std::optional<int> retryAfterSeconds() const { return m_retryAfterSeconds; }
    AIError withRetryAfter(std::optional<int> seconds) const;
    // The text shown to the user.
    QString description() const;

    // The same failure raised by the other AI error type (the chat client's own errors).
    AIError withOrigin(Origin origin) const;

    bool operator==(const AIError &) const = default;

private:
    AIError(Origin origin, Case c) : m_origin(origin), m_case(c) {}

    Origin m_origin = Origin::aiServiceError;
    Case m_case = Case::invalidResponse;
    int m_statusCode = 0;
    QString m_body;
    int m_transportCode = 0;
    QString m_detail;
    std::optional<int> m_retryAfterSeconds;
};

} // namespace orvelle
