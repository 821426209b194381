// Search of the window: the query against the loaded messages, and, when that finds few, on the
// server in the selected folder or across the account's first folders; the advanced filter over
// the loaded messages. One search runs at a time; a result is published only while its generation
// is still the latest.
#include "viewmodel/email_view_model.h"

#include "viewmodel/message_list_job.h"
#include "viewmodel/search_term_scan.h"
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
    explicit Term(QString prepared)
        : text(prepared), ascii(QtPrivate::isAscii(QStringView(prepared))), forms(std::move(prepared))
    {}
    QString text;
    bool ascii = false;
    SearchTextCache::Term forms;
};

bool containsNormalized(const QString &field, const Term &term)
{
    if (field.isEmpty())
        return term.text.isEmpty();
    if (term.ascii && QtPrivate::isAscii(QStringView(field)))
        return searchscan::containsAsciiFolded(field, term.text);
    return SearchTextCache::shared().contains(field, term.forms);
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
constexpr qsizetype minimumSliceSize = 16;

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

// One query's local matching rules.
class Matcher
{
public:
    explicit Matcher(const QString &query)
        : m_tagQuery(isTagQuery(query)),
          m_term(m_tagQuery ? normalizedLower(trimmedBlanksAndTabs(query.mid(tagPrefix.size())))
                            : normalizedLower(query))
    {
        SearchTextCache::shared().sweep();
    }

    bool matches(const EmailMessage &m) const
    {
        return m_tagQuery ? matchesTag(m, m_term.text) : matchesText(m, m_term);
    }

    // Positions of the matches from `begin` on, in the list's order; empty once cancelled.
    QList<qsizetype> matchFrom(const EmailViewModel::MessageList &messages, qsizetype begin,
                               const TaskHandle &cancel) const
    {
        return matchRange(messages, begin, messages.size(), cancel);
    }

    // The same over [begin, end).
    QList<qsizetype> matchRange(const EmailViewModel::MessageList &messages, qsizetype begin, qsizetype end,
                                const TaskHandle &cancel) const
    {
        // A short range still spreads over every thread: its rows may hold long bodies.
        const qsizetype slice = std::clamp<qsizetype>((end - begin) / 16, minimumSliceSize, sliceSize);
        auto matchSlice = [&](qsizetype start) {
            QList<qsizetype> hits;
            const qsizetype sliceEnd = std::min(start + slice, end);
            for (qsizetype i = start; i < sliceEnd && !cancel.isCancelled(); ++i)
                if (matches(messages.at(i)))
                    hits.append(i);
            return hits;
        };
        QList<qsizetype> starts;
        for (qsizetype start = begin; start < end; start += slice)
            starts.append(start);
        QList<QList<qsizetype>> sliced;
        if (starts.size() <= 1) {
            for (qsizetype start : starts)
                sliced.append(matchSlice(start));
        } else {
            sliced = QtConcurrent::blockingMapped(&matchingPool(), starts, matchSlice);
        }
        if (cancel.isCancelled())
            return {};
        QList<qsizetype> found;
        for (const QList<qsizetype> &hits : std::as_const(sliced))
            found.append(hits);
        return found;
    }

private:
    bool m_tagQuery = false;
    Term m_term;
};

EmailViewModel::MessageList rowsAt(const EmailViewModel::MessageList &messages, const QList<qsizetype> &positions)
{
    EmailViewModel::MessageList rows;
    rows.reserve(positions.size());
    for (qsizetype i : positions)
        rows.append(messages.at(i));
    return rows;
}

// Rows looked at for the first page before the whole list is matched, in steps that grow from
// the first (a dense query fills the page early) and spread over the pool (long bodies).
constexpr qsizetype firstPageScanRows = 4096;
constexpr qsizetype firstPageFirstStep = 256;
constexpr qsizetype firstPageBlockRows = 16384;

// The first pass over the list: in its order, until the rows to show are found (or, when the list
// is not in the sort order, a first stretch was looked at). When the list already stands in the
// sort order, those matches are the result's first page.
struct FirstPass {
    bool inOrder = false;
    QList<qsizetype> hits;
    qsizetype next = 0; // where the matching goes on
};

FirstPass scanFirstPage(const EmailViewModel::MessageList &messages, const Matcher &matcher,
                        EmailViewModel::EmailSortMode sort, qsizetype wanted, const TaskHandle &cancel)
{
    FirstPass pass;
    pass.inOrder = listjob::isInSortOrder(messages, sort);
    const qsizetype limit = std::min(messages.size(), std::max(firstPageScanRows, 4 * wanted));
    qsizetype i = 0;
    for (qsizetype step = firstPageFirstStep; i < limit && pass.hits.size() < wanted && !cancel.isCancelled();
         step *= 2) {
        const qsizetype end = std::min(limit, i + step);
        pass.hits.append(matcher.matchRange(messages, i, end, cancel));
        i = end;
    }
    pass.next = i;
    // In the sort order the page may lie further down: on in blocks, still in order, until it is full.
    while (pass.inOrder && pass.hits.size() < wanted && pass.next < messages.size() && !cancel.isCancelled()) {
        const qsizetype end = std::min(messages.size(), pass.next + firstPageBlockRows);
        pass.hits.append(matcher.matchRange(messages, pass.next, end, cancel));
        pass.next = end;
    }
    // The page ends at its last row; the matching goes on right after it.
    if (pass.hits.size() > wanted) {
        pass.next = pass.hits.at(wanted - 1) + 1;
        pass.hits.resize(wanted);
    }
    return pass;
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
    qsizetype shownRows = EmailViewModel::pageSize; // rows the first publication shows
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

void logStaleSearch()
{
    log::info("⏭️", component, QStringLiteral("performSearch 已过期（generation 切换），丢弃旧结果"));
}

// A first page found in the list's order is published at once; the rest of the list is matched
// after it, for the later pages and the count. Such a result has more than 19 hits, so the server
// is never asked for it.
QCoro::Task<> publishEarlyAndFinish(SearchInput in, FirstPass pass)
{
    in.vm->publishFirstSearchPage(rowsAt(in.messages, pass.hits));
    auto matching =
        QtConcurrent::run(&searchPool(), [messages = in.messages, query = in.query, handle = in.handle, pass] {
            const Matcher matcher(query);
            return rowsAt(messages, matcher.matchFrom(messages, pass.next, handle));
        });
    EmailViewModel::MessageList rest = co_await matching;
    if (!in.vm || in.handle.isCancelled())
        co_return;
    if (in.vm->searchGeneration() != in.generation) {
        logStaleSearch();
        co_return;
    }
    in.vm->completeSearchResultPages(std::move(rest));
}

QCoro::Task<> runSearch(SearchInput in)
{
    if (!in.vm || in.handle.isCancelled())
        co_return;
    const std::function<void()> probe = in.vm->services().listJobProbe;
    const EmailViewModel::EmailSortMode sort = in.vm->sortMode();
    auto scanning = QtConcurrent::run(
        &searchPool(),
        [messages = in.messages, query = in.query, handle = in.handle, sort, probe, wanted = in.shownRows] {
            if (probe)
                probe();
            const Matcher matcher(query);
            FirstPass pass = scanFirstPage(messages, matcher, sort, wanted, handle);
            if (pass.hits.size() >= wanted && pass.inOrder)
                return pass;
            // No early page: the whole list is matched before anything is shown.
            pass.hits.append(matcher.matchFrom(messages, pass.next, handle));
            pass.next = messages.size();
            return pass;
        });
    FirstPass pass = co_await scanning;
    if (!in.vm || in.handle.isCancelled())
        co_return;
    if (pass.next < in.messages.size()) {
        if (in.vm->searchGeneration() != in.generation) {
            logStaleSearch();
            co_return;
        }
        auto finishing = publishEarlyAndFinish(std::move(in), std::move(pass));
        co_await std::move(finishing);
        co_return;
    }

    EmailViewModel::MessageList result = rowsAt(in.messages, pass.hits);
    const bool wantsServer = !isTagQuery(in.query) && result.size() <= serverSearchMaximumLocalHits &&
        text::graphemeCount(in.query) >= serverSearchMinimumCharacters && in.account && !in.accountLocked;
    std::optional<EmailViewModel::MessageList> serverHits;
    // A re-run reuses the typed search's hits; when it cancelled that search before the server
    // answered (the list changes while it loads), it asks the server in its place.
    bool askServer = wantsServer && in.origin == EmailViewModel::SearchOrigin::typing;
    if (wantsServer && in.origin == EmailViewModel::SearchOrigin::rerun) {
        serverHits = in.vm->reusableServerHits(in.query, in.account->id, in.folderId);
        askServer = !serverHits && in.vm->isServerSearchUnanswered(in.query, in.account->id, in.folderId);
    }
    if (askServer && !isSendableQuery(in.query)) {
        log::info("🔍", component, QStringLiteral("搜索词含换行或空字符，不发送到服务器，仅使用本地结果"));
        askServer = false;
    }
    if (askServer) {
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
        logStaleSearch();
        co_return;
    }
    if (serverHits && askServer)
        in.vm->keepServerHits(in.query, in.account->id, in.folderId, *serverHits);
    in.vm->publishSearchResultPages(std::move(sorted), in.shownRows);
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
        vm->publishSearchResultPages(std::move(sorted), EmailViewModel::pageSize);
}
} // namespace

void EmailViewModel::releaseOffMain(MessageList rows)
{
    // A large result's copies take milliseconds to free: not on the thread that paints the list.
    if (rows.size() < pageSize)
        return;
    QThreadPool::globalInstance()->start([rows = std::move(rows)]() mutable { rows = MessageList(); });
}

EmailViewModel::MessageList EmailViewModel::matchSearchLocally(const MessageList &messages, const QString &query,
                                                               const TaskHandle &cancel)
{
    const Matcher matcher(query);
    const QList<qsizetype> hits = matcher.matchFrom(messages, 0, cancel);
    if (cancel.isCancelled())
        return {};
    return rowsAt(messages, hits);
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
    m_unansweredServerSearch.reset();
}

void EmailViewModel::noteServerSearchAsked(const QString &query, const QUuid &accountId,
                                           const std::optional<QUuid> &folderId)
{
    m_unansweredServerSearch = ServerSearchHits{query, accountId, folderId, {}};
}

bool EmailViewModel::isServerSearchUnanswered(const QString &query, const QUuid &accountId,
                                              const std::optional<QUuid> &folderId) const
{
    return m_unansweredServerSearch && m_unansweredServerSearch->query == query &&
        m_unansweredServerSearch->accountId == accountId && m_unansweredServerSearch->folderId == folderId;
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
    // Until its server hits are published, a re-run that cuts this search asks the server itself.
    if (origin == SearchOrigin::typing && in.account)
        noteServerSearchAsked(query, in.account->id, in.folderId);
    // A re-run over a changed list keeps the pages the user has already scrolled through.
    if (origin == SearchOrigin::rerun)
        in.shownRows = std::max<qsizetype>(pageSize, m_searchResults.size());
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

void EmailViewModel::setSearchPages(MessageList shown, MessageList rest, qsizetype restOffset, bool countPending)
{
    releaseOffMain(std::exchange(m_searchRest, std::move(rest)));
    m_searchRestOffset = restOffset;
    m_searchCountPending = countPending;
    m_publishingSearchPage = true;
    setSearchResults(std::move(shown));
    m_publishingSearchPage = false;
}

void EmailViewModel::publishSearchResultPages(MessageList sorted, qsizetype shownRows)
{
    if (sorted.size() <= shownRows) {
        setSearchPages(std::move(sorted), {}, 0, false);
        return;
    }
    MessageList first = sorted.mid(0, shownRows);
    setSearchPages(std::move(first), std::move(sorted), shownRows, false);
}

void EmailViewModel::publishFirstSearchPage(MessageList firstPage)
{
    setSearchPages(std::move(firstPage), {}, 0, true);
}

void EmailViewModel::completeSearchResultPages(MessageList rest)
{
    if (!m_searchCountPending)
        return;
    m_searchCountPending = false;
    releaseOffMain(std::exchange(m_searchRest, std::move(rest)));
    m_searchRestOffset = 0;
    // The count line and the list's paging footer follow.
    Q_EMIT stateChanged();
}

bool EmailViewModel::loadMoreSearchResults()
{
    if (!hasMoreSearchResults())
        return false;
    const qsizetype count = std::min<qsizetype>(pageSize, m_searchRest.size() - m_searchRestOffset);
    MessageList shown = m_searchResults;
    shown.reserve(shown.size() + count);
    for (qsizetype i = 0; i < count; ++i)
        shown.append(m_searchRest.at(m_searchRestOffset + i));
    m_searchRestOffset += count;
    if (m_searchRestOffset >= m_searchRest.size()) {
        releaseOffMain(std::exchange(m_searchRest, MessageList()));
        m_searchRestOffset = 0;
    }
    m_publishingSearchPage = true;
    setSearchResults(std::move(shown));
    m_publishingSearchPage = false;
    return true;
}

EmailViewModel::MessageList EmailViewModel::searchBase(const QString &query) const
{
    if (query != m_searchText)
        return {};
    return isSearchActive() ? m_searchResults : m_messages;
}

} // namespace orvelle
