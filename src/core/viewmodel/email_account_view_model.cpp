/*
 * Backs the account list and the form that adds, edits and tests an account. The form's fields are
 * filled from a provider's preset or a stored account, and accountFromForm() turns them back into
 * an account for both saving and testing. Saving writes the keychain first and the store second,
 * and undoes the first when the second fails. The coroutines can outlive the view model, so they
 * watch it through a QPointer. A shared flag tells a running save that the form was closed, and a
 * counter marks a running test as outdated.
 */
#include "viewmodel/email_account_view_model.h"

#include "database/email_credential_store.h"
#include "database/room_wait.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QCoroFuture>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace orvelle {

namespace {
const char *const kComponent = "EmailAccountViewModel";

QString flagText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

QString endpointText(const QString &host, const QString &port, EmailEncryption encryption)
{
    return host + u':' + port + u' ' + rawValue(encryption);
}

bool differsFromPreset(const QString &host, qint64 port, EmailEncryption encryption, const EmailServerPreset &preset)
{
    return host != preset.host || port != preset.port || encryption != preset.encryption;
}

// A host that some provider's presets name: it came from a provider choice, not from the user.
bool isPresetHost(const QString &host, bool imap)
{
    // Asks every provider, because the form's type has already changed by the time this is called
    // and the provider that filled in the host is no longer known.
    for (EmailServiceType type : allEmailServiceTypes()) {
        const auto preset = imap ? imapPreset(type) : smtpPreset(type);
        if (preset && preset->host == host)
            return true;
    }
    return false;
}

QString own(const char16_t *text)
{
    const QString s = QString::fromUtf16(text);
    return localized::text(s, s);
}

// Text that portNumber() refuses, such as "" or "70000", gives the fallback, so a bad port does
// not stop a save.
qint64 portOrDefault(const QString &text, qint64 fallback)
{
    return EmailAccountViewModel::portNumber(text).value_or(fallback);
}
} // namespace

EmailAccountViewModel::EmailAccountViewModel(QObject *parent) : EmailAccountViewModel(Services{}, parent) {}

EmailAccountViewModel::EmailAccountViewModel(Services services, QObject *parent) : QObject(parent)
{
    m_emailStore = services.store ? services.store : &EmailStore::shared();
    m_emailService = services.mailService ? services.mailService : &EmailService::shared();
    // The keychain the store itself works with goes before the shared one, so that both use the
    // same secrets when only the store is given.
    m_credentials = services.credentials       ? services.credentials
        : m_emailStore->services().credentials ? m_emailStore->services().credentials
                                               : &EmailCredentialStore::shared();
    loadAccounts();
    // Applies the preset rules to the type the form starts with, before the connections below
    // exist.
    serviceTypeChanged();
    // A result stays only while the form still says what was tested.
    for (auto signal : {&EmailAccountViewModel::emailAddressChanged, &EmailAccountViewModel::passwordChanged,
                        &EmailAccountViewModel::serviceTypeChanged_, &EmailAccountViewModel::imapHostChanged,
                        &EmailAccountViewModel::imapPortChanged, &EmailAccountViewModel::imapEncryptionChanged,
                        &EmailAccountViewModel::smtpHostChanged, &EmailAccountViewModel::smtpPortChanged,
                        &EmailAccountViewModel::smtpEncryptionChanged, &EmailAccountViewModel::editingAccountChanged})
        connect(this, signal, this, &EmailAccountViewModel::dropOutdatedTestResult);
}

// The form values a test depends on, as texts, so that two states of the form compare with one
// "==". The display name and the unlock and privacy switches are left out: changing them keeps a
// result. Ports are compared as typed, so "993" and "0993" count as different here. The edited
// account's id belongs to the list because an empty password may be read from the keychain under
// that id.
QStringList EmailAccountViewModel::testedFields() const
{
    return {QString::number(int(m_serviceType)),
            m_editingAccount ? uuid::toText(m_editingAccount->id) : QString(),
            m_emailAddress,
            m_password,
            m_imapHost,
            m_imapPort,
            QString::number(int(m_imapEncryption)),
            m_smtpHost,
            m_smtpPort,
            QString::number(int(m_smtpEncryption))};
}

