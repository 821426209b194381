/*
 * Builds the window-modal form that adds or edits a mail account and keeps it in step with a view
 * model. User input flows from the widgets into the view model; its change signals lead back to
 * follow(), which rewrites the widgets from the view model's state, so the view model holds the
 * values. The constructor has to create the widgets before it connects them and calls follow().
 * Testing and saving share the condition in refreshEnabling(). save() may ask two questions, then
 * waits as a coroutine for the view model, while done() ends the editing state when the form
 * closes.
 */
#include "ui/settings/account_edit_form_sheet.h"

#include "database/email_database_error.h"
#include "model/localized_text.h"

#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"
#include "ui/common/external_link.h"
#include "ui/common/form_section.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_account_view_model.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace orvelle::ui {

namespace {

const QColor kRed(255, 59, 48);
const QColor kGreen(52, 199, 89);
const QColor kOrange(255, 149, 0);
const char kAppPasswordPage[] = "https://myaccount.google.com/apppasswords";

// The key must be Latin-1, while the fallback is a zero-terminated UTF-16 literal, so Chinese text
// reaches text() unchanged.
QString t(const char *key, const char16_t *fallback)
{
    return text(QString::fromLatin1(key), QString::fromUtf16(fallback));
}

// Recolours a symbol through its alpha channel: SourceIn keeps the fill in proportion to the
// opacity already in the pixmap, so the shape and its soft edges stay and the colour is replaced.
QPixmap tinted(const QString &symbol, int size, const QColor &color)
{
    QPixmap pm = symbolIcon(symbol).pixmap(size, size);
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    return pm;
}

QLabel *iconLabel(QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Changes WindowText in a copy of the label's palette. The red stays until another palette is set,
// which follow() does for the result message when a success comes after a failure.
void setRed(QLabel *label)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kRed);
    label->setPalette(p);
}

// The switch has no default, so compilers that warn about unhandled enumerators point here when a
// provider is added. A value outside the enumerators falls through to the empty string.
QString providerRowText(EmailServiceType type)
{
    switch (type) {
    case EmailServiceType::gmail:
        return QStringLiteral("Gmail");
    case EmailServiceType::outlook:
        return QStringLiteral("Outlook/Hotmail");
    case EmailServiceType::icloud:
        return QStringLiteral("iCloud");
    case EmailServiceType::exchange:
        return QStringLiteral("Microsoft Exchange");
    case EmailServiceType::yahoo:
        return QStringLiteral("Yahoo Mail");
    case EmailServiceType::aol:
        return QStringLiteral("AOL");
    case EmailServiceType::mail163:
        return QStringLiteral("163 网易邮箱");
    case EmailServiceType::qq:
        return QStringLiteral("QQ 邮箱");
    case EmailServiceType::aliyun:
        return QStringLiteral("阿里云企业邮箱");
    case EmailServiceType::tencent:
        return QStringLiteral("腾讯企业邮箱");
    case EmailServiceType::custom:
        return QStringLiteral("自定义");
    }
    return {};
}

// A closed combo box in the scrolling form leaves the wheel to the form: scrolling past it must
// not change the value. Its open list still scrolls as usual.
class FormComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    // An ignored event travels on to the parent widget and so reaches the scroll area. The base
    // class is not called because it would step to another item.
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }
};

// Each row carries its enum value as int data. follow() finds the row with findData() and the
// activated handlers cast itemData() back, so the rows may be reordered, but the data must remain
// the enum value.
void fillEncryption(QComboBox *box)
{
    box->addItem(t("account.form.encryption.none", u"无"), int(EmailEncryption::none));
    box->addItem(text(QStringLiteral("SSL/TLS"), QStringLiteral("SSL/TLS")), int(EmailEncryption::ssl));
    box->addItem(text(QStringLiteral("STARTTLS"), QStringLiteral("STARTTLS")), int(EmailEncryption::startTLS));
}

// Leaves a field alone when it already shows the value. setText() moves the cursor to the end and
// clears the undo history, and follow() can run after each keystroke, so writing the same text
// again would pull the cursor away from someone typing in the middle of a word.
void setTextIfDifferent(QLineEdit *field, const QString &value)
{
    if (field->text() != value) {
        const QSignalBlocker quiet(field);
        field->setText(value);
    }
}

} // namespace

// ---- Stages ----

ConnectionStagesView::ConnectionStagesView(QWidget *parent) : QWidget(parent)
{
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
}

// setStages() adds one row widget per stage and nothing else to this layout, so the item count
// equals the number of stages last set.
int ConnectionStagesView::rowCount() const
{
    return m_rows->count();
}

