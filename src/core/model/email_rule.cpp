/*
 * Turns a rule, its conditions and its actions into JSON objects and back, and compares
 * conditions, actions and the records of a run field by field. EmailRule::toJson nests the objects
 * built by RuleConditions and RuleActions, and EmailRule::fromJson decodes the same two parts on
 * its way to the whole. Reading is all or nothing: the fields go into a local value, and
 * coding::finish then decides whether the caller gets that value or nullopt. The key strings are
 * written out separately in each toJson and fromJson, so a renamed key must change in both.
 */
#include "model/email_rule.h"

#include "model/coding.h"
#include "model/localized_text.h"

namespace orvelle {

namespace {
// Converters handed to json::putOptional along with an optional field: this one for texts, the
// next for flags, in the role json::uuidValue has for ids.
const auto textValue = [](const QString &s) { return QJsonValue(s); };
const auto boolValue = [](bool b) { return QJsonValue(b); };
} // namespace

bool RuleConditions::operator==(const RuleConditions &o) const
{
    using coding::textEqual;
    // The flags and the id use the == of std::optional, where an absent value differs from a
    // present one: isRead absent and isRead = false are unequal.
    return textEqual(fromContains, o.fromContains) && textEqual(subjectContains, o.subjectContains)
        && textEqual(bodyContains, o.bodyContains) && hasAttachments == o.hasAttachments && isRead == o.isRead
        && folderId == o.folderId;
}

// The date coding is left unnamed because no condition holds a date; EmailRule::toJson still
// passes its own down.
QJsonObject RuleConditions::toJson(json::DateCoding) const
{
    QJsonObject o;
    json::putOptional(o, QStringLiteral("fromContains"), fromContains, textValue);
    json::putOptional(o, QStringLiteral("subjectContains"), subjectContains, textValue);
    json::putOptional(o, QStringLiteral("bodyContains"), bodyContains, textValue);
    json::putOptional(o, QStringLiteral("hasAttachments"), hasAttachments, boolValue);
    json::putOptional(o, QStringLiteral("isRead"), isRead, boolValue);
    json::putOptional(o, QStringLiteral("folderId"), folderId, json::uuidValue);
    return o;
}

// The reads follow one another without a check in between, and coding::finish is asked once at the
// end. A new key must be read before that call, or its failure would not be seen.
std::optional<RuleConditions> RuleConditions::fromJson(const QJsonObject &object, QString *error,
                                                       json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("RuleConditions"), dates);
    RuleConditions c;
    c.fromContains = r.optionalString(QStringLiteral("fromContains"));
    c.subjectContains = r.optionalString(QStringLiteral("subjectContains"));
    c.bodyContains = r.optionalString(QStringLiteral("bodyContains"));
    c.hasAttachments = r.optionalBoolean(QStringLiteral("hasAttachments"));
    c.isRead = r.optionalBoolean(QStringLiteral("isRead"));
    c.folderId = r.optionalUuid(QStringLiteral("folderId"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return c;
}

bool RuleActions::operator==(const RuleActions &o) const
{
    return markAsRead == o.markAsRead && markAsImportant == o.markAsImportant && markAsSpam == o.markAsSpam
        && moveToFolder == o.moveToFolder && coding::textEqual(addTags, o.addTags) && delete_ == o.delete_;
}

QJsonObject RuleActions::toJson(json::DateCoding) const
{
    QJsonObject o;
    json::putOptional(o, QStringLiteral("markAsRead"), markAsRead, boolValue);
    json::putOptional(o, QStringLiteral("markAsImportant"), markAsImportant, boolValue);
    json::putOptional(o, QStringLiteral("markAsSpam"), markAsSpam, boolValue);
    json::putOptional(o, QStringLiteral("moveToFolder"), moveToFolder, json::uuidValue);
    // Inserted without a test, unlike the optional actions around it, so the key is there even
    // when the rule adds no tags; fromJson relies on that.
    o.insert(QStringLiteral("addTags"), coding::stringArray(addTags));
    json::putOptional(o, QStringLiteral("delete"), delete_, boolValue);
    return o;
}

std::optional<RuleActions> RuleActions::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("RuleActions"), dates);
    RuleActions a;
    a.markAsRead = r.optionalBoolean(QStringLiteral("markAsRead"));
    a.markAsImportant = r.optionalBoolean(QStringLiteral("markAsImportant"));
    a.markAsSpam = r.optionalBoolean(QStringLiteral("markAsSpam"));
    a.moveToFolder = r.optionalUuid(QStringLiteral("moveToFolder"));
    a.addTags = r.stringList(QStringLiteral("addTags"));
    a.delete_ = r.optionalBoolean(QStringLiteral("delete"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return a;
}

// The same date coding goes to the nested objects and to both timestamps. No key records which
// coding was used, so the reader must be given the same one.
QJsonObject EmailRule::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("accountId"), json::uuidValue(accountId));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("conditions"), conditions.toJson(dates));
    o.insert(QStringLiteral("actions"), actions.toJson(dates));
    o.insert(QStringLiteral("isEnabled"), isEnabled);
    json::putOptional(o, QStringLiteral("luaCode"), luaCode, textValue);
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    return o;
}

std::optional<EmailRule> EmailRule::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailRule"), dates);
    // Starts from the member defaults. No key sets isDamaged, so it stays false in a rule decoded
    // here.
    EmailRule rule;
    rule.id = r.uuid(QStringLiteral("id"));
    rule.accountId = r.uuid(QStringLiteral("accountId"));
    rule.name = r.string(QStringLiteral("name"));
    // The result is tested before it is dereferenced. Without a decoded record the member keeps
    // its empty value and reading goes on to the remaining keys, with the verdict left to
    // coding::finish.
    if (auto c = r.record<RuleConditions>(QStringLiteral("conditions"), coding::decoder<RuleConditions>(dates)))
        rule.conditions = *c;
    if (auto a = r.record<RuleActions>(QStringLiteral("actions"), coding::decoder<RuleActions>(dates)))
        rule.actions = *a;
    rule.isEnabled = r.boolean(QStringLiteral("isEnabled"));
    rule.luaCode = r.optionalString(QStringLiteral("luaCode"));
    rule.createdAt = r.date(QStringLiteral("createdAt"));
    rule.updatedAt = r.date(QStringLiteral("updatedAt"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return rule;
}

bool EmailRulePreviewItem::operator==(const EmailRulePreviewItem &o) const
{
    // QDateTime compares moments, so the same instant given in two time zones counts as equal.
    return id == o.id && coding::textEqual(subject, o.subject) && coding::textEqual(from, o.from) && date == o.date;
}

QString EmailRuleApplicationResult::allEnabledRulesName()
{
    return localized::text(QStringLiteral("rules.all.enabled"), QStringLiteral("全部已启用规则"));
}

bool EmailRuleApplicationResult::operator==(const EmailRuleApplicationResult &o) const
{
    // The samples compare as a list: same length, same order, and each pair equal by
    // EmailRulePreviewItem's own operator.
    return ruleId == o.ruleId && coding::textEqual(ruleName, o.ruleName) && scannedCount == o.scannedCount
        && matchedCount == o.matchedCount && changedCount == o.changedCount && dryRun == o.dryRun
        && samples == o.samples;
}

} // namespace orvelle
