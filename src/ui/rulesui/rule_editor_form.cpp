/*
 * Builds the rule editor's controls and keeps them in step with a RuleEditorModel in both
 * directions. User edits go straight into the model's fields through the handlers that bindFields
 * installs; the model's signals lead back to refill, refillFolders and refreshState, which read
 * the model again. Check boxes and combo boxes also signal when code changes them, so m_refilling
 * makes their handlers ignore a refill. The sections are built first because binding and refilling
 * use their controls. Saving, running once and creating a folder are passed on as signals, while
 * preview and delete call the model directly.
 */
#include "ui/rulesui/rule_editor_form.h"

#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/rulesui/rules_form_section.h"
#include "viewmodel/rule_editor_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// The label serves as placeholder and as accessible name. fieldTitle later turns the accessible
// name into a visible title, so it must be set here.
QLineEdit *lineEdit(const QString &key, const QString &fallback, const QString &objectName, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(text(key, fallback));
    edit->setAccessibleName(text(key, fallback));
    edit->setObjectName(objectName);
    edit->setMinimumWidth(180);
    return edit;
}

// A text field's title: it keeps naming the field once the field is filled.
QLabel *fieldTitle(QLineEdit *field)
{
    QLabel *title = plainLabel(field->accessibleName());
    field->setPlaceholderText(QString());
    return title;
}

QCheckBox *toggle(const QString &key, const QString &fallback, const QString &objectName, QWidget *parent)
{
    auto *box = new QCheckBox(text(key, fallback), parent);
    box->setObjectName(objectName);
    return box;
}

QPushButton *commandButton(const QString &label, const QString &symbol, const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(symbolIcon(symbol), label, parent);
    b->setObjectName(objectName);
    // Inside a dialog, push buttons are auto-default unless told otherwise, and Return in a text
    // field could then trigger one of these commands.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// QLineEdit::setText moves the cursor to the end and drops the undo history. Skipping equal values
// keeps both when a refill arrives while the user is in the field.
void setIfDifferent(QLineEdit *edit, const QString &value)
{
    if (edit->text() != value)
        edit->setText(value);
}

// Finds the item by the raw value that triStatePicker stored, not by position, so items can be
// reordered. A value without an item gives index -1, which leaves nothing selected.
void selectTriState(QComboBox *box, RuleTriState value)
{
    box->setCurrentIndex(box->findData(ruleTriStateRawValue(value)));
}

// Reverse of selectTriState: turns the current item's raw value back into the enum, with any as
// the fallback for data that does not parse.
RuleTriState triStateOf(const QComboBox *box)
{
    return ruleTriStateFromRawValue(box->currentData().toString()).value_or(RuleTriState::any);
}

} // namespace

