#pragma once
// Rule commands typed into the AI chat of a message: recognised by keywords (substring tests on
// the lower-cased text, no word boundaries), then run through the rule service on the message's
// account only. Ids are looked up among that account's rules; another account's id, or one that
// names no rule, answers "not found". Delete, disable and an apply that changes mail run only
// after the "/rule" prefix; without it an apply runs as a dry run and delete and disable answer
// with the exact command to type. No rule is made for a message without a sender address.
#include "model/email_message.h"
#include "model/email_rule.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace orvelle {

class EmailRuleService;

enum class RuleCommandKind { deleteRule, disable, enable, apply, createSenderTag, list };

struct RuleCommand {
    RuleCommandKind kind = RuleCommandKind::list;
    std::optional<QUuid> ruleId;
    bool dryRun = false;
    std::optional<QString> tag;
    // The text began with "/rule" (any case): a change of mail or rules was asked for on purpose.
    bool confirmed = false;
    bool operator==(const RuleCommand &) const = default;
};

namespace RuleCommandParser {
// None when the text is no rule command.
std::optional<RuleCommand> parse(const QString &input);
std::optional<QString> extractTagName(const QString &trimmed);
std::optional<QUuid> firstRuleId(const QString &trimmed);
} // namespace RuleCommandParser

QString formatRuleApplicationResult(const EmailRuleApplicationResult &result);

class RuleCommandExecutor
{
public:
    // Reloads the open lists of an account after a run changed mail.
    using ReloadAccount = std::function<QCoro::Task<>(QUuid accountId)>;

    explicit RuleCommandExecutor(EmailRuleService &rules, ReloadAccount reload = {});

    // The reply to a rule command, or none when the text is no rule command. Never throws.
    QCoro::Task<std::optional<QString>> handle(QString input, EmailMessage message);

private:
    QCoro::Task<QString> run(RuleCommand command, EmailMessage message);

    EmailRuleService &m_rules;
    ReloadAccount m_reload;
};

} // namespace orvelle
