// Start-up repairs and the preload: the Gmail SMTP port fix, the one-time repair of messages whose
// folder is gone, and the first pages of the most used folders.
#include "store/email_store_upkeep.h"

#include "database/email_account_row.h"
#include "database/message_queries_upkeep.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>

namespace orvelle {

// Runs three start-up jobs that report problems only in the log. The account fix gathers matching
// accounts, writes them one by one and reloads the list; the orphan repair is guarded by a
// persistent flag; the preload orders folders by type and loads them one after another. They
// suspend on database work, loads or pauses, so each holds a guarded pointer and stops using the
// store once it is gone.
QCoro::Task<> EmailStoreUpkeep::migrateGmailSMTPSettings()
{
    QPointer<EmailStore> self(&m_store);
    log::info("🔧", "EmailStore", QStringLiteral("开始检查 Gmail SMTP 配置迁移..."));
    const auto gmailHost = smtpPreset(EmailServiceType::gmail);
    QList<EmailAccount> due;
    for (const EmailAccount &a : std::as_const(m_store.m_accounts)) {
        log::info("🔧", "EmailStore",
                  QStringLiteral("检查账号: ") + a.emailAddress + QStringLiteral(", serviceType=") + rawValue(a.serviceType)
                      + QStringLiteral(", smtpHost=") + a.smtpHost + QStringLiteral(", smtpPort=")
                      + QString::number(a.smtpPort) + QStringLiteral(", smtpEncryption=") + rawValue(a.smtpEncryption));
        // Only the preset host together with port 587 qualifies, so an account with its own server
        // or another port is left alone. A migrated account has port 465 and no longer matches,
        // which makes repeated runs harmless. Without a preset nothing matches.
        if (a.serviceType == EmailServiceType::gmail && gmailHost && a.smtpHost == gmailHost->host && a.smtpPort == 587) {
            log::info("🔧", "EmailStore",
                      QStringLiteral("发现需要迁移的 Gmail 账号: ") + a.emailAddress + QStringLiteral(" (当前: 587+")
                          + rawValue(a.smtpEncryption) + QStringLiteral(")"));
            // Copies are gathered first because the writes below suspend, and m_accounts could
            // change while a loop over it was waiting.
            due.append(a);
        }
    }
    log::info("🔧", "EmailStore", QStringLiteral("需要迁移的账号数量: ") + QString::number(due.size()));
    if (due.isEmpty())
        co_return;

    // The loop variable is a copy that can be edited. Each account is written on its own, so a
    // failure is logged and the next one still gets its turn.
    for (EmailAccount account : std::as_const(due)) {
        if (!self)
            co_return;
        account.smtpPort = 465;
        account.smtpEncryption = EmailEncryption::ssl;
        account.updatedAt = clock::now();
        auto pending =
            self->m_database.tryWriteAsync([account](SqliteConnection &db) { EmailAccountRow::upsert(db, account); });
        if (const auto done = co_await std::move(pending); done)
            log::info("✅", "EmailStore",
                      QStringLiteral("Gmail 账号 SMTP 配置已迁移: ") + account.emailAddress + QStringLiteral(" -> 465+SSL"));
        else
            log::error("❌", "EmailStore", QStringLiteral("Gmail 账号迁移失败: ") + done.error().message);
    }
    if (!self)
        co_return;
    // The edits went to copies and the database only; this reload brings them into m_accounts.
    co_await self->loadAccounts();
    log::info("✅", "EmailStore", QStringLiteral("账号列表已重新加载"));
}

QCoro::Task<> EmailStoreUpkeep::migrateOrphanMessagesIfNeeded()
{
    QPointer<EmailStore> self(&m_store);
    if (m_store.upkeepDefaults().boolForKey(EmailStore::didMigrateOrphanMessagesKey))
        co_return;
    MessageQueries::OrphanRepair counts;
    auto pending =
        m_store.m_database.tryWriteAsync([](SqliteConnection &db) { return MessageQueries::repairOrphanMessages(db); });
    auto done = co_await std::move(pending);
    // Returning before the flag is set means a failed repair is tried again on the next call.
    if (!done) {
        log::error("❌", "EmailStore", QStringLiteral("孤儿邮件迁移失败: ") + done.error().message);
        co_return;
    }
    counts = std::move(*done);
    if (!self)
        co_return;
    // The flag is set even when nothing needed repair. If the store went away during the write, it
    // stays unset and the repair runs again later.
    self->upkeepDefaults().setBool(EmailStore::didMigrateOrphanMessagesKey, true);
    log::info("✅", "EmailStore",
              QStringLiteral("孤儿邮件迁移完成：继承已读 %1 封，删除重复 %2 封，归位 INBOX %3 封")
                  .arg(counts.inherited)
                  .arg(counts.deleted)
                  .arg(counts.moved));
    if (counts.inherited == 0 && counts.deleted == 0 && counts.moved == 0)
        co_return;
    co_await self->refreshFolderCounts();
    // The refresh above suspended, so self needs a second check. The badge callback is optional.
    if (self && self->m_services.scheduleBadgeRefresh)
        self->m_services.scheduleBadgeRefresh();
}

QCoro::Task<> EmailStoreUpkeep::preloadImportantFolders()
{
    QPointer<EmailStore> self(&m_store);
    log::info("📦", "EmailStore", QStringLiteral("开始预加载邮件缓存..."));
    QElapsedTimer timer;
    timer.start();

    // Accounts in their published order, then any folder list of an account not (yet) listed.
    QList<EmailFolder> joined;
    QSet<QUuid> visited;
    for (const EmailAccount &a : std::as_const(m_store.m_accounts)) {
        // An account id that appears twice contributes its folders once. The same set then tells
        // the second loop which folder lists are still missing.
        if (visited.contains(a.id))
            continue;
        visited.insert(a.id);
        joined += m_store.m_folders.value(a.id);
    }
    for (auto it = m_store.m_folders.cbegin(); it != m_store.m_folders.cend(); ++it)
        if (!visited.contains(it.key()))
            joined += it.value();

    QList<EmailFolder> important;
    // Type is the outer loop, so with accounts A and B the order is inbox A, inbox B, spam A, spam
    // B and so on. When the limit cuts the list, later types are dropped before any inbox.
    for (EmailFolderType type : {EmailFolderType::inbox, EmailFolderType::spam, EmailFolderType::sent,
                                 EmailFolderType::drafts, EmailFolderType::trash})
        for (const EmailFolder &f : std::as_const(joined))
            if (f.type == type)
                important.append(f);
    log::info("📦", "EmailStore", QStringLiteral("需要预加载 %1 个重要文件夹").arg(important.size()));

    const qsizetype k = std::min<qsizetype>(important.size(), EmailStore::preloadFolderLimit);
    for (qsizetype i = 0; i < k; ++i) {
        if (!self)
            co_return;
        // The reference stays valid across the waits because important is a local list that is not
        // changed any more.
        const EmailFolder &f = important[i];
        log::info("📦", "EmailStore",
                  QStringLiteral("预加载 [%1/%2]: ").arg(i + 1).arg(k) + f.name + QStringLiteral(" (") + rawValue(f.type)
                      + QStringLiteral(")"));
        co_await self->loadMessages(f.id, false);
        if (!self)
            co_return;
        // The pause falls only between folders: three folders give two pauses.
        if (i + 1 < k) {
            auto pause = timing::sleepFor(self->m_services.preloadPause);
            co_await pause;
        }
    }
    if (!self)
        co_return;
    qint64 total = 0;
    // This counts every loaded list, including ones that were loaded by something other than the
    // preload.
    for (const QList<EmailMessage> &list : std::as_const(self->m_messages))
        total += list.size();
    log::info("📦", "EmailStore",
              QStringLiteral("邮件缓存预加载完成，总计: %1封，耗时: %2秒")
                  .arg(total)
                  .arg(QString::asprintf("%.2f", double(timer.elapsed()) / 1000.0)));
}

} // namespace orvelle
