#pragma once
// EmailAccountViewModel: the state behind an account list and its add/edit form, and the
// operations that turn the form into a stored EmailAccount. Every view that shows accounts makes
// its own instance (there is no shared one). Main thread only; the services come through the
// constructor (null: the process-wide ones) and must outlive the view model.
//
// Properties, in declaration order, each with a change signal emitted after every assignment,
// equal values included. isLoadingEditData is not published.
//
// The password is written to the credential store under the account's id and never read into the
// form. A connection test only uses the stored password while the form still names the servers,
// encryption and user the password was stored for. A test's result (and a test still running) is
// dropped as soon as a field it depends on changes.
//
// Note: updateAccount toggles isEnabled; it is not EmailStore::updateAccount.
#include "model/email_account.h"
#include "platform/result.h"
#include "viewmodel/connection_test_result.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

namespace orvelle {

class EmailCredentialStore;
class EmailService;
class EmailStore;

#define ORVELLE_AVM_PROPERTY(Type, name, Name)                                                                         \
public:                                                                                                                \
    const Type &name() const                                                                                           \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void set##Name(Type value)                                                                                         \
    {                                                                                                                  \
        m_##name = std::move(value);                                                                                   \
        Q_EMIT name##Changed();                                                                                        \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name

class EmailAccountViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<EmailAccount> accounts READ accounts WRITE setAccounts NOTIFY accountsChanged)
    Q_PROPERTY(bool isAddingAccount READ isAddingAccount WRITE setIsAddingAccount NOTIFY isAddingAccountChanged)
    Q_PROPERTY(std::optional<EmailAccount> editingAccount READ editingAccount WRITE setEditingAccount NOTIFY
                   editingAccountChanged)
    Q_PROPERTY(QString emailAddress READ emailAddress WRITE setEmailAddress NOTIFY emailAddressChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(EmailServiceType serviceType READ serviceType WRITE setServiceType NOTIFY serviceTypeChanged_)
    Q_PROPERTY(bool showAdvancedSettings READ showAdvancedSettings WRITE setShowAdvancedSettings NOTIFY
                   showAdvancedSettingsChanged)
    Q_PROPERTY(QString imapHost READ imapHost WRITE setImapHost NOTIFY imapHostChanged)
    Q_PROPERTY(QString imapPort READ imapPort WRITE setImapPort NOTIFY imapPortChanged)
    Q_PROPERTY(EmailEncryption imapEncryption READ imapEncryption WRITE setImapEncryption NOTIFY imapEncryptionChanged)
    Q_PROPERTY(QString smtpHost READ smtpHost WRITE setSmtpHost NOTIFY smtpHostChanged)
    Q_PROPERTY(QString smtpPort READ smtpPort WRITE setSmtpPort NOTIFY smtpPortChanged)
    Q_PROPERTY(EmailEncryption smtpEncryption READ smtpEncryption WRITE setSmtpEncryption NOTIFY smtpEncryptionChanged)
    Q_PROPERTY(bool requiresBiometricUnlock READ requiresBiometricUnlock WRITE setRequiresBiometricUnlock NOTIFY
                   requiresBiometricUnlockChanged)
    Q_PROPERTY(bool isPrivacyModeEnabled READ isPrivacyModeEnabled WRITE setIsPrivacyModeEnabled NOTIFY
                   isPrivacyModeEnabledChanged)
    Q_PROPERTY(bool isTestingConnection READ isTestingConnection WRITE setIsTestingConnection NOTIFY
                   isTestingConnectionChanged)
    Q_PROPERTY(std::optional<ConnectionTestResult> connectionTestResult READ connectionTestResult WRITE
                   setConnectionTestResult NOTIFY connectionTestResultChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)

public:
    struct Services {
        EmailStore *store = nullptr;
        EmailService *mailService = nullptr;
        // Null: the store's credential store.
        EmailCredentialStore *credentials = nullptr;
    };

    // The process-wide services.
    explicit EmailAccountViewModel(QObject *parent = nullptr);
    explicit EmailAccountViewModel(Services services, QObject *parent = nullptr);
    ~EmailAccountViewModel() override;

    ORVELLE_AVM_PROPERTY(QList<EmailAccount>, accounts, Accounts);
    ORVELLE_AVM_PROPERTY(bool, isAddingAccount, IsAddingAccount) = false;
    ORVELLE_AVM_PROPERTY(std::optional<EmailAccount>, editingAccount, EditingAccount);
    ORVELLE_AVM_PROPERTY(QString, emailAddress, EmailAddress);
    ORVELLE_AVM_PROPERTY(QString, displayName, DisplayName);
    ORVELLE_AVM_PROPERTY(QString, password, Password);

public:
    const EmailServiceType &serviceType() const { return m_serviceType; }
    // No reaction of its own: the form calls serviceTypeChanged() after the user picked a provider.
    void setServiceType(EmailServiceType value)
    {
        m_serviceType = value;
        Q_EMIT serviceTypeChanged_();
    }

private:
    EmailServiceType m_serviceType = EmailServiceType::gmail;

    ORVELLE_AVM_PROPERTY(bool, showAdvancedSettings, ShowAdvancedSettings) = false;
    ORVELLE_AVM_PROPERTY(QString, imapHost, ImapHost);
    ORVELLE_AVM_PROPERTY(QString, imapPort, ImapPort) = QStringLiteral("993");
    ORVELLE_AVM_PROPERTY(EmailEncryption, imapEncryption, ImapEncryption) = EmailEncryption::ssl;
    ORVELLE_AVM_PROPERTY(QString, smtpHost, SmtpHost);
    ORVELLE_AVM_PROPERTY(QString, smtpPort, SmtpPort) = QStringLiteral("587");
    ORVELLE_AVM_PROPERTY(EmailEncryption, smtpEncryption, SmtpEncryption) = EmailEncryption::startTLS;
    ORVELLE_AVM_PROPERTY(bool, requiresBiometricUnlock, RequiresBiometricUnlock) = false;
    ORVELLE_AVM_PROPERTY(bool, isPrivacyModeEnabled, IsPrivacyModeEnabled) = false;
    ORVELLE_AVM_PROPERTY(bool, isTestingConnection, IsTestingConnection) = false;
    ORVELLE_AVM_PROPERTY(std::optional<ConnectionTestResult>, connectionTestResult, ConnectionTestResult);
    ORVELLE_AVM_PROPERTY(std::optional<QString>, errorMessage, ErrorMessage);

public:
    bool isLoadingEditData() const { return m_isLoadingEditData; }
    EmailStore &emailStore() const { return *m_emailStore; }
    EmailService &emailService() const { return *m_emailService; }
    // A save is running (the form disables Save and Test meanwhile).
    bool isSaving() const { return m_isSaving; }
    // A save that a full disk refused waits for room (the form says why); cancelEditing ends the wait.
    // An add the form closed on is whole either way: written before the close, the account stays
    // with its password and is listed; otherwise neither the account nor its password is kept.
    // An edit likewise: saved before the close, the new servers keep the new password; otherwise
    // the row is left as it was and the keychain holds the old password again.
    bool isWaitingForRoom() const { return m_isWaitingForRoom; }

    // ---- Operations ----
    void loadAccounts();
    void startAddingAccount();
    void loadAccountForEditing(const EmailAccount &account);
    void cancelEditing();
    // Errors are the user-readable descriptions ("配置无效: 密码不能为空", a keychain or store failure).
    QCoro::Task<Status<QString>> saveAccount();
    QCoro::Task<Status<QString>> deleteAccount(EmailAccount account);
    QCoro::Task<> setDefaultAccount(EmailAccount account);
    QCoro::Task<> updateAccount(EmailAccount account);
    QCoro::Task<> testConnection();
    void serviceTypeChanged();
    void resetForm();

    // ---- Form rules ----
    // A port text as a number: optional "+"/"-", decimal digits, 1-65535; anything else is none.
    static std::optional<qint64> portNumber(const QString &text);
    // While editing: the form names another provider, address, server, port or encryption than
    // the stored account, so the stored password may not be used for it.
    bool serversDifferFromEditedAccount() const;
    // The account a save would store or a test would check, from the form (new id).
    EmailAccount accountFromForm() const;

Q_SIGNALS:
    void accountsChanged();
    void isAddingAccountChanged();
    void editingAccountChanged();
    void emailAddressChanged();
    void displayNameChanged();
    void passwordChanged();
    // Named apart from the operation serviceTypeChanged().
    void serviceTypeChanged_();
    void showAdvancedSettingsChanged();
    void imapHostChanged();
    void imapPortChanged();
    void imapEncryptionChanged();
    void smtpHostChanged();
    void smtpPortChanged();
    void smtpEncryptionChanged();
    void requiresBiometricUnlockChanged();
    void isPrivacyModeEnabledChanged();
    void isTestingConnectionChanged();
    void connectionTestResultChanged();
    void errorMessageChanged();
    void isSavingChanged();
    void isWaitingForRoomChanged();

private:
    void setIsSaving(bool saving);
    void setIsWaitingForRoom(bool waiting);
    // The form fields a connection test depends on.
    QStringList testedFields() const;
    void dropOutdatedTestResult();
    std::optional<EmailAccount> storedEditedAccount() const;

    bool m_isLoadingEditData = false;
    bool m_isSaving = false;
    bool m_isWaitingForRoom = false;
    // Lives while a save runs; its end stops a wait for room.
    QPointer<QObject> m_saveWait;
    // Set when the form closes during a save: read inside the account's write, so that either the
    // row was written before (and stays, with its password) or it never is.
    std::shared_ptr<std::atomic<bool>> m_saveWithdrawn;
    quint64 m_testGeneration = 0;
    QStringList m_testedFields;
    EmailStore *m_emailStore = nullptr;
    EmailService *m_emailService = nullptr;
    EmailCredentialStore *m_credentials = nullptr;
};

#undef ORVELLE_AVM_PROPERTY

} // namespace orvelle
