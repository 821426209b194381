#pragma once
// EmailRuleManagementView: the rule editor screen. Left column: the account picker and the rules
// of the account (or the empty state), with a new-rule button; right column: RuleEditorForm.
// Embedded (the settings window's rules tab) it has no header and smaller column minima
// (200/340); as a sheet it has a title and "完成" and is at least 760×560. The logic lives in
// RuleEditorModel; the view binds it to the store's accounts and folders, shows the prompts and
// asks before a rule that matches everything is saved or a deleting/moving rule is run.
// Main thread only. The store must outlive the view.
#include "model/email_rule.h"

#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QDialog;
class QLabel;
class QListView;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QMessageBox;

namespace orvelle {
class EmailStore;
class RuleEditorModel;
} // namespace orvelle

namespace orvelle::ui {

class NewFolderPrompt;
class RuleEditorForm;
class RuleListModel;

class EmailRuleManagementView : public QWidget
{
    Q_OBJECT
public:
    // model: owned by the view from here on.
    EmailRuleManagementView(RuleEditorModel *model, EmailStore &store, QWidget *parent = nullptr);
    ~EmailRuleManagementView() override;

    // Over the process's rule service, store and mail service.
    static EmailRuleManagementView *create(bool isEmbedded, std::optional<QUuid> initialAccountId = std::nullopt,
                                           std::optional<QString> prefillFromContains = std::nullopt,
                                           std::optional<QString> prefillSubjectContains = std::nullopt,
                                           QWidget *parent = nullptr);
    // The sheet form in a window-modal dialog (deleted on close); Escape and "完成" close it.
    static QDialog *openSheet(QWidget *parent, std::optional<QUuid> initialAccountId = std::nullopt,
                              std::optional<QString> prefillFromContains = std::nullopt,
                              std::optional<QString> prefillSubjectContains = std::nullopt);
    static QDialog *sheetFor(EmailRuleManagementView *view, QWidget *parent);

    RuleEditorModel &model() const { return *m_model; }
    RuleEditorForm *form() const { return m_form; }
    QListView *ruleList() const { return m_list; }
    QComboBox *accountPicker() const { return m_accountPicker; }
    QPushButton *doneButton() const { return m_done; }
    QPushButton *newRuleButton() const { return m_newRule; }
    QSplitter *splitter() const { return m_splitter; }

    // Asks a yes/no question and calls answer with the reply (default: a window-modal message box).
    using ConfirmationHandler = std::function<void(QWidget *parent, QString message, std::function<void(bool)> answer)>;
    void setConfirmationHandler(ConfirmationHandler handler) { m_confirm = std::move(handler); }

    // The actions of the screen's buttons (also for the tests).
    void requestSave();
    void requestRunSelected();
    void requestRunOnce(const EmailRule &rule);
    NewFolderPrompt *openNewFolderPrompt();

Q_SIGNALS:
    // "完成": the presenter closes the sheet.
    void dismissRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildListColumn();
    QWidget *buildAccountContext(QWidget *column);
    QListView *buildRuleList();
    QWidget *buildEmptyState();
    QWidget *buildActionBar(QWidget *column);
    void syncAccounts();
    void syncSelection();
    void refreshState();
    void showRunResult();
    void askThen(QString message, std::function<void()> onYes);

    RuleEditorModel *m_model;
    EmailStore &m_store;
    RuleListModel *m_listModel = nullptr;
    RuleEditorForm *m_form = nullptr;
    QSplitter *m_splitter = nullptr;
    QWidget *m_accountContext = nullptr;
    QComboBox *m_accountPicker = nullptr;
    QStackedWidget *m_listStack = nullptr;
    QListView *m_list = nullptr;
    QPushButton *m_newRule = nullptr;
    QPushButton *m_done = nullptr;
    QMessageBox *m_runResult = nullptr;
    ConfirmationHandler m_confirm;
    bool m_started = false;
    bool m_syncing = false;
};

} // namespace orvelle::ui
