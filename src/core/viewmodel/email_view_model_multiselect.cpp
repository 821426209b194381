// The multi-selection over the displayed list (mode, toggles, shift ranges, select all) and the
// moves of the reader's selection through it. The set holds ids, not positions: ids the list no
// longer shows stay until it is cleared; batches act only on those the list shows.
#include "viewmodel/email_view_model.h"

namespace orvelle {

namespace {
qsizetype positionOf(const EmailViewModel::MessageList &list, const QUuid &id)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).id == id)
            return i;
    return -1;
}
} // namespace

void EmailViewModel::toggleMultiSelectMode()
{
    setIsMultiSelectMode(!m_isMultiSelectMode);
    if (!m_isMultiSelectMode) {
        setSelectedMessageIds({});
        m_selectionAnchorId = std::nullopt;
    }
}

void EmailViewModel::toggleSelection(const QUuid &id)
{
    modifySelectedMessageIds([&id](UuidSet &ids) {
        if (!ids.remove(id))
            ids.insert(id);
    });
    m_selectionAnchorId = id;
}

void EmailViewModel::extendSelection(const QUuid &id)
{
    if (!m_isMultiSelectMode)
        setIsMultiSelectMode(true);
    if (!m_selectionAnchorId) {
        toggleSelection(id);
        return;
    }
    const MessageList list = m_displayedMessages;
    const qsizetype anchor = positionOf(list, *m_selectionAnchorId);
    const qsizetype target = positionOf(list, id);
    if (anchor < 0 || target < 0 || anchor == target) {
        toggleSelection(id);
        return;
    }
    const qsizetype from = std::min(anchor, target);
    const qsizetype to = std::max(anchor, target);
    modifySelectedMessageIds([&](UuidSet &ids) {
        for (qsizetype i = from; i <= to; ++i)
            ids.insert(list.at(i).id);
    });
}

void EmailViewModel::toggleSelectAll()
{
    // Only the counts are compared: a set of stale ids of the same size clears.
    if (m_selectedMessageIds.size() == m_displayedMessages.size()) {
        setSelectedMessageIds({});
        return;
    }
    UuidSet all;
    all.reserve(m_displayedMessages.size());
    for (const EmailMessage &m : std::as_const(m_displayedMessages))
        all.insert(m.id);
    setSelectedMessageIds(std::move(all));
}

void EmailViewModel::selectNextMessage()
{
    const MessageList list = m_displayedMessages;
    if (list.isEmpty())
        return;
    if (!m_selectedMessageId) {
        selectMessage(list.constFirst());
        return;
    }
    const qsizetype at = positionOf(list, *m_selectedMessageId);
    if (at < 0 || at + 1 >= list.size())
        return;
    selectMessage(list.at(at + 1));
}

void EmailViewModel::selectPreviousMessage()
{
    const MessageList list = m_displayedMessages;
    if (list.isEmpty() || !m_selectedMessageId)
        return;
    const qsizetype at = positionOf(list, *m_selectedMessageId);
    if (at <= 0)
        return;
    selectMessage(list.at(at - 1));
}

void EmailViewModel::selectFirstMessage()
{
    if (!m_displayedMessages.isEmpty())
        selectMessage(MessageList(m_displayedMessages).constFirst());
}

void EmailViewModel::selectLastMessage()
{
    if (!m_displayedMessages.isEmpty())
        selectMessage(MessageList(m_displayedMessages).constLast());
}

QList<QUuid> EmailViewModel::selectedDisplayedIds() const
{
    QList<QUuid> ids;
    if (m_selectedMessageIds.isEmpty())
        return ids;
    QSet<QUuid> seen;
    for (const EmailMessage &m : m_displayedMessages)
        if (m_selectedMessageIds.contains(m.id) && !seen.contains(m.id)) {
            seen.insert(m.id);
            ids.append(m.id);
        }
    return ids;
}

} // namespace orvelle
