/*
 * Binds the rule screen's widgets to RuleEditorModel in both directions: a click or choice calls a
 * model method, and the model's change signals run the sync methods that redraw the picker, the
 * list and the button states. While a sync method writes to the widgets it holds m_syncing true,
 * so the widget handlers don't send that change back as a user's choice. Folders go to the model
 * at construction, accounts at the first show. A question raised by the model goes through
 * m_confirm, and a yes calls the model again with true as the last argument.
 */
#include "ui/rulesui/email_rule_management_view.h"

#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/rulesui/new_folder_prompt.h"
#include "ui/rulesui/rule_editor_form.h"
#include "ui/rulesui/rule_list_model.h"
#include "ui/rulesui/rule_script_assistant_view.h"
#include "viewmodel/rule_editor_model.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Gives nullopt when the store prefers no account, so that setAccounts receives "no preference"
// rather than a null QUuid that looks like an id.
std::optional<QUuid> preferredId(const EmailStore &store)
{
    const auto account = store.preferredAccount();
    return account ? std::optional(account->id) : std::nullopt;
}

// qobject_cast passes a null pointer through as null, so having no focused widget counts as not
// being in a text field. Spin boxes are listed because they take the focus themselves on behalf of
// their inner line edit.
bool isTextField(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
        qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w);
}

// Does not block: open() returns at once and answer runs later, from the finished signal. Callers
// must therefore put everything that depends on the reply into answer.
void defaultConfirm(QWidget *parent, QString message, std::function<void(bool)> answer)
{
    auto *box = new QMessageBox(QMessageBox::Warning, text(QStringLiteral("rules.title"), QStringLiteral("邮件规则")),
                                message, QMessageBox::Ok | QMessageBox::Cancel, parent);
    box->setObjectName(QStringLiteral("ruleConfirmation"));
    // The message is shown literally. Qt's automatic format would render it as HTML if its text
    // happened to look like markup.
    box->setTextFormat(Qt::PlainText);
    labelStandardButtons(box);
    // With Cancel as the default button, a stray Return declines.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The reply is taken from the clicked button, not from the result code, so Escape or closing
    // the window counts as no. The box still exists here, because delete-on-close defers the
    // deletion to the event loop.
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        answer(box->clickedButton() == box->button(QMessageBox::Ok));
    });
    box->open();
}

} // namespace