void EmailAccountViewModel::dropOutdatedTestResult()
{
    if (!m_connectionTestResult && !m_isTestingConnection)
        return;
    // The values decide, not the signal: one that leaves the fields as they were tested drops
    // nothing.
    if (testedFields() == m_testedFields)
        return;
    // A running test checks what the form no longer says: its result is dropped when it comes.
    ++m_testGeneration;
    if (m_isTestingConnection)
        setIsTestingConnection(false);
    if (m_connectionTestResult)
        setConnectionTestResult(std::nullopt);
}

EmailAccountViewModel::~EmailAccountViewModel() = default;

// Accepts digits with an optional sign, then checks the range 1 to 65535. "+993" gives 993; "",
// "99a", "-1" and "70000" give nothing, and a number too long for 64 bits is caught by ok.
std::optional<qint64> EmailAccountViewModel::portNumber(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

void EmailAccountViewModel::loadAccounts()
{
    setAccounts(m_emailStore->accounts());
}

void EmailAccountViewModel::startAddingAccount()
{
    resetForm();
    setIsAddingAccount(true);
    setEditingAccount(std::nullopt);
}

void EmailAccountViewModel::loadAccountForEditing(const EmailAccount &given)
{
    // While this is set serviceTypeChanged() returns at once, so filling in the type below cannot
    // put preset servers in place of the stored ones.
    m_isLoadingEditData = true;
    // The store's row is preferred, as the caller's copy may be out of date; the copy serves when
    // the store has no such account.
    const EmailAccount account = m_emailStore->account(given.id).value_or(given);
    setEditingAccount(account);
    setIsAddingAccount(false);

    setEmailAddress(account.emailAddress);
    setDisplayName(account.displayName);
    setServiceType(account.serviceType);
    setImapHost(account.imapHost);
    setImapPort(QString::number(account.imapPort));
    setImapEncryption(account.imapEncryption);
    setSmtpHost(account.smtpHost);
    setSmtpPort(QString::number(account.smtpPort));
    setSmtpEncryption(account.smtpEncryption);
    setRequiresBiometricUnlock(account.requiresBiometricUnlock);
    setIsPrivacyModeEnabled(account.isPrivacyModeEnabled);
    log::info("📝", kComponent,
              QStringLiteral("加载账号配置 - SMTP: ") +
                  endpointText(account.smtpHost, QString::number(account.smtpPort), account.smtpEncryption));

    // Decides whether the advanced section opens. IMAP is compared first, and SMTP only if IMAP
    // matched its preset. One differing value is enough: with a preset port of 993, an account
    // stored with 143 opens it. If nothing differs, only the custom type does.
    bool hasCustomConfig = false;
    bool decided = false;
    const auto imap = imapPreset(account.serviceType);
    if (imap && differsFromPreset(account.imapHost, account.imapPort, account.imapEncryption, *imap)) {
        hasCustomConfig = decided = true;
        log::info("📝", kComponent, QStringLiteral("检测到自定义 IMAP 配置"));
    }
    const auto smtp = smtpPreset(account.serviceType);
    if (!decided && smtp && differsFromPreset(account.smtpHost, account.smtpPort, account.smtpEncryption, *smtp)) {
        hasCustomConfig = decided = true;
        log::info("📝", kComponent,
                  QStringLiteral("检测到自定义 SMTP 配置: ") +
                      endpointText(account.smtpHost, QString::number(account.smtpPort), account.smtpEncryption) +
                      QStringLiteral(" vs 预设: ") +
                      endpointText(smtp->host, QString::number(smtp->port), smtp->encryption));
    }
    if (!decided)
        hasCustomConfig = account.serviceType == EmailServiceType::custom;
    log::info("📝", kComponent,
              QStringLiteral("编辑账号: ") + account.emailAddress + QStringLiteral(", hasCustomConfig: ") +
                  flagText(hasCustomConfig) + QStringLiteral(", showAdvancedSettings: ") + flagText(hasCustomConfig));
    setShowAdvancedSettings(hasCustomConfig);
    // The stored password is not shown. Left empty, it means "unchanged": saveAccount() then
    // leaves the keychain alone, and testConnection() may read the stored one.
    setPassword(QString());

    // The controls fire their change handlers while the form fills; those find the flag still set.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Runs from the event queue, after loadAccountForEditing() has returned. The view
            // model is the call's context, so the call is dropped if the view model is destroyed
            // first.
            m_isLoadingEditData = false;
            log::info("📝", kComponent, QStringLiteral("编辑数据加载完成，允许 serviceTypeChanged 更新配置"));
        },
        Qt::QueuedConnection);
}

