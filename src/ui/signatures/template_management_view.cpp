/*
 * Builds the template dialog and keeps its widgets in step with TemplateManagementModel. Edits in
 * the form travel to the model's draft, and the model's signals come back through showDraft and
 * showSelection, which write to the widgets. A store change rebuilds the list and then restores
 * the selection from the model, so the model and not the list decides what is selected. Because
 * both directions touch the same widgets, the code relies on user-only signals, blocked signals
 * and comparisons to stop echoes. Widgets are created without texts, and retranslate fills them
 * in, both at construction and on a language change.
 */
#include "ui/signatures/template_management_view.h"

#include "database/template_store.h"
#include "signatures/template_management_model.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// Category symbols come from the icon theme at different natural sizes: every row gets the
// list's whole icon box, so the names start at one edge.
class FixedIconBoxDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Lets the base class fill the option first and then overrides only the icon size, so text,
    // font and selection state stay as the base class set them.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Rows without an icon keep their layout. The size is taken from the parent, so the
        // delegate has to be created with its view as parent; with another parent the cast gives
        // null and the natural icon size remains.
        if (option->features & QStyleOptionViewItem::HasDecoration)
            if (const auto *view = qobject_cast<const QAbstractItemView *>(parent()))
                option->decorationSize = view->iconSize();
    }
};
} // namespace

// The model is a child of the dialog and goes with it. The store is only referenced, so one passed
// in must outlive the dialog.
TemplateManagementView::TemplateManagementView(TemplateStore *store, QWidget *parent)
    : QDialog(parent), m_model(new TemplateManagementModel(store ? *store : TemplateStore::shared(), this))
{
    setObjectName(QStringLiteral("TemplateManagementView"));
    setMinimumSize(760, 520);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addLayout(buildTopBar());

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->addWidget(buildList(split));

    // The stack must exist before buildEmptyState and buildForm run, because both use it as the
    // parent of their page.
    m_stack = new QStackedWidget(split);
    m_stack->setMinimumWidth(440);
    // The order of these two calls fixes the page numbers: 0 is the empty state and 1 the form.
    // showSelection and showsEmptyState depend on them.
    m_stack->addWidget(buildEmptyState());
    m_stack->addWidget(buildForm());
    split->addWidget(m_stack);
    // Only the form side has a stretch factor, so extra width goes there when the dialog grows
    // while the list keeps its width.
    split->setStretchFactor(1, 1);
    split->setSizes({260, 500});
    root->addWidget(split, 1);

    // textEdited fires for typing but not for setText, so showDraft can fill the name and subject
    // fields without sending the values back to the model.
    connect(m_name, &QLineEdit::textEdited, m_model, &TemplateManagementModel::setDraftName);
    connect(m_subject, &QLineEdit::textEdited, m_model, &TemplateManagementModel::setDraftSubject);
    // QPlainTextEdit offers no user-only signal: textChanged also fires when showDraft calls
    // setPlainText. Comparing with the draft drops that echo, so only a real difference reaches
    // the model.
    connect(m_body, &QPlainTextEdit::textChanged, this, [this] {
        if (m_body->toPlainText() != m_model->draft().body)
            m_model->setDraftBody(m_body->toPlainText());
    });
    // activated is emitted for a user's choice only, not for setCurrentIndex in showDraft. The
    // category is read from the item's data, so it does not depend on the row position.
    connect(m_category, &QComboBox::activated, this, [this](int index) {
        m_model->setDraftCategory(EmailTemplate::Category(m_category->itemData(index).toInt()));
    });
    connect(&m_model->store(), &TemplateStore::templatesChanged, this, &TemplateManagementView::rebuildList);
    connect(m_model, &TemplateManagementModel::selectionChanged, this, &TemplateManagementView::showSelection);
    connect(m_model, &TemplateManagementModel::draftChanged, this, &TemplateManagementView::showDraft);
    // These calls come last because they dereference widgets made by the build methods above.
    // rebuildList fills the rows, and retranslate supplies the texts that were left empty.
    rebuildList();
    retranslate();
    showSelection();
}

