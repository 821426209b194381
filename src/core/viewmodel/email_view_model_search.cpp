// Search of the window: the query against the loaded messages, and, when that finds few, on the
// server in the selected folder or across the account's first folders; the advanced filter over
// the loaded messages. One search runs at a time; a result is published only while its generation
// is still the latest.
#include "viewmodel/email_view_model.h"

#include "viewmodel/search_text_cache.h"

#include "platform/log.h"
#include "platform/text.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
constexpr int serverSearchMaximumLocalHits = 19;
constexpr qsizetype serverSearchMinimumCharacters = 3;
constexpr int folderSearchLimit = 100;
constexpr int accountSearchFolders = 10;
constexpr int accountSearchLimitPerFolder = 50;

const QString tagPrefix = QStringLiteral("tag:");

QString normalizedLower(const QString &s)
{
    return text::nfc(s.toLower());
}

// Blanks and tabs only: a line break stays part of the tag term.
QString trimmedBlanksAndTabs(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(s.at(begin)))
        ++begin;
    while (end > begin && blank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

bool isTagQuery(const QString &query)
{
    return query.size() >= tagPrefix.size() && query.left(tagPrefix.size()).toLower() == tagPrefix;
}

// The term is already lower-cased and NFC. An ASCII term in an ASCII field is the plain
// case-insensitive search (ASCII lower-cases to ASCII, and NFC leaves it alone).
struct Term {
    QString text;
    bool ascii = false;
};

bool containsNormalized(const QString &field, const Term &term)
{
    if (field.isEmpty())
        return term.text.isEmpty();
    if (term.ascii && QtPrivate::isAscii(QStringView(field)))
        return field.contains(term.text, Qt::CaseInsensitive);
    return SearchTextCache::shared().prepared(field).contains(term.text);
}

bool matchesText(const EmailMessage &m, const Term &term)
{
    if (containsNormalized(m.subject, term) || containsNormalized(m.from.email, term) ||
        (m.from.name && containsNormalized(*m.from.name, term)) || containsNormalized(m.preview, term))
        return true;
    if (m.textBody && containsNormalized(*m.textBody, term))
        return true;
    for (const QString &tag : m.aiTags)
        if (containsNormalized(tag, term))
            return true;
    for (const QString &tag : m.tags)
        if (containsNormalized(tag, term))
            return true;
    return false;
}

bool matchesTag(const EmailMessage &m, const QString &term)
{
    for (const QString &tag : m.aiTags)
        if (normalizedLower(tag) == term)
            return true;
    for (const QString &tag : m.tags)
        if (normalizedLower(tag) == term)
            return true;
    return false;
}

// The matching spreads over a few threads of its own, in slices that keep the list's order.
QThreadPool &matchingPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
        return p;
    }();
    return *pool;
}
constexpr qsizetype sliceSize = 128;

// The search task's own hops off the main thread, apart from the busy shared pool (list jobs,
// counts) so that a keystroke never queues behind them.
QThreadPool &searchPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// The server gets the query as typed; one with a line break or NUL would not be a search text.
bool isSendableQuery(const QString &query)
{
    return !query.contains(u'\r') && !query.contains(u'\n') && !query.contains(QChar(0));
}

struct SearchInput {
    QPointer<EmailViewModel> vm;
    TaskHandle handle;
    quint64 generation = 0;
    QString query;
    EmailViewModel::SearchOrigin origin = EmailViewModel::SearchOrigin::typing;
    EmailViewModel::MessageList messages;
    std::optional<EmailAccount> account;
    std::optional<QUuid> folderId;
    bool accountLocked = false;
};

QCoro::Task<EmailViewModel::MessageList> sortedOffMain(EmailViewModel::MessageList list,
                                                       EmailViewModel::EmailSortMode mode, std::function<void()> probe)
{
    auto work = [list = std::move(list), mode, probe = std::move(probe)]() mutable {
        if (probe)
            probe();
        EmailViewModel::sortMessages(list, mode);
        return list;
    };
    auto sorting = QtConcurrent::run(&searchPool(), std::move(work));
    co_return co_await sorting;
}

