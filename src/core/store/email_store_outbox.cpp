// The outbox at start: the sends a killed process left behind, and the attachment copies that go
// with a draft.
#include "database/draft_queries.h"
#include "database/outbox_queries.h"
#include "model/localized_text.h"
#include "model/mail_store_keys.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "transport/email_folder_typing.h"
#include "transport/email_service.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>

namespace orvelle {

namespace {
// One switch for the whole process, not per store; atomic, so it can be set and read from
// different threads.
std::atomic<bool> settlesAtStart{false};
constexpr char component[] = "EmailStore";
} // namespace

void EmailStore::setSettlesOutboxAtStart(bool settles)
{
    settlesAtStart = settles;
}

bool EmailStore::settlesOutboxAtStart()
{
    return settlesAtStart;
}

// Hands the subjects over and leaves the list empty, so each is reported once: a second call
// returns nothing until a settling pass adds more.
QStringList EmailStore::takeMaybeSentDrafts()
{
    return std::exchange(m_maybeSentDrafts, {});
}

// Removes whole folders, not single files, and returns how many folders went. Two files in
// <root>/a give one removal of <root>/a and the answer 1, and any other file in that folder goes
// with them.
int EmailStore::removeComposeAttachmentCopies(const QStringList &files)
{
    const paths::PathResult root = paths::dataDir(QStringLiteral("pellor/Email/ComposeAttachments"));
    if (!root.ok())
        return 0;
    // Paths are cleaned before the test so that ".." cannot lead out of the root unnoticed, and
    // the closing slash keeps a sibling such as ComposeAttachments2 from matching the prefix.
    const QString prefix = QDir::cleanPath(root.path) + QLatin1Char('/');
    QSet<QString> folders;
    for (const QString &file : files) {
        const QString path = QDir::cleanPath(file);
        if (!path.startsWith(prefix))
            continue;
        const QString rest = path.mid(prefix.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        // A file lying directly in the root has no slash in the rest and is skipped; otherwise its
        // folder would be the root itself.
        if (slash > 0)
            folders.insert(prefix + rest.left(slash));
    }
    int removed = 0;
    for (const QString &folder : std::as_const(folders)) {
        const QFileInfo info(folder);
        // A planted link is removed itself, never followed.
        const bool ok = info.isSymLink() ? QFile::remove(folder) : QDir(folder).removeRecursively();
        if (ok)
            ++removed;
    }
    return removed;
}

// Settles what the outbox still holds in one database write, then logs each outcome, removes
// attachment copies no longer needed and announces the result. Returns the number of settled
// sends, and 0 also when the write failed.
QCoro::Task<int> EmailStore::settleInterruptedSends()
{
    QPointer<EmailStore> self(this);
    const QString sentName = localized::text(QStringLiteral("email.folder.local_sent"), QStringLiteral("已发送(本地)"));
    auto settling =
        m_database.tryWriteAsync([sentName](SqliteConnection &db) { return OutboxQueries::settle(db, sentName); });
    const auto settled = co_await std::move(settling);
    if (!settled) {
        log::error("❌", component, QStringLiteral("整理未完成的发送失败: ") + settled.error().message);
        co_return 0;
    }
    QStringList unused;
    QStringList maybeSent;
    for (const OutboxQueries::Settled &s : *settled) {
        // Tested before maybeSent on purpose: a send that is still to be looked up on the server
        // is not reported to the user yet. settleUnansweredSends decides about those.
        if (s.awaitsServer) {
            log::info("📮", component,
                      QStringLiteral("上次发送在服务器应答前中断，草稿已保留，将在服务器上查找: draftId=") +
                          uuid::toText(s.draftId));
        } else if (s.maybeSent) {
            log::warning("📮", component,
                         QStringLiteral("上次发送在服务器应答前中断，可能已发出，草稿已保留: draftId=") +
                             uuid::toText(s.draftId));
            maybeSent.append(s.subject);
        } else if (s.accepted)
            log::info("📮", component,
                      QStringLiteral("上次发送已被服务器接受，已移入已发送: draftId=") + uuid::toText(s.draftId));
        else
            log::info("📮", component,
                      QStringLiteral("上次发送未被服务器接受，草稿已保留: draftId=") + uuid::toText(s.draftId));
        unused += s.unusedAttachmentFiles;
    }
    if (!unused.isEmpty()) {
        // Runs only after the database write has succeeded, so a failed write costs no files. The
        // removal goes to a worker thread because deleting folders can block.
        auto removing = QtConcurrent::run([unused] { return removeComposeAttachmentCopies(unused); });
        co_await removing;
    }
    if (self && !settled->isEmpty())
        Q_EMIT self->changed();
    // Appended, since subjects from an earlier pass may not have been taken yet, and filled before
    // the signal so that a listener calling takeMaybeSentDrafts finds them.
    if (self && !maybeSent.isEmpty()) {
        self->m_maybeSentDrafts += maybeSent;
        Q_EMIT self->sendsMaybeDelivered();
    }
    co_return int(settled->size());
}

namespace {
struct Unanswered {
    OutboxQueries::Send send;
    QString subject;
};
} // namespace

// Asks the server about sends that never got an answer, one account at a time: read them with
// their subjects, look for their Message-IDs in the Sent folders, then write the verdicts. An
// account that fails is passed over and the rest go on. If three sends of one account settle and
// the lookup for another with two fails, the answer is 3 and those two subjects are reported as
// maybe sent.
QCoro::Task<int> EmailStore::settleUnansweredSends()
{
    QPointer<EmailStore> self(this);
    auto reading = m_database.tryReadAsync([](SqliteConnection &db) {
        QList<Unanswered> out;
        for (const OutboxQueries::Send &send : OutboxQueries::unanswered(db)) {
            const std::optional<EmailMessage> draft = DraftQueries::draftById(db, send.draftId);
            // The subject is read along with the send because it is needed later even when nothing
            // gets settled; it is empty if the draft is gone.
            out.append({send, draft ? draft->subject : QString()});
        }
        return out;
    });
    const auto read = co_await std::move(reading);
    if (!read) {
        log::error("❌", component, QStringLiteral("读取未确认的发送失败: ") + read.error().message);
        co_return 0;
    }
    if (!self || read->isEmpty())
        co_return 0;
    QHash<QUuid, QList<Unanswered>> byAccount;
    for (const Unanswered &u : *read)
        byAccount[u.send.accountId].append(u);
    const QString sentName = localized::text(QStringLiteral("email.folder.local_sent"), QStringLiteral("已发送(本地)"));
    int settledCount = 0;
    QStringList maybeSent;
    QStringList unused;
    for (auto it = byAccount.cbegin(); it != byAccount.cend(); ++it) {
        const QList<Unanswered> sends = it.value();
        const std::optional<EmailAccount> account = self->account(it.key());
        // Every server folder that is or may be where the server files sent mail: typed Sent, or
        // custom under a name other languages give it. Finding the Message-ID in one proves the
        // send; a folder of any other name is not searched, and its absence there proves nothing.
        QList<EmailFolder> serverSent;
        if (account)
            for (const EmailFolder &f : self->folders(it.key()))
                if (!f.isLocalFolder() &&
                    (f.type == EmailFolderType::sent ||
                     (f.type == EmailFolderType::custom && EmailFolderTyping::namesSentFolder(f.path))))
                    serverSent.append(f);
        QList<QUuid> serverSentIds;
        for (const EmailFolder &f : std::as_const(serverSent))
            serverSentIds.append(f.id);
        // Without a Sent folder on the server nothing can have been filed: the answer is "not there".
        std::optional<Result<QSet<QString>, EmailServiceError>> found;
        // Three ways to an answer: no account is an error, no Sent folder is an empty set without
        // asking the server, and otherwise one request covers all sends of the account.
        if (!account) {
            found.emplace(EmailServiceError::invalidConfiguration(QStringLiteral("账号未找到")));
        } else if (serverSent.isEmpty()) {
            found.emplace(QSet<QString>());
        } else {
            QStringList ids;
            for (const Unanswered &u : sends)
                ids.append(u.send.messageId);
            auto looking = self->mailService().findMessageIds(*account, serverSent, ids);
            found.emplace(co_await std::move(looking));
            // Checked after each wait inside the loop: the store can disappear meanwhile, and self
            // is used again right below.
            if (!self)
                co_return settledCount;
        }
        // Nothing is written for a failed lookup, so these sends stay unanswered and can be looked
        // up again at a later start. The user is told meanwhile that they may have gone out.
        if (!*found) {
            log::warning("📮", component,
                         QStringLiteral("在服务器上查找中断的发送失败，草稿已保留，下次启动再查: ") +
                             found->error().localizedDescription());
            for (const Unanswered &u : sends)
                maybeSent.append(u.subject);
            continue;
        }
        const QSet<QString> onServer = found->value();
        auto writing = self->m_database.tryWriteAsync([sends, onServer, sentName, serverSentIds](SqliteConnection &db) {
            QList<OutboxQueries::Settled> out;
            // Tells whether this server is known to file sent mail in those folders. It is passed
            // on with each result because a missing Message-ID means little on a server that does
            // not.
            const bool files = !sends.isEmpty() && OutboxQueries::serverFilesSentMail(db, serverSentIds);
            for (const Unanswered &u : sends) {
                // The id is normalized to compare with the ids found; one that cannot be
                // normalized counts as not there.
                const auto key = normalizedMessageId(u.send.messageId);
                const bool there = key && onServer.contains(*key);
                // A send for which nothing comes back is left out of the list, and so out of the
                // count as well.
                if (auto done =
                        OutboxQueries::settleUnanswered(db, u.send.draftId, u.send.messageId, there, files, sentName))
                    out.append(*done);
            }
            return out;
        });
        const auto written = co_await std::move(writing);
        if (!self)
            co_return settledCount;
        // Handled like a failed lookup: the subjects are reported and the next account follows.
        if (!written) {
            log::error("❌", component, QStringLiteral("整理未确认的发送失败: ") + written.error().message);
            for (const Unanswered &u : sends)
                maybeSent.append(u.subject);
            continue;
        }
        for (const OutboxQueries::Settled &s : *written) {
            ++settledCount;
            if (s.accepted)
                log::info("📮", component,
                          QStringLiteral("中断的发送已在服务器的已发送文件夹中找到，已移入已发送: draftId=") +
                              uuid::toText(s.draftId));
            else if (s.maybeSent)
                log::warning("📮", component,
                             QStringLiteral("服务器的已发送文件夹中没有中断的发送，可能已发出，草稿已保留: draftId=") +
                                 uuid::toText(s.draftId));
            else
                log::info("📮", component,
                          QStringLiteral("服务器未接受中断的发送，草稿已保留: draftId=") + uuid::toText(s.draftId));
            if (s.maybeSent)
                maybeSent.append(s.subject);
            unused += s.unusedAttachmentFiles;
        }
    }
    // Collected over all accounts and removed once at the end, from successful writes only.
    if (!unused.isEmpty()) {
        auto removing = QtConcurrent::run([unused] { return removeComposeAttachmentCopies(unused); });
        co_await removing;
    }
    // Tied to the count, so a pass in which every lookup failed does not announce a change, though
    // it may still report maybe-sent subjects below.
    if (self && settledCount > 0)
        Q_EMIT self->changed();
    if (self && !maybeSent.isEmpty()) {
        self->m_maybeSentDrafts += maybeSent;
        Q_EMIT self->sendsMaybeDelivered();
    }
    co_return settledCount;
}

} // namespace orvelle
