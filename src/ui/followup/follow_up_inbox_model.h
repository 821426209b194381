#pragma once
// The rows of one segment of the follow-up inbox and the delegate that paints them: the segment's
// symbol, the subject, the sender, the status line (red when overdue) and the row menu's button,
// which is hit-tested on click. Rows of a locked private account keep their place and show only
// the locked placeholder. Main thread.
#include "followup/follow_up_presenters.h"
#include "model/email_message.h"
#include "ui/followup/inbox_panel_parts.h"

#include <QAbstractListModel>
#include <optional>

namespace orvelle {
class EmailStore;
class PrivateAccountGate;
} // namespace orvelle

namespace orvelle::ui {

class FollowUpInboxModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { messageRole = Qt::UserRole + 1, senderRole, statusRole, overdueRole, lockedRole };

    FollowUpInboxModel(EmailStore &store, PrivateAccountGate &gate, QObject *parent = nullptr);

    // The rows, with the segment and waiting days they were built with.
    void setRows(QList<EmailMessage> messages, FollowUpInboxSegment segment, qint64 waitingDays);
    FollowUpInboxSegment segment() const { return m_segment; }
    std::optional<EmailMessage> messageAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    bool isLocked(const EmailMessage &message) const;

    EmailStore &m_store;
    PrivateAccountGate &m_gate;
    QList<EmailMessage> m_rows;
    FollowUpInboxSegment m_segment = FollowUpInboxSegment::replyLater;
    qint64 m_waitingDays = 5;
};

class FollowUpInboxDelegate : public InboxRowDelegate
{
    Q_OBJECT
public:
    using InboxRowDelegate::InboxRowDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The colours of the segments' symbols.
QColor followUpSegmentColor(FollowUpInboxSegment segment);

} // namespace orvelle::ui