// Server hits of the account for the query: the selected folder (limit 100), or else the first 10
// folders one after another (limit 50 each). Nothing when the folder does not pair with the account.
QCoro::Task<std::optional<EmailViewModel::MessageList>> searchServer(QPointer<EmailViewModel> vm, TaskHandle handle,
                                                                     EmailAccount account,
                                                                     std::optional<QUuid> folderId, QString query)
{
    const std::optional<EmailFolder> folder = folderId ? vm->findFolder(*folderId) : std::nullopt;
    if (folder) {
        if (folder->accountId != account.id) {
            log::warning(
                "⚠️", component,
                QStringLiteral("服务端搜索已拒绝：文件夹 %1 不属于账号 %2")
                    .arg(folder->id.toString(QUuid::WithoutBraces), account.id.toString(QUuid::WithoutBraces)));
            co_return std::nullopt;
        }
        auto searching = vm->emailService().searchMessages(account, *folder, query, folderSearchLimit);
        auto found = co_await std::move(searching);
        if (!found) {
            log::warning("⚠️", component,
                         QStringLiteral("服务端搜索失败: ") + found.error().localizedDescription() +
                             QStringLiteral("，仅使用本地结果"));
            co_return std::nullopt;
        }
        co_return found.value();
    }
    const QList<EmailFolder> accountFolders = vm->emailStore().folders(account.id).mid(0, accountSearchFolders);
    EmailViewModel::MessageList gathered;
    for (const EmailFolder &f : accountFolders) {
        if (!vm || handle.isCancelled())
            break;
        if (f.accountId != account.id)
            continue;
        auto searching = vm->emailService().searchMessages(account, f, query, accountSearchLimitPerFolder);
        auto found = co_await std::move(searching);
        if (!found) {
            log::warning("⚠️", component,
                         QStringLiteral("搜索文件夹 ") + f.name + QStringLiteral(" 失败: ") +
                             found.error().localizedDescription());
            continue;
        }
        gathered.append(found.value());
    }
    co_return gathered;
}

QCoro::Task<> runSearch(SearchInput in)
{
    if (!in.vm || in.handle.isCancelled())
        co_return;
    const std::function<void()> probe = in.vm->services().listJobProbe;
    auto matching =
        QtConcurrent::run(&searchPool(), [messages = in.messages, query = in.query, handle = in.handle, probe] {
            if (probe)
                probe();
            return EmailViewModel::matchSearchLocally(messages, query, handle);
        });
    EmailViewModel::MessageList local = co_await matching;
    if (!in.vm || in.handle.isCancelled())
        co_return;

    EmailViewModel::MessageList result = local;
    const bool wantsServer = !isTagQuery(in.query) && local.size() <= serverSearchMaximumLocalHits &&
        text::graphemeCount(in.query) >= serverSearchMinimumCharacters && in.account && !in.accountLocked;
    std::optional<EmailViewModel::MessageList> serverHits;
    if (wantsServer && in.origin == EmailViewModel::SearchOrigin::rerun) {
        serverHits = in.vm->reusableServerHits(in.query, in.account->id, in.folderId);
    } else if (wantsServer && !isSendableQuery(in.query)) {
        log::info("🔍", component, QStringLiteral("搜索词含换行或空字符，不发送到服务器，仅使用本地结果"));
    } else if (wantsServer) {
        auto searching = searchServer(in.vm, in.handle, *in.account, in.folderId, in.query);
        serverHits = co_await std::move(searching);
        if (!in.vm)
            co_return;
    }
    if (serverHits)
        result = EmailViewModel::mergeServerHits(std::move(result), *serverHits);
    if (in.handle.isCancelled())
        co_return;

    auto sorting = sortedOffMain(std::move(result), in.vm->sortMode(), probe);
    EmailViewModel::MessageList sorted = co_await std::move(sorting);
    if (!in.vm)
        co_return;
    if (in.vm->searchGeneration() != in.generation) {
        log::info("⏭️", component, QStringLiteral("performSearch 已过期（generation 切换），丢弃旧结果"));
        co_return;
    }
    if (serverHits && in.origin == EmailViewModel::SearchOrigin::typing)
        in.vm->keepServerHits(in.query, in.account->id, in.folderId, *serverHits);
    in.vm->setSearchResults(std::move(sorted));
}

QCoro::Task<> runAdvancedSearch(QPointer<EmailViewModel> vm, TaskHandle handle, quint64 generation,
                                EmailViewModel::MessageList messages, SearchFilter filter)
{
    if (!vm || handle.isCancelled())
        co_return;
    auto matching =
        QtConcurrent::run(&searchPool(), [messages = std::move(messages), filter = std::move(filter), handle] {
            EmailViewModel::MessageList kept;
            for (const EmailMessage &m : messages) {
                if (handle.isCancelled())
                    break;
                if (filter.matches(m))
                    kept.append(m);
            }
            return kept;
        });
    EmailViewModel::MessageList kept = co_await matching;
    if (!vm || handle.isCancelled())
        co_return;
    auto sorting = sortedOffMain(std::move(kept), vm->sortMode(), {});
    EmailViewModel::MessageList sorted = co_await std::move(sorting);
    if (vm && vm->searchGeneration() == generation)
        vm->setSearchResults(std::move(sorted));
}
} // namespace

