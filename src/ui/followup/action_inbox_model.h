#pragma once
// The rows of one segment of the action inbox, derived from the store's list each time it
// republishes, and the delegate that paints them: the done circle (hit-tested on click), the title
// (struck through when done), the message's subject and the due, wake-up and AI badges. Rows of
// a locked private account keep their place but show only the locked placeholder. Main thread.
#include "followup/action_item_lists.h"
#include "model/email_action_item.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

namespace orvelle {
class EmailActionStore;
class EmailStore;
class PrivateAccountGate;
} // namespace orvelle

namespace orvelle::ui {

class ActionInboxModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { itemRole = Qt::UserRole + 1, subjectRole, lockedRole };

    ActionInboxModel(EmailActionStore &store, EmailStore &mail, PrivateAccountGate &gate, QObject *parent = nullptr);

    void setSegment(ActionInboxSegment segment);
    ActionInboxSegment segment() const { return m_segment; }
    // Derives the rows again from the store.
    void reload();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    std::optional<EmailActionItem> itemAt(int row) const;

private:
    EmailActionStore &m_store;
    EmailStore &m_mail;
    PrivateAccountGate &m_gate;
    ActionInboxSegment m_segment = ActionInboxSegment::open;
    QList<EmailActionItem> m_rows;
};

class ActionInboxDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the circle of a row lies.
    static QRect circleRect(const QRect &row);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

Q_SIGNALS:
    void doneToggled(const orvelle::EmailActionItem &item);
    void rowActivated(const orvelle::EmailActionItem &item);
};

} // namespace orvelle::ui

Q_DECLARE_METATYPE(orvelle::EmailActionItem)
