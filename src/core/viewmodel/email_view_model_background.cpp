// Background work of the window over the selected account's folders: the endless top-up loop
// that fills thin folders from the database and then from the server, and the one-off pass that
// loads a further page of every folder. Both change the store only; the lists follow through its
// change signal. Every wait ends early, and the loop with it, when the view model goes.
#include "viewmodel/email_view_model.h"

#include "platform/log.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "store/email_store_receiving.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"

#include <QPointer>
#include <algorithm>
#include <optional>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
constexpr auto firstWait = std::chrono::seconds(5);
constexpr auto passWait = std::chrono::seconds(30);
constexpr auto folderPause = std::chrono::seconds(2);
constexpr auto allFoldersPause = std::chrono::milliseconds(500);
constexpr int extraMessages = 10;
constexpr int mostPerFetch = 200;
constexpr qsizetype allFoldersSkipAt = 500;

// A sleep on the timing seam that also ends when `context` is destroyed, so that a closed window
// never leaves a suspended loop behind.
class ContextSleep
{
public:
    ContextSleep(QObject *context, timing::Milliseconds delay) : m_context(context), m_delay(delay) {}
    bool await_ready() const noexcept { return !m_context; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_state = std::make_shared<State>();
        m_state->handle = handle;
        std::weak_ptr<State> weak = m_state;
        m_state->timer = timing::scheduler().schedule(m_delay, [weak] {
            if (auto s = weak.lock())
                s->resumeOnce(false);
        });
        m_state->destroyed = QObject::connect(m_context, &QObject::destroyed, [weak] {
            if (auto s = weak.lock())
                s->resumeOnce(true);
        });
    }
    void await_resume() const noexcept {}

private:
    struct State {
        std::coroutine_handle<> handle;
        timing::TimerId timer = 0;
        QMetaObject::Connection destroyed;
        bool done = false;
        void resumeOnce(bool cancelTimer)
        {
            if (done)
                return;
            done = true;
            QObject::disconnect(destroyed);
            if (cancelTimer)
                timing::scheduler().cancel(timer);
            handle.resume();
        }
    };
    QPointer<QObject> m_context;
    timing::Milliseconds m_delay;
    std::shared_ptr<State> m_state;
};

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

qsizetype storeCount(const EmailViewModel &vm, const QUuid &folderId)
{
    return vm.emailStore().messages().value(folderId).size();
}

// Folders whose top-up found the server holding nothing more, with the store count they had
// then: they are not asked again until that count changes.
using ExhaustedFolders = QHash<QUuid, qsizetype>;

// Folders whose last read from the database found nothing beyond their loaded list, with that
// list's size and the folder's stored count then. While neither has moved the database holds
// nothing new for them, so they are not read again: a Spam or Trash folder's read walks every row
// of the account, which during a first sync grows with each pass. The account's recounts follow
// every change of the store and move the count; a list changed in memory moves the size.
struct ReadOutcome {
    qsizetype listed = 0;
    std::optional<qint64> stored;
    bool operator==(const ReadOutcome &) const = default;
};
using FullyReadFolders = QHash<QUuid, ReadOutcome>;

ReadOutcome readOutcome(const EmailViewModel &vm, const QUuid &folderId)
{
    return {storeCount(vm, folderId), vm.emailStore().countCache().count(folderId)};
}

struct PassState {
    ExhaustedFolders exhausted;
    FullyReadFolders fullyRead;
};

// The server step of one folder; answers whether the folder was looked at (so the pause follows).
QCoro::Task<bool> topUpFromServer(QPointer<EmailViewModel> vm, EmailFolder folder, int threshold, qsizetype c2,
                                  ExhaustedFolders *exhausted)
{
    const std::optional<EmailAccount> account = vm->selectedAccount();
    if (!account)
        co_return false;
    // The account selected now must be the folder's own (the folder list is the pass's copy).
    if (account->id != folder.accountId) {
        log::info(
            "⏭️", component,
            QStringLiteral("后台同步：文件夹 %1 不属于当前账号，跳过").arg(folder.id.toString(QUuid::WithoutBraces)));
        co_return false;
    }
    if (const auto known = exhausted->constFind(folder.id); known != exhausted->cend() && *known == c2) {
        log::debug("📊", component, QStringLiteral("后台同步：文件夹 %1 服务器已无更早的邮件，跳过").arg(folder.name));
        co_return false;
    }
    log::info("🔄", component,
              QStringLiteral("后台同步：文件夹 ") + folder.name + QStringLiteral(" 邮件较少（") + QString::number(c2) +
                  QStringLiteral("/") + QString::number(threshold) + QStringLiteral("），从服务器同步..."));
    const int limit = int(std::min<qint64>(qint64(threshold) - c2 + extraMessages, mostPerFetch));
    log::debug("🔄", component,
               QStringLiteral("后台同步：文件夹 %1 请求最多 %2 封更早的邮件").arg(folder.name).arg(limit));
    // Older mail is the UIDs below the folder's smallest stored one, with no date bound.
    auto syncing = vm->emailStore().receiving().syncOlderFolderMessages(*account, folder, limit, &vm->emailService());
    auto synced = co_await std::move(syncing);
    if (!vm)
        co_return true;
    if (!synced) {
        log::error("❌", component,
                   QStringLiteral("后台同步失败：") + folder.name + QStringLiteral(" - ") +
                       synced.error().localizedDescription());
        co_return true;
    }
    // Older mail is announced to no one: the count is of the messages really new to the store.
    const QList<EmailMessage> &fresh = synced->saved;
    if (!fresh.isEmpty())
        log::info("🔄", component,
                  QStringLiteral("后台同步：文件夹 ") + folder.name + QStringLiteral(" 同步了 ") +
                      QString::number(fresh.size()) + QStringLiteral(" 封新邮件"));
    // Nothing new, or fewer than asked for: the server holds nothing older.
    if (fresh.isEmpty() || synced->fetched.size() < limit)
        exhausted->insert(folder.id, storeCount(*vm, folder.id));
    else
        exhausted->remove(folder.id);
    co_return true;
}