void EmailAccountViewModel::cancelEditing()
{
    // Reaches a save in progress: saveAccount() reads the flag after its keychain write and also
    // hands it to the store's write. The save holds its own reference, so the flag outlives this
    // member.
    if (m_saveWithdrawn)
        m_saveWithdrawn->store(true);
    delete m_saveWait;
    resetForm();
    setIsAddingAccount(false);
    setEditingAccount(std::nullopt);
}

// Applies the rules for a change of provider, which depend on what the form is doing: nothing
// while stored data is being filled in, no change of servers while an account is edited, and the
// provider's presets for a new account.
void EmailAccountViewModel::serviceTypeChanged()
{
    if (m_isLoadingEditData) {
        log::info("📝", kComponent, QStringLiteral("serviceTypeChanged: 跳过覆盖（正在加载编辑数据）"));
        return;
    }
    // An existing account keeps its servers through a change of type. Choosing custom just opens
    // the section where they can be edited.
    if (m_editingAccount) {
        if (m_serviceType == EmailServiceType::custom)
            setShowAdvancedSettings(true);
        log::info("📝", kComponent, QStringLiteral("serviceTypeChanged: 编辑模式下不覆盖服务器配置"));
        return;
    }
    log::info("📝", kComponent,
              QStringLiteral("serviceTypeChanged: 应用预设配置 for ") + orvelle::displayName(m_serviceType) +
                  QStringLiteral("（仅用于新建账号）"));
    if (const auto imap = imapPreset(m_serviceType)) {
        setImapHost(imap->host);
        setImapPort(QString::number(imap->port));
        setImapEncryption(imap->encryption);
        setShowAdvancedSettings(false);
    } else {
        setShowAdvancedSettings(true);
        // Custom servers start without a host rather than the last provider's; a host the user
        // typed stays, and so do the ports.
        if (isPresetHost(m_imapHost, true))
            setImapHost(QString());
    }
    // SMTP is judged apart from IMAP, but the advanced section follows the IMAP preset alone.
    if (const auto smtp = smtpPreset(m_serviceType)) {
        setSmtpHost(smtp->host);
        setSmtpPort(QString::number(smtp->port));
        setSmtpEncryption(smtp->encryption);
    } else if (isPresetHost(m_smtpHost, false)) {
        setSmtpHost(QString());
    }
}

void EmailAccountViewModel::resetForm()
{
    setEmailAddress(QString());
    setDisplayName(QString());
    setPassword(QString());
    setServiceType(EmailServiceType::gmail);
    setShowAdvancedSettings(false);
    setConnectionTestResult(std::nullopt);
    setErrorMessage(std::nullopt);
    setRequiresBiometricUnlock(false);
    setIsPrivacyModeEnabled(false);
    // Hosts, ports and encryption are not reset above; they are left to serviceTypeChanged() and
    // its rules.
    serviceTypeChanged();
}

void EmailAccountViewModel::setIsWaitingForRoom(bool waiting)
{
    if (m_isWaitingForRoom == waiting)
        return;
    m_isWaitingForRoom = waiting;
    Q_EMIT isWaitingForRoomChanged();
}

