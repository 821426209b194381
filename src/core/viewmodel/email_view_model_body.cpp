// Body loading: the draft shortcut, the seven-day body cache, the folder of the message's own
// account, the server fetch and its merge, the orphan rescue and the retry.
//
// Every write that lands after a wait is built at write time from the store's current copy plus
// the fields this code produced, so a read mark, a star or a tag set meanwhile survives; a message
// deleted meanwhile gets nothing and no row is created again.
#include "viewmodel/email_view_model.h"

#include "content/email_body_content.h"
#include "content/email_content_decoder.h"
#include "database/message_queries_for_viewmodel.h"
#include "model/byte_count_format.h"
#include "model/held_body.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "viewmodel/error_sentence.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";

// Shown in the reading pane, so in the interface language.
QString folderFailureText()
{
    return localized::text(QStringLiteral("email.body.folderMissing"),
                           QStringLiteral("无法定位邮件所在文件夹，请刷新文件夹列表后重试"));
}

// What the reading pane shows under its own heading for a failed body fetch.
QString bodyFailureText(const EmailServiceError &error, const EmailAccount &account)
{
    return ErrorSentence::reason(error, account);
}

// An empty string counts as no body, the same as a missing one. This matters because the body
// changes below store an empty text when the source had none.
bool hasStoredBody(const EmailMessage &m)
{
    return (m.textBody && !m.textBody->isEmpty()) || (m.htmlBody && !m.htmlBody->isEmpty());
}

QString uidText(const EmailMessage &m)
{
    return QString::number(m.uid.value_or(0));
}

QString ms(double seconds)
{
    return QString::asprintf("%.1f", seconds * 1000.0);
}

double secondsSince(const QDateTime &start)
{
    return double(start.msecsTo(clock::now())) / 1000.0;
}

QString optionalId(const std::optional<QUuid> &id)
{
    return id ? uuid::toText(*id) : QStringLiteral("nil");
}

using FieldChange = std::function<void(EmailMessage &)>;

// The stored row of the id, read from the database; none when it is gone.
QCoro::Task<std::optional<EmailMessage>> storedRow(EmailStore &store, QUuid id)
{
    // The job takes the id by value because it may run after this point, apart from the coroutine.
    // Decoding happens inside the job, since decodeMessage needs the open connection.
    auto job = [id](SqliteConnection &db) -> std::optional<EmailMessage> {
        const auto row = MessageQueries::currentMessageRow(db, id);
        if (!row)
            return std::nullopt;
        return EmailMessageRows::decodeMessage(*row, db);
    };
    auto reading = store.database().tryReadAsync(std::move(job));
    auto stored = co_await std::move(reading);
    // A failed read is logged and then looks like a missing row to the caller, so
    // writeProducedFields writes nothing in either case.
    if (!stored) {
        log::warning("⚠️", component, QStringLiteral("读取邮件当前副本失败: ") + stored.error().message);
        co_return std::nullopt;
    }
    co_return std::move(*stored);
}

// Tries the loaded list of the given folder first and asks the store by id only when that gives
// nothing. The result is a copy, so the caller can change it freely.
std::optional<EmailMessage> loadedCopy(const EmailStore &store, const QUuid &id, const std::optional<QUuid> &folderId)
{
    if (folderId) {
        const auto list = store.messages().constFind(*folderId);
        if (list != store.messages().constEnd())
            for (const EmailMessage &m : *list)
                if (m.id == id)
                    return m;
    }
    return store.message(id);
}

// The fetched list decides which attachments remain and in what order; existing ones lend only
// their id and local path. The first with the same part path, or the same name and type, matches:
// an existing a.pdf without a part path still matches a fetched a.pdf at part 2, and its local
// file stays known.
QList<EmailAttachment> mergeAttachments(const QList<EmailAttachment> &existing, const QList<EmailAttachmentMeta> &metas)
{
    QList<EmailAttachment> merged;
    merged.reserve(metas.size());
    for (const EmailAttachmentMeta &meta : metas) {
        const EmailAttachment *match = nullptr;
        for (const EmailAttachment &a : existing) {
            if ((a.partPath && *a.partPath == meta.partPath) ||
                (a.filename == meta.filename && a.mimeType == meta.mimeType)) {
                match = &a;
                break;
            }
        }
        EmailAttachment attachment;
        attachment.id = match ? match->id : uuid::create();
        attachment.filename = meta.filename;
        attachment.mimeType = meta.mimeType;
        attachment.contentId = meta.contentId;
        attachment.isInline = meta.isInline;
        attachment.partPath = meta.partPath;
        attachment.encoding = meta.encoding;
        attachment.charset = meta.charset;
        attachment.size = qint64(meta.size);
        attachment.localPath = match ? match->localPath : std::nullopt;
        merged.append(attachment);
    }
    return merged;
}
} // namespace