// Rebuilds the rows from scratch, so an empty list leaves the view without rows.
void ConnectionStagesView::setStages(const QList<ConnectionTestStageResult> &stages)
{
    // takeAt(0) gives up the layout item but not the widget, which is still a child of this view,
    // so both are deleted. Deleting the row widget also frees its labels and inner layout. A null
    // item means the layout is empty and ends the loop.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ConnectionTestStageResult &stage : stages) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("connectionStage"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        QLabel *icon = iconLabel(row);
        icon->setObjectName(stage.success ? QStringLiteral("stagePassed") : QStringLiteral("stageFailed"));
        icon->setPixmap(
            tinted(stage.success ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("xmark.seal.fill"), 16,
                   stage.success ? kGreen : kRed));
        line->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *name = plainLabel(stage.name, row);
        name->setFont(textStyleFont(TextStyle::subheadline));
        name->setForegroundRole(QPalette::PlaceholderText);
        QLabel *detail = plainLabel(stage.detail, row);
        detail->setObjectName(QStringLiteral("stageDetail"));
        detail->setFont(textStyleFont(TextStyle::caption));
        detail->setWordWrap(true);
        if (stage.success)
            detail->setForegroundRole(QPalette::PlaceholderText);
        else
            setRed(detail);
        texts->addWidget(name);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        m_rows->addWidget(row);
    }
}

// ---- Form ----

