#pragma once
// A named signature of one account (plain text or HTML, possibly holding placeholders) and the fixed
// list of placeholders the signature service fills in. Plain value identified by id; no equality.
#include "platform/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailSignature {
    QUuid id;
    QUuid accountId;
    QString name;
    QString content; // may contain SignatureVariable placeholders
    bool isHtml = false;
    bool isDefault = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Every key is required.
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailSignature> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                  json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

// Raw value = the placeholder text as written in a signature ("{{datetime}}" for dateTime).
enum class SignatureVariable { name, email, company, phone, title, position, website, address, date, time, dateTime };

QList<SignatureVariable> allSignatureVariables();
QString placeholder(SignatureVariable v);
inline QString rawValue(SignatureVariable v) { return placeholder(v); }
// Exact, case-sensitive, braces included.
std::optional<SignatureVariable> signatureVariableFromRawValue(const QString &raw);
// Label of the insert button and the explanation beside it (built-in texts).
QString displayName(SignatureVariable v);
QString explanation(SignatureVariable v);
inline size_t qHash(SignatureVariable v, size_t seed = 0) { return ::qHash(placeholder(v), seed); }

} // namespace orvelle
