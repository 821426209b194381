#pragma once
// A user rule of one account (conditions + actions), and the records that report a run of rules.
// Plain values. EmailRule has no equality; the preview item and the result compare all fields.
// The rule service stores conditions and actions as JSON text and uses the empty values when the
// stored text cannot be decoded.
#include "platform/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle {

// Every condition is optional; an absent one (or an empty text) is not tested. {} is the empty value.
struct RuleConditions {
    std::optional<QString> fromContains;
    std::optional<QString> subjectContains;
    std::optional<QString> bodyContains;
    std::optional<bool> hasAttachments;
    std::optional<bool> isRead;
    std::optional<QUuid> folderId;

    bool operator==(const RuleConditions &other) const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<RuleConditions> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                  json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

// An absent action leaves the message unchanged in that respect; addTags is always present.
struct RuleActions {
    std::optional<bool> markAsRead;
    std::optional<bool> markAsImportant;
    std::optional<bool> markAsSpam;
    std::optional<QUuid> moveToFolder;
    QStringList addTags;
    std::optional<bool> delete_; // JSON key "delete" (a C++ keyword)

    bool operator==(const RuleActions &other) const;

    // "addTags" is required when reading.
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<RuleActions> fromJson(const QJsonObject &object, QString *error = nullptr,
                                               json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

struct EmailRule {
    QUuid id;
    QUuid accountId;
    QString name;
    RuleConditions conditions;
    RuleActions actions;
    bool isEnabled = true;
    std::optional<QString> luaCode; // kept with the rule as inert text; never run
    QDateTime createdAt;
    QDateTime updatedAt;
    // Read back from a stored row whose conditions or actions could not be decoded: listed so it
    // can be fixed or deleted, never applied. Not part of the JSON coding.
    bool isDamaged = false;

    // Every key but "luaCode" is written and required.
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailRule> fromJson(const QJsonObject &object, QString *error = nullptr,
                                             json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

// One message matched by a rule in a preview.
struct EmailRulePreviewItem {
    QUuid id; // the message's id
    QString subject;
    QString from; // the sender as displayed
    QDateTime date;

    bool operator==(const EmailRulePreviewItem &other) const;
};

// Outcome of one rule (ruleId set) or of all enabled rules of an account (ruleId absent).
struct EmailRuleApplicationResult {
    static constexpr qsizetype maxSamples = 10;

    std::optional<QUuid> ruleId;
    QString ruleName;
    qint64 scannedCount = 0;
    qint64 matchedCount = 0;
    qint64 changedCount = 0; // matchedCount when written, 0 in a dry run
    bool dryRun = false;
    QList<EmailRulePreviewItem> samples; // the first matches, at most maxSamples, in match order

    // The name of a result for all enabled rules ("rules.all.enabled").
    static QString allEnabledRulesName();

    bool operator==(const EmailRuleApplicationResult &other) const;
};

} // namespace orvelle
