/*
 * Drives a mail rule editor: it lists an account's rules, fills a form from the selected one, and
 * saves, previews, deletes or runs rules through a set of replaceable service functions. A change
 * of account clears the selected rule and starts a load, and a finished load picks the rule to
 * show, which refills the form. Commands that write or count take the shared working flag, so a
 * second one returns at once while the first is waiting. After each wait they check that the model
 * still exists, since it may be destroyed meanwhile. Risky actions stop with a confirmation signal
 * and go on only when called again as confirmed.
 */
#include "viewmodel/rule_editor_model.h"

#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "rules/email_rule_service.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QCollator>
#include <QLocale>
#include <QPointer>
#include <algorithm>
#include <exception>

namespace orvelle {

namespace {

QString localizedText(const char *key, const char *fallback)
{
    // The fallback goes through UTF-8 because the literals passed in hold Chinese text, which
    // fromLatin1 would garble; the keys are plain ASCII.
    return localized::text(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// Trims white space and line separators at both ends (QString::trimmed knows only ASCII/Latin-1
// spaces as separators for some cases; QChar::isSpace covers Unicode white space).
QString trimmedText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The begin < end bound also ends the loop on blank text: for three spaces begin reaches 3,
    // end stays at 3, and mid(3, 0) gives an empty string.
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    return text.mid(begin, end - begin);
}

QCoro::Task<> reloadStoreFolders(QPointer<EmailStore> store, QUuid accountId)
{
    // One check at the start is enough, because the store is not touched again after the wait.
    if (!store)
        co_return;
    auto reloading = store->reloadFolderMessages(accountId);
    co_await reloading;
}

// Answers the folder to use, or an error text ready to show. The steps run from cheap to costly:
// find the account, look for a mailbox it already has, ask the server, and only then write the
// local row. The QString results are the error side of the Result.
QCoro::Task<Result<EmailFolder, QString>> createAndStoreFolder(QPointer<EmailStore> store,
                                                               RuleEditorModel::ServerFolderCreator createOnServer,
                                                               QUuid accountId, QString name)
{
    const QString gone = QStringLiteral("账户不存在");
    if (!store)
        co_return gone;
    std::optional<EmailAccount> account;
    for (const EmailAccount &a : store->accounts())
        if (a.id == accountId)
            account = a;
    if (!account)
        co_return gone;
    // A mailbox the account already has is taken as it is, without a CREATE.
    QStringList levels;
    // Splits the typed path into trimmed, non-empty levels, so that " Work / 2024 /" compares as
    // "Work/2024". This form serves the comparison only; the server gets the name as it was passed
    // in.
    for (const QString &piece : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (const QString t = piece.trimmed(); !t.isEmpty())
            levels.append(t);
    const QString typed = levels.join(QLatin1Char('/'));
    for (const EmailFolder &f : store->folders(accountId))
        if (!f.isLocalFolder() && orvelle::isSameMailboxPath(f.path, typed))
            co_return f;
    auto creating = createOnServer(*account, name);
    const Result<QString, EmailServiceError> path = co_await creating;
    // A refused CREATE stores nothing.
    if (!path)
        co_return path.error().localizedDescription();
    // The store is checked a second time because it may have been destroyed while the server was
    // answering.
    if (!store)
        co_return gone;
    EmailFolder folder;
    folder.id = uuid::create();
    folder.accountId = accountId;
    // Name and path both come from the server's answer rather than from the typed text, so the
    // stored folder matches the mailbox that was really created.
    folder.name = path.value();
    folder.type = EmailFolderType::custom;
    folder.path = path.value();
    // Finds before it creates, so the id made above counts only if no such folder is stored yet;
    // callers must use the id of the returned folder.
    auto storing = store->findOrCreateFolderByPath(folder);
    const auto stored = co_await storing;
    if (!stored)
        co_return stored.error().localizedDescription();
    co_return stored.value();
}

} // namespace

// Turns the state into a fixed text that ruleTriStateFromRawValue reads back. The return after the
// switch covers a value outside the three enumerators and treats it as any.
QString ruleTriStateRawValue(RuleTriState state)
{
    switch (state) {
    case RuleTriState::any:
        return QStringLiteral("any");
    case RuleTriState::yes:
        return QStringLiteral("yes");
    case RuleTriState::no:
        return QStringLiteral("no");
    }
    return QStringLiteral("any");
}

std::optional<RuleTriState> ruleTriStateFromRawValue(const QString &raw)
{
    // Compares against ruleTriStateRawValue instead of repeating the texts, so both directions
    // stay in step. The match is exact: "Yes" or an empty string gives null.
    for (const RuleTriState s : {RuleTriState::any, RuleTriState::yes, RuleTriState::no})
        if (raw == ruleTriStateRawValue(s))
            return s;
    return std::nullopt;
}

// Maps the form's three-way choice to a rule's optional flag, where null means the rule does not
// care. ruleTriState is the exact inverse, so loading a rule and saving it again keeps a stored
// false apart from an absent value.
std::optional<bool> optionalBool(RuleTriState state)
{
    switch (state) {
    case RuleTriState::yes:
        return true;
    case RuleTriState::no:
        return false;
    case RuleTriState::any:
        break;
    }
    return std::nullopt;
}

RuleTriState ruleTriState(std::optional<bool> value)
{
    if (!value)
        return RuleTriState::any;
    return *value ? RuleTriState::yes : RuleTriState::no;
}

QString ruleTriStateTitle(RuleTriState state)
{
    switch (state) {
    case RuleTriState::yes:
        return localizedText("rules.tristate.yes", "是");
    case RuleTriState::no:
        return localizedText("rules.tristate.no", "否");
    case RuleTriState::any:
        break;
    }
    return localizedText("rules.tristate.any", "不限");
}

RuleEditorModel::Services RuleEditorModel::sharedServices()
{
    // The lambda looks up the mail service when a folder is created, not when the services are
    // built.
    return servicesOver(EmailRuleService::shared(), EmailStore::shared(), [](EmailAccount account, QString name) {
        return EmailService::shared().createFolder(std::move(account), std::move(name));
    });
}

RuleEditorModel::Services RuleEditorModel::servicesOver(EmailRuleService &rules, EmailStore &store,
                                                        ServerFolderCreator createOnServer)
{
    // The rule service is held by plain pointer, so it must outlive every Services value made
    // here. The store is held by QPointer instead, and the folder functions check it before use.
    EmailRuleService *r = &rules;
    QPointer<EmailStore> st(&store);
    Services s;
    s.rules = [r](QUuid accountId) { return r->rules(accountId); };
    s.saveRule = [r](EmailRule rule) { return r->saveRule(std::move(rule)); };
    s.deleteRule = [r](QUuid id) { return r->deleteRule(id); };
    s.previewRule = [r](QUuid id, int limit) { return r->previewRule(id, limit); };
    // Passes the dry-run flag through unchanged; runOnce calls it with false, which is the run
    // that really changes messages.
    s.applyRule = [r](QUuid id, bool dryRun, int limit) { return r->applyRule(id, dryRun, limit); };
    s.describe = [r](const EmailRule &rule) { return r->describe(rule); };
    // The coroutines take copies: a closure's captures die with the model's services.
    s.reloadFolderMessages = [st](QUuid accountId) { return reloadStoreFolders(st, accountId); };
    s.createFolder = [st, createOnServer](QUuid accountId, QString name) {
        return createAndStoreFolder(st, createOnServer, accountId, std::move(name));
    };
    s.now = [] { return clock::now(); };
    return s;
}

// Only stores its arguments. No rules are read until setAccounts or a change of account starts the
// first load.
RuleEditorModel::RuleEditorModel(Services services, bool isEmbedded, std::optional<QUuid> initialAccountId,
                                 std::optional<QString> prefillFromContains,
                                 std::optional<QString> prefillSubjectContains, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_isEmbedded(isEmbedded), m_initialAccountId(initialAccountId),
      m_prefillFromContains(std::move(prefillFromContains)), m_prefillSubjectContains(std::move(prefillSubjectContains))
{}

QDateTime RuleEditorModel::now() const
{
    // The clock and describe may be left unset and have a fallback here and in describe; the other
    // service functions are called without a check, so they must be set.
    return m_services.now ? m_services.now() : clock::now();
}

// The order of precedence is the picked account, then the one the editor was opened for, then the
// preferred one. Loads, new rules and move targets all go by this answer, so it can name an
// account while nothing is picked yet.
std::optional<QUuid> RuleEditorModel::currentAccountId() const
{
    if (m_selectedAccountId)
        return m_selectedAccountId;
    if (m_initialAccountId)
        return m_initialAccountId;
    return m_preferredAccountId;
}

std::optional<EmailRule> RuleEditorModel::selectedRule() const
{
    if (!m_selectedRuleId)
        return std::nullopt;
    // The selected id can be missing from the list, for instance while a reload is pending after a
    // new rule was saved. The answer is null then, although m_selectedRuleId is set.
    for (const EmailRule &r : m_rules)
        if (r.id == *m_selectedRuleId)
            return r;
    return std::nullopt;
}

QString RuleEditorModel::describe(const EmailRule &rule) const
{
    return m_services.describe ? m_services.describe(rule) : rule.name;
}

QString RuleEditorModel::accountLabel(const EmailAccount &account)
{
    const QString name = trimmedText(account.displayName);
    // The address is added in full-width parentheses only when the name says something more; a
    // blank name, or one equal to the address, leaves the address alone.
    if (!name.isEmpty() && name != account.emailAddress)
        return name + QStringLiteral("（") + account.emailAddress + QStringLiteral("）");
    return account.emailAddress;
}

QString RuleEditorModel::accountLabelFor(const QUuid &accountId) const
{
    for (const EmailAccount &a : m_accounts)
        if (a.id == accountId)
            return accountLabel(a);
    return QStringLiteral("?");
}

bool RuleEditorModel::canSave() const
{
    return !m_isWorking && currentAccountId() && !trimmedText(draftName).isEmpty();
}

bool RuleEditorModel::canPreview() const
{
    return !m_isWorking && m_selectedRuleId;
}

bool RuleEditorModel::canDelete() const
{
    return !m_isWorking && m_selectedRuleId;
}

bool RuleEditorModel::canRunSelected() const
{
    // Stricter than canPreview and canDelete, which need just the id: a run needs the whole rule,
    // for its actions and its account.
    return !m_isWorking && selectedRule();
}

bool RuleEditorModel::canStartNewRule() const
{
    return currentAccountId().has_value();
}

bool RuleEditorModel::canCreateFolder() const
{
    return !m_isWorking && currentAccountId();
}

// ---- Reactions ----

void RuleEditorModel::setAccounts(QList<EmailAccount> accounts, std::optional<QUuid> preferredAccountId)
{
    const std::optional<QUuid> before = currentAccountId();
    m_accounts = std::move(accounts);
    m_preferredAccountId = preferredAccountId;
    // loadAccountRules raises this counter before it first waits, so a different value after
    // ensureAccountSelection shows that a load is already under way. Without the comparison, a
    // changed account would be read twice.
    const quint64 generation = m_loadGeneration;
    ensureAccountSelection();
    if (currentAccountId() != before)
        recomputeMoveTargets();
    // A change of the selected account has started its load already.
    if (generation == m_loadGeneration)
        loadAccountRules();
}

void RuleEditorModel::setFolders(QHash<QUuid, QList<EmailFolder>> folders)
{
    m_folders = std::move(folders);
    recomputeMoveTargets();
}

void RuleEditorModel::selectAccount(std::optional<QUuid> accountId)
{
    // Picking the same account again must return before the next line, or it would end the
    // protection of a prefilled draft that loadAccountRules relies on.
    if (accountId == m_selectedAccountId)
        return;
    m_prefillDraftActive = false;
    setSelectedAccountId(accountId);
}

void RuleEditorModel::setSelectedAccountId(std::optional<QUuid> id)
{
    if (id == m_selectedAccountId)
        return;
    m_selectedAccountId = id;
    recomputeMoveTargets();
    Q_EMIT selectedAccountChanged();
    // The selection is cleared before the load, so the old account's rule is not kept and the load
    // can choose from the new list. The form keeps its text meanwhile, unless the rule name is
    // empty.
    setSelectedRuleId(std::nullopt);
    loadAccountRules();
}

void RuleEditorModel::selectRule(std::optional<QUuid> ruleId)
{
    // Choosing a real rule gives up the prefilled draft; clearing the selection leaves the flag as
    // it is.
    if (ruleId)
        m_prefillDraftActive = false;
    setSelectedRuleId(ruleId);
}

void RuleEditorModel::setSelectedRuleId(std::optional<QUuid> id)
{
    // Selecting the rule that is already selected does not refill the form, so edits in progress
    // survive. For a new id, m_rules must already hold the rule, because the refill looks it up
    // there.
    if (id == m_selectedRuleId)
        return;
    m_selectedRuleId = id;
    Q_EMIT selectedRuleChanged();
    loadSelectedRuleIntoForm();
}

void RuleEditorModel::dismissRunResult()
{
    if (!m_runResultMessage)
        return;
    m_runResultMessage.reset();
    Q_EMIT runResultChanged();
}

void RuleEditorModel::formEdited()
{
    Q_EMIT formChanged();
}

void RuleEditorModel::setRules(QList<EmailRule> rules)
{
    m_rules = std::move(rules);
    Q_EMIT rulesChanged();
}

void RuleEditorModel::setStatus(QString text)
{
    if (text == m_statusText)
        return;
    m_statusText = std::move(text);
    Q_EMIT statusChanged();
}

void RuleEditorModel::setWorking(bool working)
{
    if (working == m_isWorking)
        return;
    m_isWorking = working;
    Q_EMIT workingChanged();
}

void RuleEditorModel::recomputeMoveTargets()
{
    QList<EmailFolder> folders;
    // Local folders are left out, so only the account's server folders are offered as move
    // targets. With no current account the list becomes empty.
    if (const auto account = currentAccountId())
        for (const EmailFolder &f : m_folders.value(*account))
            if (!f.isLocalFolder())
                folders.append(f);
    // The C locale's collation is a byte order; fall back to a real language for it.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Compares runs of digits as numbers, so "Folder 2" sorts before "Folder 10".
    collator.setNumericMode(true);
    struct Keyed {
        QCollatorSortKey key;
        qsizetype index;
    };
    // Each sort key is computed once and carries the folder's index, so the sort moves small
    // entries rather than whole folders. The stable sort keeps folders with equal names in their
    // incoming order.
    QList<Keyed> keyed;
    keyed.reserve(folders.size());
    for (qsizetype i = 0; i < folders.size(); ++i)
        keyed.append({collator.sortKey(folders.at(i).leafName().toCaseFolded()), i});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed &a, const Keyed &b) { return a.key.compare(b.key) < 0; });
    QList<EmailFolder> sorted;
    sorted.reserve(folders.size());
    for (const Keyed &k : std::as_const(keyed))
        sorted.append(folders.at(k.index));
    m_moveTargetFolders = std::move(sorted);
    Q_EMIT moveTargetFoldersChanged();
}

// ---- Form operations ----

void RuleEditorModel::startNewRule()
{
    // Reset directly instead of through setSelectedRuleId, so that selectedRuleChanged goes out
    // only after the fields below hold the blank form.
    m_selectedRuleId.reset();
    draftName = localizedText("rules.new.defaultName", "新邮件规则");
    fromContains.clear();
    subjectContains.clear();
    bodyContains.clear();
    hasAttachmentsMode = isReadMode = markAsReadMode = RuleTriState::any;
    markImportant = markSpam = deleteMessage = false;
    moveToFolderId.reset();
    addTags.clear();
    isEnabled = true;
    Q_EMIT selectedRuleChanged();
    setStatus(QString());
    Q_EMIT formChanged();
}

void RuleEditorModel::loadSelectedRuleIntoForm()
{
    const auto rule = selectedRule();
    if (!rule) {
        // Without a rule to show, the typed text stays. Only an empty name, as on first use,
        // brings up the default new rule.
        if (draftName.isEmpty())
            startNewRule();
        return;
    }
    draftName = rule->name;
    fromContains = rule->conditions.fromContains.value_or(QString());
    subjectContains = rule->conditions.subjectContains.value_or(QString());
    bodyContains = rule->conditions.bodyContains.value_or(QString());
    hasAttachmentsMode = ruleTriState(rule->conditions.hasAttachments);
    isReadMode = ruleTriState(rule->conditions.isRead);
    markAsReadMode = ruleTriState(rule->actions.markAsRead);
    // An absent flag and a stored false both show as unchecked here, and buildRuleFromForm writes
    // an unchecked box back as null.
    markImportant = rule->actions.markAsImportant.value_or(false);
    markSpam = rule->actions.markAsSpam.value_or(false);
    deleteMessage = rule->actions.delete_.value_or(false);
    moveToFolderId = rule->actions.moveToFolder;
    addTags = rule->actions.addTags.join(QStringLiteral(", "));
    isEnabled = rule->isEnabled;
    setStatus(QString());
    Q_EMIT formChanged();
}

// Makes a complete rule from the form without changing the model. With nothing selected, each call
// creates a new id, so a caller that needs the id later must keep the rule it got, as
// saveCurrentRule does.
EmailRule RuleEditorModel::buildRuleFromForm() const
{
    const auto selected = selectedRule();
    const QDateTime stamp = now();
    EmailRule rule;
    rule.id = m_selectedRuleId.value_or(uuid::create());
    // An edited rule stays with its own account, whatever the picker shows by now.
    rule.accountId = selected ? selected->accountId : currentAccountId().value_or(QUuid());
    rule.name = trimmedText(draftName);
    rule.conditions.fromContains = trimmedOrNil(fromContains);
    rule.conditions.subjectContains = trimmedOrNil(subjectContains);
    rule.conditions.bodyContains = trimmedOrNil(bodyContains);
    rule.conditions.hasAttachments = optionalBool(hasAttachmentsMode);
    rule.conditions.isRead = optionalBool(isReadMode);
    rule.conditions.folderId.reset();
    rule.actions.markAsRead = optionalBool(markAsReadMode);
    rule.actions.markAsImportant = markImportant ? std::optional<bool>(true) : std::nullopt;
    rule.actions.markAsSpam = markSpam ? std::optional<bool>(true) : std::nullopt;
    rule.actions.moveToFolder = moveToFolderId;
    rule.actions.addTags = parseTags(addTags);
    rule.actions.delete_ = deleteMessage ? std::optional<bool>(true) : std::nullopt;
    rule.isEnabled = isEnabled;
    rule.luaCode.reset();
    // An edited rule keeps its creation time and gets a new update time; a new rule gets the same
    // stamp for both.
    rule.createdAt = selected ? selected->createdAt : stamp;
    rule.updatedAt = stamp;
    return rule;
}

bool RuleEditorModel::applyPrefillIfNeeded()
{
    // The prefill works once per model, so later reloads cannot overwrite the form with it again.
    // With neither a sender nor a subject there is nothing to apply, and the caller goes on with
    // its normal choice of rule.
    if (m_didApplyPrefill)
        return false;
    const QString sender = trimmedText(m_prefillFromContains.value_or(QString()));
    const QString subject = trimmedText(m_prefillSubjectContains.value_or(QString()));
    if (sender.isEmpty() && subject.isEmpty())
        return false;
    m_didApplyPrefill = true;
    m_prefillDraftActive = true;
    // Must come before the prefilled values are set, because it clears every condition and puts in
    // the default name.
    startNewRule();
    fromContains = sender;
    subjectContains = subject;
    // The sender gives the rule its name when both values are present; the subject is used only
    // without a sender.
    draftName = !sender.isEmpty()
        ? localized::format(localizedText("rules.prefill.senderName", "发件人：%@"), {sender})
        : localized::format(localizedText("rules.prefill.subjectName", "主题：%@"), {subject});
    Q_EMIT formChanged();
    return true;
}

std::optional<QString> RuleEditorModel::trimmedOrNil(const QString &text)
{
    const QString trimmed = trimmedText(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QStringList RuleEditorModel::parseTags(const QString &text)
{
    QStringList tags;
    QString piece;
    auto flush = [&] {
        const QString t = trimmedText(piece);
        if (!t.isEmpty())
            tags.append(t);
        piece.clear();
    };
    for (const QChar c : text) {
        if (c == QLatin1Char(',') || c == QChar(0xFF0C) || c == QLatin1Char(';'))
            flush();
        else
            piece += c;
    }
    // The last tag has no separator after it, so it is added here.
    flush();
    return tags;
}

// True when an enabled rule has no condition at all. A disabled rule never counts, so it is saved
// without the question, and the actions play no part in the answer.
bool RuleEditorModel::formMatchesAll() const
{
    return isEnabled && isBlank(trimmedText(fromContains)) && isBlank(trimmedText(subjectContains)) &&
        isBlank(trimmedText(bodyContains)) && hasAttachmentsMode == RuleTriState::any &&
        isReadMode == RuleTriState::any;
}

// Deleting, marking as spam and moving need a confirmation before a run. Marking as read or
// important and adding tags do not.
bool RuleEditorModel::isDestructive(const EmailRule &rule)
{
    return rule.actions.delete_.value_or(false) || rule.actions.markAsSpam.value_or(false) ||
        rule.actions.moveToFolder.has_value();
}

QString RuleEditorModel::resultSummary(const EmailRuleApplicationResult &result)
{
    QStringList lines;
    lines.append(localized::format(localizedText("rules.result.counts", "扫描 %d 封，命中 %d 封，更新 %d 封。"),
                                   {QString::number(result.scannedCount), QString::number(result.matchedCount),
                                    QString::number(result.changedCount)}));
    // The sample heading appears only when there are samples, so a run without matches to show
    // ends after the line of counts.
    if (!result.samples.isEmpty()) {
        lines.append(localizedText("rules.result.samples", "命中样例："));
        for (const EmailRulePreviewItem &s : result.samples)
            lines.append(QStringLiteral("- ") + s.subject + QStringLiteral(" — ") + s.from);
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- Commands ----

void RuleEditorModel::ensureAccountSelection()
{
    auto has = [this](const QUuid &id) {
        return std::any_of(m_accounts.begin(), m_accounts.end(), [&](const EmailAccount &a) { return a.id == id; });
    };
    // A picked account is kept as long as the new list still has it. Otherwise the initial account
    // is tried against the list, and last the preferred one is taken without a lookup; it may be
    // null, which leaves nothing picked.
    if (m_selectedAccountId && has(*m_selectedAccountId))
        return;
    if (m_initialAccountId && has(*m_initialAccountId)) {
        setSelectedAccountId(m_initialAccountId);
        return;
    }
    setSelectedAccountId(m_preferredAccountId);
}

QCoro::Task<> RuleEditorModel::loadAccountRules()
{
    const auto account = currentAccountId();
    if (!account) {
        setStatus(localizedText("rules.noAccount", "请先添加或选择一个邮箱账户。"));
        co_return;
    }
    // Each load takes its own number: if load 4 is still reading when load 5 starts, the answer of
    // 4 no longer matches and is dropped. The account is compared as well, because a switch to no
    // account returns above without raising the counter.
    const quint64 generation = ++m_loadGeneration;
    QPointer<RuleEditorModel> self(this);
    QList<EmailRule> loaded;
    try {
        auto reading = m_services.rules(*account);
        loaded = co_await reading;
    } catch (const std::exception &e) {
        // An outdated load fails silently, so its error cannot replace the status of a newer one.
        if (self && generation == self->m_loadGeneration && self->currentAccountId() == account)
            self->setStatus(localized::format(localizedText("rules.error.load", "加载规则失败：%@"), {errorText(e)}));
        co_return;
    }
    // Only the newest load applies, and only to the account it was made for.
    if (!self || generation != self->m_loadGeneration || self->currentAccountId() != account)
        co_return;
    self->setRules(std::move(loaded));
    if (self->applyPrefillIfNeeded())
        co_return;
    // A prefilled draft that is not saved yet stays in the form; going on would select the first
    // rule and overwrite it.
    if (self->m_prefillDraftActive && !self->m_selectedRuleId)
        co_return;
    // A selected rule that is still in the list stays selected and the form is not refilled.
    // Otherwise the first rule is chosen, or a blank new rule when the account has none.
    const bool kept = self->selectedRule().has_value();
    if (!kept)
        self->setSelectedRuleId(self->m_rules.isEmpty() ? std::nullopt : std::optional(self->m_rules.first().id));
    if (self->m_rules.isEmpty())
        self->startNewRule();
}

QCoro::Task<> RuleEditorModel::saveCurrentRule(bool confirmedMatchAll)
{
    if (!currentAccountId() || m_isWorking)
        co_return;
    // Nothing is saved on this path and the working flag stays off, so the confirmed call can go
    // ahead. That call builds the rule afresh from the form.
    if (formMatchesAll() && !confirmedMatchAll) {
        const EmailRule rule = buildRuleFromForm();
        Q_EMIT confirmationRequested(
            Confirmation::matchAll,
            localizedText("rules.warning.matchAll", "此规则没有任何条件，将作用于该账户的所有邮件") +
                QLatin1Char('\n') + EmailRuleService::describeActions(rule.actions),
            rule);
        co_return;
    }
    setWorking(true);
    const EmailRule rule = buildRuleFromForm();
    QPointer<RuleEditorModel> self(this);
    try {
        auto saving = m_services.saveRule(rule);
        co_await saving;
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        self->setStatus(localized::format(localizedText("rules.error.save", "保存失败：%@"), {errorText(e)}));
        self->setWorking(false);
        co_return;
    }
    if (!self)
        co_return;
    self->m_prefillDraftActive = false;
    // Selected without refilling: the form keeps the text as typed.
    self->m_selectedRuleId = rule.id;
    Q_EMIT self->selectedRuleChanged();
    auto reloading = self->loadAccountRules();
    co_await reloading;
    if (!self)
        co_return;
    // Set after the reload, which may write the status itself; the working flag is released last,
    // so no other command starts in between.
    self->setStatus(localizedText("rules.saved", "规则已保存。"));
    self->setWorking(false);
}

QCoro::Task<> RuleEditorModel::previewSelectedRule()
{
    if (!m_selectedRuleId || m_isWorking)
        co_return;
    const QUuid id = *m_selectedRuleId;
    setWorking(true);
    QPointer<RuleEditorModel> self(this);
    QString message;
    try {
        // Passes only the id, so unsaved changes in the form are not part of the preview. A result
        // and a failure both end as status text.
        auto previewing = m_services.previewRule(id, previewLimit);
        const EmailRuleApplicationResult result = co_await previewing;
        message = resultSummary(result);
    } catch (const std::exception &e) {
        message = localized::format(localizedText("rules.error.preview", "预览失败：%@"), {errorText(e)});
    }
    if (!self)
        co_return;
    self->setStatus(message);
    self->setWorking(false);
}

QCoro::Task<> RuleEditorModel::deleteSelectedRule()
{
    if (!m_selectedRuleId || m_isWorking)
        co_return;
    const QUuid id = *m_selectedRuleId;
    setWorking(true);
    QPointer<RuleEditorModel> self(this);
    try {
        auto deleting = m_services.deleteRule(id);
        co_await deleting;
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        self->setStatus(localized::format(localizedText("rules.error.delete", "删除失败：%@"), {errorText(e)}));
        self->setWorking(false);
        co_return;
    }
    if (!self)
        co_return;
    // The rule is gone whatever the reload says next.
    QList<EmailRule> remaining = self->m_rules;
    remaining.removeIf([&](const EmailRule &r) { return r.id == id; });
    // The list is replaced before the selection is cleared, so the deleted rule can no longer be
    // found from here on, even if the reload fails and leaves this list in place.
    self->setRules(std::move(remaining));
    self->setSelectedRuleId(std::nullopt);
    auto reloading = self->loadAccountRules();
    co_await reloading;
    if (!self)
        co_return;
    // Usually the reload has selected a rule already. This covers a reload that failed or was
    // overtaken by a newer one and so chose nothing.
    if (!self->m_selectedRuleId && !self->m_rules.isEmpty())
        self->setSelectedRuleId(self->m_rules.first().id);
    else if (self->m_rules.isEmpty() && !self->m_selectedRuleId)
        self->startNewRule();
    self->setStatus(localizedText("rules.deleted", "规则已删除。"));
    self->setWorking(false);
}

QCoro::Task<> RuleEditorModel::runSelectedRule(bool confirmed)
{
    // Works on a copy of the rule, so a later change of selection does not alter what is run.
    const auto rule = selectedRule();
    if (!rule)
        co_return;
    auto running = runOnce(*rule, confirmed);
    co_await running;
}

QCoro::Task<> RuleEditorModel::selectAndRunOnce(EmailRule rule)
{
    // Selects first so that the editor shows the rule being run, and before the move below, which
    // empties the parameter. If another command is working, the selection still changes but
    // nothing runs.
    selectRule(rule.id);
    auto running = runOnce(std::move(rule));
    co_await running;
}

QCoro::Task<> RuleEditorModel::runOnce(EmailRule rule, bool confirmed)
{
    if (m_isWorking)
        co_return;
    setWorking(true);
    QPointer<RuleEditorModel> self(this);
    // A destructive rule takes two calls: the first only counts matches and asks, the second comes
    // with confirmed set and skips this block.
    if (isDestructive(rule) && !confirmed) {
        // What the run would touch, counted without writing.
        QString message;
        bool failed = false;
        try {
            // Counts with runLimit, the limit of the real run, rather than previewLimit, so the
            // number in the question is measured over the same range.
            auto counting = m_services.previewRule(rule.id, runLimit);
            const EmailRuleApplicationResult preview = co_await counting;
            message = localized::format(
                localizedText("rules.confirm.run", "这条规则将立即处理命中的 %d 封邮件：%@。确定执行吗？"),
                {QString::number(preview.matchedCount), EmailRuleService::describeActions(rule.actions)});
        } catch (const std::exception &e) {
            message = localized::format(localizedText("rules.error.apply", "执行失败：%@"), {errorText(e)});
            failed = true;
        }
        if (!self)
            co_return;
        // The flag must be off before the signal goes out: a handler that confirms at once calls
        // back in here, and the check at the top would turn it away.
        self->setWorking(false);
        if (failed) {
            self->setStatus(message);
            self->m_runResultMessage = message;
            Q_EMIT self->runResultChanged();
        } else {
            Q_EMIT self->confirmationRequested(Confirmation::run, message, rule);
        }
        co_return;
    }
    QString message;
    try {
        auto applying = m_services.applyRule(rule.id, false, runLimit);
        const EmailRuleApplicationResult result = co_await applying;
        if (!self)
            co_return;
        // Messages may have been changed, moved or deleted, so the folders are read again for the
        // rule's own account, which need not be the one shown now.
        auto reloading = self->m_services.reloadFolderMessages(rule.accountId);
        co_await reloading;
        if (!self)
            co_return;
        const QString head = localized::format(localizedText("rules.run.resultPrefix", "已对 %1$@ 执行「%2$@」："),
                                               {self->accountLabelFor(rule.accountId), result.ruleName});
        message = head + QLatin1Char('\n') + resultSummary(result);
    } catch (const std::exception &e) {
        message = localized::format(localizedText("rules.error.apply", "执行失败：%@"), {errorText(e)});
    }
    if (!self)
        co_return;
    self->setStatus(message);
    // The result is kept apart from the status line, so dismissRunResult can clear it while the
    // status text stays.
    self->m_runResultMessage = message;
    Q_EMIT self->runResultChanged();
    self->setWorking(false);
}

QCoro::Task<> RuleEditorModel::createNewFolder()
{
    const auto account = currentAccountId();
    if (!account)
        co_return;
    const QString name = trimmedText(newFolderName);
    newFolderName.clear();
    if (name.isEmpty() || m_isWorking)
        co_return;
    setWorking(true);
    QPointer<RuleEditorModel> self(this);
    // Starts as an error, because the real result is assigned inside the try block; success or an
    // exception replaces it.
    Result<EmailFolder, QString> created = QString();
    try {
        auto creating = m_services.createFolder(*account, name);
        created = co_await creating;
    } catch (const std::exception &e) {
        created = errorText(e);
    }
    if (!self)
        co_return;
    if (created) {
        // Changes only the form: the rule moves mail to this folder once it is saved. The list of
        // move targets is not touched here and gets the folder through setFolders.
        self->moveToFolderId = created->id;
        Q_EMIT self->formChanged();
        self->setStatus(localized::format(
            localizedText("rules.newFolder.created", "已创建文件夹「%@」并设为移动目标。"), {created->leafName()}));
    } else {
        self->setStatus(
            localized::format(localizedText("rules.newFolder.error", "创建文件夹失败：%@"), {created.error()}));
    }
    self->setWorking(false);
}

} // namespace orvelle
