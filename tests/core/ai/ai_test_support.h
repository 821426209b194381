#pragma once
// Shared pieces of the AI tests: profiles, message lists and JSON helpers.
#include "ai/ai_service_adapter.h"
#include "model/ai_service_profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvelle::test {

// A key that must never show up in any log or error text.
inline const QString kSecretKey = QStringLiteral("sk-test-SECRET-0001");

inline AIServiceProfile aiProfile(AIProtocolType protocol, const QString &endpoint, const QString &key = QString(),
                                  const QString &model = QStringLiteral("m"), double timeout = 30)
{
    AIServiceProfile p;
    p.name = QStringLiteral("test");
    p.protocolType = protocol;
    p.endpoint = endpoint;
    p.apiKey = key;
    p.defaultModel = model;
    p.timeout = timeout;
    return p;
}

inline QJsonArray jsonArray(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).array();
}

inline QJsonObject jsonObject(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

inline QByteArray compactJson(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline QJsonArray userMessage(const QString &text = QStringLiteral("hi"))
{
    return QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}};
}

inline QJsonArray systemAndUser()
{
    return jsonArray(R"([{"role":"system","content":"S"},{"role":"user","content":"U"}])");
}

} // namespace orvelle::test