RuleEditorForm::RuleEditorForm(RuleEditorModel &model, QWidget *parent) : QScrollArea(parent), m_model(model)
{
    setObjectName(QStringLiteral("ruleEditorForm"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(4);

    column->addWidget(buildBasicSection(content));
    column->addWidget(buildConditionsSection(content));
    column->addWidget(buildActionsSection(content));
    column->addWidget(buildCommandsSection(content));
    column->addWidget(buildRunSection(content));
    column->addStretch();
    setWidget(content);

    bindFields();

    connect(m_save, &QPushButton::clicked, this, &RuleEditorForm::saveRequested);
    connect(m_preview, &QPushButton::clicked, this, [this] { m_model.previewSelectedRule(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { m_model.deleteSelectedRule(); });
    connect(m_runOnce, &QPushButton::clicked, this, &RuleEditorForm::runOnceRequested);
    connect(m_newFolder, &QPushButton::clicked, this, &RuleEditorForm::newFolderRequested);

    connect(&m_model, &RuleEditorModel::formChanged, this, &RuleEditorForm::refill);
    connect(&m_model, &RuleEditorModel::moveTargetFoldersChanged, this, &RuleEditorForm::refillFolders);
    connect(&m_model, &RuleEditorModel::statusChanged, this, &RuleEditorForm::refreshState);
    connect(&m_model, &RuleEditorModel::workingChanged, this, &RuleEditorForm::refreshState);
    connect(&m_model, &RuleEditorModel::selectedRuleChanged, this, &RuleEditorForm::refreshState);
    connect(&m_model, &RuleEditorModel::rulesChanged, this, &RuleEditorForm::refreshState);
    connect(&m_model, &RuleEditorModel::selectedAccountChanged, this, &RuleEditorForm::refreshState);
    refill();
    refillFolders();
}

RulesFormSection *RuleEditorForm::buildBasicSection(QWidget *content)
{
    auto *basic =
        new RulesFormSection(QStringLiteral("rules.section.basic"), QStringLiteral("基本信息"), {}, {}, content);
    m_name =
        lineEdit(QStringLiteral("rules.field.name"), QStringLiteral("规则名称"), QStringLiteral("ruleName"), basic);
    m_enabled =
        toggle(QStringLiteral("rules.field.enabled"), QStringLiteral("启用"), QStringLiteral("ruleEnabled"), basic);
    basic->addFieldRow(fieldTitle(m_name), m_name);
    basic->addRow(m_enabled);
    return basic;
}

RulesFormSection *RuleEditorForm::buildConditionsSection(QWidget *content)
{
    auto *conditions = new RulesFormSection(QStringLiteral("rules.section.conditions"), QStringLiteral("条件"),
                                            QStringLiteral("rules.conditions.footer"),
                                            QStringLiteral("多个条件会同时生效；留空表示不限制。"), content);
    m_from = lineEdit(QStringLiteral("rules.field.from"), QStringLiteral("发件人包含"), QStringLiteral("ruleFrom"),
                      conditions);
    m_subject = lineEdit(QStringLiteral("rules.field.subject"), QStringLiteral("主题包含"),
                         QStringLiteral("ruleSubject"), conditions);
    m_body = lineEdit(QStringLiteral("rules.field.body"), QStringLiteral("正文包含"), QStringLiteral("ruleBody"),
                      conditions);
    m_attachments = triStatePicker(conditions);
    m_attachments->setObjectName(QStringLiteral("ruleAttachments"));
    m_readState = triStatePicker(conditions);
    m_readState->setObjectName(QStringLiteral("ruleReadState"));
    for (QLineEdit *field : {m_from, m_subject, m_body})
        conditions->addFieldRow(fieldTitle(field), field);
    conditions->addLabeledRow(plainLabel(text(QStringLiteral("rules.field.attachments"), QStringLiteral("附件"))),
                              m_attachments);
    conditions->addLabeledRow(plainLabel(text(QStringLiteral("rules.field.readState"), QStringLiteral("读态"))),
                              m_readState);
    return conditions;
}

RulesFormSection *RuleEditorForm::buildActionsSection(QWidget *content)
{
    auto *actions =
        new RulesFormSection(QStringLiteral("rules.section.actions"), QStringLiteral("动作"), {}, {}, content);
    m_markRead = triStatePicker(actions);
    m_markRead->setObjectName(QStringLiteral("ruleMarkRead"));
    actions->addLabeledRow(plainLabel(text(QStringLiteral("rules.action.readState"), QStringLiteral("标记读态"))),
                           m_markRead);
    m_important = toggle(QStringLiteral("rules.action.important"), QStringLiteral("标为重要"),
                         QStringLiteral("ruleImportant"), actions);
    m_spam = toggle(QStringLiteral("rules.action.spam"), QStringLiteral("标为垃圾邮件"), QStringLiteral("ruleSpam"),
                    actions);
    m_deleteAction = toggle(QStringLiteral("rules.action.delete"), QStringLiteral("移入删除状态"),
                            QStringLiteral("ruleDelete"), actions);
    actions->addRow(m_important);
    actions->addRow(m_spam);
    actions->addRow(m_deleteAction);
    m_folder = new QComboBox(actions);
    m_folder->setObjectName(QStringLiteral("ruleMoveTarget"));
    m_folder->setAccessibleName(text(QStringLiteral("rules.action.moveToFolder"), QStringLiteral("移动到文件夹")));
    actions->addLabeledRow(
        plainLabel(text(QStringLiteral("rules.action.moveToFolder"), QStringLiteral("移动到文件夹"))), m_folder);
    m_newFolder = commandButton(text(QStringLiteral("rules.action.newFolder"), QStringLiteral("新建文件夹…")),
                                QStringLiteral("folder.badge.plus"), QStringLiteral("ruleNewFolder"), actions);
    auto *newFolderRow = new QWidget(actions);
    auto *newFolderLayout = new QHBoxLayout(newFolderRow);
    newFolderLayout->setContentsMargins(0, 0, 0, 0);
    newFolderLayout->addWidget(m_newFolder);
    newFolderLayout->addStretch();
    actions->addRow(newFolderRow);
    // The tags are edited as one comma-separated string that reaches the model unsplit. This field
    // gets no title row, so it keeps its placeholder.
    m_tags = lineEdit(QStringLiteral("rules.action.tags.placeholder"), QStringLiteral("添加标签，用逗号分隔"),
                      QStringLiteral("ruleTags"), actions);
    actions->addRow(m_tags);
    return actions;
}

RulesFormSection *RuleEditorForm::buildCommandsSection(QWidget *content)
{
    auto *commands = new RulesFormSection({}, {}, {}, {}, content);
    auto *row = new QWidget(commands);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    m_save = commandButton(text(QStringLiteral("rules.save"), QStringLiteral("保存规则")),
                           QStringLiteral("square.and.arrow.down"), QStringLiteral("ruleSave"), row);
    makeProminent(m_save, m_save->palette().color(QPalette::Highlight));
    m_preview = commandButton(text(QStringLiteral("rules.preview"), QStringLiteral("预览命中")), QStringLiteral("eye"),
                              QStringLiteral("rulePreview"), row);
    m_delete = commandButton(QString(), QStringLiteral("trash"), QStringLiteral("ruleDeleteButton"), row);
    m_delete->setToolTip(text(QStringLiteral("delete"), QStringLiteral("删除")));
    // The button shows only an icon, so a screen reader needs this name to announce it.
    m_delete->setAccessibleName(m_delete->toolTip());
    rowLayout->addWidget(m_save);
    rowLayout->addWidget(m_preview);
    rowLayout->addStretch();
    rowLayout->addWidget(m_delete);
    commands->addRow(row);
    // Starts empty; refreshState supplies the text and hides the label while there is none.
    m_status = plainLabel(QString(), commands);
    m_status->setObjectName(QStringLiteral("ruleStatus"));
    m_status->setFont(textStyleFont(TextStyle::caption));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    commands->addRow(m_status);
    return commands;
}

RulesFormSection *RuleEditorForm::buildRunSection(QWidget *content)
{
    // Kept in a member because refreshState shows the section only while a rule is selected. The
    // limit named in the footer is display text; this form does not apply it and only emits
    // runOnceRequested.
    m_runSection = new RulesFormSection(
        QStringLiteral("rules.run.section"), QStringLiteral("立即执行"), QStringLiteral("rules.run.footer"),
        QStringLiteral("立即在这条规则所属账户中扫描最近邮件（最多 1000 封），动作立刻生效。"), content);
    m_runSection->setObjectName(QStringLiteral("ruleRunSection"));
    m_runOnce = commandButton(text(QStringLiteral("rules.run.once"), QStringLiteral("立刻执行一次")),
                              QStringLiteral("play.circle.fill"), QStringLiteral("ruleRunOnce"), m_runSection);
    auto *runRow = new QWidget(m_runSection);
    auto *runLayout = new QHBoxLayout(runRow);
    runLayout->setContentsMargins(0, 0, 0, 0);
    runLayout->addWidget(m_runOnce);
    runLayout->addStretch();
    m_runSection->addRow(runRow);
    return m_runSection;
}

// Pointers to members let one helper serve all fields of a type. The inner lambdas copy the
// pointer, because the helper's parameters are gone by the time a signal arrives.
void RuleEditorForm::bindFields()
{
    // Widgets write their field; the model's refills come back through formChanged.
    auto bindText = [this](QLineEdit *edit, QString RuleEditorModel::*field) {
        // textEdited fires for user input but not for setText, so no m_refilling check is needed.
        // The assignment is a plain field write that emits nothing, hence the direct refreshState
        // call to update the buttons.
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &value) {
            m_model.*field = value;
            refreshState();
        });
    };
    bindText(m_name, &RuleEditorModel::draftName);
    bindText(m_from, &RuleEditorModel::fromContains);
    bindText(m_subject, &RuleEditorModel::subjectContains);
    bindText(m_body, &RuleEditorModel::bodyContains);
    bindText(m_tags, &RuleEditorModel::addTags);
    auto bindToggle = [this](QCheckBox *box, bool RuleEditorModel::*field) {
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            // toggled also fires for the setChecked calls in refill; the check keeps those from
            // being written back to the model.
            if (!m_refilling)
                m_model.*field = on;
        });
    };
    bindToggle(m_enabled, &RuleEditorModel::isEnabled);
    bindToggle(m_important, &RuleEditorModel::markImportant);
    bindToggle(m_spam, &RuleEditorModel::markSpam);
    bindToggle(m_deleteAction, &RuleEditorModel::deleteMessage);
    auto bindTriState = [this](QComboBox *box, RuleTriState RuleEditorModel::*field) {
        connect(box, &QComboBox::currentIndexChanged, this, [this, box, field] {
            if (!m_refilling)
                m_model.*field = triStateOf(box);
        });
    };
    bindTriState(m_attachments, &RuleEditorModel::hasAttachmentsMode);
    bindTriState(m_readState, &RuleEditorModel::isReadMode);
    bindTriState(m_markRead, &RuleEditorModel::markAsReadMode);
    connect(m_folder, &QComboBox::currentIndexChanged, this, [this] {
        // Needed above all here: refillFolders empties and rebuilds the picker, and the index
        // changes on the way would otherwise erase the stored target.
        if (m_refilling)
            return;
        const QVariant data = m_folder->currentData();
        // The entry for no move carries an invalid QVariant and becomes nullopt; the other entries
        // carry a folder's UUID.
        m_model.moveToFolderId = data.isValid() && !data.isNull() ? std::optional(data.toUuid()) : std::nullopt;
    });
}

