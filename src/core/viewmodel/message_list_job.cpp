/*
 * Turns a folder's loaded messages into the rows a list shows. runFolderJob picks the messages
 * that belong, collapses copies of the same mail and hands the survivors to cut, which filters,
 * sorts and copies out the loaded pages; buildPage goes straight to cut with one survivor per row.
 * The steps in between work on positions into one source list, so a survivor means something only
 * together with the list it was made from. A folder job also returns its survivors, so a later job
 * on the same list can skip the first two steps.
 */
#include "viewmodel/message_list_job.h"

#include "platform/log.h"

#include <QHash>
#include <algorithm>

namespace orvelle::listjob {

// Copies whose Message-IDs differ only in case or padding match: " <Ab1> " and "<ab1>" give one
// key. A missing or blank ID must fall through to the composite key, or all messages without an ID
// would collapse into one row. In that key the subject keeps its case.
QString dedupKey(const EmailMessage &m)
{
    if (m.messageId) {
        const QString trimmed = m.messageId->trimmed();
        if (!trimmed.isEmpty())
            return trimmed.toLower();
    }
    return m.subject + QLatin1Char('|') + m.from.email.toLower() + QLatin1Char('|') +
        EmailViewModel::dateKeyText(m.date);
}

QList<Survivor> deduplicate(const QList<EmailMessage> &messages, const QList<int> *candidates)
{
    const qsizetype n = candidates ? candidates->size() : messages.size();
    QList<Survivor> result;
    result.reserve(n);
    QHash<QString, qsizetype> positions;
    positions.reserve(n);
    for (qsizetype k = 0; k < n; ++k) {
        // k counts candidates while i is the position in the whole list; the survivor has to store
        // i, because materialize and cut index the whole list with it.
        const int i = candidates ? candidates->at(k) : int(k);
        const EmailMessage &m = messages.at(i);
        const QString key = dedupKey(m);
        const auto found = positions.constFind(key);
        if (found == positions.constEnd()) {
            // The slot stays right for the rest of the loop: entries are appended or replaced in
            // place, never moved.
            positions.insert(key, result.size());
            result.append(Survivor{i, m.isRead, m.isStarred, m.hasAttachments, m.date.toMSecsSinceEpoch()});
            continue;
        }
        Survivor &e = result[*found];
        // The first copy stays unless only the new one has its body. Copy 0 unread without a body,
        // then copy 1 read with one, leaves index 1 and isRead true; a starred copy 2 then only
        // sets isStarred. Attachment flag and date are not merged, they come from the copy that
        // stays.
        if (messages.at(e.index).isBodyLoaded || !m.isBodyLoaded) {
            e.isRead = e.isRead || m.isRead;
            e.isStarred = e.isStarred || m.isStarred;
        } else {
            // Only the later copy has its body: it takes the first copy's place.
            e = Survivor{i, m.isRead || e.isRead, m.isStarred || e.isStarred, m.hasAttachments,
                         m.date.toMSecsSinceEpoch()};
        }
    }
    return result;
}

EmailMessage materialize(const QList<EmailMessage> &messages, const Survivor &survivor)
{
    EmailMessage m = messages.at(survivor.index);
    // The merged flags go into the returned copy; the source list keeps each record's own.
    m.isRead = survivor.isRead;
    m.isStarred = survivor.isStarred;
    return m;
}

void shareCachedBodies(QList<EmailMessage> &rows, const QHash<QUuid, QList<EmailMessage>> &cached)
{
    // The pointers lead into `cached`, which must stay unchanged for the length of this call.
    QHash<QUuid, const EmailMessage *> byId;
    for (const QList<EmailMessage> &list : cached)
        for (const EmailMessage &m : list)
            if (m.htmlBody || m.textBody)
                byId.insert(m.id, &m);
    if (byId.isEmpty())
        return;
    const auto share = [](std::optional<QString> &mine, const std::optional<QString> &theirs) {
        // Comparing the data pointers first spares a full text comparison when the body is shared
        // already. A body that differs from the cached one is kept, so no row changes its content
        // here.
        if (mine && theirs && !mine->isEmpty() && mine->constData() != theirs->constData() && *mine == *theirs)
            mine = theirs;
    };
    for (EmailMessage &row : rows) {
        const EmailMessage *stored = byId.value(row.id);
        if (!stored)
            continue;
        share(row.htmlBody, stored->htmlBody);
        share(row.textBody, stored->textBody);
    }
}

QList<Survivor> asSurvivors(const QList<EmailMessage> &messages)
{
    QList<Survivor> rows;
    rows.reserve(messages.size());
    for (int i = 0; i < int(messages.size()); ++i) {
        const EmailMessage &m = messages.at(i);
        rows.append(Survivor{i, m.isRead, m.isStarred, m.hasAttachments, m.date.toMSecsSinceEpoch()});
    }
    return rows;
}

bool passesFilter(const Survivor &survivor, const EmailMessage &, FilterMode mode)
{
    switch (mode) {
    case FilterMode::all:
        return true;
    case FilterMode::unread:
        // The merged flag decides: a message read in one of its copies is not unread.
        return !survivor.isRead;
    case FilterMode::starred:
        return survivor.isStarred;
    case FilterMode::hasAttachments:
        return survivor.hasAttachments;
    }
    return true;
}

void sortSurvivors(QList<Survivor> &rows, const QList<EmailMessage> &, SortMode mode)
{
    // Small keys taken once; the comparison never touches the records.
    struct Key {
        qint64 date;
        bool isRead;
        int position;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (int p = 0; p < int(rows.size()); ++p)
        keys.push_back(Key{rows.at(p).date, rows.at(p).isRead, p});
    switch (mode) {
    case SortMode::dateDesc:
        std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) { return a.date > b.date; });
        break;
    case SortMode::dateAsc:
        std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) { return a.date < b.date; });
        break;
    // Read state first, then newest first within each group: dates 10 (read), 5 (unread) and 7
    // (unread) come out as 7, 5, 10.
    case SortMode::unreadFirst:
        std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
            if (a.isRead != b.isRead)
                return !a.isRead;
            return a.date > b.date;
        });
        break;
    }
    // The rows are gathered into a second list because each key still points to a position in the
    // old order.
    QList<Survivor> sorted;
    sorted.reserve(rows.size());
    for (const Key &k : keys)
        sorted.append(rows.at(k.position));
    rows = std::move(sorted);
}

