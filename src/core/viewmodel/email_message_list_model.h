#pragma once
// The list pane's model of displayedMessages (list mode): one row per message. It follows the view
// model by id, so a change of one row emits dataChanged for that row; a switch of account, folder
// or virtual folder resets it. Main thread; the view model must outlive it.
#include "viewmodel/diffing_list_model.h"
#include "viewmodel/email_view_model.h"

#include <QPointer>

namespace orvelle {

class EmailMessageListModel : public DiffingListModel<EmailMessage, QUuid>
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

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    std::optional<EmailMessage> messageAt(int row) const;
    // The row's message without a copy; valid until the view model's list changes. Null when out
    // of range.
    const EmailMessage *messagePointer(int row) const;
    // The row of the message with this id; -1 when it is not listed.
    int rowOf(const QUuid &id) const;

private:
    void follow();

    QPointer<EmailViewModel> m_viewModel;
    QList<QVariant> m_selection; // account, folder and virtual folder the rows belong to
};

// One row per conversation (thread mode).
class ConversationListModel : public DiffingListModel<ConversationGroup, QString>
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

    // An inactive model shows no rows and never asks for the grouping (the list pane in list
    // mode); activating it takes the current conversations. Active by default.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    std::optional<ConversationGroup> groupAt(int row) const;

private:
    void follow();

    QPointer<EmailViewModel> m_viewModel;
    QList<QVariant> m_selection;
    bool m_active = true;
};

} // namespace orvelle
