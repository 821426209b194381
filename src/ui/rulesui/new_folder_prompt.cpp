/*
 * Collects a folder name in a window-modal dialog; creating the folder is left to the caller. The
 * constructor wires the buttons and the Return key to QDialog's accept and reject, and after
 * acceptance the caller reads the field through name().
 */
#include "ui/rulesui/new_folder_prompt.h"

#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

NewFolderPrompt::NewFolderPrompt(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("newFolderPrompt"));
    setWindowTitle(text(QStringLiteral("rules.newFolder.title"), QStringLiteral("新建文件夹")));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    QLabel *title = plainLabel(windowTitle(), this);
    title->setFont(textStyleFont(TextStyle::headline));
    layout->addWidget(title);
    QLabel *message = plainLabel(
        text(QStringLiteral("rules.newFolder.message"), QStringLiteral("在邮件服务器上创建文件夹作为规则的移动目标。")),
        this);
    message->setWordWrap(true);
    layout->addWidget(message);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("newFolderName"));
    m_name->setPlaceholderText(text(QStringLiteral("rules.newFolder.placeholder"), QStringLiteral("文件夹名称")));
    // The placeholder disappears once something is typed; the accessible name keeps identifying
    // the field to screen readers.
    m_name->setAccessibleName(m_name->placeholderText());
    layout->addWidget(m_name);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(text(QStringLiteral("common.cancel"), QStringLiteral("取消")), this);
    m_cancel->setObjectName(QStringLiteral("newFolderCancel"));
    m_create = new QPushButton(text(QStringLiteral("rules.newFolder.create"), QStringLiteral("创建")), this);
    m_create->setObjectName(QStringLiteral("newFolderCreate"));
    for (QPushButton *b : {m_cancel, m_create}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, so Return would also
        // click one of them. With this off, Return accepts only through the returnPressed
        // connection below.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_name, &QLineEdit::returnPressed, this, &QDialog::accept);
    setMinimumWidth(320);
}

QString NewFolderPrompt::name() const
{
    // Returned exactly as typed, so it can be empty or have spaces around it.
    return m_name->text();
}

} // namespace orvelle::ui