// Writes the produced fields over the current copies: the list entry and the store (database row
// and loaded copy). Answers false when the message is gone.
static QCoro::Task<bool> writeProducedFields(QPointer<EmailViewModel> vm, QUuid id, std::optional<QUuid> folderId,
                                             FieldChange change, const char *failureLine)
{
    if (!vm)
        co_return false;
    EmailStore *store = &vm->emailStore();
    auto reading = storedRow(*store, id);
    std::optional<EmailMessage> row = co_await std::move(reading);
    if (!vm)
        co_return false;
    if (!row) {
        log::info("⏭️", component, QStringLiteral("邮件已不存在，丢弃正文结果: id=") + uuid::toText(id));
        co_return false;
    }
    // The row's folder goes before the caller's, because the message may have been moved during
    // the fetch. The loaded copy goes before the row, which serves when nothing is loaded.
    std::optional<EmailMessage> current = loadedCopy(*store, id, row->folderId ? row->folderId : folderId);
    EmailMessage updated = current ? *current : *row;
    // The change runs here and again on the list entry, so it must bear repeated calls and touch
    // only the fields it produced. Copying a whole message over the current one would bring back
    // older user state.
    change(updated);

    // The list entry gets the same fields over its own current copy.
    for (const EmailMessage &listed : vm->messages())
        if (listed.id == id) {
            EmailMessage entry = listed;
            change(entry);
            vm->syncMessageFromStore(entry);
            vm->replaceMessageInList(entry);
            // The walk has to end here, because replacing the entry may change the very list being
            // walked.
            break;
        }

    auto writing = store->updateMessage(updated, EmailStore::UserStateChange::keep);
    const auto written = co_await std::move(writing);
    if (!written) {
        log::warning("⚠️", component, QString::fromUtf8(failureLine) + written.error().description);
        // True means that the message still exists, not that the row was written. The list entry
        // already has the new fields, and fetchAndApplyBody goes on with its follow-up steps on
        // this answer.
        co_return true;
    }
    co_return true;
}

// Remembers the selected message and lets go of the one remembered before. With A remembered and B
// now selected, B is stored and A's long body is released; a second call with B still selected
// does nothing. With no selection A is released too.
void EmailViewModel::releaseLongBodyOfLastRead()
{
    const std::optional<QUuid> last = std::exchange(m_lastReadId, m_selectedMessageId);
    if (!last || last == m_selectedMessageId)
        return;
    releaseLongBody(*last);
}

void EmailViewModel::releaseLongBody(const QUuid &id)
{
    // Nothing to look for unless a long body was put in this model's lists or the store's (which
    // these are copied from) since the last look.
    const bool storeMayHold = m_emailStore->mayHoldLongBody() || m_emailStore->longBodyEpoch() != m_longBodyEpochSeen;
    if (!storeMayHold && !m_mayHoldLongBody)
        return;
    m_emailStore->releaseLongBody(id);
    m_longBodyEpochSeen = m_emailStore->longBodyEpoch();
    // One walk of each list: the id's copies to let go, and whether another long body stays.
    bool holds = false;
    bool others = false;
    // A long body of the given message sets `holds`, one of another message sets `others`. Without
    // the first there is nothing to patch, and `others` alone decides whether a later call has to
    // walk the lists again.
    for (const MessageList *list : {&m_messages, &m_searchResults, &m_searchRest, &m_displayedMessages})
        for (const EmailMessage &m : *list)
            if (heldBody::isLong(m))
                (m.id == id ? holds : others) = true;
    if (holds)
        patchLoadedMessage(
            id, [](EmailMessage &m) { heldBody::release(m); }, PatchScope::messagesAndSearchResults);
    // A draft keeps its body; a copy the patch did not reach (in results not paged) keeps it too.
    m_mayHoldLongBody = others;
    if (holds)
        for (const MessageList *list : {&m_messages, &m_searchResults, &m_searchRest, &m_displayedMessages})
            m_mayHoldLongBody = m_mayHoldLongBody || std::any_of(list->cbegin(), list->cend(), &heldBody::isLong);
}