AccountEditFormSheet::AccountEditFormSheet(EmailAccountViewModel &viewModel, EmailPrivacyLockService *lock,
                                           QWidget *parent)
    : QDialog(parent), m_vm(viewModel), m_lock(lock)
{
    setObjectName(QStringLiteral("AccountEditFormSheet"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 640);
    // Cancel is the default button, so Return declines, and dismissing the box counts as Cancel
    // too. True comes back solely for an explicit Save.
    m_confirmPlainText = [](QWidget *parent, const QString &message) {
        return QMessageBox::warning(parent, t("account.form.error", u"错误"), message,
                                    QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Save;
    };
    // Captures the form because the wording depends on isEditMode(), which is asked when the
    // question appears and not when the lambda is made.
    m_confirmFailedTest = [this](QWidget *parent, const QString &message) {
        QMessageBox box(QMessageBox::Question, t("account.form.testFailed.title", u"连接测试未通过"), message,
                        QMessageBox::NoButton, parent);
        box.setObjectName(QStringLiteral("accountFormTestFailedQuestion"));
        // The message contains the stage name and the reason from the test result, which must be
        // shown literally and not interpreted as rich text.
        box.setTextFormat(Qt::PlainText);
        QPushButton *go = box.addButton(isEditMode() ? t("account.form.testFailed.saveAnyway", u"仍然保存")
                                                     : t("account.form.testFailed.addAnyway", u"仍然添加"),
                                        QMessageBox::AcceptRole);
        QPushButton *no = box.addButton(t("account.form.cancel", u"取消"), QMessageBox::RejectRole);
        // Return and Escape both lead to the cancelling button. The answer is yes only if the
        // other button itself was clicked.
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == go;
    };

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *scroll = new QScrollArea(this);
    // Lets the content follow the width of the viewport, so that the word-wrapped labels wrap
    // instead of keeping a fixed width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(18);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    FormSection *account = buildAccountSection(content);
    layout->addWidget(account);
    FormSection *privacy = buildPrivacySection(content);
    layout->addWidget(privacy);
    FormSection *servers = buildServersSection(content);
    layout->addWidget(servers);
    FormSection *testSection = buildTestSection(content);
    layout->addWidget(testSection);
    layout->addStretch(1);
    m_sections = {account, privacy, servers, testSection};

    // The buttons go into the root layout, outside the scroll area, so they stay in view however
    // far the form is scrolled.
    root->addLayout(buildButtons());

    // These calls come after the build methods because they dereference the widgets made there.
    // The final follow() is needed as well: values that the view model already held before the
    // connections existed sent this form no signal.
    connectWidgets();
    connectViewModel();
    follow();
}

FormSection *AccountEditFormSheet::buildAccountSection(QWidget *content)
{
    auto *account = new FormSection(t("account.form.info.header", u"账号信息"), QString(), content);
    m_provider = new FormComboBox(content);
    m_provider->setObjectName(QStringLiteral("providerPicker"));
    // The row text is for display; the int data identifies the provider for follow() and for the
    // activated handler.
    for (EmailServiceType type : allEmailServiceTypes())
        m_provider->addItem(text(providerRowText(type), providerRowText(type)), int(type));
    account->addFieldRow(t("account.form.service", u"邮箱服务"), m_provider);
    m_email = new QLineEdit(content);
    m_email->setObjectName(QStringLiteral("emailField"));
    account->addFieldRow(t("account.form.email", u"邮箱地址"), m_email);
    m_displayName = new QLineEdit(content);
    m_displayName->setObjectName(QStringLiteral("displayNameField"));
    m_displayName->setPlaceholderText(t("account.form.optional", u"可选"));
    account->addFieldRow(t("account.form.displayName", u"显示名称"), m_displayName);
    m_password = new QLineEdit(content);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setEchoMode(QLineEdit::Password);
    // The caption starts empty because follow() words it differently for adding and editing.
    // findChild() returns null if the row has no label, so follow() tests the pointer before using
    // it.
    m_passwordLabel = account->addFieldRow(QString(), m_password)->findChild<QLabel *>();
    auto *footer = new QWidget(content);
    auto *footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(8);
    m_accountFooter = plainLabel(QString(), footer);
    m_accountFooter->setObjectName(QStringLiteral("accountFooter"));
    m_accountFooter->setFont(textStyleFont(TextStyle::caption));
    m_accountFooter->setWordWrap(true);
    footerLayout->addWidget(m_accountFooter);
    m_appPasswordLink = new QPushButton(symbolIcon(QStringLiteral("link")),
                                        t("account.form.gmail.link", u"在浏览器中设置 Gmail 应用专用密码"), footer);
    m_appPasswordLink->setObjectName(QStringLiteral("appPasswordLink"));
    m_appPasswordLink->setFlat(true);
    // Push buttons in a QDialog are auto-default unless told otherwise, which would let Return
    // press one of them. The other buttons of this form switch it off for the same reason.
    m_appPasswordLink->setAutoDefault(false);
    connect(m_appPasswordLink, &QPushButton::clicked, this,
            [] { openExternalLink(QUrl(QString::fromLatin1(kAppPasswordPage))); });
    footerLayout->addWidget(m_appPasswordLink, 0, Qt::AlignLeft);
    account->addRow(footer);
    return account;
}

// The two switches are wired differently in connectWidgets(): privacy mode goes straight to the
// view model, while turning off the first switch for a stored private account may require an
// unlock.
FormSection *AccountEditFormSheet::buildPrivacySection(QWidget *content)
{
    auto *privacy = new FormSection(
        t("email.account.privacy.section", u"隐私"),
        t("email.account.privacy.footer",
          u"开启后侧边栏默认只显示隐私账号，点击后需要验证身份解锁；5 分钟后或切换到其他账号时会自动锁定。") +
            u'\n' +
            t("email.account.privacy.mode.footer",
              u"隐私模式：该账户的邮件不会发送给 AI 服务分析，不加载远程图片和追踪器，不发送已读回执。"),
        content);
    m_biometric = new SwitchToggle(content);
    m_biometric->setObjectName(QStringLiteral("biometricToggle"));
    privacy->addRow(t("email.account.privacy.biometric", u"隐私账号（需要验证身份查看）"), m_biometric);
    m_privacyMode = new SwitchToggle(content);
    m_privacyMode->setObjectName(QStringLiteral("privacyModeToggle"));
    privacy->addRow(t("email.account.privacy.mode", u"隐私模式（禁止 AI 分析 + 远程内容）"), m_privacyMode);
    return privacy;
}

FormSection *AccountEditFormSheet::buildServersSection(QWidget *content)
{
    auto *servers = new FormSection(t("account.form.server.header", u"服务器配置"), QString(), content);
    m_serverToggle = new QToolButton(content);
    m_serverToggle->setObjectName(QStringLiteral("serverToggle"));
    m_serverToggle->setCheckable(true);
    m_serverToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_serverToggle->setText(t("account.form.server.settings", u"服务器设置"));
    m_serverToggle->setAccessibleName(m_serverToggle->text());
    m_serverToggle->setAutoRaise(true);
    // Where the group cannot be collapsed the toggle is inert, but it is a heading, not a dimmed control.
    QPalette headingLook = m_serverToggle->palette();
    // Copies the active colours into the disabled group, because follow() disables the toggle
    // whenever the section has to stay open.
    for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Button})
        headingLook.setColor(QPalette::Disabled, role, headingLook.color(QPalette::Active, role));
    m_serverToggle->setPalette(headingLook);
    servers->addRow(m_serverToggle);
    // Must exist before the two serverBlock() calls below, which use it as the parent of their
    // blocks.
    m_serverContent = new QWidget(content);
    m_serverContent->setObjectName(QStringLiteral("serverContent"));
    auto *serverLayout = new QVBoxLayout(m_serverContent);
    serverLayout->setContentsMargins(0, 8, 0, 8);
    serverLayout->setSpacing(16);
    serverLayout->addWidget(serverBlock(true));
    auto *divider = new QFrame(m_serverContent);
    divider->setFrameShape(QFrame::HLine);
    serverLayout->addWidget(divider);
    serverLayout->addWidget(serverBlock(false));
    servers->addRow(m_serverContent);
    m_serverFooter = servers->footerLabel();
    // follow() sets the check state with signals blocked, so this handler answers the user's
    // click. The condition matches the one case in which the section can be collapsed, adding an
    // account with a preset provider; otherwise showAdvancedSettings is left untouched.
    connect(m_serverToggle, &QToolButton::toggled, this, [this](bool open) {
        if (!isEditMode() && m_vm.serviceType() != EmailServiceType::custom)
            m_vm.setShowAdvancedSettings(open);
    });
    return servers;
}