// The order matters: the widgets are built first, then the model and store signals are connected,
// and the first sync comes last, because the sync methods use the picker, list and button pointers
// without testing them.
EmailRuleManagementView::EmailRuleManagementView(RuleEditorModel *model, EmailStore &store, QWidget *parent)
    : QWidget(parent), m_model(model), m_store(store), m_confirm(defaultConfirm)
{
    // The model becomes a child of the view and is destroyed with it, so whoever passes it in must
    // not delete it or share it with a second view.
    m_model->setParent(this);
    setObjectName(QStringLiteral("emailRuleManagementView"));
    const bool embedded = m_model->isEmbedded();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Embedded, this block is skipped and m_done stays null; keyPressEvent tests for that before
    // it touches the button.
    if (!embedded) {
        auto *header = new QWidget(this);
        auto *h = new QHBoxLayout(header);
        h->setContentsMargins(16, 10, 16, 10);
        h->setSpacing(12);
        auto *icon = new QLabel(header);
        icon->setTextFormat(Qt::PlainText);
        setSymbolPixmap(icon, QStringLiteral("slider.horizontal.3"), 18);
        h->addWidget(icon);
        QLabel *title = plainLabel(text(QStringLiteral("rules.title"), QStringLiteral("邮件规则")), header);
        title->setFont(textStyleFont(TextStyle::headline));
        h->addWidget(title);
        h->addStretch();
        m_done = new QPushButton(text(QStringLiteral("settings.done"), QStringLiteral("完成")), header);
        m_done->setObjectName(QStringLiteral("rulesDone"));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Return typed in a
        // form field could then press this one. Return is decided in keyPressEvent instead.
        m_done->setAutoDefault(false);
        connect(m_done, &QPushButton::clicked, this, &EmailRuleManagementView::dismissRequested);
        h->addWidget(m_done);
        layout->addWidget(header);
        layout->addWidget(divider(this));
        setMinimumSize(760, 560);
    }

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("rulesSplitter"));
    m_splitter->setChildrenCollapsible(false);
    QWidget *listColumn = buildListColumn();
    // The column minima have to fit the window minimum: as a sheet, 240 + 420 = 660, which leaves
    // room within the 760 set above.
    listColumn->setMinimumWidth(embedded ? 200 : 240);
    m_form = new RuleEditorForm(*m_model, m_splitter);
    m_form->setMinimumWidth(embedded ? 340 : 420);
    m_splitter->addWidget(listColumn);
    m_splitter->addWidget(m_form);
    // Extra width on resizing goes to the form; the list column keeps its width until the user
    // drags the handle.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({280, 600});
    layout->addWidget(m_splitter, 1);

    connect(m_form, &RuleEditorForm::saveRequested, this, &EmailRuleManagementView::requestSave);
    connect(m_form, &RuleEditorForm::runOnceRequested, this, &EmailRuleManagementView::requestRunSelected);
    connect(m_form, &RuleEditorForm::newFolderRequested, this, &EmailRuleManagementView::openNewFolderPrompt);

    // Both signals lead to the same method, since a changed rule list can move the selected rule
    // to another row or leave the list empty, even when the selected id stays the same.
    connect(m_model, &RuleEditorModel::selectedRuleChanged, this, &EmailRuleManagementView::syncSelection);
    connect(m_model, &RuleEditorModel::rulesChanged, this, &EmailRuleManagementView::syncSelection);
    connect(m_model, &RuleEditorModel::selectedAccountChanged, this, &EmailRuleManagementView::syncAccounts);
    connect(m_model, &RuleEditorModel::workingChanged, this, &EmailRuleManagementView::refreshState);
    connect(m_model, &RuleEditorModel::runResultChanged, this, &EmailRuleManagementView::showRunResult);
    // The rule is captured by value, so a yes runs the rule that was asked about, even if another
    // one has been selected since. The save branch takes no rule and works on whatever the model
    // is editing at that moment.
    connect(m_model, &RuleEditorModel::confirmationRequested, this,
            [this](RuleEditorModel::Confirmation kind, QString message, EmailRule rule) {
                // The reply can arrive after the view and its model are gone, so the callback
                // holds a guarded pointer and does nothing once it is null.
                QPointer<RuleEditorModel> model(m_model);
                askThen(std::move(message), [model, kind, rule] {
                    if (!model)
                        return;
                    if (kind == RuleEditorModel::Confirmation::matchAll)
                        model->saveCurrentRule(true);
                    else
                        model->runOnce(rule, true);
                });
            });

    // Before the first show only the picker is refilled; the model gets its accounts from
    // showEvent, which reads the store's list as it stands then. After that, each change is passed
    // on at once.
    connect(&m_store, &EmailStore::accountsChanged, this, [this] {
        if (m_started)
            m_model->setAccounts(m_store.accounts(), preferredId(m_store));
        syncAccounts();
    });
    connect(&m_store, &EmailStore::foldersChanged, this, [this] { m_model->setFolders(m_store.folders()); });
    // The signals report later changes only, so the current folders, accounts and selection are
    // read once here.
    m_model->setFolders(m_store.folders());
    syncAccounts();
    syncSelection();
    refreshState();
}

EmailRuleManagementView::~EmailRuleManagementView() = default;

// The model is created without a parent; the view's constructor takes ownership of it.
EmailRuleManagementView *EmailRuleManagementView::create(bool isEmbedded, std::optional<QUuid> initialAccountId,
                                                         std::optional<QString> prefillFromContains,
                                                         std::optional<QString> prefillSubjectContains, QWidget *parent)
{
    auto *model = new RuleEditorModel(RuleEditorModel::sharedServices(), isEmbedded, initialAccountId,
                                      std::move(prefillFromContains), std::move(prefillSubjectContains));
    return new EmailRuleManagementView(model, EmailStore::shared(), parent);
}

// Wraps an existing view without opening the dialog; the caller does that. The dialog becomes the
// view's parent, and since it deletes itself on close, the view and its model go with it.
QDialog *EmailRuleManagementView::sheetFor(EmailRuleManagementView *view, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("rulesSheet"));
    dialog->setWindowTitle(text(QStringLiteral("rules.title"), QStringLiteral("邮件规则")));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    view->setParent(dialog);
    layout->addWidget(view);
    dialog->setMinimumSize(760, 560);
    connect(view, &EmailRuleManagementView::dismissRequested, dialog, &QDialog::accept);
    return dialog;
}