// Not inline in the header, which only forward-declares RulesFormSection: converting the pointer
// to QWidget needs the full class definition.
QWidget *RuleEditorForm::runSection() const
{
    return m_runSection;
}

// Adding the first item makes it current, so a new picker starts on any. selectTriState and
// triStateOf depend on the raw value stored with each item, never on the visible title.
QComboBox *RuleEditorForm::triStatePicker(QWidget *parent)
{
    auto *box = new QComboBox(parent);
    for (const RuleTriState s : {RuleTriState::any, RuleTriState::yes, RuleTriState::no})
        box->addItem(ruleTriStateTitle(s), ruleTriStateRawValue(s));
    return box;
}

// Copies the bound fields from the model into their controls. A field added to bindFields needs a
// line here too, or its control keeps showing the previous rule's value.
void RuleEditorForm::refill()
{
    m_refilling = true;
    setIfDifferent(m_name, m_model.draftName);
    setIfDifferent(m_from, m_model.fromContains);
    setIfDifferent(m_subject, m_model.subjectContains);
    setIfDifferent(m_body, m_model.bodyContains);
    setIfDifferent(m_tags, m_model.addTags);
    m_enabled->setChecked(m_model.isEnabled);
    m_important->setChecked(m_model.markImportant);
    m_spam->setChecked(m_model.markSpam);
    m_deleteAction->setChecked(m_model.deleteMessage);
    selectTriState(m_attachments, m_model.hasAttachmentsMode);
    selectTriState(m_readState, m_model.isReadMode);
    selectTriState(m_markRead, m_model.markAsReadMode);
    m_refilling = false;
    // m_refilling is a plain bool, not a counter, and refillFolders clears it on return. The call
    // therefore comes last; placed among the setters above, it would leave the later ones
    // unguarded.
    refillFolders();
}

