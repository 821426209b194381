/*
 * Edits one webhook in a window-modal dialog: the constructor fills the fields from the given
 * webhook or with defaults, save() takes a snapshot of them, and the coroutine runSave() awaits
 * the service and then shows the error or closes the dialog. The id is fixed at construction, so a
 * retry after a failure saves under the same id. m_saving lets one save run at a time. The dialog
 * may be destroyed while a save is pending, so runSave() checks a guarded pointer before it
 * touches members again.
 */
#include "ui/rulesui/email_webhook_editor.h"

#include "automation/email_webhook_service.h"
#include "platform/uuid.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

namespace orvelle::ui {

// m_id is computed from m_webhook, since the parameter has already been moved from. Members are
// initialised in the order of their declaration, so m_webhook must stay declared before m_id.
EmailWebhookEditor::EmailWebhookEditor(EmailWebhookService &service, std::optional<EmailWebhook> webhook,
                                       QList<EmailAccount> accounts, std::function<void()> onSaved, QWidget *parent)
    : QDialog(parent), m_service(service), m_webhook(std::move(webhook)), m_onSaved(std::move(onSaved)),
      m_id(m_webhook ? m_webhook->id : uuid::create())
{
    setObjectName(QStringLiteral("webhookEditor"));
    setWindowModality(Qt::WindowModal);
    const QString title = m_webhook
        ? text(QStringLiteral("settings.mcp.webhook.edit"), QStringLiteral("编辑 Webhook"))
        : text(QStringLiteral("settings.mcp.webhook.create"), QStringLiteral("添加 Webhook"));
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    QLabel *heading = plainLabel(title, this);
    QFont headingFont = textStyleFont(TextStyle::title2);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    m_name = new QLineEdit(m_webhook ? m_webhook->name : QString(), this);
    m_name->setObjectName(QStringLiteral("webhookName"));
    m_name->setPlaceholderText(text(QStringLiteral("settings.mcp.webhook.name"), QStringLiteral("名称")));
    m_name->setAccessibleName(m_name->placeholderText());
    layout->addWidget(m_name);
    m_url = new QLineEdit(m_webhook ? m_webhook->url : QString(), this);
    m_url->setObjectName(QStringLiteral("webhookUrl"));
    m_url->setPlaceholderText(text(QStringLiteral("settings.mcp.webhook.url"), QStringLiteral("HTTPS 地址")));
    m_url->setAccessibleName(m_url->placeholderText());
    layout->addWidget(m_url);

    layout->addLayout(buildAccountRow(accounts));

    m_enabled = new QCheckBox(text(QStringLiteral("settings.mcp.webhook.enabled"), QStringLiteral("启用")), this);
    m_enabled->setObjectName(QStringLiteral("webhookEnabled"));
    // A new webhook starts enabled but without the mail body, so including the body takes a
    // deliberate tick.
    m_enabled->setChecked(m_webhook ? m_webhook->isEnabled : true);
    layout->addWidget(m_enabled);
    m_includeBody =
        new QCheckBox(text(QStringLiteral("settings.mcp.webhook.includeBody"), QStringLiteral("包含邮件正文")), this);
    m_includeBody->setObjectName(QStringLiteral("webhookIncludeBody"));
    m_includeBody->setChecked(m_webhook ? m_webhook->includeBody : false);
    layout->addWidget(m_includeBody);

    addSecretFields(layout);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(text(QStringLiteral("cancel"), QStringLiteral("取消")), this);
    m_cancel->setObjectName(QStringLiteral("webhookCancel"));
    m_save = new QPushButton(text(QStringLiteral("save"), QStringLiteral("保存")), this);
    m_save->setObjectName(QStringLiteral("webhookSave"));
    // Neither button reacts to the keyboard: Return does not press them, and without a focus
    // policy Tab moves through the fields alone and Space cannot trigger a save.
    for (QPushButton *b : {m_cancel, m_save}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &EmailWebhookEditor::save);
    setFixedWidth(520);
}

// Row 0 stands for all accounts and the given accounts follow, so with two accounts the second one
// is row 2.
QHBoxLayout *EmailWebhookEditor::buildAccountRow(const QList<EmailAccount> &accounts)
{
    auto *accountRow = new QHBoxLayout;
    QLabel *accountLabel =
        plainLabel(text(QStringLiteral("settings.mcp.webhook.account"), QStringLiteral("触发账号")), this);
    m_account = new QComboBox(this);
    m_account->setObjectName(QStringLiteral("webhookAccount"));
    m_account->setAccessibleName(accountLabel->text());
    accountLabel->setBuddy(m_account);
    // The invalid QVariant marks the row without an account; save() turns it into nullopt.
    m_account->addItem(text(QStringLiteral("settings.mcp.webhook.allAccounts"), QStringLiteral("所有非隐私账号")),
                       QVariant());
    for (const EmailAccount &a : accounts)
        m_account->addItem(a.emailAddress, a.id);
    if (m_webhook && m_webhook->accountId) {
        const int index = m_account->findData(*m_webhook->accountId);
        // findData gives -1 for an account that is not in the list, and the picker then stays on
        // row 0.
        m_account->setCurrentIndex(index >= 0 ? index : 0);
    }
    accountRow->addWidget(accountLabel);
    accountRow->addStretch();
    accountRow->addWidget(m_account);
    return accountRow;
}

// The secret field starts empty even when a secret is stored; the placeholder alone tells the user
// that there is one and that leaving the field empty keeps it.
void EmailWebhookEditor::addSecretFields(QVBoxLayout *layout)
{
    m_secret = new QLineEdit(this);
    m_secret->setObjectName(QStringLiteral("webhookSecret"));
    m_secret->setEchoMode(QLineEdit::Password);
    m_secret->setPlaceholderText(
        m_webhook && m_webhook->hasSecret
            ? text(QStringLiteral("settings.mcp.webhook.secret.keep"), QStringLiteral("签名密钥（留空则保持不变）"))
            : text(QStringLiteral("settings.mcp.webhook.secret"), QStringLiteral("签名密钥（可选）")));
    // Uses the placeholder chosen above, so a screen reader also announces whether an empty field
    // keeps a stored secret.
    m_secret->setAccessibleName(m_secret->placeholderText());
    layout->addWidget(m_secret);
    QLabel *note = plainLabel(text(QStringLiteral("settings.mcp.webhook.signature"),
                                   QStringLiteral("配置密钥后，请校验 X-Velmora-Signature（HMAC-SHA256）。")),
                              this);
    note->setFont(textStyleFont(TextStyle::caption));
    note->setForegroundRole(QPalette::PlaceholderText);
    note->setWordWrap(true);
    layout->addWidget(note);
    m_error = plainLabel(QString(), this);
    m_error->setObjectName(QStringLiteral("webhookError"));
    m_error->setFont(textStyleFont(TextStyle::caption));
    m_error->setWordWrap(true);
    {
        QPalette pal = m_error->palette();
        pal.setColor(QPalette::WindowText, QColor(255, 59, 48));
        m_error->setPalette(pal);
    }
    // A hidden label takes no room in the layout; runSave() shows it when a save fails.
    m_error->hide();
    layout->addWidget(m_error);
}

void EmailWebhookEditor::keyPressEvent(QKeyEvent *event)
{
    // Return presses nothing here; Escape still cancels (QDialog).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the key stops it here, before QDialog could look for a default button to
        // press.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void EmailWebhookEditor::save()
{
    // Guards against a second call while the first is still awaiting the service; the disabled
    // button alone would stop only clicks.
    if (m_saving)
        return;
    const QVariant account = m_account->currentData();
    const QString secret = m_secret->text();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. An empty secret is passed as nullopt, not as an empty text, which keeps "not
    // entered" apart from a new value.
    runSave(m_id, m_name->text(), m_url->text(),
            account.isValid() && !account.isNull() ? std::optional(account.toUuid()) : std::nullopt,
            m_enabled->isChecked(), m_includeBody->isChecked(),
            secret.isEmpty() ? std::nullopt : std::optional<QString>(secret));
}

// The parameters are taken by value because the coroutine goes on after save() has returned and
// its locals are gone.
QCoro::Task<> EmailWebhookEditor::runSave(QUuid id, QString name, QString url, std::optional<QUuid> accountId,
                                          bool enabled, bool includeBody, std::optional<QString> secret)
{
    m_saving = true;
    m_save->setEnabled(false);
    // Must be taken before the await; afterwards this may already be dangling, and only self can
    // tell.
    QPointer<EmailWebhookEditor> self(this);
    QString failure;
    bool ok = false;
    // Covers both the call and the await, so an exception from either ends up in failure. The text
    // is kept in a local and shown later, because the dialog may no longer exist when it is
    // caught.
    try {
        auto saving = m_service.saveWebhook(id, std::move(name), std::move(url), accountId, enabled, includeBody,
                                            std::move(secret));
        co_await saving;
        ok = true;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // If the dialog is gone, no signal is sent and m_onSaved is not called, even when the save
    // succeeded.
    if (!self)
        co_return;
    // Reset on success and failure alike. After a failure the dialog stays open with the fields as
    // typed, so the user can correct them and save again.
    m_saving = false;
    m_save->setEnabled(true);
    if (!ok) {
        m_error->setText(failure);
        m_error->show();
        Q_EMIT saveFinished(false);
        co_return;
    }
    Q_EMIT saveFinished(true);
    // The callback is optional and runs before accept(), so the dialog is still open while it
    // works.
    if (m_onSaved)
        m_onSaved();
    accept();
}

} // namespace orvelle::ui