// Returns while the dialog is still open. The pointer is valid only until the dialog closes, so a
// caller that keeps it needs a QPointer.
QDialog *EmailRuleManagementView::openSheet(QWidget *parent, std::optional<QUuid> initialAccountId,
                                            std::optional<QString> prefillFromContains,
                                            std::optional<QString> prefillSubjectContains)
{
    QDialog *dialog = sheetFor(
        create(false, initialAccountId, std::move(prefillFromContains), std::move(prefillSubjectContains)), parent);
    dialog->open();
    return dialog;
}

QWidget *EmailRuleManagementView::buildListColumn()
{
    auto *column = new QWidget(this);
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    v->addWidget(buildAccountContext(column));
    v->addWidget(divider(column));

    // Must exist before the two builders below run, because they use it as the parent of their
    // pages.
    m_listStack = new QStackedWidget(column);
    // The order of the pages is fixed: syncSelection shows index 0 for the list and index 1 for
    // the empty state.
    m_listStack->addWidget(buildRuleList());
    m_listStack->addWidget(buildEmptyState());
    v->addWidget(m_listStack, 1);
    v->addWidget(divider(column));
    v->addWidget(buildActionBar(column));
    return column;
}

// The caption and the picker sit in one container, so syncAccounts can hide both together when the
// store has no accounts.
QWidget *EmailRuleManagementView::buildAccountContext(QWidget *column)
{
    m_accountContext = new QWidget(column);
    auto *context = new QVBoxLayout(m_accountContext);
    context->setContentsMargins(10, 10, 10, 10);
    context->setSpacing(6);
    QLabel *caption =
        plainLabel(text(QStringLiteral("rules.account.context"), QStringLiteral("规则账户")), m_accountContext);
    QFont captionFont = textStyleFont(TextStyle::caption);
    captionFont.setWeight(QFont::DemiBold);
    caption->setFont(captionFont);
    caption->setForegroundRole(QPalette::PlaceholderText);
    context->addWidget(caption);
    m_accountPicker = new QComboBox(m_accountContext);
    m_accountPicker->setObjectName(QStringLiteral("ruleAccountPicker"));
    m_accountPicker->setAccessibleName(caption->text());
    caption->setBuddy(m_accountPicker);
    context->addWidget(m_accountPicker);
    // This signal also fires for changes made in code, and with -1 when the picker is cleared.
    // Both are filtered out here, so just a real choice reaches the model.
    connect(m_accountPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_syncing || index < 0)
            return;
        m_model->selectAccount(m_accountPicker->itemData(index).toUuid());
    });
    return m_accountContext;
}

QListView *EmailRuleManagementView::buildRuleList()
{
    m_listModel = new RuleListModel(*m_model, this);
    m_list = new QListView(m_listStack);
    m_list->setObjectName(QStringLiteral("ruleList"));
    m_list->setModel(m_listModel);
    // A view does not take ownership of its delegate, so the list is also made its parent.
    m_list->setItemDelegate(new RuleListDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAccessibleName(text(QStringLiteral("rules.title"), QStringLiteral("邮件规则")));
    // The list follows its selection, not its current index: a list that takes the focus with no
    // current row makes its first row current on its own (unselected), which must not replace a
    // new rule's draft in the form.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected) {
                // The argument holds only the newly selected rows. It is empty when the selection
                // is cleared, and that must not select a rule in the model.
                if (m_syncing || selected.indexes().isEmpty())
                    return;
                m_model->selectRule(selected.indexes().first().data(RuleListModel::ruleIdRole).toUuid());
            });
    connect(m_list, &QListView::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_list->indexAt(pos);
        if (!index.isValid())
            return;
        // The id is copied before the menu opens, because the menu runs its own event loop, in
        // which the rules can change and make the index stale. The rule is then looked up again by
        // id, so one removed meanwhile is not run.
        const QUuid id = index.data(RuleListModel::ruleIdRole).toUuid();
        QMenu menu(this);
        QAction *run = menu.addAction(symbolIcon(QStringLiteral("play.circle")),
                                      menuText(text(QStringLiteral("rules.run.once"), QStringLiteral("立刻执行一次"))));
        run->setEnabled(!m_model->isWorking());
        if (menu.exec(m_list->viewport()->mapToGlobal(pos)) != run)
            return;
        for (const EmailRule &r : m_model->rules())
            if (r.id == id)
                requestRunOnce(r);
    });
    return m_list;
}

