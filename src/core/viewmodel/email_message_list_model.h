#pragma once
// The list pane's model of displayedMessages (list mode): one row per message. It follows the view
// model by id, so a rebuild that changes one row emits dataChanged for that row; a switch of
// account, folder or virtual folder resets it. Main thread; the view model must outlive it.
#include "viewmodel/diffing_list_model.h"
#include "viewmodel/email_view_model.h"

#include <QPointer>

namespace orvelle {

class EmailMessageListModel : public DiffingListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SubjectRole,
        SenderRole,
        PreviewRole,
        DateRole,
        IsReadRole,
        IsStarredRole,
        HasAttachmentsRole,
        MessageRole, // the whole EmailMessage
    };

    explicit EmailMessageListModel(EmailViewModel *viewModel, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    std::optional<EmailMessage> messageAt(int row) const;

private:
    void follow();

    QPointer<EmailViewModel> m_viewModel;
    QList<EmailMessage> m_rows;
    QList<QVariant> m_selection; // account, folder and virtual folder the rows belong to
};

// One row per conversation (thread mode).
class ConversationListModel : public DiffingListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SubjectRole,
        ParticipantsRole,
        PreviewRole,
        LatestDateRole,
        MessageCountRole,
        UnreadCountRole,
        HasStarredRole,
        HasAttachmentsRole,
    };

    explicit ConversationListModel(EmailViewModel *viewModel, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    std::optional<ConversationGroup> groupAt(int row) const;

private:
    void follow();

    QPointer<EmailViewModel> m_viewModel;
    QList<ConversationGroup> m_rows;
    QList<QVariant> m_selection;
};

} // namespace orvelle
