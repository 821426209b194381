#pragma once
// EmailBulkActionBar: the row the main mail view shows beside the message list in multi-select
// mode. It shows the selection count and offers select or deselect all, mark read and unread, a
// move menu, a tag menu with a new-tag prompt, delete (the caller's action) and done. It holds no
// selection: it reads the view model and calls its operations. The view model must outlive the
// bar. Main thread only.
//
// One row when it fits the width; in a narrower pane (the list column) the actions move to a
// second row, icons only (their names as tool tips) when their labels do not fit there either.
#include <QList>
#include <QWidget>
#include <functional>

class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::ui {

class EmailBulkActionBar : public QWidget
{
    Q_OBJECT
public:
    EmailBulkActionBar(EmailViewModel &viewModel, std::function<void()> onDelete, QWidget *parent = nullptr);

    // The parts, for the main mail view's layout and for tests.
    QToolButton *selectAllButton() const { return m_selectAll; }
    QLabel *countLabel() const { return m_count; }
    QToolButton *markReadButton() const { return m_markRead; }
    QToolButton *markUnreadButton() const { return m_markUnread; }
    QToolButton *moveButton() const { return m_move; }
    QToolButton *tagButton() const { return m_tag; }
    QToolButton *deleteButton() const { return m_delete; }
    QToolButton *doneButton() const { return m_done; }
    QMenu *moveMenu() const { return m_moveMenu; }
    QMenu *tagMenu() const { return m_tagMenu; }
    // The new-tag prompt while it is open, else null.
    QDialog *newTagPrompt() const { return m_prompt; }
    QLineEdit *newTagField() const { return m_promptField; }

    // Rebuilds the menus from the view model (also done each time a menu opens).
    void rebuildMoveMenu();
    void rebuildTagMenu();
    void openNewTagPrompt();

    // Whether the actions share the row of the count, and whether they show their labels.
    bool isOneRow() const { return m_oneRow; }
    bool actionsLabelled() const { return m_labelled; }
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void retranslate();
    QList<QToolButton *> actions() const;
    void measureActions();
    int countRowWidth() const;
    int oneRowWidth() const;
    int actionRowWidth(bool labelled) const;
    void arrange(int width);

    EmailViewModel &m_viewModel;
    std::function<void()> m_onDelete;
    QToolButton *m_selectAll = nullptr;
    QLabel *m_count = nullptr;
    QToolButton *m_markRead = nullptr;
    QToolButton *m_markUnread = nullptr;
    QToolButton *m_move = nullptr;
    QToolButton *m_tag = nullptr;
    QToolButton *m_delete = nullptr;
    QToolButton *m_done = nullptr;
    QFrame *m_divider = nullptr;
    QHBoxLayout *m_row = nullptr;
    QHBoxLayout *m_actionRow = nullptr;
    QList<int> m_labelledWidths;
    QList<int> m_iconWidths;
    bool m_oneRow = true;
    bool m_labelled = true;
    bool m_arranged = false;
    QMenu *m_moveMenu = nullptr;
    QMenu *m_tagMenu = nullptr;
    QDialog *m_prompt = nullptr;
    QLineEdit *m_promptField = nullptr;
    QString m_newTagName;
};

} // namespace orvelle::ui