void EmailAccountViewModel::setIsSaving(bool saving)
{
    m_isSaving = saving;
    Q_EMIT isSavingChanged();
}

// Reads the account as the store has it now rather than as it was when the form opened, so that a
// save does not write back old values of fields the form does not cover. The form's copy is used
// when the store no longer has the row.
std::optional<EmailAccount> EmailAccountViewModel::storedEditedAccount() const
{
    if (!m_editingAccount)
        return std::nullopt;
    return m_emailStore->account(m_editingAccount->id).value_or(*m_editingAccount);
}

// Tells testConnection() whether the stored password still belongs to what the form says. Ports
// are compared as numbers, so "0993" equals a stored 993, while text that is no valid port gives
// an empty optional and counts as different. False when no account is being edited.
bool EmailAccountViewModel::serversDifferFromEditedAccount() const
{
    const auto stored = storedEditedAccount();
    if (!stored)
        return false;
    return m_serviceType != stored->serviceType || m_emailAddress != stored->emailAddress ||
        m_imapHost != stored->imapHost || portNumber(m_imapPort) != std::optional<qint64>(stored->imapPort) ||
        m_imapEncryption != stored->imapEncryption || m_smtpHost != stored->smtpHost ||
        portNumber(m_smtpPort) != std::optional<qint64>(stored->smtpPort) || m_smtpEncryption != stored->smtpEncryption;
}

// Used by saveAccount() and testConnection() alike, so a test sees the servers a save would store.
// An edit starts from the stored account and thereby keeps its id, its default and enabled marks
// and whatever else the form does not set. An empty display name becomes the address.
EmailAccount EmailAccountViewModel::accountFromForm() const
{
    const QString name = m_displayName.isEmpty() ? m_emailAddress : m_displayName;
    if (const auto stored = storedEditedAccount()) {
        // Edit: the form's servers are saved as they stand, whatever the provider.
        EmailAccount account = *stored;
        account.emailAddress = m_emailAddress;
        account.displayName = name;
        account.serviceType = m_serviceType;
        account.imapHost = m_imapHost;
        account.imapPort = portOrDefault(m_imapPort, 993);
        account.imapEncryption = m_imapEncryption;
        account.smtpHost = m_smtpHost;
        account.smtpPort = portOrDefault(m_smtpPort, 587);
        account.smtpEncryption = m_smtpEncryption;
        account.requiresBiometricUnlock = m_requiresBiometricUnlock;
        account.isPrivacyModeEnabled = m_isPrivacyModeEnabled;
        return account;
    }
    // New: a named provider always gets its preset servers (the constructor substitutes them).
    EmailAccount account({.emailAddress = m_emailAddress,
                          .displayName = name,
                          .serviceType = m_serviceType,
                          .imapHost = m_imapHost,
                          .imapPort = portOrDefault(m_imapPort, 993),
                          .imapEncryption = m_imapEncryption,
                          .smtpHost = m_smtpHost,
                          .smtpPort = portOrDefault(m_smtpPort, 587),
                          .smtpEncryption = m_smtpEncryption,
                          .applyPreset = m_serviceType != EmailServiceType::custom});
    account.requiresBiometricUnlock = m_requiresBiometricUnlock;
    account.isPrivacyModeEnabled = m_isPrivacyModeEnabled;
    return account;
}