bool isInSortOrder(const QList<EmailMessage> &messages, SortMode mode)
{
    // The rules of sortSurvivors: a row may never come before the one ahead of it.
    for (qsizetype i = 1; i < messages.size(); ++i) {
        const EmailMessage &ahead = messages.at(i - 1);
        const EmailMessage &row = messages.at(i);
        const qint64 a = ahead.date.toMSecsSinceEpoch();
        const qint64 b = row.date.toMSecsSinceEpoch();
        switch (mode) {
        case SortMode::dateDesc:
            if (b > a)
                return false;
            break;
        case SortMode::dateAsc:
            if (b < a)
                return false;
            break;
        case SortMode::unreadFirst:
            // An unread row ahead of a read one is right whatever the dates. Equal dates pass in
            // all modes, since a stable sort leaves them as they stand.
            if (ahead.isRead != row.isRead) {
                if (!row.isRead)
                    return false;
            } else if (b > a) {
                return false;
            }
            break;
        }
    }
    return true;
}

bool includesInFolder(const EmailMessage &message, const std::optional<EmailFolder> &folder, const QUuid &folderId,
                      bool isDeletedDraft)
{
    if (isDeletedDraft)
        return false;
    const bool inThisFolder = message.folderId && *message.folderId == folderId;
    // An unknown folder is treated like an ordinary one. For these the folder id is not compared:
    // the source is taken to be the folder's own list.
    if (!folder || (folder->type != EmailFolderType::trash && folder->type != EmailFolderType::spam))
        return !message.isDeleted && !message.isSpam;
    if (folder->type == EmailFolderType::trash)
        return message.isDeleted || inThisFolder;
    // Deletion outranks junk: a message with both flags shows in the trash and not in the spam
    // folder.
    if (message.isDeleted)
        return false;
    return message.isSpam || inThisFolder;
}

namespace {
PageResult cut(const QList<EmailMessage> &messages, const QList<Survivor> &rows, FilterMode filter, SortMode sort,
               int currentPage, int pageSize, qsizetype total)
{
    QList<Survivor> kept;
    if (filter == FilterMode::all) {
        kept = rows;
    } else {
        kept.reserve(rows.size());
        for (const Survivor &s : rows)
            if (passesFilter(s, messages.at(s.index), filter))
                kept.append(s);
    }
    sortSurvivors(kept, messages, sort);
    PageResult result;
    result.total = total;
    result.filtered = kept.size();
    // Pages count from 0 and add up: page 1 of size 50 asks for 100 rows. With 120 kept rows
    // hasMore is true, with exactly 100 it is false.
    const qsizetype limit = qsizetype(currentPage + 1) * pageSize;
    const qsizetype count = std::min(limit, kept.size());
    result.page.reserve(count);
    for (qsizetype p = 0; p < count; ++p)
        result.page.append(materialize(messages, kept.at(p)));
    result.hasMore = limit < kept.size();
    return result;
}
} // namespace

PageResult runFolderJob(const FolderJob &job)
{
    // A pointer to an empty list still counts as cached; only a null pointer starts the full run.
    if (job.cached) {
        if (job.logStart)
            log::info("📊", "EmailViewModel", QStringLiteral("开始后台处理邮件，数量: %1").arg(job.cachedCandidates));
        PageResult result =
            cut(job.source, *job.cached, job.filter, job.sort, job.currentPage, job.pageSize, job.cachedCandidates);
        result.survivors = job.cached;
        return result;
    }
    QList<int> candidates;
    candidates.reserve(job.source.size());
    for (int i = 0; i < int(job.source.size()); ++i) {
        const EmailMessage &m = job.source.at(i);
        if (includesInFolder(m, job.folder, job.folderId, job.deletedDrafts.contains(m.id)))
            candidates.append(i);
    }
    if (job.logStart)
        log::info("📊", "EmailViewModel", QStringLiteral("开始后台处理邮件，数量: %1").arg(candidates.size()));
    // Held as shared and const, so the result and later jobs can use the same list without copying
    // or changing it.
    auto survivors = std::make_shared<const QList<Survivor>>(deduplicate(job.source, &candidates));
    PageResult result =
        cut(job.source, *survivors, job.filter, job.sort, job.currentPage, job.pageSize, candidates.size());
    result.survivors = std::move(survivors);
    return result;
}

PageResult buildPage(const QList<EmailMessage> &rows, FilterMode filter, SortMode sort, int currentPage, int pageSize)
{
    return cut(rows, asSurvivors(rows), filter, sort, currentPage, pageSize, rows.size());
}

} // namespace orvelle::listjob
