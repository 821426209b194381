#pragma once
// ConversationRowDelegate paints one conversation (thread mode) over ConversationListModel: the
// unread dot, the participants and date, the subject with a count badge, and the preview with
// attachment and star marks. A row is selected when the view model's selected message belongs to
// it. No actions of its own. Main thread only; the view model must outlive it.
#include "viewmodel/conversation_group.h"

#include <QStyledItemDelegate>

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::ui {

class ConversationRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    struct RowState {
        bool isSelected = false;
        bool hasUnread = false;
        QString participants;
        QString date;
        QString subject;
        QString countBadge; // empty below two messages
        QString preview;
        bool showsAttachment = false;
        bool showsStar = false;
    };

    explicit ConversationRowDelegate(EmailViewModel &viewModel, QObject *parent = nullptr);

    RowState rowState(const QModelIndex &index) const;
    static std::optional<ConversationGroup> groupOf(const QModelIndex &index);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    EmailViewModel &m_viewModel;
};

} // namespace orvelle::ui