bool EmailViewModel::isBodyTruncated(const QUuid &messageId) const
{
    return m_truncatedMessageInfo.contains(messageId);
}

// Answers only for messages whose last successful fetch was truncated; fetchAndApplyBody records
// the original size then, and removes it when a later fetch brings the whole body.
std::optional<QString> EmailViewModel::truncatedOriginalSizeText(const QUuid &messageId) const
{
    const auto it = m_truncatedMessageInfo.constFind(messageId);
    if (it == m_truncatedMessageInfo.constEnd())
        return std::nullopt;
    return byteCount::fileStyle(*it);
}

// Looks through findFolder first and then through the store's folders of the account. A folder
// that belongs to another account is not accepted, so a message without a folder cannot be fetched
// through a selected folder of a different login. Gives nothing when no id is passed.
std::optional<EmailFolder> EmailViewModel::locateFolderForBody(const std::optional<QUuid> &folderId,
                                                               const QUuid &accountId) const
{
    if (!folderId)
        return std::nullopt;
    if (const std::optional<EmailFolder> found = findFolder(*folderId); found && found->accountId == accountId)
        return found;
    for (const EmailFolder &f : m_emailStore->folders(accountId))
        if (f.id == *folderId) {
            log::info("ℹ️", component,
                      QStringLiteral("loadMessageBody: 通过 EmailStore 兜底找到 folder=") + f.name);
            return f;
        }
    return std::nullopt;
}

// True tells loadMessageBody to stop: the draft was handled here, or the view model is gone. An
// empty draft counts as handled as well, so no server fetch follows. When the store has no draft
// for the id, the passed message serves instead.
QCoro::Task<bool> EmailViewModel::restoreLocalDraftBody(EmailMessage message)
{
    QPointer<EmailViewModel> self(this);
    if (!isDraftMessage(message))
        co_return false;
    auto loading = m_emailStore->loadDraft(message.id);
    const std::optional<EmailMessage> stored = co_await std::move(loading);
    if (!self)
        co_return true;
    EmailMessage draft = stored ? *stored : message;
    const QDateTime now = clock::now();
    const FieldChange loaded = [now](EmailMessage &m) {
        m.isBodyLoaded = true;
        // An existing stamp is kept, so opening a draft again does not renew it.
        if (!m.bodyCachedAt)
            m.bodyCachedAt = now;
    };
    loaded(draft);
    // Without a folder the draft is updated in the loaded copies, and the write through
    // writeProducedFields is skipped.
    if (!draft.folderId) {
        syncMessageFromStore(draft);
        replaceMessageInList(draft);
        log::warning("⚠️", component, QStringLiteral("本地草稿缺少 folderId，已跳过正文状态持久化"));
    } else {
        auto writing = writeProducedFields(self, draft.id, draft.folderId, loaded, "更新本地草稿正文状态失败: ");
        co_await std::move(writing);
        if (!self)
            co_return true;
    }
    log::info("✅", component,
              hasStoredBody(draft) ? QStringLiteral("loadMessageBody: 本地草稿正文已从本机缓存恢复，跳过服务端拉取")
                                   : QStringLiteral("loadMessageBody: 本地草稿正文为空，标记为已加载并跳过服务端拉取"));
    co_return true;
}

void EmailViewModel::applyExtractedTextBody(const QUuid &messageId, const QString &text)
{
    for (const EmailMessage &m : std::as_const(m_messages))
        if (m.id == messageId) {
            // The entry let its body go meanwhile (a long one, once another message was chosen).
            if (!m.htmlBody || m.htmlBody->isEmpty())
                return;
            EmailMessage filled = m;
            filled.textBody = text;
            replaceMessageInList(filled);
            return;
        }
}

