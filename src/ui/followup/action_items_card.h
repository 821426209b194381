#pragma once
// EmailActionItemsCard: the to-dos of the one message on screen, under the message. Rows come
// from the store's list on every republication (open, then snoozed, then done; oldest first);
// the card keeps no item data. On its first showing it hands the message's AI to-dos to the store
// when the store holds no item of the message. The header button opens and closes the add row;
// it takes no focus, so closing the row drops the typed text instead of adding it. Return, the
// confirm button and leaving the field each add the typed title once. Main thread; the store
// must outlive the card, and nothing the card started touches it after it is gone.
#include "model/email_action_item.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvelle {
class EmailActionStore;
class EmailStore;
class PrivateAccountGate;
} // namespace orvelle

namespace orvelle::ui {

class ActionDueDateDialog;

// One item of the card: the done toggle, title, due and snooze lines, and the row menu.
class ActionRow : public QWidget
{
    Q_OBJECT
public:
    ActionRow(const EmailActionItem &item, EmailActionStore &store, bool locked, QWidget *parent = nullptr);

    const EmailActionItem &item() const { return m_item; }
    QToolButton *doneButton() const { return m_done; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *dueLabel() const { return m_due; }
    QLabel *snoozeLabel() const { return m_snooze; }
    QMenu *menu() const { return m_menu; }

Q_SIGNALS:
    void pickDueRequested(const orvelle::EmailActionItem &item);

private:
    EmailActionItem m_item;
    EmailActionStore &m_store;
    QToolButton *m_done = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_due = nullptr;
    QLabel *m_snooze = nullptr;
    QMenu *m_menu = nullptr;
};

class EmailActionItemsCard : public QWidget
{
    Q_OBJECT
public:
    EmailActionItemsCard(EmailMessage message, EmailActionStore &store, EmailStore &mail, PrivateAccountGate &gate,
                         QWidget *parent = nullptr);
    ~EmailActionItemsCard() override;

    const EmailMessage &message() const { return m_message; }
    QList<ActionRow *> rows() const { return m_rows; }
    QLabel *countBadge() const { return m_badge; }
    QToolButton *addButton() const { return m_addButton; }
    QWidget *panel() const { return m_panel; }
    QWidget *addRow() const { return m_addRow; }
    bool isAddRowShown() const { return m_showAddRow; }
    QLineEdit *addField() const { return m_addField; }
    QPushButton *confirmButton() const { return m_confirm; }
    ActionDueDateDialog *dueDialog() const { return m_dueDialog; }
    // True while the import of the message's AI to-dos has not come back.
    bool importPending() const { return m_importPending; }

    // Opens the due-date sheet for the item (default: one hour from now).
    void pickDue(const EmailActionItem &item);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void setAddRowShown(bool shown);
    void submitNewItem();
    bool isLocked() const;
    QCoro::Task<> importAiItems();

    EmailMessage m_message;
    EmailActionStore &m_store;
    EmailStore &m_mail;
    PrivateAccountGate &m_gate;
    bool m_showAddRow = false;
    bool m_importChecked = false;
    bool m_importPending = false;
    QLabel *m_badge = nullptr;
    QToolButton *m_addButton = nullptr;
    QWidget *m_panel = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<ActionRow *> m_rows;
    QWidget *m_addRow = nullptr;
    QLineEdit *m_addField = nullptr;
    QPushButton *m_confirm = nullptr;
    QPointer<ActionDueDateDialog> m_dueDialog;
};

} // namespace orvelle::ui
