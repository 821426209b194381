// EmailRuleService: storage, row decoding and descriptions of rules.
#include "rules/email_rule_service.h"

#include "database/rule_queries_for_rules.h"
#include "database/email_database_error.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "rules/email_rule_engine.h"
#include "rules/rule_row_values.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>

namespace orvelle {

namespace {

// Turns stored rule rows into EmailRule values and back, and renders rules as readable text. Reads
// are queued on the database and decode their rows inside the same job, so callers receive
// finished rules. Writes are awaited first; then the rule generation is raised and the rule cache
// cleared, which makes the matching code drop anything it read before the change. Saving and
// deleting also reload the script rules through a hook, while switching a rule on or off does not.
constexpr const char *kComponent = "EmailRuleService";

[[noreturn]] void invalidData()
{
    throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
}

// Throws invalidData for a value that is not text or does not parse as a UUID. Inside decodeRules
// this costs the whole row, since a rule without usable ids cannot be tied to an account.
QUuid requiredUuid(const SqliteValue &v)
{
    const auto t = v.text();
    if (!t)
        invalidData();
    const auto id = uuid::parse(*t);
    if (!id)
        invalidData();
    return *id;
}

// The JSON object of a conditions/actions column (text, or a blob holding the same bytes).
std::optional<QJsonObject> jsonObject(const SqliteValue &v)
{
    QByteArray bytes;
    if (const auto t = v.text())
        bytes = t->toUtf8();
    else if (const auto b = v.blob())
        bytes = *b;
    else
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON that is not an object, such as [], is refused as well. The caller gets no value
    // instead of an exception, so the rule survives as a damaged one.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Accepts both numeric storage types. Any other value counts as 0, so an unreadable time does not
// cost the rule the way an unreadable id does.
double seconds(const SqliteValue &v)
{
    if (const auto r = v.real())
        return *r;
    if (const auto i = v.integer())
        return double(*i);
    return 0;
}

QString jsonText(const QJsonObject &o)
{
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const QString text = QString::fromUtf8(bytes);
    // The text is kept only if it encodes back to the very same bytes. Invalid UTF-8 would have
    // become replacement characters, and then an empty object is stored instead of altered text.
    return text.toUtf8() == bytes ? text : QStringLiteral("{}");
}

QString lookup(const char *key, const QString &fallback)
{
    return localized::text(QString::fromLatin1(key), fallback);
}

} // namespace

EmailRuleService &EmailRuleService::shared()
{
    // Created on the first call and never deleted, so no destructor runs at process exit while
    // other shared objects are being torn down.
    static EmailRuleService *service = new EmailRuleService(
        EmailDatabase::shared(),
        Hooks{
            // Saving or deleting a rule reloads the script rules.
            []() -> QCoro::Task<> { return EmailRuleEngine::shared().loadRules(); },
            [](QUuid accountId, QUuid target, QList<EmailMessage> copies) {
                // Must come before the call below, which moves the list away. Each copy that has a
                // folder is noted as pending before its background move is requested.
                for (const EmailMessage &m : std::as_const(copies))
                    if (m.folderId)
                        EmailStore::shared().notePendingServerMove(m, *m.folderId);
                EmailService::shared().moveMessagesInBackground(accountId, target, std::move(copies));
            },
            [](QUuid accountId) { EmailStore::shared().reloadFolderMessages(accountId); },
        });
    return *service;
}

EmailRuleService::EmailRuleService(EmailDatabase &database, Hooks hooks, QObject *parent)
    : QObject(parent), m_database(database), m_hooks(std::move(hooks))
{}

// An empty function switches the script reload off, because afterRuleWrite tests the hook before
// calling it.
void EmailRuleService::setReloadScriptRules(std::function<QCoro::Task<>()> reload)
{
    m_hooks.reloadScriptRules = std::move(reload);
}

// Zero and negative limits become the minimum, and values above the range become the maximum.
int EmailRuleService::clampLimit(int limit)
{
    return std::clamp(limit, minimumScanLimit, maximumScanLimit);
}

// Failures have two grades. Unreadable ids or a missing name throw, and the row is lost;
// unreadable conditions or actions only mark the rule as damaged, so it can still be listed.
EmailRule EmailRuleService::decodeRule(const SqliteRow &row)
{
    EmailRule rule;
    rule.id = requiredUuid(row[QStringLiteral("id")]);
    rule.accountId = requiredUuid(row[QStringLiteral("account_id")]);
    const auto name = row[QStringLiteral("name")].text();
    if (!name)
        invalidData();
    rule.name = *name;

    const auto conditions = jsonObject(row[QStringLiteral("conditions")]);
    const auto actions = jsonObject(row[QStringLiteral("actions")]);
    const auto c = conditions ? RuleConditions::fromJson(*conditions) : std::nullopt;
    const auto a = actions ? RuleActions::fromJson(*actions) : std::nullopt;
    if (c)
        rule.conditions = *c;
    if (a)
        rule.actions = *a;
    // The flag matters because a damaged rule may carry default conditions, which test nothing and
    // would fit every message. The matching code skips damaged rules for that reason.
    rule.isDamaged = !c || !a;

    const SqliteValue &enabled = row[QStringLiteral("is_enabled")];
    // Any nonzero integer or real enables the rule. Null or text leaves it disabled.
    rule.isEnabled = (enabled.integer() && *enabled.integer() != 0) || (enabled.real() && *enabled.real() != 0);
    rule.luaCode = row[QStringLiteral("lua_code")].text();
    rule.createdAt = clock::fromSeconds(seconds(row[QStringLiteral("created_at")]));
    rule.updatedAt = clock::fromSeconds(seconds(row[QStringLiteral("updated_at")]));
    return rule;
}

// Keeps the row order but may return fewer rules than rows, as one bad row does not stop the rest.
// readAccountRules compares the two sizes to decide whether a read may be reused.
QList<EmailRule> EmailRuleService::decodeRules(const QList<SqliteRow> &rows)
{
    QList<EmailRule> out;
    out.reserve(rows.size());
    for (const SqliteRow &row : rows) {
        try {
            out.append(decodeRule(row));
        } catch (const std::exception &e) {
            const SqliteValue &id = row[QStringLiteral("id")];
            log::warning("⚠️", kComponent,
                         QStringLiteral("跳过无法读取的规则 ") +
                             (id.isNull() ? QStringLiteral("(无 id)") : id.toText()) + QStringLiteral(": ") +
                             orvelle::describe(e));
        }
    }
    return out;
}

QCoro::Task<QList<EmailRule>> EmailRuleService::rules(QUuid accountId)
{
    const QString account = uuid::toText(accountId);
    // The job runs later on the database side, so it captures its text by value and uses only
    // static functions, never this object.
    auto read = m_database.readAsync(
        [account](SqliteConnection &db) { return decodeRules(RuleQueries::ofAccount(db, account)); });
    co_return co_await read;
}

QCoro::Task<QList<EmailRule>> EmailRuleService::listRules(std::optional<QUuid> accountId, bool enabledOnly)
{
    auto read = m_database.readAsync([accountId, enabledOnly](SqliteConnection &db) {
        return decodeRules(RuleQueries::list(db, accountId, enabledOnly));
    });
    co_return co_await read;
}

// Gives no value both when the id is unknown and when its row cannot be decoded; the second case
// also leaves a warning in the log. A damaged rule is still returned.
QCoro::Task<std::optional<EmailRule>> EmailRuleService::rule(QUuid id)
{
    const QString text = uuid::toText(id);
    auto read = m_database.readAsync([text](SqliteConnection &db) -> std::optional<EmailRule> {
        const auto row = RuleQueries::byId(db, text);
        if (!row)
            return std::nullopt;
        const QList<EmailRule> decoded = decodeRules({*row});
        return decoded.isEmpty() ? std::nullopt : std::optional<EmailRule>(decoded.first());
    });
    co_return co_await read;
}

QCoro::Task<> EmailRuleService::afterRuleWrite(bool reloadEngine)
{
    // Both steps happen before the first suspension. A prefetch begun at generation 4 no longer
    // fits once this makes it 5, so cachedRules reads again, and applyPreparedRules refuses
    // answers made from the older rules.
    ++m_ruleGeneration;
    clearRuleCache();
    if (reloadEngine && m_hooks.reloadScriptRules) {
        auto reload = m_hooks.reloadScriptRules();
        co_await reload;
    }
}

QCoro::Task<> EmailRuleService::saveRule(EmailRule rule)
{
    // The service may be destroyed while the write is pending. After the await, members are
    // reached only through this guarded pointer.
    QPointer<EmailRuleService> self(this);
    // Replaces whatever update time the caller passed in; the creation time is stored as given.
    rule.updatedAt = clock::now();
    // The values are positional and must follow the field order of RuleColumns. They are converted
    // up front, so the database job holds its own copy.
    const RuleQueries::RuleColumns columns{uuid::toText(rule.id),
                                           uuid::toText(rule.accountId),
                                           rule.name,
                                           jsonText(rule.conditions.toJson()),
                                           jsonText(rule.actions.toJson()),
                                           rule.isEnabled,
                                           rule.luaCode,
                                           clock::toSeconds(rule.createdAt),
                                           clock::toSeconds(rule.updatedAt)};
    auto write = m_database.writeAsync([columns](SqliteConnection &db) { RuleQueries::save(db, columns); });
    // A failed write throws here, so neither the generation nor the script rules change.
    co_await write;
    if (self) {
        auto after = self->afterRuleWrite(true);
        co_await after;
    }
}

QCoro::Task<> EmailRuleService::deleteRule(QUuid id)
{
    QPointer<EmailRuleService> self(this);
    const QString text = uuid::toText(id);
    auto write = m_database.writeAsync([text](SqliteConnection &db) { RuleQueries::remove(db, text); });
    co_await write;
    if (self) {
        auto after = self->afterRuleWrite(true);
        co_await after;
    }
}

QCoro::Task<> EmailRuleService::setRuleEnabled(QUuid id, bool enabled)
{
    QPointer<EmailRuleService> self(this);
    // Taken before the job is queued, so the stored time is that of the request, not of the write.
    const double now = clock::nowSeconds();
    const QString text = uuid::toText(id);
    auto write = m_database.writeAsync(
        [text, enabled, now](SqliteConnection &db) { RuleQueries::setEnabled(db, text, enabled, now); });
    co_await write;
    if (self) {
        // The same invalidation as in afterRuleWrite, without the script reload.
        ++self->m_ruleGeneration;
        self->clearRuleCache();
    }
}

QString EmailRuleService::describe(const EmailRule &rule) const
{
    const QString status = rule.isEnabled ? lookup("rules.enabled", QStringLiteral("启用"))
                                          : lookup("rules.disabled", QStringLiteral("停用"));
    const RuleConditions &c = rule.conditions;
    QStringList parts;
    auto addText = [&parts](const std::optional<QString> &value, const char *key, const QString &fallback) {
        // Empty text is left out like absent text, because matching does not test either.
        if (value && !value->isEmpty())
            parts << localized::format(lookup(key, fallback), {*value});
    };
    addText(c.fromContains, "rules.condition.from", QStringLiteral("发件人包含「%@」"));
    addText(c.subjectContains, "rules.condition.subject", QStringLiteral("主题包含「%@」"));
    addText(c.bodyContains, "rules.condition.body", QStringLiteral("正文包含「%@」"));
    // Three states: unset adds nothing, while false is a condition of its own that demands a
    // message without attachments.
    if (c.hasAttachments)
        parts << (*c.hasAttachments ? lookup("rules.condition.hasAttachments", QStringLiteral("有附件"))
                                    : lookup("rules.condition.noAttachments", QStringLiteral("无附件")));
    if (c.isRead)
        parts << (*c.isRead ? lookup("rules.condition.read", QStringLiteral("已读"))
                            : lookup("rules.condition.unread", QStringLiteral("未读")));
    const QString conditions =
        parts.isEmpty() ? lookup("rules.condition.any", QStringLiteral("所有邮件")) : parts.join(QStringLiteral(" + "));
    // An enabled rule "News" with the subject text "sale" and no actions reads, with the fallback
    // texts, "News · 启用", then "IF 主题包含「sale」", then "THEN 不执行动作", each on its own line.
    return rule.name + QStringLiteral(" · ") + status + QStringLiteral("\nIF ") + conditions +
        QStringLiteral("\nTHEN ") + describeActions(rule.actions);
}

QString EmailRuleService::describeActions(const RuleActions &a)
{
    QStringList parts;
    if (a.markAsRead)
        parts << (*a.markAsRead ? lookup("rules.action.markRead", QStringLiteral("标为已读"))
                                : lookup("rules.action.markUnread", QStringLiteral("标为未读")));
    if (a.markAsImportant.value_or(false))
        parts << lookup("rules.action.important", QStringLiteral("标为重要"));
    if (a.markAsSpam.value_or(false))
        parts << lookup("rules.action.spam", QStringLiteral("标为垃圾邮件"));
    // The action holds only a folder id, so the summary speaks of a chosen folder without naming
    // it.
    if (a.moveToFolder)
        parts << lookup("rules.action.moveToFolder.summary", QStringLiteral("移动到指定文件夹"));
    if (!a.addTags.isEmpty())
        parts << localized::format(lookup("rules.action.tags", QStringLiteral("添加标签：%@")),
                                   {a.addTags.join(QStringLiteral(", "))});
    // Worded as a move to the deleted state because applyActions only sets the message's isDeleted
    // flag.
    if (a.delete_.value_or(false))
        parts << lookup("rules.action.delete", QStringLiteral("移入删除状态"));
    return parts.isEmpty() ? lookup("rules.action.none", QStringLiteral("不执行动作"))
                           : parts.join(QStringLiteral(" + "));
}

} // namespace orvelle