namespace {
// Conversion runs on a worker thread, so a large HTML body does not block the window; the HTML is
// captured by value for that reason. Afterwards applyExtractedTextBody looks the message up again,
// since the list may have changed meanwhile.
QCoro::Task<> fillTextBody(QPointer<EmailViewModel> vm, QUuid id, QString html)
{
    auto work = [html]() { return EmailContentDecoder::htmlToPlainText(html); };
    auto converting = QtConcurrent::run(std::move(work));
    const QString text = co_await std::move(converting);
    if (vm)
        vm->applyExtractedTextBody(id, text);
}

// Callers start this without awaiting it, and it goes on after they return. The message data
// therefore comes in by value, and the two line pointers must outlive the call, as string literals
// do. A null success line means that nothing is logged on success.
QCoro::Task<> writeInBackground(QPointer<EmailViewModel> vm, QUuid id, std::optional<QUuid> folderId,
                                FieldChange change, const char *failureLine, const char *successLine)
{
    auto writing = writeProducedFields(vm, id, folderId, std::move(change), failureLine);
    const bool written = co_await std::move(writing);
    if (written && successLine)
        log::info("✅", component, QString::fromUtf8(successLine));
}
} // namespace

namespace {

// Body cache: seven calendar days in local time.
bool bodyCacheHit(const EmailMessage &message)
{
    if (!hasStoredBody(message)) {
        if (message.isBodyLoaded)
            log::warning("⚠️", component, QStringLiteral("邮件标记为已加载但无正文内容，重新加载"));
        return false;
    }
    // A body without a stamp counts as a hit and does not expire.
    if (!message.bodyCachedAt) {
        log::info("✅", component, QStringLiteral("使用本地正文缓存（无缓存时间戳，兼容旧数据）"));
        return true;
    }
    const QDateTime cachedAt = message.bodyCachedAt->toLocalTime();
    // addDays keeps the local clock time: a body cached on 3 May at 10:00 expires on 10 May at
    // 10:00, even if the clocks change in between. The comparison below is strict, so at exactly
    // 10:00 it is still a hit.
    const QDateTime expiry = cachedAt.addDays(7);
    const QDateTime now = clock::now().toLocalTime();
    // A stamp that gives no valid date cannot be compared, so the stored body is used rather than
    // fetched again.
    if (!expiry.isValid())
        return true;
    if (expiry < now) {
        log::info("⏰", component,
                  QStringLiteral("正文缓存已过期（缓存时间: %1，过期时间: %2），重新加载")
                      .arg(cachedAt.toString(Qt::ISODate), expiry.toString(Qt::ISODate)));
        return false;
    }
    log::info("✅", component,
              QStringLiteral("使用本地正文缓存（缓存时间: %1，剩余有效期: %2天）")
                  .arg(cachedAt.toString(Qt::ISODate), QString::asprintf("%.1f", double(now.secsTo(expiry)) / 86400.0)));
    return true;
}

// Orphan rescue: another copy of the same account with the same Message-ID lends its body.
std::optional<EmailMessage> orphanDonor(const EmailStore &store, const EmailMessage &message)
{
    // Without this test two messages that both lack a Message-ID would compare as equal, and one
    // would get the body of an unrelated mail.
    if (!message.messageId || message.messageId->isEmpty())
        return std::nullopt;
    for (const QList<EmailMessage> &list : store.messages())
        for (const EmailMessage &m : list)
            if (m.id != message.id && m.accountId == message.accountId && m.messageId == message.messageId &&
                hasStoredBody(m))
                return m;
    return std::nullopt;
}

FieldChange borrowedBody(const EmailMessage &lent, const QDateTime &now)
{
    return [lent, now](EmailMessage &m) {
        // A missing text becomes an empty one. Preview and attachments below only fill gaps, so
        // what the message already has is kept.
        m.textBody = lent.textBody.value_or(QString());
        m.htmlBody = lent.htmlBody;
        m.containsRemoteResources = lent.containsRemoteResources;
        if (m.preview.isEmpty())
            m.preview = lent.preview;
        if (m.attachments.isEmpty()) {
            m.attachments = lent.attachments;
            m.hasAttachments = lent.hasAttachments;
        }
        m.isBodyLoaded = true;
        m.bodyCachedAt = now;
    };
}

// The fetched body on the row; `otherRow`: the body was fetched for another copy, whose folder and
// UID the row takes.
FieldChange fetchedBody(const EmailBodyContent &content, const QDateTime &now, bool otherRow,
                        const std::optional<QUuid> &workingFolder, const std::optional<quint32> &workingUid)
{
    return [content, now, otherRow, workingFolder, workingUid](EmailMessage &m) {
        if (!m.folderId)
            m.folderId = workingFolder;
        if (!m.uid || otherRow)
            m.uid = workingUid;
        // Text is set even when the server sent none. If both parts are empty, the message is
        // marked as loaded but hasStoredBody still says no, so opening it again leads to another
        // fetch.
        m.textBody = content.textBody.value_or(QString());
        m.htmlBody = content.htmlBody;
        m.containsRemoteResources = content.containsRemoteResources;
        // Headers alone give the subject as preview; the body gives the real one.
        if (m.preview.isEmpty() || m.preview == m.subject) {
            const QString preview = content.previewText();
            if (!preview.isEmpty())
                m.preview = preview;
        }
        m.isBodyLoaded = true;
        m.bodyCachedAt = now;
        // An empty fetched list leaves the known attachments as they are.
        if (!content.attachments.isEmpty()) {
            m.attachments = mergeAttachments(m.attachments, content.attachments);
            // Inline parts do not count: a mail with just an inline logo gets false, the same mail
            // with a PDF beside it gets true.
            m.hasAttachments = std::any_of(m.attachments.cbegin(), m.attachments.cend(),
                                           [](const EmailAttachment &a) { return !a.isInline; });
        }
    };
}

} // namespace