// Returns success or the text to show. The keychain is written before the store, so a keychain
// that refuses leaves the account's row untouched. What the later steps need is copied into locals
// first, because the form can change or the view model can go away at each co_await.
QCoro::Task<Status<QString>> EmailAccountViewModel::saveAccount()
{
    if (m_emailAddress.isEmpty())
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("邮箱地址不能为空")).localizedDescription();
    const bool editing = m_editingAccount.has_value();
    // An edit may leave the password empty, which keeps the stored one; a new account has none to
    // keep.
    if (!editing && m_password.isEmpty())
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("密码不能为空")).localizedDescription();

    EmailAccount account = accountFromForm();
    if (editing) {
        log::info("💾", kComponent,
                  QStringLiteral("保存配置 - SMTP: ") + endpointText(m_smtpHost, m_smtpPort, m_smtpEncryption));
    } else {
        // The first account in the list becomes the default; later ones do not take the mark over.
        account.isDefault = m_accounts.isEmpty();
    }

    QPointer<EmailAccountViewModel> self(this);
    setIsSaving(true);
    const QString password = m_password;
    EmailCredentialStore *credentials = m_credentials;
    const QUuid accountId = account.id;
    // Each save has a flag of its own, so closing the form for one save cannot withdraw another.
    const auto withdrawn = std::make_shared<std::atomic<bool>>(false);
    m_saveWithdrawn = withdrawn;
    // What the keychain held for the account before this save: an edit that ends unwritten puts it
    // back, so the stored servers never meet a password the user gave for other ones.
    const auto previous = std::make_shared<std::optional<QString>>();
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine, so this
    // must be awaited while the local still exists, as the calls below do.
    const auto undoKeychain = [credentials, accountId, previous]() -> QCoro::Task<> {
        // A secret for an account that does not exist is never left behind.
        auto undoing = QtConcurrent::run([credentials, accountId, previous] {
            // Nothing is held here for a new account, for an edited one without a password, or for
            // one whose secret was not text; the new password is then removed instead of replaced.
            if (!*previous) {
                credentials->deletePassword(accountId);
                return;
            }
            try {
                credentials->savePassword(**previous, accountId);
            } catch (const EmailCredentialError &e) {
                log::warning("⚠️", kComponent, QStringLiteral("恢复原密码失败: ") + e.description());
            }
        });
        co_await undoing;
    };
    if (!password.isEmpty()) {
        // The Secret Service blocks on D-Bus: keep it off the main thread.
        auto saving =
            QtConcurrent::run([credentials, password, accountId, editing, previous]() -> std::optional<QString> {
                // Errors leave the worker as text. The inner handler absorbs invalidData alone;
                // anything else it rethrows lands in the outer one before savePassword() has run,
                // so the old secret is still in place.
                try {
                    if (editing) {
                        try {
                            *previous = credentials->password(accountId);
                        } catch (const EmailCredentialError &e) {
                            // A stored secret that is not text is of no use to put back: the new
                            // password replaces it. A keychain that cannot be read refuses the save.
                            if (e.code() != EmailCredentialError::Code::invalidData)
                                throw;
                        }
                    }
                    credentials->savePassword(password, accountId);
                    return std::nullopt;
                } catch (const EmailCredentialError &e) {
                    return e.description();
                }
            });
        const std::optional<QString> failure = co_await saving;
        if (!self)
            co_return success<QString>();
        if (failure) {
            // Clears the member only if it still points to this save's flag; a save started later
            // has put its own there.
            if (self->m_saveWithdrawn == withdrawn)
                self->m_saveWithdrawn.reset();
            setIsSaving(false);
            co_return *failure;
        }
        // The form was closed while the keychain was busy. No row has been written yet, so undoing
        // the keychain is enough to end as if nothing had been saved.
        if (withdrawn->load()) {
            log::info("💾", kComponent,
                      (editing ? QStringLiteral("编辑账号表单已关闭，未保存: ")
                               : QStringLiteral("添加账号表单已关闭，未添加: ")) +
                          account.emailAddress);
            co_await undoKeychain();
            if (self) {
                if (self->m_saveWithdrawn == withdrawn)
                    self->m_saveWithdrawn.reset();
                self->setIsSaving(false);
            }
            co_return EmailStoreError::withdrawnError().localizedDescription();
        }
    }

    if (editing) {
        log::info("💾", kComponent, QStringLiteral("保存账号更新: ") + account.emailAddress);
        log::info("💾", kComponent,
                  QStringLiteral("SMTP配置: ") +
                      endpointText(account.smtpHost, QString::number(account.smtpPort), account.smtpEncryption));
    }
    // A full disk refuses even the account's row: the save waits for room, as receiving does,
    // and goes on by itself once there is; closing the form ends the wait.
    delete m_saveWait;
    // A child of the view model, so destroying the view model ends the wait just as closing the
    // form does.
    m_saveWait = new QObject(this);
    EmailStore *store = m_emailStore;
    auto storing = roomWait::untilRoom(
        store->database(), m_saveWait.data(), kComponent,
        (editing ? QStringLiteral("保存账号 ") : QStringLiteral("添加账号 ")) + account.emailAddress,
        [store, account, editing, withdrawn] {
            // Works on copies and the store pointer, not on the view model, which may be gone when
            // this runs. The flag goes along so that the store can still refuse a withdrawn save.
            return editing ? store->updateAccount(account, withdrawn) : store->addAccount(account, withdrawn);
        },
        [self] {
            if (self)
                self->setIsWaitingForRoom(true);
        });
    const std::optional<Status<EmailStoreError>> answer = co_await std::move(storing);
    if (self) {
        delete self->m_saveWait;
        self->setIsWaitingForRoom(false);
    }
    // A wait that ended without an answer counts as an unavailable store, so it takes the same
    // path as a refused write.
    const Status<EmailStoreError> stored = answer ? *answer : Status<EmailStoreError>(EmailStoreError::unavailable());
    // Comes before the check of self because it needs only copies: the keychain is put back even
    // when the view model is gone. Without a new password there is nothing to undo.
    if (!stored && !password.isEmpty())
        co_await undoKeychain();
    if (!self)
        co_return success<QString>();
    if (self->m_saveWithdrawn == withdrawn)
        self->m_saveWithdrawn.reset();
    setIsSaving(false);
    if (!stored)
        co_return stored.error().localizedDescription();
    // Written before the form closed: the account stays, with its password, and is listed.
    if (withdrawn->load())
        log::info("💾", kComponent,
                  (editing ? QStringLiteral("编辑账号表单关闭前已保存，保留: ")
                           : QStringLiteral("添加账号表单关闭前账号已写入，保留: ")) +
                      account.emailAddress);

    // Besides refreshing the list, this updates m_accounts, by which the next new account is
    // judged to be the first or not.
    loadAccounts();
    resetForm();
    setIsAddingAccount(false);
    setEditingAccount(std::nullopt);
    co_return success<QString>();
}

