#pragma once
// ActionInboxView: the panel listing the action items of all messages in three segments (open,
// snoozed, done). It stores nothing: the rows are derived from the store whenever it republishes.
// The circle of a row completes or reopens the item; a click elsewhere on the row selects it
// (itemSelected), and the presenter then opens the message and closes the panel. The OK button
// and Escape ask to close (dismissRequested). Main thread.
#include "followup/action_item_lists.h"
#include "model/email_action_item.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace orvelle {
class EmailActionStore;
class EmailStore;
class PrivateAccountGate;
} // namespace orvelle

namespace orvelle::ui {

class ActionInboxModel;

class ActionInboxView : public QWidget
{
    Q_OBJECT
public:
    ActionInboxView(EmailActionStore &store, EmailStore &mail, PrivateAccountGate &gate, QWidget *parent = nullptr);

    void setSegment(ActionInboxSegment segment);
    ActionInboxSegment segment() const;

    // For tests and screenshots.
    ActionInboxModel *model() const { return m_model; }
    QListView *list() const { return m_list; }
    QLabel *countLabel() const { return m_count; }
    QPushButton *okButton() const { return m_ok; }
    QAbstractButton *segmentButton(ActionInboxSegment segment) const;
    bool showsEmptyState() const;

Q_SIGNALS:
    void itemSelected(const orvelle::EmailActionItem &item);
    void dismissRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void toggleDone(const EmailActionItem &item);

    EmailActionStore &m_store;
    ActionInboxModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_ok = nullptr;
    QButtonGroup *m_segments = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_emptyIcon = nullptr;
    QLabel *m_emptyText = nullptr;
};

} // namespace orvelle::ui