// Rebuilds the picker with entry 0 for no move, then one entry per folder. With folders A and B
// and B as the target, index 2 is selected; if the target's id matches neither, an extra entry
// holding that id is added at index 3 and selected; without a target the index is 0.
void RuleEditorForm::refillFolders()
{
    m_refilling = true;
    // Clearing the box and adding its first item both change the current index and signal it.
    // Unguarded, that would reset moveToFolderId before the lines below read it.
    m_folder->clear();
    m_folder->addItem(text(QStringLiteral("rules.action.moveToFolder.none"), QStringLiteral("不移动")), QVariant());
    // True from the start when there is no target. The || in the loop then stops early and never
    // dereferences the empty optional.
    bool found = !m_model.moveToFolderId;
    for (const EmailFolder &f : m_model.moveTargetFolders()) {
        m_folder->addItem(f.leafName(), f.id);
        found = found || f.id == *m_model.moveToFolderId;
    }
    // A target the picker does not offer (deleted, or a local folder) stays as it is.
    if (!found)
        m_folder->addItem(text(QStringLiteral("rules.action.moveToFolder.missing"), QStringLiteral("未知文件夹")),
                          *m_model.moveToFolderId);
    // Looked up by id because folders can share a leaf name. A set target is found here, since it
    // was either offered or added just above.
    m_folder->setCurrentIndex(m_model.moveToFolderId ? m_folder->findData(*m_model.moveToFolderId) : 0);
    // Without folders to offer, the picker is disabled but still shows the current choice.
    m_folder->setEnabled(!m_model.moveTargetFolders().isEmpty());
    m_refilling = false;
}

// Takes the buttons' enabled state and the status line from the model. It only reads the model, so
// any signal that might affect them can call it, as can each text edit.
void RuleEditorForm::refreshState()
{
    m_save->setEnabled(m_model.canSave());
    m_preview->setEnabled(m_model.canPreview());
    m_delete->setEnabled(m_model.canDelete());
    m_runOnce->setEnabled(m_model.canRunSelected());
    m_newFolder->setEnabled(m_model.canCreateFolder());
    m_runSection->setVisible(m_model.selectedRuleId().has_value());
    m_status->setText(m_model.statusText());
    m_status->setVisible(!m_model.statusText().isEmpty());
}

} // namespace orvelle::ui
