/*
 * Presents the messages of one folder as a table for Qt views. The model works on its own list,
 * which is refilled when the folder changes or the store reports a change; cells and headers are
 * worked out from it on request. Since texts are looked up at that moment, a language change only
 * has to tell the views to ask again.
 */
#include "inbox_list_model.h"

#include "store/email_store.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QLocale>

namespace orvelle::ui {

InboxListModel::InboxListModel(EmailStore &store, QObject *parent) : QAbstractTableModel(parent), m_store(store)
{
    connect(&store, &EmailStore::messagesChanged, this, &InboxListModel::reload);
    connect(&LanguageSwitch::shared(), &LanguageSwitch::languageChanged, this, &InboxListModel::retranslate);
}

void InboxListModel::setFolder(const QUuid &folderId)
{
    m_folderId = folderId;
    reload();
}

void InboxListModel::reload()
{
    // The list may change only between the two reset calls. A reset makes views drop their
    // selection and indexes.
    beginResetModel();
    // A null folder id means that no folder is chosen and gives an empty table.
    m_messages = m_folderId.isNull() ? QList<EmailMessage>() : m_store.messages().value(m_folderId);
    endResetModel();
}

void InboxListModel::retranslate()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
    // Without rows the last index would be row -1, which is not valid.
    if (!m_messages.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1));
}

int InboxListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a table.
    return parent.isValid() ? 0 : int(m_messages.size());
}

int InboxListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant InboxListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const EmailMessage &m = m_messages.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case subjectColumn:
            // A subject of blanks alone counts as missing too.
            return m.subject.trimmed().isEmpty() ? text(QStringLiteral("email.no.subject"), QStringLiteral("(无主题)"))
                                                 : m.subject;
        case fromColumn:
            // The name is optional; when absent or blank, the address is shown.
            return m.from.name && !m.from.name->trimmed().isEmpty() ? *m.from.name : m.from.email;
        case dateColumn:
            return QLocale().toString(m.date.toLocalTime(), QLocale::ShortFormat);
        }
        return {};
    case Qt::FontRole:
        // Unread rows get a heavier font; for read ones the empty value leaves the view's own.
        if (!m.isRead) {
            QFont font = textStyleFont(TextStyle::body);
            font.setWeight(QFont::DemiBold);
            return font;
        }
        return {};
    case messageIdRole:
        return m.id;
    case isReadRole:
        return m.isRead;
    }
    return {};
}

QVariant InboxListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case subjectColumn:
        return text(QStringLiteral("email.list.subject"), QStringLiteral("主题"));
    case fromColumn:
        return text(QStringLiteral("email.list.from"), QStringLiteral("发件人"));
    case dateColumn:
        return text(QStringLiteral("email.list.date"), QStringLiteral("日期"));
    }
    return {};
}

} // namespace orvelle::ui