// Returns a layout without a parent; the constructor hands it to the root layout, which takes
// ownership. The buttons and the title belong to the dialog from the start.
QHBoxLayout *TemplateManagementView::buildTopBar()
{
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 10);
    m_done = new QPushButton(this);
    m_done->setObjectName(QStringLiteral("doneButton"));
    // Accepting just ends the dialog; a draft is written to the store through saveSelected, not
    // from here.
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(m_done);
    bar->addStretch(1);
    QLabel *title = plainLabel(QString(), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setFont(textStyleFont(TextStyle::headline));
    bar->addWidget(title);
    bar->addStretch(1);
    m_add = new QPushButton(symbolIcon(QStringLiteral("plus")), QString(), this);
    m_add->setObjectName(QStringLiteral("addButton"));
    connect(m_add, &QPushButton::clicked, this, &TemplateManagementView::createTemplate);
    bar->addWidget(m_add);
    return bar;
}

QListWidget *TemplateManagementView::buildList(QSplitter *split)
{
    m_list = new QListWidget(split);
    m_list->setObjectName(QStringLiteral("templateList"));
    m_list->setMinimumWidth(220);
    m_list->setIconSize(QSize(20, 20));
    m_list->setItemDelegate(new FixedIconBoxDelegate(m_list));
    // Several rows can be selected for deletion, while the form follows a single one, the current
    // item.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->installEventFilter(this);
    // A null item means there is no current row any more; the model's selection is then left as it
    // is. Otherwise the id stored by rebuildList identifies the template.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (item)
            m_model->setSelection(item->data(Qt::UserRole).toUuid());
    });
    // The position is in viewport coordinates, which suits both itemAt and the mapping to the
    // screen. A click below the last row opens no menu, and a menu dismissed without a choice
    // returns null, which differs from the delete action.
    connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        if (!m_list->itemAt(at))
            return;
        QMenu menu(m_list);
        QAction *remove = menu.addAction(symbolIcon(QStringLiteral("trash")),
                                         menuText(text(QStringLiteral("common.delete"), QStringLiteral("删除"))));
        if (menu.exec(m_list->viewport()->mapToGlobal(at)) == remove)
            deleteSelectedRows();
    });
    return m_list;
}

QWidget *TemplateManagementView::buildEmptyState()
{
    auto *empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *v = new QVBoxLayout(empty);
    v->setSpacing(12);
    v->addStretch(1);
    QLabel *icon = plainLabel(QString(), empty);
    setSymbolPixmap(icon, QStringLiteral("doc.text"), 40);
    icon->setAlignment(Qt::AlignCenter);
    v->addWidget(icon);
    QLabel *headline = plainLabel(QString(), empty);
    headline->setObjectName(QStringLiteral("emptyTitle"));
    headline->setFont(textStyleFont(TextStyle::title3));
    headline->setAlignment(Qt::AlignCenter);
    v->addWidget(headline);
    QLabel *description = plainLabel(QString(), empty);
    description->setObjectName(QStringLiteral("emptyDescription"));
    description->setForegroundRole(QPalette::PlaceholderText);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    v->addWidget(description);
    m_emptyAdd = new QPushButton(empty);
    m_emptyAdd->setObjectName(QStringLiteral("emptyAddButton"));
    connect(m_emptyAdd, &QPushButton::clicked, this, &TemplateManagementView::createTemplate);
    v->addWidget(m_emptyAdd, 0, Qt::AlignHCenter);
    v->addStretch(2);
    return empty;
}