// The account is taken by value because a coroutine's reference parameter could dangle after the
// first co_await.
QCoro::Task<Status<QString>> EmailAccountViewModel::deleteAccount(EmailAccount account)
{
    QPointer<EmailAccountViewModel> self(this);
    auto deleting = m_emailStore->deleteAccount(account);
    const Status<EmailStoreError> done = co_await deleting;
    if (!done)
        co_return done.error().localizedDescription();
    if (self)
        self->loadAccounts();
    co_return success<QString>();
}

// Writes only the rows whose mark has to change. With A the default and B chosen from A, B and C,
// A is cleared, B is set and C is not written. These are separate writes: a failed one is logged
// and the walk goes on.
QCoro::Task<> EmailAccountViewModel::setDefaultAccount(EmailAccount chosen)
{
    QPointer<EmailAccountViewModel> self(this);
    // A copy, since m_accounts may be reloaded during the waits in the loop.
    const QList<EmailAccount> walk = m_accounts;
    EmailStore *store = m_emailStore;
    for (const EmailAccount &listed : walk) {
        const bool isDefault = listed.id == chosen.id;
        // The store's current row, so that fields written meanwhile (a sync date) are kept.
        std::optional<EmailAccount> current = store->account(listed.id);
        if (!current)
            continue;
        if (current->isDefault == isDefault)
            continue;
        current->isDefault = isDefault;
        auto updating = store->updateAccount(*current);
        const auto result = co_await updating;
        if (!result)
            log::warning("⚠️", kComponent,
                         QStringLiteral("设置默认账号失败: ") + result.error().localizedDescription());
        if (!self)
            co_return;
    }
    self->loadAccounts();
}

