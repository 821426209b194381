#pragma once
// The two account lists: AccountSettingsTab (the settings window's accounts tab: cards with
// badges, edit, and a menu to make default, switch off or on and delete) and
// EmailAccountManagementView (the stand-alone manager the onboarding opens: rows with a status
// indicator, edit and delete). Each owns its EmailAccountViewModel; adding goes through the
// provider picker (settings_view_slots.h) and then the account form. Deleting asks first in both.
// Opening the form of a locked private account and deleting one pass the privacy lock; a refusal
// changes nothing. Main thread only; the services must outlive the views.
#include "model/connection_status.h"
#include "model/email_account.h"
#include "ui/settings/account_edit_form_sheet.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvelle {
class EmailAccountViewModel;
class EmailPrivacyLockService;
} // namespace orvelle

namespace orvelle::ui {

// A 9 × 9 dot in the state's colour with an 11 × 11 ring at 20 % of it.
class StatusIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit StatusIndicator(ConnectionStatus status, QWidget *parent = nullptr);
    ConnectionStatus status() const { return m_status; }
    // The state's colour (disconnected: the palette's secondary text colour).
    static QColor colorFor(ConnectionStatus status, const QPalette &palette);
    QSize sizeHint() const override { return {12, 12}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ConnectionStatus m_status;
};

// What both lists share: the view model, the picker → form flow and the guarded actions.
class AccountListBase : public QWidget
{
    Q_OBJECT
public:
    struct Services {
        EmailAccountViewModel *viewModel = nullptr; // null: one of its own on the shared services
        EmailPrivacyLockService *lock = nullptr;    // null: EmailPrivacyLockService::shared()
    };
    // Asked before deleting; true goes on. Default: a question box with the delete texts.
    using Confirmation = std::function<bool(QWidget *parent, const EmailAccount &account)>;

    EmailAccountViewModel &viewModel() const { return *m_vm; }
    void setDeleteConfirmation(Confirmation confirm) { m_confirmDelete = std::move(confirm); }
    AccountEditFormSheet *formSheet() const { return m_form; }
    QWidget *providerPicker() const { return m_picker; }

    void showProviderPicker();
    void providerChosen(EmailServiceType provider);
    QCoro::Task<> edit(EmailAccount account);
    QCoro::Task<> remove(EmailAccount account);
    // The confirmation text with the address filled in.
    static QString deleteMessage(const EmailAccount &account);

Q_SIGNALS:
    void accountsShown();

protected:
    AccountListBase(Services services, QWidget *parent);
    ~AccountListBase() override;
    virtual void rebuild() = 0;
    EmailPrivacyLockService &lock() const;

private:
    void openForm();

    std::unique_ptr<EmailAccountViewModel> m_ownViewModel;
    EmailAccountViewModel *m_vm = nullptr;
    EmailPrivacyLockService *m_lock = nullptr;
    Confirmation m_confirmDelete;
    QPointer<AccountEditFormSheet> m_form;
    QPointer<QWidget> m_picker;
};

class AccountSettingsTab : public AccountListBase
{
    Q_OBJECT
public:
    explicit AccountSettingsTab(QWidget *parent = nullptr);
    explicit AccountSettingsTab(Services services, QWidget *parent = nullptr);
    // The cards, in the list's order (object name "accountCard").
    QList<QWidget *> cards() const;
    // The badge texts of a card, in order.
    static QStringList badgeTexts(const EmailAccount &account);
    // The More menu of a card.
    QMenu *menuFor(const QUuid &accountId) const;
    QCoro::Task<> setDefault(EmailAccount account);
    QCoro::Task<> toggleEnabled(EmailAccount account);

protected:
    void rebuild() override;

private:
    QWidget *card(const EmailAccount &account, QWidget *parent);
    QVBoxLayout *m_list = nullptr;
    QWidget *m_content = nullptr;
};

class EmailAccountManagementView : public AccountListBase
{
    Q_OBJECT
public:
    explicit EmailAccountManagementView(QWidget *parent = nullptr);
    explicit EmailAccountManagementView(Services services, QWidget *parent = nullptr);
    QList<QWidget *> rows() const;
    QPushButton *doneButton() const { return m_done; }
    QPushButton *addButton() const { return m_add; }
    // "默认", "隐私", "隐私模式" as they apply.
    static QStringList badgeTexts(const EmailAccount &account);

protected:
    void rebuild() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *row(const EmailAccount &account, QWidget *parent);
    QVBoxLayout *m_list = nullptr;
    QWidget *m_content = nullptr;
    QPushButton *m_done = nullptr;
    QPushButton *m_add = nullptr;
};

// The manager in a sheet of its own (at least 640 × 480), deleted when closed.
QDialog *presentAccountManager(QWidget *window, AccountListBase::Services services = {});

} // namespace orvelle::ui