// The section shows either the result block or its footer: follow() makes the block visible when
// there is a test result and the footer visible when there is none.
FormSection *AccountEditFormSheet::buildTestSection(QWidget *content)
{
    auto *testSection = new FormSection(t("account.form.test.header", u"连接测试"), QString(), content);
    m_test = new QPushButton(symbolIcon(QStringLiteral("network")), t("account.form.test", u"测试连接"), content);
    m_test->setObjectName(QStringLiteral("testButton"));
    m_test->setAutoDefault(false);
    connect(m_test, &QPushButton::clicked, this, &AccountEditFormSheet::test);
    testSection->addRow(m_test);
    m_result = new QWidget(content);
    m_result->setObjectName(QStringLiteral("testResult"));
    auto *resultLayout = new QVBoxLayout(m_result);
    resultLayout->setContentsMargins(0, 4, 0, 0);
    resultLayout->setSpacing(8);
    auto *summary = new QHBoxLayout;
    summary->setSpacing(8);
    m_resultIcon = iconLabel(m_result);
    summary->addWidget(m_resultIcon);
    m_resultMessage = plainLabel(QString(), m_result);
    m_resultMessage->setObjectName(QStringLiteral("testMessage"));
    m_resultMessage->setFont(textStyleFont(TextStyle::subheadline));
    m_resultMessage->setWordWrap(true);
    summary->addWidget(m_resultMessage, 1);
    resultLayout->addLayout(summary);
    m_stages = new ConnectionStagesView(m_result);
    resultLayout->addWidget(m_stages);
    testSection->addRow(m_result);
    m_testFooter = testSection->footerLabel();
    return testSection;
}

