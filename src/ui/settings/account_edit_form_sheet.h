#pragma once
// AccountEditFormSheet: the sheet that adds or edits a mail account. Every field is bound to the
// presenter's EmailAccountViewModel, which must outlive the sheet; the sheet keeps no account data.
// Edit mode is editingAccount being set.
//
// Guards: Test and Save are disabled while a test or a save runs, while the address is empty,
// for a new account while the password is empty, and in edit mode while the servers, provider or
// user differ from the stored account until the password is typed again. A new account of a named
// provider shows its preset servers read-only (they are what is saved and tested). Encryption
// none shows a red caption, and saving it for a host that is not loopback asks first. Turning the
// private-account flag off for a stored private account first passes the privacy lock.
// Every way the sheet closes ends in cancelEditing. Main thread only.
#include <QCoroTask>
#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvelle {
class EmailAccountViewModel;
class EmailPrivacyLockService;
struct ConnectionTestStageResult;
} // namespace orvelle

namespace orvelle::ui {

class FormSection;
class SwitchToggle;

// The stages of a connection test, one row each (passed: green seal; failed: red seal and detail).
class ConnectionStagesView : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectionStagesView(QWidget *parent = nullptr);
    void setStages(const QList<ConnectionTestStageResult> &stages);
    int rowCount() const;

private:
    QVBoxLayout *m_rows = nullptr;
};

class AccountEditFormSheet : public QDialog
{
    Q_OBJECT
public:
    // Asked before a save with encryption none to a host that is not loopback; true goes on.
    using Confirmation = std::function<bool(QWidget *parent, const QString &text)>;

    AccountEditFormSheet(EmailAccountViewModel &viewModel, EmailPrivacyLockService *lock = nullptr,
                         QWidget *parent = nullptr);
    ~AccountEditFormSheet() override;

    void setPlainTextConfirmation(Confirmation confirm) { m_confirmPlainText = std::move(confirm); }
    // Asked before a save right after a failed connection test; true goes on, false stores nothing.
    void setFailedTestConfirmation(Confirmation confirm) { m_confirmFailedTest = std::move(confirm); }
    // The question: which stage failed and why, then whether to add (or save) the account anyway.
    QString failedTestQuestion() const;

    bool isEditMode() const;
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *cancelButton() const { return m_cancel; }
    QComboBox *providerPicker() const { return m_provider; }
    QLineEdit *emailField() const { return m_email; }
    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *imapHostField() const { return m_imapHost; }
    QWidget *serverContent() const { return m_serverContent; }
    QToolButton *serverToggle() const { return m_serverToggle; }
    QLabel *accountFooter() const { return m_accountFooter; }
    QLabel *resultMessage() const { return m_resultMessage; }
    ConnectionStagesView *stagesView() const { return m_stages; }
    QMessageBox *errorAlert() const { return m_alert; }

    // True when the host is a loopback name or address.
    static bool isLoopbackHost(const QString &host);

    // The buttons' actions (also for tests).
    QCoro::Task<> save();
    void test();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void done(int result) override;
    void changeEvent(QEvent *event) override;

private:
    void follow();
    void refreshEnabling();
    void retranslate();
    void showAlert(const QString &message);
    QWidget *serverBlock(bool imap);
    FormSection *buildAccountSection(QWidget *content);
    FormSection *buildPrivacySection(QWidget *content);
    FormSection *buildServersSection(QWidget *content);
    FormSection *buildTestSection(QWidget *content);
    QHBoxLayout *buildButtons();
    void connectWidgets();
    void connectViewModel();

    EmailAccountViewModel &m_vm;
    EmailPrivacyLockService *m_lock = nullptr;
    Confirmation m_confirmPlainText;
    Confirmation m_confirmFailedTest;
    bool m_closing = false;
    bool m_saving = false;

    QComboBox *m_provider = nullptr;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_displayName = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLabel *m_accountFooter = nullptr;
    QPushButton *m_appPasswordLink = nullptr;
    SwitchToggle *m_biometric = nullptr;
    SwitchToggle *m_privacyMode = nullptr;
    QToolButton *m_serverToggle = nullptr;
    QWidget *m_serverContent = nullptr;
    QLabel *m_serverFooter = nullptr;
    QLineEdit *m_imapHost = nullptr;
    QLineEdit *m_imapPort = nullptr;
    QComboBox *m_imapEncryption = nullptr;
    QLabel *m_imapWarning = nullptr;
    QLineEdit *m_smtpHost = nullptr;
    QLineEdit *m_smtpPort = nullptr;
    QComboBox *m_smtpEncryption = nullptr;
    QLabel *m_smtpWarning = nullptr;
    QPushButton *m_test = nullptr;
    QWidget *m_result = nullptr;
    QLabel *m_resultIcon = nullptr;
    QLabel *m_resultMessage = nullptr;
    ConnectionStagesView *m_stages = nullptr;
    QLabel *m_testFooter = nullptr;
    QLabel *m_roomWait = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
    QMessageBox *m_alert = nullptr;
    QList<FormSection *> m_sections;
    QList<QLabel *> m_labels;
};

} // namespace orvelle::ui
