#pragma once
// RuleEditorForm: the editor column of the rule editor: basic data, conditions, actions (with the
// folder picker and the new-folder button), the command row with its status line and, while a
// saved rule is selected, the run-once section. Every control edits one field of the
// RuleEditorModel; the model's formChanged refills the controls. Main thread only; the model
// must outlive the form.
#include <QScrollArea>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvelle {
class RuleEditorModel;
enum class RuleTriState;
} // namespace orvelle

namespace orvelle::ui {

class RulesFormSection;

class RuleEditorForm : public QScrollArea
{
    Q_OBJECT
public:
    explicit RuleEditorForm(RuleEditorModel &model, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QComboBox *folderPicker() const { return m_folder; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *previewButton() const { return m_preview; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *runOnceButton() const { return m_runOnce; }
    QPushButton *newFolderButton() const { return m_newFolder; }
    QWidget *runSection() const;
    QLabel *statusLabel() const { return m_status; }

Q_SIGNALS:
    void saveRequested();
    void runOnceRequested();
    void newFolderRequested();

private:
    QComboBox *triStatePicker(QWidget *parent);
    RulesFormSection *buildBasicSection(QWidget *content);
    RulesFormSection *buildConditionsSection(QWidget *content);
    RulesFormSection *buildActionsSection(QWidget *content);
    RulesFormSection *buildCommandsSection(QWidget *content);
    RulesFormSection *buildRunSection(QWidget *content);
    void bindFields();
    void refill();
    void refillFolders();
    void refreshState();

    RuleEditorModel &m_model;
    bool m_refilling = false;
    QLineEdit *m_name = nullptr;
    QCheckBox *m_enabled = nullptr;
    QLineEdit *m_from = nullptr;
    QLineEdit *m_subject = nullptr;
    QLineEdit *m_body = nullptr;
    QComboBox *m_attachments = nullptr;
    QComboBox *m_readState = nullptr;
    QComboBox *m_markRead = nullptr;
    QCheckBox *m_important = nullptr;
    QCheckBox *m_spam = nullptr;
    QCheckBox *m_deleteAction = nullptr;
    QComboBox *m_folder = nullptr;
    QPushButton *m_newFolder = nullptr;
    QLineEdit *m_tags = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_preview = nullptr;
    QPushButton *m_delete = nullptr;
    QLabel *m_status = nullptr;
    RulesFormSection *m_runSection = nullptr;
    QPushButton *m_runOnce = nullptr;
};

} // namespace orvelle::ui
