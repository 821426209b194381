#pragma once
// RuleEditorModel: the state and commands of the rule editor (the rules of one account, one rule
// edited at a time in a form). The widgets bind to its fields and call its operations; the store's
// lists come in through setAccounts()/setFolders(), so the model never observes the store itself.
//
// Loads: every loadAccountRules() takes a generation number and only the newest one applies; a
// load whose account stopped being current while it waited is dropped. A prefilled draft (a rule
// made from a message's sender or subject) stays in the form across later loads until the user
// selects a rule or another account.
//
// Commands run as member coroutines that take their arguments by value and check a QPointer to
// the model after every co_await: a model deleted meanwhile writes nothing. isWorking is true
// while one runs. A rule that would act on every message of the account, and a run once that
// deletes, marks as spam or moves, first ask (confirmationRequested); the view answers by calling
// the command again with confirmed = true.
//
// Main thread only. The services must outlive the model.
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_rule.h"
#include "platform/result.h"
#include "transport/email_service_error.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace orvelle {

class EmailRuleService;
class EmailStore;

enum class RuleTriState { any, yes, no };

QString ruleTriStateRawValue(RuleTriState state);
std::optional<RuleTriState> ruleTriStateFromRawValue(const QString &raw);
std::optional<bool> optionalBool(RuleTriState state);
RuleTriState ruleTriState(std::optional<bool> value);
// "不限", "是", "否" through the string tables.
QString ruleTriStateTitle(RuleTriState state);

class RuleEditorModel : public QObject
{
    Q_OBJECT
public:
    static constexpr int previewLimit = 500;
    static constexpr int runLimit = 1000;

    // The calls the editor makes; sharedServices() binds them to the process's rule service,
    // store and mail service. Each may throw (std::exception) to report a failure.
    struct Services {
        std::function<QCoro::Task<QList<EmailRule>>(QUuid accountId)> rules;
        std::function<QCoro::Task<>(EmailRule rule)> saveRule;
        std::function<QCoro::Task<>(QUuid ruleId)> deleteRule;
        std::function<QCoro::Task<EmailRuleApplicationResult>(QUuid ruleId, int limit)> previewRule;
        std::function<QCoro::Task<EmailRuleApplicationResult>(QUuid ruleId, bool dryRun, int limit)> applyRule;
        std::function<QString(const EmailRule &rule)> describe;
        std::function<QCoro::Task<>(QUuid accountId)> reloadFolderMessages;
        // Creates the mailbox on the server, then stores it (an existing row of that path comes
        // back untouched). The error is the readable description.
        std::function<QCoro::Task<Result<EmailFolder, QString>>(QUuid accountId, QString name)> createFolder;
        std::function<QDateTime()> now;
    };
    static Services sharedServices();
    // Over the given rule service and store; createOnServer makes the mailbox on the server and
    // returns its path (or the error's description).
    using ServerFolderCreator =
        std::function<QCoro::Task<Result<QString, EmailServiceError>>(EmailAccount account, QString name)>;
    static Services servicesOver(EmailRuleService &rules, EmailStore &store, ServerFolderCreator createOnServer);

    RuleEditorModel(Services services, bool isEmbedded = false, std::optional<QUuid> initialAccountId = std::nullopt,
                    std::optional<QString> prefillFromContains = std::nullopt,
                    std::optional<QString> prefillSubjectContains = std::nullopt, QObject *parent = nullptr);

    // ---- Fixed at creation ----
    bool isEmbedded() const { return m_isEmbedded; }
    std::optional<QUuid> initialAccountId() const { return m_initialAccountId; }

    // ---- State (form fields are public; call formEdited() after writing one from a widget) ----
    QString draftName;
    QString fromContains;
    QString subjectContains;
    QString bodyContains;
    RuleTriState hasAttachmentsMode = RuleTriState::any;
    RuleTriState isReadMode = RuleTriState::any;
    RuleTriState markAsReadMode = RuleTriState::any;
    bool markImportant = false;
    bool markSpam = false;
    bool deleteMessage = false;
    std::optional<QUuid> moveToFolderId;
    QString addTags;
    bool isEnabled = true;
    QString newFolderName;

    const QList<EmailRule> &rules() const { return m_rules; }
    std::optional<QUuid> selectedAccountId() const { return m_selectedAccountId; }
    std::optional<QUuid> selectedRuleId() const { return m_selectedRuleId; }
    const QString &statusText() const { return m_statusText; }
    bool isWorking() const { return m_isWorking; }
    bool didApplyPrefill() const { return m_didApplyPrefill; }
    const std::optional<QString> &runResultMessage() const { return m_runResultMessage; }
    const QList<EmailAccount> &accounts() const { return m_accounts; }