// Tries the cheap sources first: draft, stored row, body cache, then the server. Each stage either
// finishes the load and returns or passes on to the next. The view model is tested after the
// waits, and a stage that cannot go on leaves a text in the body failures for the reading pane.
QCoro::Task<> EmailViewModel::loadMessageBody(EmailMessage message)
{
    QPointer<EmailViewModel> self(this);
    const QUuid id = message.id;
    modifyBodyLoadFailures([&](TextById &failures) { failures.remove(id); });

    auto restoring = restoreLocalDraftBody(message);
    const bool handledDraft = co_await std::move(restoring);
    if (!self || handledDraft)
        co_return;

    // The message's own account only: another account's login never fetches this message.
    const std::optional<EmailAccount> account = m_emailStore->account(message.accountId);
    if (!account) {
        log::warning("⚠️", component, QStringLiteral("loadMessageBody 跳过: account=nil"));
        modifyBodyLoadFailures([&](TextById &failures) {
            failures.insert(id,
                            localized::text(QStringLiteral("email.body.noAccount"), QStringLiteral("尚未选中账号")));
        });
        co_return;
    }
    // Passed on to fetchAndApplyBody, where it decides whether the log shows the folder's name or
    // just its id, and whether it gets the first 100 characters of the body.
    const bool mayLogContent = !account->isPrivacyModeEnabled && !isAccountLocked(account);
    const QDateTime start = clock::now();
    log::info(
        "⏱", component,
        QStringLiteral("loadMessageBody 开始: uid=%1, id=%2, cached=%3")
            .arg(uidText(message), uuid::toText(id),
                 hasStoredBody(message) || message.isBodyLoaded ? QStringLiteral("true") : QStringLiteral("false")));

    // A copy that let its long body go (or a list row that came without it) has it stored, with or
    // without a cache stamp: a local Sent copy has none, and no server copy to fetch instead.
    if (!hasStoredBody(message)) {
        auto reading = storedRow(*m_emailStore, id);
        const std::optional<EmailMessage> stored = co_await std::move(reading);
        if (!self)
            co_return;
        // The stored body must pass the age test too. An expired one falls through; the cache test
        // below then fails, as the passed message has no body, and the server is asked.
        if (stored && hasStoredBody(*stored) && bodyCacheHit(*stored)) {
            // Read on after another message was chosen, it would be held for nobody.
            if (m_selectedMessageId != id)
                co_return;
            m_emailStore->holdBody(*stored);
            patchLoadedMessage(
                id,
                [&stored](EmailMessage &m) {
                    m.textBody = stored->textBody;
                    m.htmlBody = stored->htmlBody;
                    m.isBodyLoaded = true;
                    m.bodyCachedAt = stored->bodyCachedAt;
                    m.containsRemoteResources = stored->containsRemoteResources;
                },
                PatchScope::messagesAndSearchResults);
            log::info("⏱", component,
                      QStringLiteral("loadMessageBody 从本机数据库读回正文: %1ms, uid=%2, id=%3")
                          .arg(ms(secondsSince(start)), uidText(message), uuid::toText(id)));
            co_return;
        }
    }

    if (bodyCacheHit(message)) {
        // The body is there but the flag is not. The loaded copies are corrected at once and the
        // database follows without being waited for, so the display does not depend on the write.
        if (!message.isBodyLoaded) {
            EmailMessage copy = message;
            copy.isBodyLoaded = true;
            syncMessageFromStore(copy);
            replaceMessageInList(copy);
            const FieldChange flag = [](EmailMessage &m) { m.isBodyLoaded = true; };
            writeInBackground(self, id, message.folderId, flag,
                              "更新 isBodyLoaded 标志失败: ", "已更新 isBodyLoaded 标志");
        }
        log::info("⏱", component,
                  QStringLiteral("loadMessageBody 缓存命中: %1ms, uid=%2, id=%3")
                      .arg(ms(secondsSince(start)), uidText(message), uuid::toText(id)));
        co_return;
    }

    // The folder: the message's or the selected one, of the message's own account only.
    const std::optional<QUuid> candidate = message.folderId ? message.folderId : m_selectedFolderId;
    std::optional<EmailFolder> folder = locateFolderForBody(candidate, account->id);
    EmailMessage working = message;
    if (!folder) {
        auto resolving = m_emailStore->resolveMessageForBodyFetch(message);
        const std::optional<EmailMessage> copy = co_await std::move(resolving);
        if (!self)
            co_return;
        // The store's answer is used only if it has a folder and belongs to the same account.
        if (copy && copy->folderId && copy->accountId == account->id) {
            for (const EmailFolder &f : m_emailStore->folders(account->id))
                if (f.id == *copy->folderId) {
                    folder = f;
                    break;
                }
            if (!folder)
                if (const std::optional<EmailFolder> found = findFolder(*copy->folderId);
                    found && found->accountId == account->id)
                    folder = found;
            if (folder) {
                // From here on the fetch uses this copy's folder and UID, while `message` still
                // names the entry that receives the body. The two must stay apart: asking with the
                // UID of one and the folder of the other could address a different mail.
                working = *copy;
                log::info("✅", component,
                          QStringLiteral("loadMessageBody: DB 兜底定位到 folder=%1, uid=%2, originalFolderId=%3")
                              .arg(folder->name, uidText(*copy), optionalId(message.folderId)));
            }
        }
    }
    if (!folder) {
        // Borrowing comes last, when no folder was found and the server cannot be asked. It
        // searches the store's loaded lists only.
        if (const std::optional<EmailMessage> donor = orphanDonor(*m_emailStore, message)) {
            log::info(
                "✅", component,
                QStringLiteral("loadMessageBody: orphan 救援命中——messageId=%1 在同账号别处有正文副本，借用以免卡死")
                    .arg(*message.messageId));
            const FieldChange borrow = borrowedBody(*donor, clock::now());
            EmailMessage copy = message;
            borrow(copy);
            syncMessageFromStore(copy);
            replaceMessageInList(copy);
            writeInBackground(self, id, message.folderId, borrow, "orphan 救援写库失败（非关键）: ", nullptr);
            co_return;
        }
        log::warning("⚠️", component,
                     QStringLiteral("loadMessageBody: 找不到 folder，folderId=%1, selectedFolderId=%2, messageId=%3")
                         .arg(optionalId(candidate), optionalId(m_selectedFolderId),
                              message.messageId ? *message.messageId : QStringLiteral("nil")));
        modifyBodyLoadFailures([&](TextById &failures) { failures.insert(id, folderFailureText()); });
        co_return;
    }
    // Account, folder and working copy must agree before a request goes out. The working copy may
    // be another row than the message, so it is checked on its own.
    if (folder->accountId != account->id || working.accountId != account->id) {
        log::warning("⚠️", component,
                     QStringLiteral("loadMessageBody: 账号、文件夹与邮件不匹配，不请求服务器 (message=%1)")
                         .arg(uuid::toText(id)));
        modifyBodyLoadFailures([&](TextById &failures) { failures.insert(id, folderFailureText()); });
        co_return;
    }

    auto fetching = fetchAndApplyBody(message, *account, *folder, working, mayLogContent, start);
    co_await std::move(fetching);
}

