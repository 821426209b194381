// Field-by-field writes of AI results: work that finished late never writes back a whole copy
// taken before it started, and never brings back a row that was deleted meanwhile.
#include "store/email_store_updates.h"

#include "database/email_message_row.h"
#include "database/message_queries.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <algorithm>

#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *kComponent = "EmailStore";

// A field that is not set in the changes keeps the message's present value, so a result with only
// a new aiPriority leaves the tags, summary, action items and category alone.
void applyChanges(EmailMessage &m, const EmailStore::AIFieldChanges &changes)
{
    if (changes.aiTags)
        m.aiTags = *changes.aiTags;
    if (changes.aiPriority)
        m.aiPriority = *changes.aiPriority;
    if (changes.aiSummary)
        m.aiSummary = *changes.aiSummary;
    if (changes.aiActionItems)
        m.aiActionItems = *changes.aiActionItems;
    if (changes.aiCategory)
        m.aiCategory = *changes.aiCategory;
}
} // namespace

// Writes the given columns to the row first and then patches the loaded copies, so a failed write
// leaves memory as it was. An empty change set counts as written without touching the database.
QCoro::Task<Result<EmailStore::AIFieldsWrite, EmailStoreError>>
EmailStoreUpdates::updateAIFields(QUuid messageId, AIFieldChanges changes)
{
    using Answer = Result<EmailStore::AIFieldsWrite, EmailStoreError>;
    if (changes.isEmpty())
        co_return Answer(EmailStore::AIFieldsWrite::written);
    // The store may be destroyed while the write is awaited. From the co_await on, m_store may be
    // used only after self has been checked.
    QPointer<EmailStore> self(&m_store);
    // One time serves both the row and the loaded copies, so their updatedAt agree.
    const double now = clock::nowSeconds();

    // Tags and action items are stored as JSON text, priority and category as raw values. A column
    // left unset here belongs to a field the caller did not change.
    MessageQueries::AIColumns columns;
    if (changes.aiTags)
        columns.aiTags = EmailMessageRow::stringsJson(*changes.aiTags);
    if (changes.aiPriority)
        columns.aiPriority = rawValue(*changes.aiPriority);
    if (changes.aiSummary)
        columns.aiSummary = *changes.aiSummary;
    if (changes.aiActionItems)
        columns.aiActionItems = EmailMessageRow::stringsJson(*changes.aiActionItems);
    if (changes.aiCategory)
        columns.aiCategory = rawValue(*changes.aiCategory);

    auto job = [messageId, columns, now](SqliteConnection &db) {
        return MessageQueries::writeAIColumns(db, messageId, columns, now);
    };
    auto writing = m_store.m_database.tryWriteAsync(std::move(job));
    auto written = co_await std::move(writing);
    if (!written) {
        log::error("❌", kComponent, QStringLiteral("AI 结果写入失败: ") + written.error().message);
        co_return Answer(EmailStoreError::database(written.error()));
    }
    // The number of rows changed: 0 means that no row has this id any more, so the lists stay
    // untouched and the caller gets gone.
    const int changed = *written;
    if (!self)
        co_return Answer(EmailStoreError::unavailable());
    if (changed == 0) {
        log::warning("⚠️", kComponent, QStringLiteral("AI 结果未写入（邮件已不存在）: ") + uuid::toText(messageId));
        co_return Answer(EmailStore::AIFieldsWrite::gone);
    }

    // Only the message's rows change: results arrive one message at a time, and copying and
    // comparing a large folder's list for each would hold up the main thread.
    bool patched = false;
    // The keys are copied first, so the loop does not walk the map whose lists it is changing.
    const QList<QUuid> folderIds = m_store.m_messages.keys();
    for (const QUuid &folderId : folderIds) {
        // Positions are gathered in full before the change, since current refers to the very list
        // that changeFolderMessages alters.
        QList<qsizetype> positions;
        const QList<EmailMessage> &current = *m_store.m_messages.constFind(folderId);
        for (qsizetype i = 0; i < current.size(); ++i)
            if (current.at(i).id == messageId)
                positions.append(i);
        if (positions.isEmpty())
            continue;
        const QDateTime updatedAt = clock::fromSeconds(now);
        m_store.changeFolderMessages(folderId, positions, [&changes, &updatedAt](EmailMessage &e) {
            applyChanges(e, changes);
            e.updatedAt = updatedAt;
        });
        patched = true;
    }
    // One notification after the loop covers every folder that was patched; with no loaded copy
    // there is nothing to announce.
    if (patched)
        m_store.notifyChangeOnMain();
    co_return Answer(EmailStore::AIFieldsWrite::written);
}

} // namespace orvelle