QWidget *TemplateManagementView::buildForm()
{
    auto *form = new QWidget(m_stack);
    form->setObjectName(QStringLiteral("templateForm"));
    auto *v = new QVBoxLayout(form);
    v->setContentsMargins(16, 8, 16, 8);
    v->setSpacing(12);
    auto *fields = new QFormLayout;
    m_name = new QLineEdit(form);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_subject = new QLineEdit(form);
    m_subject->setObjectName(QStringLiteral("subjectField"));
    m_category = new QComboBox(form);
    m_category->setObjectName(QStringLiteral("categoryPicker"));
    // Each item carries the category's integer value as data. showDraft finds the row through it,
    // and retranslate uses it to fill in the text that is left empty here.
    for (EmailTemplate::Category c : allEmailTemplateCategories())
        m_category->addItem(symbolIcon(iconName(c)), QString(), int(c));
    // The row labels start empty; retranslate reaches them through the form layout's
    // labelForField, so the fields have to stay direct rows of this layout.
    fields->addRow(plainLabel(QString(), form), m_name);
    fields->addRow(plainLabel(QString(), form), m_subject);
    fields->addRow(plainLabel(QString(), form), m_category);
    v->addLayout(fields);
    QLabel *bodyHeader = plainLabel(QString(), form);
    bodyHeader->setObjectName(QStringLiteral("bodyHeader"));
    QFont headerFont = textStyleFont(TextStyle::subheadline);
    headerFont.setWeight(QFont::DemiBold);
    bodyHeader->setFont(headerFont);
    v->addWidget(bodyHeader);
    m_body = new QPlainTextEdit(form);
    m_body->setObjectName(QStringLiteral("bodyEditor"));
    m_body->setMinimumHeight(220);
    m_body->setFont(textStyleFont(TextStyle::body));
    v->addWidget(m_body, 1);
    auto *buttons = new QHBoxLayout;
    m_save = new QPushButton(symbolIcon(QStringLiteral("checkmark.circle")), QString(), form);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_delete = new QPushButton(symbolIcon(QStringLiteral("trash")), QString(), form);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    // Works on a copy of the button's palette and changes only the text colour, so the other
    // colours stay those of the button.
    QPalette destructive = m_delete->palette();
    destructive.setColor(QPalette::ButtonText, QColor(255, 59, 48));
    m_delete->setPalette(destructive);
    connect(m_save, &QPushButton::clicked, this, &TemplateManagementView::saveSelected);
    connect(m_delete, &QPushButton::clicked, this, &TemplateManagementView::deleteSelected);
    buttons->addWidget(m_save);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    v->addLayout(buttons);
    return form;
}

// open() returns at once, so the caller gets the sheet while it is still showing. It deletes
// itself on closing, so a caller that keeps the pointer should hold it in a QPointer. Without a
// presenter the sheet has no parent window.
TemplateManagementView *TemplateManagementView::openSheet(QWidget *presenter, TemplateStore *store)
{
    auto *sheet = new TemplateManagementView(store, presenter ? presenter->window() : nullptr);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

bool TemplateManagementView::showsEmptyState() const
{
    return m_stack->currentIndex() == 0;
}

// A widget can be shown more than once, for example after being hidden; the flag limits appear()
// to the first time, so a later show does not run the model's start-up step again.
void TemplateManagementView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        m_model->appear();
    }
}

void TemplateManagementView::rebuildList()
{
    // Clearing and refilling would move the current item and so change the model's selection
    // through currentItemChanged. With the signals blocked, the model keeps its selection for
    // showSelection to restore.
    const QSignalBlocker block(m_list);
    m_list->clear();
    // Rows are added in the store's order, so a row number is also the template's position in the
    // store's list; deleteSelectedRows passes such numbers on. Giving the list as parent appends
    // the item.
    for (const EmailTemplate &t : m_model->store().templates()) {
        auto *item = new QListWidgetItem(symbolIcon(iconName(t.category)), t.name, m_list);
        item->setData(Qt::UserRole, t.id);
    }
    showSelection();
}

// Makes the list, the page and the form match the model. The old selection is cleared first, so if
// the selected id has no row, no row stays highlighted.
void TemplateManagementView::showSelection()
{
    {
        // This runs in answer to the model's own signal; blocking the list here keeps
        // setCurrentItem and setCurrentRow from calling setSelection again. The inner scope ends
        // the block before the form is updated.
        const QSignalBlocker block(m_list);
        const std::optional<QUuid> selection = m_model->selection();
        m_list->clearSelection();
        m_list->setCurrentItem(nullptr);
        for (int i = 0; selection && i < m_list->count(); ++i) {
            if (m_list->item(i)->data(Qt::UserRole).toUuid() == *selection) {
                m_list->setCurrentRow(i);
                break;
            }
        }
    }
    // The page depends on whether the model finds a template for the selection, not on the number
    // of rows, so a filled list with nothing selected also shows the empty state.
    m_stack->setCurrentIndex(m_model->selectedTemplate() ? 1 : 0);
    showDraft();
}

// Runs after each draft change, including those caused by typing. Each widget is written only if
// its value differs, because setText and setPlainText would move the cursor and drop the undo
// history while the user types.
void TemplateManagementView::showDraft()
{
    const TemplateEditorDraft &d = m_model->draft();
    if (m_name->text() != d.name)
        m_name->setText(d.name);
    if (m_subject->text() != d.subject)
        m_subject->setText(d.subject);
    if (m_body->toPlainText() != d.body)
        m_body->setPlainText(d.body);
    // findData gives -1 for a category without an item, which leaves the picker with no current
    // entry.
    const int index = m_category->findData(int(d.category));
    if (index != m_category->currentIndex())
        m_category->setCurrentIndex(index);
    m_save->setEnabled(m_model->canSave());
}

