// The outbox at start: the sends a killed process left behind, and the attachment copies that go
// with a draft.
#include "database/outbox_queries.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/email_store.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>

namespace orvelle {

namespace {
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

QStringList EmailStore::takeMaybeSentDrafts()
{
    return std::exchange(m_maybeSentDrafts, {});
}

int EmailStore::removeComposeAttachmentCopies(const QStringList &files)
{
    const paths::PathResult root = paths::dataDir(QStringLiteral("pellor/Email/ComposeAttachments"));
    if (!root.ok())
        return 0;
    const QString prefix = QDir::cleanPath(root.path) + QLatin1Char('/');
    QSet<QString> folders;
    for (const QString &file : files) {
        const QString path = QDir::cleanPath(file);
        if (!path.startsWith(prefix))
            continue;
        const QString rest = path.mid(prefix.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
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
        if (s.maybeSent) {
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
        auto removing = QtConcurrent::run([unused] { return removeComposeAttachmentCopies(unused); });
        co_await removing;
    }
    if (self && !settled->isEmpty())
        Q_EMIT self->changed();
    if (self && !maybeSent.isEmpty()) {
        self->m_maybeSentDrafts += maybeSent;
        Q_EMIT self->sendsMaybeDelivered();
    }
    co_return int(settled->size());
}

} // namespace orvelle
