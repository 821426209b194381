// Ordering, de-duplication and the same-message test of the window's lists.
#include "viewmodel/email_view_model.h"
#include "viewmodel/message_list_job.h"

#include "platform/clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvelle {

QString EmailViewModel::dateKeyText(const QDateTime &date)
{
    const double seconds = clock::toSeconds(date);
    char buffer[64];
    // Fixed notation, shortest text that reads back to the same value.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (error != std::errc())
        return QString::number(seconds, 'f', 3);
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

void EmailViewModel::sortMessages(MessageList &messages, EmailSortMode mode)
{
    QList<listjob::Survivor> rows = listjob::asSurvivors(messages);
    listjob::sortSurvivors(rows, messages, mode);
    MessageList sorted;
    sorted.reserve(messages.size());
    for (const listjob::Survivor &row : std::as_const(rows))
        sorted.append(std::move(messages[row.index]));
    messages = std::move(sorted);
}

EmailViewModel::MessageList EmailViewModel::deduplicateMessages(const MessageList &messages)
{
    MessageList result;
    const QList<listjob::Survivor> survivors = listjob::deduplicate(messages);
    result.reserve(survivors.size());
    for (const listjob::Survivor &s : survivors)
        result.append(listjob::materialize(messages, s));
    return result;
}

bool EmailViewModel::isSameMessage(const EmailMessage &a, const EmailMessage &b)
{
    if (a.id == b.id)
        return true;
    if (a.accountId != b.accountId)
        return false;
    const QString aId = a.messageId ? a.messageId->trimmed() : QString();
    const QString bId = b.messageId ? b.messageId->trimmed() : QString();
    if (!aId.isEmpty() && !bId.isEmpty())
        return aId == bId; // case matters here, unlike the de-duplication key
    // Dates are held to the millisecond: two instants less than 1 ms apart round to at most 1 ms.
    return a.subject == b.subject && a.from.email.compare(b.from.email, Qt::CaseInsensitive) == 0 &&
        std::abs(a.date.toMSecsSinceEpoch() - b.date.toMSecsSinceEpoch()) <= 1;
}

} // namespace orvelle