void TemplateManagementView::createTemplate()
{
    // The name is looked up at the moment of creation and handed to the model as plain text, so a
    // later language change does not rename the template.
    m_model->createTemplate(text(QStringLiteral("template.new.name"), QStringLiteral("新模板")));
}

void TemplateManagementView::saveSelected()
{
    // The save button is already disabled when canSave() is false, but this method is public and
    // can be called directly, so the condition is tested again.
    if (const auto t = m_model->selectedTemplate(); t && m_model->canSave())
        m_model->save(*t);
}

void TemplateManagementView::deleteSelected()
{
    if (const auto t = m_model->selectedTemplate())
        m_model->deleteTemplate(*t);
}

// Collects plain row numbers before anything is deleted: a store change rebuilds the list and
// destroys its items, so item pointers would not survive. With rows 1 and 3 selected, the model
// receives both numbers in one call instead of two calls with shifted positions.
void TemplateManagementView::deleteSelectedRows()
{
    QList<int> rows;
    const auto selected = m_list->selectedItems();
    for (QListWidgetItem *item : selected)
        rows.append(m_list->row(item));
    // Without a highlighted row the current one is used, so the delete key still acts on the row
    // that has the keyboard focus. An empty list has current row -1 and nothing happens.
    if (rows.isEmpty() && m_list->currentRow() >= 0)
        rows.append(m_list->currentRow());
    if (!rows.isEmpty())
        m_model->deleteTemplates(rows);
}

bool TemplateManagementView::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the list alone, so Backspace in the text fields keeps its editing
    // function. Returning true consumes the key; other keys go on to the list.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            deleteSelectedRows();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Finds the title, the empty-state labels and the body header by object name, so a name changed in
// a build method must be changed here as well; otherwise that label silently keeps its old text.
void TemplateManagementView::retranslate()
{
    const QString title = text(QStringLiteral("template.manage"));
    setWindowTitle(title);
    if (auto *label = findChild<QLabel *>(QStringLiteral("titleLabel")))
        label->setText(title);
    m_done->setText(text(QStringLiteral("common.done"), QStringLiteral("完成")));
    const QString add = text(QStringLiteral("common.add"), QStringLiteral("新增"));
    m_add->setText(add);
    m_emptyAdd->setText(add);
    if (auto *l = findChild<QLabel *>(QStringLiteral("emptyTitle")))
        l->setText(text(QStringLiteral("template.empty"), QStringLiteral("没有模板")));
    if (auto *l = findChild<QLabel *>(QStringLiteral("emptyDescription")))
        l->setText(text(QStringLiteral("template.empty.description"),
                        QStringLiteral("创建一个常用邮件模板，写信时可快速插入。")));
    if (auto *fields = m_name->parentWidget()->findChild<QFormLayout *>()) {
        // Sets the visible label and the field's accessible name from the same key, so screen
        // readers announce what the form shows.
        const auto relabel = [fields](QWidget *field, const QString &key, const QString &fallback) {
            if (auto *label = qobject_cast<QLabel *>(fields->labelForField(field)))
                label->setText(text(key, fallback));
            field->setAccessibleName(text(key, fallback));
        };
        relabel(m_name, QStringLiteral("template.name"), QStringLiteral("模板名称"));
        relabel(m_subject, QStringLiteral("template.subject"), QStringLiteral("主题"));
        relabel(m_category, QStringLiteral("template.category"), QStringLiteral("分类"));
    }
    if (auto *l = findChild<QLabel *>(QStringLiteral("bodyHeader")))
        l->setText(text(QStringLiteral("template.body"), QStringLiteral("正文")));
    m_body->setAccessibleName(text(QStringLiteral("template.body"), QStringLiteral("正文")));
    // Only the item texts change; the data and the current index stay, so a language change does
    // not touch the draft's category.
    for (int i = 0; i < m_category->count(); ++i)
        m_category->setItemText(i, displayName(EmailTemplate::Category(m_category->itemData(i).toInt())));
    m_save->setText(text(QStringLiteral("common.save"), QStringLiteral("保存")));
    m_delete->setText(text(QStringLiteral("common.delete"), QStringLiteral("删除")));
}

void TemplateManagementView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

} // namespace orvelle::ui
