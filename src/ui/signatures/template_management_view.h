#pragma once
// TemplateManagementView: the sheet that keeps the mail templates of TemplateStore: the list on
// the left (name and category symbol, in the store's order) and a form on an unsaved draft on the
// right (name, subject, category, body) with save and delete; add and done in the toolbar. The
// selection and the draft live in TemplateManagementModel; the list follows the store.
// Main thread only.
#include <QDialog>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace orvelle {
class TemplateManagementModel;
class TemplateStore;
} // namespace orvelle

namespace orvelle::ui {

class TemplateManagementView : public QDialog
{
    Q_OBJECT
public:
    // store: null means TemplateStore::shared().
    explicit TemplateManagementView(TemplateStore *store = nullptr, QWidget *parent = nullptr);

    // The sheet over `presenter`'s window, window-modal, deleted when it closes. The compose
    // window's "管理模板" entry and any settings page open it through this.
    static TemplateManagementView *openSheet(QWidget *presenter, TemplateStore *store = nullptr);

    TemplateManagementModel &model() const { return *m_model; }
    QListWidget *list() const { return m_list; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *subjectField() const { return m_subject; }
    QComboBox *categoryPicker() const { return m_category; }
    QPlainTextEdit *bodyEditor() const { return m_body; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *emptyAddButton() const { return m_emptyAdd; }
    QPushButton *doneButton() const { return m_done; }
    bool showsEmptyState() const;

    // The actions of the buttons (also for tests).
    void createTemplate();
    void saveSelected();
    void deleteSelected();
    // The list's delete action on the selected rows.
    void deleteSelectedRows();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildList();
    QHBoxLayout *buildTopBar();
    QListWidget *buildList(QSplitter *split);
    QWidget *buildEmptyState();
    QWidget *buildForm();
    void showSelection();
    void showDraft();
    void retranslate();

    TemplateManagementModel *m_model;
    QListWidget *m_list = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_subject = nullptr;
    QComboBox *m_category = nullptr;
    QPlainTextEdit *m_body = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_emptyAdd = nullptr;
    QPushButton *m_done = nullptr;
    bool m_appeared = false;
};

} // namespace orvelle::ui