    std::optional<QUuid> currentAccountId() const;
    std::optional<EmailRule> selectedRule() const;
    // Folders of the current account offered as move targets (no local folders), by leaf name
    // (localized, case-insensitive; equal names keep the store's order). Recomputed when the
    // folders or the account change.
    const QList<EmailFolder> &moveTargetFolders() const { return m_moveTargetFolders; }
    QString describe(const EmailRule &rule) const;
    static QString accountLabel(const EmailAccount &account);

    // Enablement of the commands, as the buttons show it.
    bool canSave() const;
    bool canPreview() const;
    bool canDelete() const;
    bool canRunSelected() const;
    bool canStartNewRule() const;
    bool canCreateFolder() const;

    // ---- Reactions ----
    // The store published its accounts (preferred: its preferred account's id): selection check,
    // then a load.
    void setAccounts(QList<EmailAccount> accounts, std::optional<QUuid> preferredAccountId);
    void setFolders(QHash<QUuid, QList<EmailFolder>> folders);
    // The account picker: clears the rule selection, then loads.
    void selectAccount(std::optional<QUuid> accountId);
    // The list selection: fills the form from the rule (or keeps a typed draft).
    void selectRule(std::optional<QUuid> ruleId);
    void dismissRunResult();
    // A form field was changed by a widget (emits formChanged).
    void formEdited();

    // ---- Form operations ----
    void startNewRule();
    void loadSelectedRuleIntoForm();
    EmailRule buildRuleFromForm() const;
    bool applyPrefillIfNeeded();
    static std::optional<QString> trimmedOrNil(const QString &text);
    static QStringList parseTags(const QString &text);
    // Enabled, with no condition set: it would act on every message of the account.
    bool formMatchesAll() const;

    // ---- Commands ----
    void ensureAccountSelection();
    QCoro::Task<> loadAccountRules();
    QCoro::Task<> saveCurrentRule(bool confirmedMatchAll = false);
    QCoro::Task<> previewSelectedRule();
    QCoro::Task<> deleteSelectedRule();
    QCoro::Task<> runSelectedRule(bool confirmed = false);
    QCoro::Task<> selectAndRunOnce(EmailRule rule);
    QCoro::Task<> runOnce(EmailRule rule, bool confirmed = false);
    QCoro::Task<> createNewFolder();
    static QString resultSummary(const EmailRuleApplicationResult &result);
    // Run once of this rule changes mail beyond flags and tags (delete, spam, move).
    static bool isDestructive(const EmailRule &rule);

    enum class Confirmation { matchAll, run };

Q_SIGNALS:
    void rulesChanged();
    void selectedAccountChanged();
    void selectedRuleChanged();
    // The form fields were rewritten by the model (load, new rule, prefill, folder creation).
    void formChanged();
    void statusChanged();
    void workingChanged();
    void runResultChanged();
    void moveTargetFoldersChanged();
    // The view asks and, on yes, calls the command again with confirmed = true (for `run`, with
    // the rule).
    void confirmationRequested(RuleEditorModel::Confirmation kind, QString message, EmailRule rule);

private:
    void setRules(QList<EmailRule> rules);
    void setSelectedRuleId(std::optional<QUuid> id);
    void setSelectedAccountId(std::optional<QUuid> id);
    void setStatus(QString text);
    void setWorking(bool working);
    void recomputeMoveTargets();
    QDateTime now() const;
    QString accountLabelFor(const QUuid &accountId) const;

    Services m_services;
    const bool m_isEmbedded;
    const std::optional<QUuid> m_initialAccountId;
    const std::optional<QString> m_prefillFromContains;
    const std::optional<QString> m_prefillSubjectContains;

    QList<EmailAccount> m_accounts;
    std::optional<QUuid> m_preferredAccountId;
    QHash<QUuid, QList<EmailFolder>> m_folders;
    QList<EmailFolder> m_moveTargetFolders;
    QList<EmailRule> m_rules;
    std::optional<QUuid> m_selectedAccountId;
    std::optional<QUuid> m_selectedRuleId;
    QString m_statusText;
    bool m_isWorking = false;
    bool m_didApplyPrefill = false;
    bool m_prefillDraftActive = false;
    std::optional<QString> m_runResultMessage;
    quint64 m_loadGeneration = 0;
};

} // namespace orvelle
