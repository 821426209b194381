/*
 * Picks messages out of the store's lists and renders them as the labelled text a model reads. The
 * two selectors share collect() for filtering and dropping copies, then sort in opposite
 * directions. formatMessage() writes one block, with a cut body for a message or thread and with a
 * short preview for a listing. Only the body path waits; selecting and listing finish in one go.
 */
#include "ai/email_qa_context.h"

#include "ai/mail_prompt_text.h"

#include <QLocale>
#include <QSet>
#include <algorithm>

namespace orvelle::EmailQAContext {

namespace {

// Folders in a fixed order, so "the first found" does not depend on the hash's seed.
QList<QUuid> folderOrder(const MessageLists &lists)
{
    QList<QUuid> keys = lists.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The filter runs before an id is marked as seen, so a copy that accept() rejects, such as one
// flagged deleted, does not hide an acceptable copy with the same id in a later folder.
template<typename Accept> QList<EmailMessage> collect(const MessageLists &lists, Accept accept)
{
    QList<EmailMessage> out;
    QSet<QUuid> seen;
    for (const QUuid &folder : folderOrder(lists)) {
        for (const EmailMessage &m : lists.value(folder)) {
            if (accept(m) && !seen.contains(m.id)) {
                seen.insert(m.id);
                out.append(m);
            }
        }
    }
    return out;
}

QString localDate(const QDateTime &date)
{
    // The C locale keeps digits and layout independent of the user's settings, as in 2024-03-05
    // 09:07.
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

QList<EmailMessage> threadMessages(const MessageLists &lists, const QString &threadId, const QUuid &accountId)
{
    QList<EmailMessage> out = collect(lists, [&](const EmailMessage &m) {
        return m.accountId == accountId && m.threadId && *m.threadId == threadId;
    });
    // Stable, so messages with equal dates keep the order of collect() and the numbers in
    // threadContext() are repeatable.
    std::stable_sort(out.begin(), out.end(),
                     [](const EmailMessage &a, const EmailMessage &b) { return a.date < b.date; });
    return out;
}

QList<EmailMessage> accountMessages(const MessageLists &lists, const QUuid &accountId)
{
    QList<EmailMessage> out =
        collect(lists, [&](const EmailMessage &m) { return m.accountId == accountId && !m.isSpam && !m.isDeleted; });
    const auto newerFirst = [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; };
    // Only the first 40 places need sorting: of 500 messages the newest 40 move to the front and
    // resize() drops the other 460. This sort, unlike the one below, may put equal dates in either
    // order.
    if (out.size() > listingLimit) {
        std::partial_sort(out.begin(), out.begin() + listingLimit, out.end(), newerFirst);
        out.resize(listingLimit);
    } else {
        std::stable_sort(out.begin(), out.end(), newerFirst);
    }
    return out;
}

QString formatMessage(const EmailMessage &message, const std::optional<QString> &body)
{
    QStringList lines;
    // Flattened because a line break inside a header value would start a new line that could read
    // as another label.
    lines << QStringLiteral("Subject: ") + ai::oneLine(message.subject);
    lines << QStringLiteral("From: ") + ai::oneLine(message.from.displayString());
    if (!message.to.isEmpty()) {
        QStringList recipients;
        for (const EmailContact &c : message.to)
            recipients << c.displayString();
        lines << QStringLiteral("To: ") + ai::oneLine(recipients.join(QStringLiteral(", ")));
    }
    lines << QStringLiteral("Date: ") + localDate(message.date);
    // An empty body still counts as a body; only std::nullopt selects the preview.
    if (body)
        lines << QStringLiteral("Body:\n") + *body;
    else
        lines << QStringLiteral("Preview: ") + ai::graphemeHead(ai::oneLine(message.preview), previewLimit);
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> messageWithBody(EmailMessage message, qsizetype limit)
{
    auto reading = ai::bodyText(message);
    const QString body = co_await std::move(reading);
    co_return formatMessage(message, ai::budgeted(body, limit));
}

QCoro::Task<QString> messageContext(EmailMessage message)
{
    auto block = messageWithBody(std::move(message), messageBodyLimit);
    co_return co_await std::move(block);
}

// Bodies are awaited one after another, which keeps the entries in thread order. The limit applies
// per message, so the text grows with the thread.
QCoro::Task<QString> threadContext(QList<EmailMessage> oldestFirst)
{
    QStringList entries;
    entries.reserve(oldestFirst.size());
    for (qsizetype i = 0; i < oldestFirst.size(); ++i) {
        auto block = messageWithBody(oldestFirst.at(i), threadBodyLimit);
        const QString text = co_await std::move(block);
        entries << QStringLiteral("─── #") + QString::number(i + 1) + QStringLiteral(" ───\n") + text;
    }
    co_return entries.join(QStringLiteral("\n\n"));
}

QString listingContext(const QList<EmailMessage> &messages)
{
    QStringList entries;
    for (qsizetype i = 0; i < messages.size(); ++i)
        entries << QStringLiteral("#") + QString::number(i + 1) + QLatin1Char(' ') +
                formatMessage(messages.at(i), std::nullopt);
    return entries.join(QLatin1Char('\n'));
}

} // namespace orvelle::EmailQAContext