QWidget *EmailRuleManagementView::buildEmptyState()
{
    auto *empty = new QWidget(m_listStack);
    auto *e = new QVBoxLayout(empty);
    // Equal stretches here and at the end keep the icon and texts vertically centred at any
    // height.
    e->addStretch();
    auto *emptyIcon = new QLabel(empty);
    emptyIcon->setTextFormat(Qt::PlainText);
    setSymbolPixmap(emptyIcon, QStringLiteral("slider.horizontal.3"), 36);
    emptyIcon->setAlignment(Qt::AlignCenter);
    e->addWidget(emptyIcon);
    QLabel *emptyTitle = plainLabel(text(QStringLiteral("rules.empty.title"), QStringLiteral("还没有规则")), empty);
    emptyTitle->setFont(textStyleFont(TextStyle::title3));
    emptyTitle->setAlignment(Qt::AlignCenter);
    e->addWidget(emptyTitle);
    QLabel *emptyDesc = plainLabel(text(QStringLiteral("rules.empty.desc"),
                                        QStringLiteral("创建结构化规则后，新邮件和已有邮件都可以按条件自动处理。")),
                                   empty);
    emptyDesc->setWordWrap(true);
    emptyDesc->setAlignment(Qt::AlignCenter);
    emptyDesc->setForegroundRole(QPalette::PlaceholderText);
    e->addWidget(emptyDesc);
    e->addStretch();
    empty->setObjectName(QStringLiteral("rulesEmptyState"));
    return empty;
}

// The new-rule button is a member because refreshState switches it on and off. The script button
// opens a sheet of its own and stays enabled whatever the model is doing.
QWidget *EmailRuleManagementView::buildActionBar(QWidget *column)
{
    auto *bar = new QWidget(column);
    auto *b = new QHBoxLayout(bar);
    b->setContentsMargins(10, 10, 10, 10);
    m_newRule = new QPushButton(symbolIcon(QStringLiteral("plus")),
                                text(QStringLiteral("rules.new"), QStringLiteral("新建规则")), bar);
    m_newRule->setObjectName(QStringLiteral("ruleNew"));
    m_newRule->setAutoDefault(false);
    connect(m_newRule, &QPushButton::clicked, this, [this] { m_model->startNewRule(); });
    b->addWidget(m_newRule);
    b->addStretch();
    // Script rules in Lua, written with the AI assistant.
    auto *scripts = new QPushButton(symbolIcon(QStringLiteral("sparkles")),
                                    text(QStringLiteral("rules.script.open"), QStringLiteral("脚本规则…")), bar);
    scripts->setObjectName(QStringLiteral("ruleScripts"));
    scripts->setAutoDefault(false);
    connect(scripts, &QPushButton::clicked, this, [this] { RuleScriptAssistantView::openSheet(this); });
    b->addWidget(scripts);
    return bar;
}

// Hands the accounts to the model on the first show only, so hiding and showing the view again
// does not apply the preferred account over the user's choice.
void EmailRuleManagementView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // Set before the call below, so that an accountsChanged arriving from now on also updates the
    // model.
    m_started = true;
    m_model->setAccounts(m_store.accounts(), preferredId(m_store));
    syncAccounts();
}

