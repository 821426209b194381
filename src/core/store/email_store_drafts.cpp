// Local drafts: rows of email_messages in the account's local Drafts folder, and the set of drafts
// deleted during this run.
#include "store/email_store_drafts.h"

#include "database/draft_queries.h"
#include "database/email_draft_row.h"
#include "database/outbox_queries.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"

#include <QPointer>
#include <algorithm>

namespace orvelle {

// A reference to the store's own set, so its content changes as drafts are deleted or saved again.
const QSet<QUuid> &EmailStoreDrafts::deletedDraftIds() const
{
    return m_store.m_deletedDraftIds;
}

bool EmailStoreDrafts::isDeletedDraft(const QUuid &messageId) const
{
    return m_store.m_deletedDraftIds.contains(messageId);
}

// Makes sure of the local Drafts folder, writes the row, and only then updates the loaded list, so
// a failed write never shows a draft that is not stored.
QCoro::Task<Status<EmailStoreError>> EmailStoreDrafts::saveDraft(QUuid draftId, QUuid accountId, QList<EmailContact> to,
                                                                 QList<EmailContact> cc, QList<EmailContact> bcc,
                                                                 QString subject, QString body,
                                                                 std::optional<QString> htmlBody,
                                                                 QList<EmailAttachment> attachments)
{
    // Guards the store across the awaits below: after each one it may be gone, and self has to be
    // checked before it is used again.
    QPointer<EmailStore> self(&m_store);
    auto ensuring = m_store.ensureLocalDraftsFolder(accountId);
    const auto ensured = co_await ensuring;
    if (!ensured)
        co_return ensured.error();
    if (!self)
        co_return success<EmailStoreError>();
    const EmailFolder drafts = *ensured;

    // The account is needed only for the sender address. If it is not loaded, the draft is still
    // built, with an empty address.
    const auto owner = self->account(accountId);
    const EmailMessage draft =
        EmailDraftRow::record({draftId, accountId, std::move(to), std::move(cc), std::move(bcc), subject,
                               std::move(body), std::move(htmlBody), std::move(attachments)},
                              drafts.id, owner ? owner->emailAddress : QString(), clock::now());

    // A draft whose message the server accepted is never written back: a late save would offer a
    // sent message again as unsent.
    auto pending = self->m_database.tryWriteAsync([draft](SqliteConnection &db) {
        // Asked in the same write job as the row itself, so the answer belongs to the state the
        // draft is written into. False tells the code below that nothing was stored.
        if (OutboxQueries::isAccepted(db, draft.id))
            return false;
        EmailDraftRow::write(db, draft);
        return true;
    });
    const auto done = co_await std::move(pending);
    if (!done)
        co_return EmailStoreError::database(done.error());
    if (!self)
        co_return success<EmailStoreError>();
    // A refused save is no error: the message has already gone out, so the caller gets success and
    // the loaded list stays as it is.
    if (!*done) {
        log::info("⏭️", "EmailStore", QStringLiteral("草稿已发送，不再保存: draftId=") + uuid::toText(draftId));
        co_return success<EmailStoreError>();
    }
    // A draft that has been stored again no longer counts as deleted. The mark goes only after the
    // write, so a failed or refused save leaves it in place.
    self->m_deletedDraftIds.remove(draftId);

    QList<EmailMessage> list = self->m_messages.value(drafts.id);
    // The earlier copy goes before the new one is added; otherwise saving a draft twice would list
    // it twice.
    list.removeIf([&draftId](const EmailMessage &m) { return m.id == draftId; });
    list.prepend(draft);
    // Latest change first. The sort is stable, so the draft just put in front stays ahead of
    // others with the same updatedAt.
    std::stable_sort(list.begin(), list.end(),
                     [](const EmailMessage &a, const EmailMessage &b) { return a.updatedAt > b.updatedAt; });
    const qint64 size = list.size();
    self->setFolderMessages(drafts.id, std::move(list));
    self->m_countCache.setCount(size, drafts.id);
    self->notifyChangeOnMain();
    log::info("✅", "EmailStore", QStringLiteral("草稿已保存: ") + subject + QStringLiteral(", draftId=") + uuid::toText(draftId));
    co_return success<EmailStoreError>();
}

// A failed read is logged and answered with nullopt rather than an error.
QCoro::Task<std::optional<EmailMessage>> EmailStoreDrafts::loadDraft(QUuid messageId)
{
    auto pending = m_store.m_database.tryReadAsync([messageId](SqliteConnection &db) -> std::optional<EmailMessage> {
        return DraftQueries::draftById(db, messageId);
    });
    auto draft = co_await std::move(pending);
    if (!draft) {
        log::error("❌", "EmailStore", QStringLiteral("加载草稿失败: ") + draft.error().message);
        co_return std::nullopt;
    }
    co_return std::move(*draft);
}

// Works in a fixed order: mark the draft as deleted, remove the server's copy, delete the row,
// then clear the loaded lists. A failure at any step stops the ones after it.
QCoro::Task<Status<EmailStoreError>> EmailStoreDrafts::deleteDraft(QUuid messageId)
{
    QPointer<EmailStore> self(&m_store);
    // Set before the first await, so isDeletedDraft already answers true while the deletion is
    // running. The failure paths below take the mark back as long as the store exists.
    m_store.m_deletedDraftIds.insert(messageId);
    const QString idText = uuid::toText(messageId);

    // A draft the server also holds (a server Drafts folder, with a UID) goes there first:
    // otherwise the next sync stores it again under a new id.
    std::optional<DraftQueries::StoredDraft> stored;
    // The error is kept until self has been checked, because taking back the mark needs the store
    // while reporting the error does not.
    std::optional<EmailStoreError> failure;
    auto pending = m_store.m_database.tryReadAsync(
        [messageId](SqliteConnection &db) { return DraftQueries::draftWithServerFolder(db, messageId); });
    auto done = co_await std::move(pending);
    if (!done) {
        failure = EmailStoreError::database(done.error());
    } else {
        stored = std::move(*done);
    }
    if (!self)
        co_return failure ? Status<EmailStoreError>(*failure) : success<EmailStoreError>();
    if (failure) {
        self->m_deletedDraftIds.remove(messageId);
        co_return *failure;
    }

    // All three are needed for a server deletion: a stored row, a server folder and a UID. A
    // purely local draft goes straight to the row deletion below.
    if (stored && stored->serverFolder && stored->message.uid) {
        const auto owner = self->account(stored->message.accountId);
        // Without the account the server cannot be asked. Stopping here keeps the local row, so
        // the draft is not lost on one side only.
        if (!owner) {
            self->m_deletedDraftIds.remove(messageId);
            co_return EmailStoreError::service(QStringLiteral("账号未加载，无法删除服务器上的草稿"));
        }
        auto removing = self->mailService().deleteMessage(*owner, stored->message);
        const auto removed = co_await removing;
        if (!self)
            co_return success<EmailStoreError>();
        // The local row is still there when the server refuses, so the draft stays usable and the
        // deletion can be tried again.
        if (!removed.ok()) {
            self->m_deletedDraftIds.remove(messageId);
            log::error("❌", "EmailStore",
                       QStringLiteral("删除服务器草稿失败: ") + removed.error().localizedDescription());
            co_return EmailStoreError::service(removed.error().localizedDescription());
        }
    }

    auto deleting =
        self->m_database.tryWriteAsync([messageId](SqliteConnection &db) { DraftQueries::deleteDraft(db, messageId); });
    if (const auto deleted = co_await std::move(deleting); !deleted) {
        failure = EmailStoreError::database(deleted.error());
    }
    // With the store gone, the caller still learns how the database deletion ended.
    if (!self)
        co_return failure ? Status<EmailStoreError>(*failure) : success<EmailStoreError>();
    if (failure) {
        self->m_deletedDraftIds.remove(messageId);
        co_return *failure;
    }

    // Every loaded folder is searched, since a draft with a server copy may be listed outside the
    // local Drafts folder. The keys are copied because setFolderMessages changes the map during
    // the loop.
    const QList<QUuid> folderIds = self->m_messages.keys();
    for (const QUuid &folderId : folderIds) {
        QList<EmailMessage> list = self->m_messages.value(folderId);
        // Folders that did not hold the draft are passed over, so their lists and cached counts
        // are not replaced for nothing.
        if (list.removeIf([&messageId](const EmailMessage &m) { return m.id == messageId; }) == 0)
            continue;
        const qint64 size = list.size();
        self->setFolderMessages(folderId, std::move(list));
        self->m_countCache.setCount(size, folderId);
    }
    self->notifyChangeOnMain();
    Q_EMIT self->changed();
    log::info("✅", "EmailStore", QStringLiteral("草稿已删除: draftId=") + idText);
    co_return success<EmailStoreError>();
}

// Reads the drafts from the database, not from the loaded lists. A failure is logged and looks to
// the caller like an account without drafts.
QCoro::Task<QList<EmailMessage>> EmailStoreDrafts::listDrafts(QUuid accountId)
{
    auto pending = m_store.m_database.tryReadAsync(
        [accountId](SqliteConnection &db) { return DraftQueries::accountDrafts(db, accountId); });
    auto drafts = co_await std::move(pending);
    if (!drafts) {
        log::error("❌", "EmailStore", QStringLiteral("获取草稿列表失败: ") + drafts.error().message);
        co_return QList<EmailMessage>();
    }
    co_return std::move(*drafts);
}

} // namespace orvelle
