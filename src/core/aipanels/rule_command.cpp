/*
 * Recognises rule commands in chat text, carries them out and words the reply. handle() gives the
 * text to parse(), which returns none for ordinary text or a RuleCommand with its kind, id, tag
 * and flags. run() then checks the id against the rules of the message's account, asks for the
 * prefix where it is needed, awaits the rule service and returns the text to show. Exceptions
 * derived from std::exception that leave run() become an error reply in handle().
 */
#include "aipanels/rule_command.h"

#include "database/email_database_error.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "rules/email_rule_service.h"

#include <QPointer>
#include <QRegularExpression>

namespace orvelle {

namespace {

// The fallback is decoded as UTF-8 so that Chinese literals can be passed as plain character
// strings; keys are read as Latin-1 and must stay ASCII.
QString tr(const char *key, const char *fallback)
{
    return localized::text(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// The comparison is case-sensitive, so callers pass lower-cased text and the words themselves must
// be in lower case.
bool containsAny(const QString &lower, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (lower.contains(QString::fromUtf8(w)))
            return true;
    return false;
}

QString errorText(const QString &description)
{
    return localized::format(tr("chat.rules.error", "规则操作失败：%@"), {description});
}

QString notFound()
{
    return tr("chat.rules.notFound", "这个账户没有这条规则。");
}

QString confirmPrefix(const QString &command)
{
    return localized::format(tr("chat.rules.confirmPrefix", "这会改动规则或邮件。确认请输入：%@"), {command});
}

} // namespace

namespace RuleCommandParser {

// The pattern is not anchored: the first UUID anywhere in the text is taken, whatever words stand
// around it, and later ones are ignored.
std::optional<QUuid> firstRuleId(const QString &trimmed)
{
    static const QRegularExpression pattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
    const QRegularExpressionMatch match = pattern.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    return uuid::parse(match.captured(0));
}

std::optional<QString> extractTagName(const QString &trimmed)
{
    // Markers are tried in list order, not in the order of the text: in "标签:a tag:b" the marker
    // "tag:" wins and the tag is "b". Only the first occurrence of each marker is looked at.
    for (const char *marker : {"tag:", "tag=", "标签:", "标签：", "标签为"}) {
        const QString m = QString::fromUtf8(marker);
        const qsizetype at = trimmed.indexOf(m, 0, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        const QString rest = trimmed.mid(at + m.size()).trimmed();
        const QStringList pieces = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A marker with nothing after it does not end the search; the next marker gets its turn.
        if (pieces.isEmpty())
            continue;
        QString tag = pieces.first();
        const QString strip = QStringLiteral("，,。.;；");
        // Punctuation is removed at the two ends only. "tag:客户。 谢谢" is first cut at the space to
        // "客户。" and then becomes "客户", while a comma inside the word stays.
        while (!tag.isEmpty() && strip.contains(tag.front()))
            tag.remove(0, 1);
        while (!tag.isEmpty() && strip.contains(tag.back()))
            tag.chop(1);
        return tag;
    }
    return std::nullopt;
}

std::optional<RuleCommand> parse(const QString &input)
{
    const QString trimmed = input.trimmed();
    const QString lower = trimmed.toLower();
    const bool prefixed = lower.startsWith(QLatin1String("/rule"));
    // With neither the prefix nor one of these words the text is not a rule command, and handle()
    // answers none.
    if (!prefixed && !containsAny(lower, {"规则", "rule", "filter"}))
        return std::nullopt;
    RuleCommand command;
    command.confirmed = prefixed;
    // The first matching branch wins, so a text with several action words takes the earliest:
    // "/rule disable, then apply" only disables. Text without an action word falls through to the
    // harmless listing.
    if (containsAny(lower, {"delete", "删除规则"}))
        command.kind = RuleCommandKind::deleteRule;
    else if (containsAny(lower, {"disable", "停用", "关闭规则"}))
        command.kind = RuleCommandKind::disable;
    else if (containsAny(lower, {"enable", "启用", "打开规则"}))
        command.kind = RuleCommandKind::enable;
    else if (containsAny(lower, {"apply", "执行", "跑规则"}))
        command.kind = RuleCommandKind::apply;
    else if (containsAny(lower, {"create", "新增", "创建"}))
        command.kind = RuleCommandKind::createSenderTag;
    else
        command.kind = RuleCommandKind::list;
    // Only the fields that the kind uses are filled. A missing id is not an error here: run()
    // rejects it for delete, disable and enable, while apply takes it to mean the whole account.
    switch (command.kind) {
    case RuleCommandKind::deleteRule:
    case RuleCommandKind::disable:
    case RuleCommandKind::enable:
        command.ruleId = firstRuleId(trimmed);
        break;
    case RuleCommandKind::apply:
        command.ruleId = firstRuleId(trimmed);
        command.dryRun = containsAny(lower, {"preview", "预览", "dry"});
        break;
    case RuleCommandKind::createSenderTag:
        command.tag = extractTagName(trimmed);
        break;
    case RuleCommandKind::list:
        break;
    }
    return command;
}

} // namespace RuleCommandParser

QString formatRuleApplicationResult(const EmailRuleApplicationResult &result)
{
    // The wording follows the flag in the result rather than the command, since a run without the
    // prefix is turned into a dry run later.
    const QString mode = result.dryRun ? tr("chat.rules.preview", "预览") : tr("chat.rules.apply", "执行");
    QStringList lines;
    lines << localized::format(tr("chat.rules.result.title", "%@：%@完成"), {result.ruleName, mode});
    lines << localized::format(tr("chat.rules.result.counts", "扫描 %d 封，匹配 %d 封，更新 %d 封。"),
                               {QString::number(result.scannedCount), QString::number(result.matchedCount),
                                QString::number(result.changedCount)});
    if (!result.samples.isEmpty()) {
        lines << tr("chat.rules.result.samples", "样例：");
        for (const EmailRulePreviewItem &sample : result.samples)
            lines << QStringLiteral("- ") + sample.subject + QStringLiteral(" \u2014 ") + sample.from;
    }
    return lines.join(QLatin1Char('\n'));
}

RuleCommandExecutor::RuleCommandExecutor(EmailRuleService &rules, ReloadAccount reload)
    : m_rules(rules), m_reload(std::move(reload))
{}

// Both parameters are taken by value because the coroutine can outlive the caller's own strings
// while it is suspended.
QCoro::Task<std::optional<QString>> RuleCommandExecutor::handle(QString input, EmailMessage message)
{
    const auto command = RuleCommandParser::parse(input);
    if (!command)
        co_return std::nullopt;
    try {
        auto running = run(*command, std::move(message));
        QString reply = co_await running;
        co_return reply;
    } catch (const std::exception &e) {
        co_return errorText(describe(e));
    }
}

QCoro::Task<QString> RuleCommandExecutor::run(RuleCommand command, EmailMessage message)
{
    const QUuid account = message.accountId;
    const auto needsId = command.kind == RuleCommandKind::deleteRule || command.kind == RuleCommandKind::disable ||
        command.kind == RuleCommandKind::enable;
    if (needsId && !command.ruleId)
        co_return tr("chat.rules.needRuleId", "请带上规则 UUID，例如：/rule delete <ruleId>");

    // An id counts only among the rules of the message's own account.
    std::optional<EmailRule> target;
    // Past this block, target is set whenever an id was given. Together with the check above, that
    // is what lets the delete, disable and enable cases dereference it without a test.
    if (command.ruleId) {
        auto listing = m_rules.listRules(account, false);
        const QList<EmailRule> own = co_await listing;
        for (const EmailRule &r : own)
            if (r.id == *command.ruleId)
                target = r;
        if (!target)
            co_return notFound();
    }

    switch (command.kind) {
    case RuleCommandKind::deleteRule: {
        // Asked only after the lookup, so the command quoted in the reply names a rule that exists
        // in this account. Typing it back sets confirmed and gets past this check.
        if (!command.confirmed)
            co_return confirmPrefix(QStringLiteral("/rule delete ") + uuid::toText(target->id));
        auto deleting = m_rules.deleteRule(target->id);
        co_await deleting;
        co_return tr("chat.rules.deleted", "已删除这条规则。");
    }
    case RuleCommandKind::disable: {
        if (!command.confirmed)
            co_return confirmPrefix(QStringLiteral("/rule disable ") + uuid::toText(target->id));
        auto disabling = m_rules.setRuleEnabled(target->id, false);
        co_await disabling;
        co_return tr("chat.rules.disabled", "已停用这条规则。");
    }
    // Enabling runs without the prefix, unlike delete and disable, but it still needs an id.
    case RuleCommandKind::enable: {
        auto enabling = m_rules.setRuleEnabled(target->id, true);
        co_await enabling;
        co_return tr("chat.rules.enabled", "已启用这条规则。");
    }
    case RuleCommandKind::apply: {
        // Without the prefix a run only counts and samples.
        const bool dryRun = command.dryRun || !command.confirmed;
        EmailRuleApplicationResult result;
        // An id that names no rule of the account has already returned above, so it cannot widen
        // the run to all enabled rules; having no target here means that no id was found in the
        // text.
        if (target) {
            auto applying = m_rules.applyRule(target->id, dryRun, 500);
            result = co_await applying;
        } else {
            auto applying = m_rules.applyEnabledRulesToAccount(account, dryRun, 500);
            result = co_await applying;
        }
        // Nothing needs reloading after a dry run or a run without changes. m_reload may be empty,
        // as its default is, and calling an empty std::function would throw.
        if (!result.dryRun && result.changedCount > 0 && m_reload) {
            auto reloading = m_reload(account);
            co_await reloading;
        }
        co_return formatRuleApplicationResult(result);
    }
    case RuleCommandKind::createSenderTag: {
        // Checked before the rule is built, since the address becomes its only condition.
        const QString address = message.from.email.trimmed();
        if (address.isEmpty())
            co_return errorText(tr("chat.rules.noSender", "这封邮件没有发件人地址。"));
        // The tag typed by the user comes first, then the sender's name if it is not empty, then
        // the address. A sender named "Support" with no typed tag gives the tag "Support".
        const QString tag =
            command.tag.value_or(message.from.name && !message.from.name->isEmpty() ? *message.from.name : address);
        // One clock reading serves both times, so a new rule has equal creation and update times.
        const QDateTime now = clock::now();
        EmailRule rule;
        rule.id = uuid::create();
        rule.accountId = account;
        rule.name = localized::format(tr("chat.rules.senderRuleName", "来自 %@ 的邮件"), {address});
        rule.conditions.fromContains = address;
        rule.actions.addTags = {tag};
        rule.isEnabled = true;
        rule.createdAt = now;
        rule.updatedAt = now;
        auto saving = m_rules.saveRule(rule);
        co_await saving;
        // The reply includes the new id because the later delete, disable and enable commands
        // cannot do without it.
        co_return localized::format(
            tr("chat.rules.createdSenderTag", "已创建规则：来自 %@ 的邮件会自动添加标签「%@」。\n规则 ID：%@"),
            {address, tag, uuid::toText(rule.id)});
    }
    case RuleCommandKind::list: {
        auto listing = m_rules.listRules(account, false);
        const QList<EmailRule> own = co_await listing;
        if (own.isEmpty())
            co_return tr("chat.rules.empty",
                         "这个账户还没有结构化邮件规则。你可以说：为这个发件人创建标签规则 tag:客户。");
        QStringList entries;
        // Each entry starts with the id on its own line, ready to be copied into a command.
        for (const EmailRule &r : own)
            entries << uuid::toText(r.id) + QLatin1Char('\n') + m_rules.describe(r);
        co_return entries.join(QStringLiteral("\n\n"));
    }
    }
    co_return {};
}

} // namespace orvelle