EmailViewModel::MessageList EmailViewModel::matchSearchLocally(const MessageList &messages, const QString &query,
                                                               const TaskHandle &cancel)
{
    const bool tagQuery = isTagQuery(query);
    Term term;
    term.text = tagQuery ? normalizedLower(trimmedBlanksAndTabs(query.mid(tagPrefix.size()))) : normalizedLower(query);
    term.ascii = QtPrivate::isAscii(QStringView(term.text));
    SearchTextCache::shared().sweep();
    auto matchSlice = [&](qsizetype begin) {
        QList<qsizetype> hits;
        const qsizetype end = std::min(begin + sliceSize, messages.size());
        for (qsizetype i = begin; i < end && !cancel.isCancelled(); ++i) {
            const EmailMessage &m = messages.at(i);
            if (tagQuery ? matchesTag(m, term.text) : matchesText(m, term))
                hits.append(i);
        }
        return hits;
    };
    QList<qsizetype> starts;
    for (qsizetype begin = 0; begin < messages.size(); begin += sliceSize)
        starts.append(begin);
    QList<QList<qsizetype>> sliced;
    if (starts.size() <= 1) {
        for (qsizetype begin : starts)
            sliced.append(matchSlice(begin));
    } else {
        sliced = QtConcurrent::blockingMapped(&matchingPool(), starts, matchSlice);
    }
    if (cancel.isCancelled())
        return {};
    MessageList found;
    for (const QList<qsizetype> &hits : std::as_const(sliced))
        for (qsizetype i : hits)
            found.append(messages.at(i));
    return found;
}

EmailViewModel::MessageList EmailViewModel::mergeServerHits(MessageList local, const MessageList &server)
{
    auto sameCopy = [](const EmailMessage &a, const EmailMessage &b) {
        return a.uid && b.uid && *a.uid == *b.uid && a.accountId == b.accountId && a.folderId == b.folderId;
    };
    for (const EmailMessage &hit : server) {
        bool listed = false;
        for (const EmailMessage &m : std::as_const(local))
            if (isSameMessage(m, hit) || sameCopy(m, hit)) {
                listed = true;
                break;
            }
        if (!listed)
            local.append(hit);
    }
    return local;
}

std::optional<EmailViewModel::MessageList>
EmailViewModel::reusableServerHits(const QString &query, const QUuid &accountId,
                                   const std::optional<QUuid> &folderId) const
{
    if (!m_serverSearchHits || m_serverSearchHits->query != query || m_serverSearchHits->accountId != accountId ||
        m_serverSearchHits->folderId != folderId)
        return std::nullopt;
    return m_serverSearchHits->hits;
}

void EmailViewModel::keepServerHits(const QString &query, const QUuid &accountId, const std::optional<QUuid> &folderId,
                                    const MessageList &hits)
{
    m_serverSearchHits = ServerSearchHits{query, accountId, folderId, hits};
}

void EmailViewModel::performSearch(const QString &query, SearchOrigin origin)
{
    if (m_searchTask)
        m_searchTask->cancel();
    if (query.isEmpty()) {
        setSearchResults({});
        return;
    }
    const quint64 generation = ++m_searchGeneration;
    TaskHandle handle;
    m_searchTask = handle;
    SearchInput in;
    in.vm = this;
    in.handle = handle;
    in.generation = generation;
    in.query = query;
    in.origin = origin;
    in.messages = m_messages;
    in.account = selectedAccount();
    in.folderId = m_selectedFolderId;
    in.accountLocked = in.account && isAccountLocked(in.account);
    runSearch(std::move(in));
}

void EmailViewModel::performAdvancedSearch()
{
    if (m_searchTask)
        m_searchTask->cancel();
    if (m_advancedFilter == SearchFilter()) {
        setSearchResults({});
        return;
    }
    const quint64 generation = ++m_searchGeneration;
    TaskHandle handle;
    m_searchTask = handle;
    runAdvancedSearch(QPointer<EmailViewModel>(this), handle, generation, m_messages, m_advancedFilter);
}

void EmailViewModel::clearAdvancedSearch()
{
    setAdvancedFilter(SearchFilter());
    setShowAdvancedSearch(false);
    setSearchResults({});
}

EmailViewModel::MessageList EmailViewModel::searchBase(const QString &query) const
{
    if (query != m_searchText)
        return {};
    return isSearchActive() ? m_searchResults : m_messages;
}

} // namespace orvelle