// Switches an account on or off. The new state is the opposite of the one in the argument, not of
// the stored one: given an enabled account, the result is disabled even if the store had it
// disabled already. Other changes in the argument are ignored as long as the store has the row.
QCoro::Task<> EmailAccountViewModel::updateAccount(EmailAccount account)
{
    QPointer<EmailAccountViewModel> self(this);
    EmailAccount current = m_emailStore->account(account.id).value_or(account);
    current.isEnabled = !account.isEnabled;
    auto updating = m_emailStore->updateAccount(current);
    const auto result = co_await updating;
    if (!result)
        log::warning("⚠️", kComponent, QStringLiteral("更新账号失败: ") + result.error().localizedDescription());
    if (self)
        self->loadAccounts();
}

QCoro::Task<> EmailAccountViewModel::testConnection()
{
    QPointer<EmailAccountViewModel> self(this);
    // Marks this run. If it gets 4 and the host is edited during the wait,
    // dropOutdatedTestResult() raises the member to 5 and the answer of run 4 is discarded.
    const quint64 generation = ++m_testGeneration;
    m_testedFields = testedFields();
    setIsTestingConnection(true);
    setErrorMessage(std::nullopt);
    setConnectionTestResult(std::nullopt);

    // The servers a save would store: the form's while editing or for custom, else the preset.
    EmailAccount account = accountFromForm();
    // The tested copy gets an id of its own and is enabled even when the edited account is
    // switched off.
    account.id = QUuid::createUuid();
    account.isEnabled = true;
    account.isDefault = false;
    log::info("🔌", kComponent,
              QStringLiteral("测试连接 - SMTP: ") + endpointText(m_smtpHost, m_smtpPort, m_smtpEncryption));

    QString password = m_password;
    // The stored password is used only while type, address and servers are the stored ones;
    // otherwise it would be sent to a server it was not given for.
    if (password.isEmpty() && m_editingAccount && !serversDifferFromEditedAccount()) {
        EmailCredentialStore *credentials = m_credentials;
        const QUuid storedId = m_editingAccount->id;
        auto reading = QtConcurrent::run([credentials, storedId]() -> QString {
            try {
                return credentials->password(storedId).value_or(QString());
            } catch (const EmailCredentialError &) {
                // A keychain that cannot be read ends like a missing password, with the message
                // below.
                return QString();
            }
        });
        password = co_await reading;
        if (!self)
            co_return;
    }

    // Every outcome passes through here. An outdated one leaves the testing state alone, because
    // the form change has already cleared it or a newer run now owns it. It touches members, so
    // self must have been checked after the last wait.
    auto publish = [&](ConnectionTestResult result, std::optional<QString> error) {
        if (generation != m_testGeneration) {
            log::info("⏭️", kComponent, QStringLiteral("连接测试结果已过时，丢弃"));
            return;
        }
        setConnectionTestResult(std::move(result));
        setErrorMessage(std::move(error));
        setIsTestingConnection(false);
    };

    if (password.isEmpty()) {
        const QString text = own(u"密码不能为空");
        publish(ConnectionTestResult{false, text, {}}, text);
        co_return;
    }

    auto testing = m_emailService->testConnection(account, password);
    const auto report = co_await testing;
    if (!self)
        co_return;
    // No report means the test as a whole failed, which also sets the error message. A failed
    // stage still comes with a report and shows through the result alone.
    if (!report) {
        const QString text = report.error().localizedDescription();
        publish(ConnectionTestResult{false, text, {}}, text);
        co_return;
    }
    ConnectionTestResult result;
    for (const EmailConnectionStageResult &stage : report->stages)
        result.stages.append(ConnectionTestStageResult{QUuid::createUuid(), stage.name, stage.success, stage.detail});
    result.success = report->allPassed();
    result.message = result.success ? own(u"IMAP 与 SMTP 均已通过") : own(u"连接失败，请查看详细阶段信息");
    publish(std::move(result), std::nullopt);
}

} // namespace orvelle
