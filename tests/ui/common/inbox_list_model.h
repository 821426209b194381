#pragma once
// The loaded page of one folder of the central store as a table: subject, sender, date. Reads the
// store on the main thread and follows its messagesChanged; re-labels its header on a language
// switch. Texts from mail are returned as they are (the views show them as plain text).
#include "model/email_message.h"

#include <QAbstractTableModel>
#include <QList>
#include <QUuid>

namespace orvelle {
class EmailStore;
}

namespace orvelle::ui {

class InboxListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { subjectColumn, fromColumn, dateColumn, columnCount_ };
    enum Role { messageIdRole = Qt::UserRole + 1, isReadRole };

    explicit InboxListModel(EmailStore &store, QObject *parent = nullptr);

    void setFolder(const QUuid &folderId);
    QUuid folder() const { return m_folderId; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void reload();
    void retranslate();

    EmailStore &m_store;
    QUuid m_folderId;
    QList<EmailMessage> m_messages;
};

} // namespace orvelle::ui