// As a sheet, Return ends here in every case. Even from a text field, where it does not press the
// button, it is accepted and so never reaches the dialog around the view. Embedded, it goes to the
// base class.
void EmailRuleManagementView::keyPressEvent(QKeyEvent *event)
{
    // "完成" takes Return only when the focus is not in a text field.
    if (m_done && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (!isTextField(focusWidget()))
            m_done->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Refills the picker from the store and then points it at the model's account. m_syncing is a
// plain flag, not a counter: a sync method run inside another would clear it too early.
void EmailRuleManagementView::syncAccounts()
{
    m_syncing = true;
    // Without the flag this would do harm: clear() reports index -1, and the first item added to
    // an empty picker becomes current, which reports index 0 and would select the first account in
    // the model.
    m_accountPicker->clear();
    for (const EmailAccount &a : m_store.accounts())
        m_accountPicker->addItem(RuleEditorModel::accountLabel(a), a.id);
    const auto current = m_model->selectedAccountId();
    // findData gives -1 for an id that is not in the store's list, so the picker is then blank,
    // just as it is when no account is selected.
    m_accountPicker->setCurrentIndex(current ? m_accountPicker->findData(*current) : -1);
    m_accountContext->setVisible(!m_store.accounts().isEmpty());
    m_syncing = false;
    refreshState();
}

// Shows the model's selection in the list. With no selected id, or one that the list model does
// not know, no row stays highlighted, as for a new rule's draft.
void EmailRuleManagementView::syncSelection()
{
    m_syncing = true;
    m_listStack->setCurrentIndex(m_model->rules().isEmpty() ? 1 : 0);
    const auto id = m_model->selectedRuleId();
    const QModelIndex index = id ? m_listModel->indexOf(*id) : QModelIndex();
    // Moves the current index and the selection together, so the arrow keys continue from the
    // highlighted row.
    if (index.isValid())
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clear();
    m_syncing = false;
    refreshState();
}

// Both sync methods end here as well as workingChanged, so the two controls are re-evaluated after
// account and rule changes and not just when work starts or stops. The picker is locked while the
// model is working.
void EmailRuleManagementView::refreshState()
{
    m_accountPicker->setEnabled(!m_model->isWorking());
    m_newRule->setEnabled(m_model->canStartNewRule());
}

void EmailRuleManagementView::showRunResult()
{
    const auto &message = m_model->runResultMessage();
    if (!message) {
        if (m_runResult)
            m_runResult->close();
        return;
    }
    if (m_runResult)
        m_runResult->close();
    m_runResult = new QMessageBox(QMessageBox::Information,
                                  text(QStringLiteral("rules.run.resultTitle"), QStringLiteral("规则执行完成")),
                                  *message, QMessageBox::NoButton, this);
    m_runResult->setObjectName(QStringLiteral("ruleRunResult"));
    m_runResult->setTextFormat(Qt::PlainText);
    // The box is created with NoButton and gets its button here, so the label comes from the app's
    // own texts rather than Qt's translations.
    m_runResult->addButton(text(QStringLiteral("common.ok"), QStringLiteral("好")), QMessageBox::AcceptRole);
    m_runResult->setAttribute(Qt::WA_DeleteOnClose);
    m_runResult->setWindowModality(Qt::WindowModal);
    QPointer<RuleEditorModel> model(m_model);
    // Any dismissal clears the message, so the alert does not come back.
    connect(m_runResult, &QMessageBox::finished, m_model, [model] {
        if (model)
            model->dismissRunResult();
    });
    m_runResult->open();
}

// A no simply drops onYes. A yes may come long after this returns, so onYes must own or guard
// whatever it captures.
void EmailRuleManagementView::askThen(QString message, std::function<void()> onYes)
{
    m_confirm(this, std::move(message), [onYes = std::move(onYes)](bool yes) {
        if (yes)
            onYes();
    });
}

// Asks for an unconfirmed save. If the model answers with confirmationRequested, the constructor's
// handler puts the question and repeats the save with true.
void EmailRuleManagementView::requestSave()
{
    m_model->saveCurrentRule();
}

void EmailRuleManagementView::requestRunSelected()
{
    m_model->runSelectedRule();
}

// Takes the rule itself, because the context menu finds its row by the click position and not by
// the selection.
void EmailRuleManagementView::requestRunOnce(const EmailRule &rule)
{
    m_model->selectAndRunOnce(rule);
}

// Returns null, without opening anything, when the model cannot create a folder now. Otherwise the
// prompt is already open and deletes itself on close.
NewFolderPrompt *EmailRuleManagementView::openNewFolderPrompt()
{
    if (!m_model->canCreateFolder())
        return nullptr;
    m_model->newFolderName.clear();
    auto *prompt = new NewFolderPrompt(this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<RuleEditorModel> model(m_model);
    connect(prompt, &QDialog::finished, this, [model, prompt](int result) {
        if (!model)
            return;
        // createNewFolder takes no argument, so the name must be stored in the model first.
        // Cancelling clears it, so no half-entered name stays behind. The prompt can still be read
        // here, since its deletion is deferred.
        if (result == QDialog::Accepted) {
            model->newFolderName = prompt->name();
            model->createNewFolder();
        } else {
            model->newFolderName.clear();
        }
    });
    prompt->open();
    return prompt;
}

} // namespace orvelle::ui