// `message` is the entry that gets the body, `working` the copy the server is asked for; they
// differ when the folder was found through the store. On a failed fetch the body fields stay
// untouched and the reason is recorded for the reading pane. On success one change is built and
// applied to list entry and store alike.
QCoro::Task<> EmailViewModel::fetchAndApplyBody(EmailMessage message, EmailAccount account, EmailFolder folder,
                                                EmailMessage working, bool mayLogContent, QDateTime start)
{
    QPointer<EmailViewModel> self(this);
    const QUuid id = message.id;
    log::info("📧", component,
              QStringLiteral("开始加载邮件正文: id=%1, folder: %2, uid: %3")
                  .arg(uuid::toText(id), mayLogContent ? folder.name : uuid::toText(folder.id), uidText(working)));
    const QDateTime fetchStart = clock::now();
    auto fetching = m_emailService->fetchMessageBody(account, folder, working);
    const auto fetched = co_await std::move(fetching);
    if (!self)
        co_return;
    if (!fetched) {
        log::error("❌", component, QStringLiteral("加载正文失败: ") + fetched.error().localizedDescription());
        const QString text = bodyFailureText(fetched.error(), account);
        modifyBodyLoadFailures([&](TextById &failures) { failures.insert(id, text); });
        co_return;
    }
    const EmailBodyContent content = *fetched;
    log::info("⏱", component,
              QStringLiteral("fetchMessageBody 耗时: %1ms, uid=%2, id=%3")
                  .arg(ms(secondsSince(fetchStart)), uidText(message), uuid::toText(id)));
    if (mayLogContent)
        log::debug("📧", component,
                   QStringLiteral("邮件正文获取成功: textBody=%1, htmlBody=%2")
                       .arg(content.textBody ? content.textBody->left(100) : QStringLiteral("nil"),
                            content.htmlBody ? content.htmlBody->left(100) : QStringLiteral("nil")));

    // Taken once, so the list entry and the stored row get the same cache stamp.
    const QDateTime now = clock::now();
    const bool otherRow = working.id != id;
    const std::optional<QUuid> workingFolder = working.folderId ? working.folderId : std::optional<QUuid>(folder.id);
    const FieldChange applyBody = fetchedBody(content, now, otherRow, workingFolder, working.uid);

    // A full fetch removes the entry, so that an earlier truncation is not reported for a body
    // that is now whole.
    modifyTruncatedMessageInfo([&](SizeById &info) {
        if (content.wasTruncated)
            info.insert(id, content.originalSize);
        else
            info.remove(id);
    });

    auto writing = writeProducedFields(self, id, message.folderId ? message.folderId : workingFolder, applyBody,
                                       "更新邮件正文到 Store 失败: ");
    const bool present = co_await std::move(writing);
    if (!self)
        co_return;
    if (present)
        log::info("✅", component, QStringLiteral("邮件正文已写入 EmailStore，id=") + uuid::toText(id));
    // Another message was chosen while this one's body came: the stored row keeps a long one.
    if (present && m_selectedMessageId != id)
        releaseLongBody(id);

    // Only a missing text is filled in from the HTML, not an empty one the server sent. If the
    // long body was released just above, applyExtractedTextBody finds no HTML in the entry and
    // drops the result.
    if (present && !content.textBody && content.htmlBody && !content.htmlBody->isEmpty())
        fillTextBody(self, id, *content.htmlBody);

    log::info("⏱", component,
              QStringLiteral("loadMessageBody 完成: %1ms, uid=%2, id=%3")
                  .arg(ms(secondsSince(start)), uidText(message), uuid::toText(id)));
}

// Refreshes the account's folders before loading again, because a folder that could not be found
// is one of the recorded failures. Without the account the refresh is left out, and
// loadMessageBody records that failure itself. The old failure text goes first, so it does not
// stay up during the refresh.
void EmailViewModel::retryLoadMessageBody(const EmailMessage &message)
{
    const QUuid id = message.id;
    modifyBodyLoadFailures([&](TextById &failures) { failures.remove(id); });
    // The lambda captures nothing and gets its data as parameters. Parameters are copied into the
    // coroutine frame, while captures would belong to the lambda object, which is gone when this
    // method returns during a wait.
    auto retry = [](QPointer<EmailViewModel> vm, EmailMessage message) -> QCoro::Task<> {
        if (!vm)
            co_return;
        if (const std::optional<EmailAccount> account = vm->emailStore().account(message.accountId)) {
            auto refreshing = vm->loadFolders(*account, true);
            co_await std::move(refreshing);
            if (!vm)
                co_return;
        }
        auto loading = vm->loadMessageBody(std::move(message));
        co_await std::move(loading);
    };
    retry(QPointer<EmailViewModel>(this), message);
}

} // namespace orvelle