QCoro::Task<> backgroundPass(QPointer<EmailViewModel> vm, PassState *state)
{
    const int threshold = vm->preferences().get<Setting::emailInitialLoadThreshold>();
    const bool stopAtThreshold = vm->preferences().get<Setting::emailStopAutoSyncAfterThreshold>();
    const QList<EmailFolder> folders = vm->emailStore().folders(*vm->selectedAccountId());
    log::info("🔄", component,
              QStringLiteral("后台同步：开始检查 ") + QString::number(folders.size()) +
                  QStringLiteral(" 个文件夹（阈值: ") + QString::number(threshold) + QStringLiteral("，达到后停止: ") +
                  boolText(stopAtThreshold) + QStringLiteral("）..."));
    for (const EmailFolder &folder : folders) {
        if (!vm)
            co_return;
        if (folder.isLocalFolder())
            continue;
        const qsizetype c = storeCount(*vm, folder.id);
        if (stopAtThreshold && c >= threshold) {
            log::info("📊", component,
                      QStringLiteral("后台同步：文件夹 ") + folder.name + QStringLiteral(" 已有 ") +
                          QString::number(c) + QStringLiteral(" 封邮件，达到阈值 ") + QString::number(threshold) +
                          QStringLiteral("，跳过自动加载"));
            continue;
        }
        if (c < threshold) {
            const auto known = state->fullyRead.constFind(folder.id);
            if (known != state->fullyRead.cend() && known->stored && *known == readOutcome(*vm, folder.id)) {
                log::debug("📊", component,
                           QStringLiteral("后台同步：文件夹 %1 数据库中没有更多邮件，跳过读取").arg(folder.name));
            } else {
                log::info("🔄", component,
                          QStringLiteral("后台同步：文件夹 ") + folder.name + QStringLiteral(" 当前有 ") +
                              QString::number(c) + QStringLiteral(" 封，尝试加载更多..."));
                auto reading = vm->emailStore().loadMessages(folder.id, true);
                co_await std::move(reading);
                if (!vm)
                    co_return;
                const ReadOutcome after = readOutcome(*vm, folder.id);
                if (after.listed == c && after.stored && *after.stored <= after.listed)
                    state->fullyRead.insert(folder.id, after);
                else
                    state->fullyRead.remove(folder.id);
            }
        }
        const qsizetype c2 = storeCount(*vm, folder.id);
        bool lookedAt = true;
        if (c2 < threshold) {
            auto toppingUp = topUpFromServer(vm, folder, threshold, c2, &state->exhausted);
            lookedAt = co_await std::move(toppingUp);
            if (!vm)
                co_return;
        }
        if (lookedAt)
            co_await ContextSleep(vm, folderPause);
    }
    if (vm)
        log::info("🔄", component, QStringLiteral("后台同步：本轮完成"));
}

QCoro::Task<> loadAllFolders(QPointer<EmailViewModel> vm, QUuid accountId)
{
    if (!vm)
        co_return;
    const QList<EmailFolder> folders = vm->emailStore().folders(accountId);
    log::info("🔄", component,
              QStringLiteral("开始后台加载所有文件夹的更多邮件，文件夹数: ") + QString::number(folders.size()));
    for (const EmailFolder &folder : folders) {
        if (!vm)
            co_return;
        if (storeCount(*vm, folder.id) >= allFoldersSkipAt)
            continue;
        log::info("📥", component, QStringLiteral("后台加载文件夹 ") + folder.name + QStringLiteral(" 的更多邮件..."));
        // A further page of that folder, not a visible load: the window's paging state stays.
        auto loading = vm->loadMessagesAsync(true, folder.id, false);
        co_await std::move(loading);
        if (!vm)
            co_return;
        co_await ContextSleep(vm, allFoldersPause);
    }
    if (vm)
        log::info("✅", component, QStringLiteral("后台加载所有文件夹的更多邮件完成"));
}
} // namespace

QCoro::Task<> EmailViewModel::backgroundFolderSync()
{
    QPointer<EmailViewModel> vm(this);
    PassState state;
    co_await ContextSleep(vm, firstWait);
    while (vm) {
        co_await ContextSleep(vm, passWait);
        if (!vm)
            co_return;
        if (!vm->selectedAccountId())
            continue;
        auto pass = backgroundPass(vm, &state);
        co_await std::move(pass);
    }
}

void EmailViewModel::loadMoreForAllFoldersInBackground()
{
    if (!m_selectedAccountId || !selectedAccount())
        return;
    loadAllFolders(QPointer<EmailViewModel>(this), *m_selectedAccountId);
}

} // namespace orvelle
