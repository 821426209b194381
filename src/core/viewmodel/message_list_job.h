#pragma once
// The list jobs of the window's view model: pure functions over value copies that run off the main
// thread (inclusion, de-duplication, filter, order, cut to the loaded pages). They work on
// positions into the source list and copy only the rows of the result, so a folder of 100 000
// loaded messages costs one pass for the keys and one sort of small records.
#include "model/email_folder.h"
#include "model/email_message.h"
#include "viewmodel/email_view_model.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>
#include <memory>
#include <optional>

namespace orvelle::listjob {

using FilterMode = EmailViewModel::EmailFilterMode;
using SortMode = EmailViewModel::EmailSortMode;

// One entry after de-duplication: the position of the copy that stays and its merged flags.
struct Survivor {
    int index = 0;
    bool isRead = false;
    bool isStarred = false;
    bool hasAttachments = false;
    qint64 date = 0; // ms since 1970, for the order
};

// Trimmed, lower-cased Message-ID; else subject "|" lower-cased sender "|" date text.
QString dedupKey(const EmailMessage &message);
// One survivor per key in order of first appearance (over `candidates` positions when given).
QList<Survivor> deduplicate(const QList<EmailMessage> &messages, const QList<int> *candidates = nullptr);
EmailMessage materialize(const QList<EmailMessage> &messages, const Survivor &survivor);
bool passesFilter(const Survivor &survivor, const EmailMessage &message, FilterMode mode);
// Stable order by the sort mode, judged on the survivors' own flags.
void sortSurvivors(QList<Survivor> &rows, const QList<EmailMessage> &messages, SortMode mode);
// Whether the rows already stand as sortSurvivors would order them (every stable sort keeps them so).
bool isInSortOrder(const QList<EmailMessage> &messages, SortMode mode);
// Survivors for every row as it is (no merge).
QList<Survivor> asSurvivors(const QList<EmailMessage> &messages);

// Rows read apart from the store's cached lists hold their own copies of the same bodies; each body
// equal to the cached copy's of that message takes the cached text instead (shared, not copied),
// so a body is held once however many lists show it. `cached`: a copy of EmailStore::messages().
void shareCachedBodies(QList<EmailMessage> &rows, const QHash<QUuid, QList<EmailMessage>> &cached);

// Which stored copies a folder's list shows.
bool includesInFolder(const EmailMessage &message, const std::optional<EmailFolder> &folder, const QUuid &folderId,
                      bool isDeletedDraft);

using Survivors = std::shared_ptr<const QList<Survivor>>;

struct PageResult {
    QList<EmailMessage> page;
    bool hasMore = false;
    qsizetype total = 0;    // rows that went in
    qsizetype filtered = 0; // rows left after the filter
    Survivors survivors;    // the de-duplicated rows of a folder job, for the next job on the same list
};

struct FolderJob {
    QList<EmailMessage> source; // the store's list of the folder
    std::optional<EmailFolder> folder;
    QUuid folderId;
    QSet<QUuid> deletedDrafts;
    FilterMode filter = FilterMode::all;
    SortMode sort = SortMode::dateDesc;
    int currentPage = 0;
    int pageSize = EmailViewModel::pageSize;
    bool logStart = true; // "开始后台处理邮件" with the number of included copies
    // The survivors of an earlier job on this very list (same data, folder and deleted drafts):
    // inclusion and de-duplication are skipped, only filter, order and cut run again.
    Survivors cached;
    qsizetype cachedCandidates = 0;
};
// Inclusion, de-duplication, filter, order, then the first (currentPage + 1) × pageSize rows.
PageResult runFolderJob(const FolderJob &job);

// The page builder of All Mail and the virtual folders (rows arrive one per message): filter,
// order, cut to (currentPage + 1) × pageSize.
PageResult buildPage(const QList<EmailMessage> &rows, FilterMode filter, SortMode sort, int currentPage,
                     int pageSize = EmailViewModel::pageSize);

} // namespace orvelle::listjob
