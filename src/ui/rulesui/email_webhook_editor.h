#pragma once
// EmailWebhookEditor: the sheet that creates or changes one outgoing webhook. It only collects
// the values and hands them to EmailWebhookService::saveWebhook, which trims, checks and stores
// them (the signing secret in the Secret Service). One id is drawn per editor, so pressing Save
// twice never makes two webhooks, and Save is disabled while a save runs. The service's refusal
// shows as a red plain-text line; the secret field is a password field that is never filled from
// the stored secret. Return presses nothing; Escape cancels. Main thread only; the service must
// outlive the editor.
#include "model/email_account.h"
#include "model/email_webhook.h"

#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvelle {
class EmailWebhookService;
}

namespace orvelle::ui {

class EmailWebhookEditor : public QDialog
{
    Q_OBJECT
public:
    // onSaved runs after a successful save, before the editor closes.
    EmailWebhookEditor(EmailWebhookService &service, std::optional<EmailWebhook> webhook, QList<EmailAccount> accounts,
                       std::function<void()> onSaved, QWidget *parent = nullptr);

    QUuid webhookId() const { return m_id; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *urlField() const { return m_url; }
    QLineEdit *secretField() const { return m_secret; }
    QComboBox *accountPicker() const { return m_account; }
    QCheckBox *enabledToggle() const { return m_enabled; }
    QCheckBox *includeBodyToggle() const { return m_includeBody; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *errorLabel() const { return m_error; }
    bool isSaving() const { return m_saving; }

    void save();

Q_SIGNALS:
    void saveFinished(bool succeeded);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QHBoxLayout *buildAccountRow(const QList<EmailAccount> &accounts);
    void addSecretFields(QVBoxLayout *layout);
    QCoro::Task<> runSave(QUuid id, QString name, QString url, std::optional<QUuid> accountId, bool enabled,
                          bool includeBody, std::optional<QString> secret);

    EmailWebhookService &m_service;
    std::optional<EmailWebhook> m_webhook;
    std::function<void()> m_onSaved;
    const QUuid m_id;
    bool m_saving = false;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_url = nullptr;
    QComboBox *m_account = nullptr;
    QCheckBox *m_enabled = nullptr;
    QCheckBox *m_includeBody = nullptr;
    QLineEdit *m_secret = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace orvelle::ui