QHBoxLayout *AccountEditFormSheet::buildButtons()
{
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 12, 24, 16);
    m_cancel = new QPushButton(t("account.form.cancel", u"取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAutoDefault(false);
    // reject() ends in done(), so cancelling also resets the editing state of the view model.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    // While a full disk holds the save back: the database's own sentence, beside the buttons.
    m_roomWait = plainLabel(DatabaseFaultText::diskFull(), this);
    m_roomWait->setObjectName(QStringLiteral("roomWait"));
    m_roomWait->setWordWrap(true);
    m_roomWait->setContentsMargins(12, 0, 12, 0);
    m_roomWait->setAccessibleName(m_roomWait->text());
    // Stays hidden until the isWaitingForRoomChanged handler finds the view model waiting.
    m_roomWait->setHidden(true);
    // The label takes the free width while it is shown. When it is hidden, the expanding stretch
    // item after it still pushes the confirm button to the right edge.
    buttons->addWidget(m_roomWait, 1);
    buttons->addStretch(0);
    m_confirm = new QPushButton(this);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setAutoDefault(false);
    // The lambda drops the task that save() returns, and the coroutine continues on its own after
    // the click handler has ended. It therefore has to guard itself against the form being
    // deleted.
    connect(m_confirm, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(m_confirm);
    return buttons;
}

void AccountEditFormSheet::connectWidgets()
{
    // Widgets to the view model.
    connect(m_provider, &QComboBox::activated, this, [this](int index) {
        // activated reports a choice made by the user and not setCurrentIndex(), so follow()
        // cannot set off this handler. The new type is stored before serviceTypeChanged() is
        // called; that call is distinct from the signal serviceTypeChanged_ to which follow() is
        // connected.
        m_vm.setServiceType(EmailServiceType(m_provider->itemData(index).toInt()));
        m_vm.serviceTypeChanged();
    });
    // textEdited reports typing but not setText(), so values that follow() writes into the fields
    // do not echo back into the view model.
    connect(m_email, &QLineEdit::textEdited, &m_vm, &EmailAccountViewModel::setEmailAddress);
    connect(m_displayName, &QLineEdit::textEdited, &m_vm, &EmailAccountViewModel::setDisplayName);
    connect(m_password, &QLineEdit::textEdited, &m_vm, &EmailAccountViewModel::setPassword);
    connect(m_imapHost, &QLineEdit::textEdited, &m_vm, &EmailAccountViewModel::setImapHost);
    connect(m_imapPort, &QLineEdit::textEdited, &m_vm, &EmailAccountViewModel::setImapPort);
    connect(m_smtpHost, &QLineEdit::textEdited, &m_vm, &EmailAccountViewModel::setSmtpHost);
    connect(m_smtpPort, &QLineEdit::textEdited, &m_vm, &EmailAccountViewModel::setSmtpPort);
    connect(m_imapEncryption, &QComboBox::activated, this,
            [this](int index) { m_vm.setImapEncryption(EmailEncryption(m_imapEncryption->itemData(index).toInt())); });
    connect(m_smtpEncryption, &QComboBox::activated, this,
            [this](int index) { m_vm.setSmtpEncryption(EmailEncryption(m_smtpEncryption->itemData(index).toInt())); });
    // Unlike textEdited and activated, toggled also fires when code calls setChecked(). Code that
    // sets either switch must therefore block its signals, as follow() does.
    connect(m_privacyMode, &QAbstractButton::toggled, &m_vm, &EmailAccountViewModel::setIsPrivacyModeEnabled);
    connect(m_biometric, &QAbstractButton::toggled, this, [this](bool on) {
        const auto stored = m_vm.editingAccount();
        // The change goes straight through when the switch is turned on, when no stored account is
        // being edited, when the stored account does not carry the flag, or when no lock service
        // was given. For example, in an account still being added the switch can go on and off
        // freely. What remains is clearing the flag of a stored private account.
        if (on || !stored || !stored->requiresBiometricUnlock || !m_lock) {
            m_vm.setRequiresBiometricUnlock(on);
            return;
        }
        // Clearing the flag of a stored private account needs the owner first; until then the
        // switch stays on.
        {
            // Without the blocker, setting the switch back would run this handler again with on ==
            // true. The view model has not been told of the click.
            const QSignalBlocker quiet(m_biometric);
            m_biometric->setChecked(true);
        }
        QPointer<AccountEditFormSheet> self(this);
        // Captures nothing and takes what it needs as parameters. Coroutine parameters are copied
        // into the coroutine frame and survive the suspension, whereas captures would live in the
        // lambda object, which is gone when the handler returns.
        auto ask = [](QPointer<AccountEditFormSheet> self, EmailPrivacyLockService *lock,
                      EmailAccount account) -> QCoro::Task<> {
            auto unlocking = lock->unlock(account);
            const bool allowed = co_await unlocking;
            // The form may have been destroyed during the wait, so the guarded pointer is tested
            // before m_vm is reached through it. After a refusal nothing is written and the switch
            // stays on.
            if (!self || !allowed)
                co_return;
            // The switch itself is turned off by follow(), which is connected to
            // requiresBiometricUnlockChanged.
            self->m_vm.setRequiresBiometricUnlock(false);
        };
        ask(self, m_lock, *stored);
    });
}

// The listed signals share one slot that reads the whole state again, so their order does not
// matter when one action changes several values. The loop deduces a single pointer type for the
// list; a signal with a different signature has to be connected separately.
void AccountEditFormSheet::connectViewModel()
{
    // The view model to the widgets.
    for (auto signal :
         {&EmailAccountViewModel::editingAccountChanged, &EmailAccountViewModel::emailAddressChanged,
          &EmailAccountViewModel::displayNameChanged, &EmailAccountViewModel::passwordChanged,
          &EmailAccountViewModel::serviceTypeChanged_, &EmailAccountViewModel::showAdvancedSettingsChanged,
          &EmailAccountViewModel::imapHostChanged, &EmailAccountViewModel::imapPortChanged,
          &EmailAccountViewModel::imapEncryptionChanged, &EmailAccountViewModel::smtpHostChanged,
          &EmailAccountViewModel::smtpPortChanged, &EmailAccountViewModel::smtpEncryptionChanged,
          &EmailAccountViewModel::requiresBiometricUnlockChanged, &EmailAccountViewModel::isPrivacyModeEnabledChanged,
          &EmailAccountViewModel::isTestingConnectionChanged, &EmailAccountViewModel::connectionTestResultChanged,
          &EmailAccountViewModel::isSavingChanged})
        connect(&m_vm, signal, this, &AccountEditFormSheet::follow);
    connect(&m_vm, &EmailAccountViewModel::isWaitingForRoomChanged, this, [this] {
        m_roomWait->setText(DatabaseFaultText::diskFull());
        m_roomWait->setAccessibleName(m_roomWait->text());
        m_roomWait->setHidden(!m_vm.isWaitingForRoom());
    });
    // The alert's finished handler clears the message, which can bring this signal again. The
    // empty case must do nothing, or closing the alert would lead back to showing it.
    connect(&m_vm, &EmailAccountViewModel::errorMessageChanged, this, [this] {
        if (m_vm.errorMessage())
            showAlert(*m_vm.errorMessage());
    });
}

AccountEditFormSheet::~AccountEditFormSheet() = default;

// Builds the IMAP or SMTP block and stores its widgets in the matching members, with a conditional
// expression as the assignment target. Call it once for each value: a second call with the same
// flag would point the members at new widgets while the old ones stayed in the form.
QWidget *AccountEditFormSheet::serverBlock(bool imap)
{
    auto *block = new QWidget(m_serverContent);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel *title = plainLabel(imap ? t("account.form.imap", u"接收邮件服务器 (IMAP)")
                                    : t("account.form.smtp", u"发送邮件服务器 (SMTP)"),
                               block);
    QFont f = textStyleFont(TextStyle::subheadline);
    f.setWeight(QFont::Medium);
    title->setFont(f);
    title->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(title);
    auto *host = new QLineEdit(block);
    host->setObjectName(imap ? QStringLiteral("imapHost") : QStringLiteral("smtpHost"));
    host->setPlaceholderText(t("account.form.server.host", u"服务器地址"));
    // A placeholder disappears once text is entered, so the accessible name keeps the field
    // identifiable for screen readers.
    host->setAccessibleName(host->placeholderText());
    layout->addWidget(host);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *port = new QLineEdit(block);
    port->setObjectName(imap ? QStringLiteral("imapPort") : QStringLiteral("smtpPort"));
    port->setPlaceholderText(t("account.form.server.port", u"端口"));
    port->setAccessibleName(port->placeholderText());
    port->setFixedWidth(120);
    row->addWidget(port);
    auto *encryption = new FormComboBox(block);
    encryption->setObjectName(imap ? QStringLiteral("imapEncryption") : QStringLiteral("smtpEncryption"));
    encryption->setAccessibleName(t("account.form.server.encryption", u"加密方式"));
    fillEncryption(encryption);
    row->addWidget(encryption, 1);
    layout->addLayout(row);
    QLabel *warning = plainLabel(t("account.form.encryption.none.warning",
                                   u"未加密：密码和邮件将以明文在网络上传输，只应在本机或可信网络中使用。"),
                                 block);
    warning->setObjectName(imap ? QStringLiteral("imapNoneWarning") : QStringLiteral("smtpNoneWarning"));
    warning->setFont(textStyleFont(TextStyle::caption));
    warning->setWordWrap(true);
    setRed(warning);
    layout->addWidget(warning);
    (imap ? m_imapHost : m_smtpHost) = host;
    (imap ? m_imapPort : m_smtpPort) = port;
    (imap ? m_imapEncryption : m_smtpEncryption) = encryption;
    (imap ? m_imapWarning : m_smtpWarning) = warning;
    return block;
}

// The form stores no mode of its own. The mode is whether the view model has an editing account,
// which may change while the form exists, so callers ask again instead of keeping the answer.
bool AccountEditFormSheet::isEditMode() const
{
    return m_vm.editingAccount().has_value();
}

// Decides from the text alone, without a name lookup. Case and surrounding spaces are ignored: "
// LocalHost " becomes "localhost" and matches, and "mail.localhost" matches by its suffix. Any
// other name does not parse as an address and gives false, as does an empty host.
bool AccountEditFormSheet::isLoopbackHost(const QString &host)
{
    const QString h = host.trimmed().toLower();
    if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost")))
        return true;
    // QHostAddress expects an IPv6 literal without brackets. "[::1]" has 5 characters, so mid(1,
    // 3) yields "::1", which is loopback.
    const QHostAddress address(h.startsWith(u'[') && h.endsWith(u']') ? h.mid(1, h.size() - 2) : h);
    return !address.isNull() && address.isLoopback();
}

// Copies the view model's state into the widgets and writes nothing back, so it can run any number
// of times once the widgets exist. Keep it that way: a write to the view model from here could
// signal and call follow() again.
void AccountEditFormSheet::follow()
{
    const bool edit = isEditMode();
    const EmailServiceType type = m_vm.serviceType();
    setWindowTitle(edit ? t("account.form.title.edit", u"编辑邮箱账号") : t("account.form.title.add", u"添加邮箱账号"));
    m_confirm->setText(edit ? t("account.form.save", u"保存") : t("account.form.add", u"添加"));
    if (m_passwordLabel)
        m_passwordLabel->setText(edit ? t("account.form.password.edit", u"密码（留空则不修改）")
                                      : t("account.form.password", u"密码"));
    m_password->setAccessibleName(m_passwordLabel ? m_passwordLabel->text() : QString());

    // No blocker is needed, since setCurrentIndex() does not emit activated. A type without a row
    // gives index -1, which leaves the box without a selection.
    m_provider->setCurrentIndex(m_provider->findData(int(type)));
    setTextIfDifferent(m_email, m_vm.emailAddress());
    setTextIfDifferent(m_displayName, m_vm.displayName());
    setTextIfDifferent(m_password, m_vm.password());
    setTextIfDifferent(m_imapHost, m_vm.imapHost());
    setTextIfDifferent(m_imapPort, m_vm.imapPort());
    setTextIfDifferent(m_smtpHost, m_vm.smtpHost());
    setTextIfDifferent(m_smtpPort, m_vm.smtpPort());
    m_imapEncryption->setCurrentIndex(m_imapEncryption->findData(int(m_vm.imapEncryption())));
    m_smtpEncryption->setCurrentIndex(m_smtpEncryption->findData(int(m_vm.smtpEncryption())));
    m_imapWarning->setVisible(m_vm.imapEncryption() == EmailEncryption::none);
    m_smtpWarning->setVisible(m_vm.smtpEncryption() == EmailEncryption::none);
    {
        // setChecked() would emit toggled. Without the blocker the first switch's handler would
        // take a change to off made here for a click by the user and might ask for an unlock.
        const QSignalBlocker a(m_biometric), b(m_privacyMode);
        m_biometric->setChecked(m_vm.requiresBiometricUnlock());
        m_privacyMode->setChecked(m_vm.isPrivacyModeEnabled());
    }

    // Footer of the account section, by provider.
    QString hint;
    // custom sets no hint, and the empty text hides the footer below. The default serves the
    // providers without a case of their own, such as iCloud or Yahoo.
    switch (type) {
    case EmailServiceType::gmail:
        hint = t("account.form.gmail.hint", u"客户端登录密码与网页登录密码不同，需要使用应用专用密码");
        break;
    case EmailServiceType::outlook:
    case EmailServiceType::aliyun:
    case EmailServiceType::tencent:
        hint = t("account.form.apppassword.hint", u"客户端登录密码与网页登录密码可能不同，请使用应用专用密码");
        break;
    case EmailServiceType::custom:
        break;
    default:
        hint = t("account.form.autoConfig", u"服务器配置已自动设置");
        break;
    }
    m_accountFooter->setText(hint);
    m_accountFooter->setVisible(!hint.isEmpty());
    m_appPasswordLink->setVisible(type == EmailServiceType::gmail);

    // The server section: always open for custom and in edit mode; presets read-only when adding.
    const bool alwaysOpen = edit || type == EmailServiceType::custom;
    // Adding a Gmail account: alwaysOpen is false, so the section follows showAdvancedSettings,
    // the toggle works and the fields are read-only. Adding a custom account, or editing any
    // account: the section is open, the toggle is inert and the fields can be changed.
    const bool open = alwaysOpen || m_vm.showAdvancedSettings();
    {
        // Keeps the toggled handler from writing to the view model in response to this update.
        const QSignalBlocker quiet(m_serverToggle);
        m_serverToggle->setChecked(open);
    }
    m_serverToggle->setEnabled(!alwaysOpen);
    m_serverToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    m_serverContent->setVisible(open);
    // The exact opposite of alwaysOpen: the servers can be edited precisely when the section
    // cannot be collapsed.
    const bool presetLocked = !edit && type != EmailServiceType::custom;
    // Read-only fields still let the user select and copy the preset values. A combo box has no
    // such state, so the two encryption boxes are disabled instead.
    for (QLineEdit *field : {m_imapHost, m_imapPort, m_smtpHost, m_smtpPort})
        field->setReadOnly(presetLocked);
    m_imapEncryption->setEnabled(!presetLocked);
    m_smtpEncryption->setEnabled(!presetLocked);
    m_serverFooter->setText(edit ? t("account.form.server.footer.edit", u"修改服务器配置后请点击「测试连接」验证")
                                 : t("account.form.server.footer.add", u"这些设置已根据您选择的邮箱服务自动配置"));
    // Servers the user types in come from no provider.
    m_serverFooter->setVisible(edit || type != EmailServiceType::custom);

    // The test result.
    const auto &result = m_vm.connectionTestResult();
    m_result->setVisible(result.has_value());
    if (result) {
        m_resultIcon->setPixmap(
            tinted(result->success ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"), 16,
                   result->success ? kGreen : kRed));
        m_resultMessage->setText(result->message);
        // The label is reused from one result to the next, so a success has to replace the red
        // palette that an earlier failure may have left.
        if (result->success)
            m_resultMessage->setPalette(palette());
        else
            setRed(m_resultMessage);
        // Runs only when there is a result. Without one the old rows stay, but inside the hidden
        // block, and the next result replaces them.
        m_stages->setStages(result->stages);
    }
    m_testFooter->setText(t("account.form.test.footer", u"测试连接以确保账号配置正确"));
    m_testFooter->setVisible(!result.has_value());
    m_test->setIcon(
        symbolIcon(m_vm.isTestingConnection() ? QStringLiteral("arrow.clockwise") : QStringLiteral("network")));
    refreshEnabling();
}

// One condition governs both the test and the confirm button. It is separate from follow() because
// it also depends on m_saving, a member of the form that no view model signal reports; save()
// calls it after each change of that flag.
void AccountEditFormSheet::refreshEnabling()
{
    const bool edit = isEditMode();
    // m_saving covers the whole wait in save(), including any moment in which the view model does
    // not report isSaving itself.
    bool enabled = !m_vm.isTestingConnection() && !m_vm.isSaving() && !m_saving && !m_vm.emailAddress().isEmpty();
    // Adding needs a password. When editing, an empty one means unchanged and is accepted while
    // the servers equal those of the stored account; once, say, the IMAP host differs, the
    // password has to be entered again.
    if (!edit)
        enabled = enabled && !m_vm.password().isEmpty();
    else if (m_vm.serversDifferFromEditedAccount())
        enabled = enabled && !m_vm.password().isEmpty();
    m_test->setEnabled(enabled);
    m_confirm->setEnabled(enabled);
}

// The enabled state of the button serves as the precondition, so a call that does not come from a
// click obeys the same rules.
void AccountEditFormSheet::test()
{
    if (!m_test->isEnabled())
        return;
    m_vm.testConnection();
}

// Runs inside the click handler up to the co_await and resumes when the view model has finished.
// Declining either question returns before anything is stored. A failed save leaves the form open
// with its contents; a successful one closes it.
QCoro::Task<> AccountEditFormSheet::save()
{
    // Stands for all the conditions in refreshEnabling(), including that no other save is running,
    // since the button is disabled while m_saving is set.
    if (!m_confirm->isEnabled())
        co_return;
    // A password in the clear goes only to loopback unless the user says so here.
    const bool plainImap = m_vm.imapEncryption() == EmailEncryption::none && !isLoopbackHost(m_vm.imapHost());
    // Each direction is judged separately. With no encryption for both, IMAP on localhost and SMTP
    // on a remote host, plainImap is false and plainSmtp is true, which is enough to ask.
    const bool plainSmtp = m_vm.smtpEncryption() == EmailEncryption::none && !isLoopbackHost(m_vm.smtpHost());
    // The question concerns servers the user can edit in this form; for a new account with a
    // preset provider it is skipped.
    const bool customServers = isEditMode() || m_vm.serviceType() == EmailServiceType::custom;
    if (customServers && (plainImap || plainSmtp) && m_confirmPlainText &&
        !m_confirmPlainText(
            this,
            t("account.form.encryption.none.confirm", u"此账号的服务器未加密，密码和邮件将以明文传输。仍要保存吗？")))
        co_return;
    // The test just said the account does not work with these settings: storing it is a choice.
    const std::optional<ConnectionTestResult> &tested = m_vm.connectionTestResult();
    // An account that has not been tested, or whose test succeeded, is saved without this
    // question.
    if (tested && !tested->success && m_confirmFailedTest && !m_confirmFailedTest(this, failedTestQuestion()))
        co_return;
    // The form may be deleted during the wait. The guard is created beforehand and tested first
    // after resuming, because touching m_saving in a destroyed form would be undefined behaviour.
    QPointer<AccountEditFormSheet> self(this);
    m_saving = true;
    refreshEnabling();
    EmailAccountViewModel *vm = &m_vm;
    auto saving = vm->saveAccount();
    const Status<QString> saved = co_await saving;
    if (!self)
        co_return;
    m_saving = false;
    refreshEnabling();
    // Closed while the save waited for room: the wait ended with the form, nothing to say.
    if (m_closing)
        co_return;
    // Setting the message leads through errorMessageChanged to showAlert(), so the error is not
    // displayed here directly.
    if (!saved) {
        vm->setErrorMessage(saved.error());
        co_return;
    }
    // Reaches done(), which also leaves the adding or editing state.
    accept();
}

// Names the first failed stage and its detail: with stages A passed, B failed and C failed, the
// question speaks of B. If no stage is marked as failed, the generic test title and the overall
// message of the result are used.
QString AccountEditFormSheet::failedTestQuestion() const
{
    const std::optional<ConnectionTestResult> &tested = m_vm.connectionTestResult();
    QString stage;
    QString reason = tested ? tested->message : QString();
    if (tested) {
        for (const ConnectionTestStageResult &s : tested->stages) {
            if (!s.success) {
                stage = s.name;
                reason = s.detail;
                break;
            }
        }
    }
    // Also covers a failed stage whose name is empty; its detail is still used as the reason.
    if (stage.isEmpty())
        stage = t("account.form.test.header", u"连接测试");
    const QString question = isEditMode()
        ? t("account.form.testFailed.saveQuestion", u"连接测试在“%@”失败：%@\n\n仍要保存此账号吗？")
        : t("account.form.testFailed.addQuestion", u"连接测试在“%@”失败：%@\n\n仍要添加此账号吗？");
    // Stage first, reason second: this matches the order of the two placeholders in the fallback
    // texts.
    return localized::format(question, {stage, reason});
}

// One box is created on first use and reused, so a second error arriving while it is open replaces
// the text instead of stacking another box. The form is its parent and deletes it.
void AccountEditFormSheet::showAlert(const QString &message)
{
    if (!m_alert) {
        m_alert = new QMessageBox(QMessageBox::Warning, t("account.form.error", u"错误"), QString(),
                                  QMessageBox::NoButton, this);
        m_alert->setObjectName(QStringLiteral("accountFormAlert"));
        m_alert->setTextFormat(Qt::PlainText);
        QPushButton *ok = m_alert->addButton(t("account.form.ok", u"好"), QMessageBox::RejectRole);
        ok->setAutoDefault(false);
        // Dismissing the box clears the error in the view model, so a message already seen does
        // not linger there.
        connect(m_alert, &QMessageBox::finished, this, [this] { m_vm.setErrorMessage(std::nullopt); });
    }
    m_alert->setText(message);
    // open() returns at once, unlike exec(), so the code that reported the error is not held up in
    // a nested event loop.
    m_alert->open();
}

void AccountEditFormSheet::keyPressEvent(QKeyEvent *event)
{
    // Return never submits the form from a field; Escape closes it (and cancels editing).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The base class would look for a default button to click. Accepting the event here also
        // stops it from travelling on to a parent.
        event->accept();
        return;
    }
    // The base class turns Escape into reject(), which ends in done().
    QDialog::keyPressEvent(event);
}

// accept(), reject() and Escape all arrive here. The flag limits the clean-up of the view model to
// the first call and is set before it, so that a save ending because of the clean-up already sees
// the form closing and returns without calling accept() or reporting an error.
void AccountEditFormSheet::done(int result)
{
    if (!m_closing) {
        m_closing = true;
        m_vm.setIsAddingAccount(false);
        m_vm.cancelEditing();
    }
    QDialog::done(result);
}

void AccountEditFormSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
}

void AccountEditFormSheet::retranslate() {}

} // namespace orvelle::ui
