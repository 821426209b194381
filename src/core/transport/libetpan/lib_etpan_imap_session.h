#pragma once
// LibEtPanIMAPSession: one IMAP connection over libetpan for one operation at a time (connect, login,
// operate, disconnect) or one IDLE loop. Blocking: every method except abort() and interruptIdle()
// runs on the one worker thread that owns the session, never on the main thread; abort() and
// interruptIdle() may be called from any thread while that thread waits. Not reused after
// disconnect(); the destructor disconnects. TLS peers are verified before any credential is sent.
// Failures are LibEtPanError values (domain "LibEtPanError").
#include "model/server_flags.h"
#include "transport/libetpan/lib_etpan_error.h"
#include "transport/libetpan/mail_session_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct mailimap;
struct mailimap_flag;
struct mailimap_msg_att;
struct mailimap_search_key;

namespace orvelle {

// Text-keyed headers of one message: "uid", "subject", "from", "to", "date", "message-id",
// "in-reply-to", "seen", "flagged", "internaldate" (QDateTime, UTC; see fetchBatchMessageHeadersWithUIDs).
using ImapHeaderDictionary = QVariantMap;

// One LIST answer: the decoded mailbox name and its attributes as the server sent them, upper
// case with the backslash ("\\NOSELECT", "\\SENT", "\\JUNK"; RFC 3501 §7.2.2, RFC 6154).
struct ImapMailboxListing {
    QString name;
    QSet<QByteArray> attributes;
};

// The answers of one header FETCH chunk as libetpan parsed them, read into dictionaries where the
// caller likes (any thread, in slices side by side) so that the session's thread goes straight on to
// the next chunk. The parsed answer is freed when the last copy goes.
class FetchedHeaderChunk
{
public:
    FetchedHeaderChunk() = default;
    qsizetype size() const { return qsizetype(m_items.size()); }
    // The dictionary of answer i (in the server's order); empty when it lacks a UID or an envelope.
    ImapHeaderDictionary headers(qsizetype i) const;
    qsizetype completeCount() const { return m_complete; }

private:
    friend class LibEtPanIMAPSession;
    std::shared_ptr<void> m_owner;
    std::vector<const mailimap_msg_att *> m_items;
    qsizetype m_complete = 0;
};

class LibEtPanIMAPSession
{
public:
    enum class IdleWake { hasData, timeout, interrupted, error };

    explicit LibEtPanIMAPSession(MailSessionConfig config);
    ~LibEtPanIMAPSession();
    LibEtPanIMAPSession(const LibEtPanIMAPSession &) = delete;
    LibEtPanIMAPSession &operator=(const LibEtPanIMAPSession &) = delete;

    bool isValid() const { return m_imap != nullptr; }

    // Connection and folders.
    LibEtPanStatus connect();
    LibEtPanStatus login();
    LibEtPanStatus selectFolder(const QString &name);
    // SELECT unless `name` is the mailbox this session selected last (a session kept for the next
    // operation keeps its selection; a failed SELECT leaves none, RFC 3501 §6.3.1).
    LibEtPanStatus ensureSelected(const QString &name);
    const std::optional<QString> &selectedFolder() const { return m_selectedName; }
    // The selected mailbox's HIGHESTMODSEQ (RFC 7162; the SELECT asks for it when the server offers
    // CONDSTORE; none without CONDSTORE or for a mailbox without mod-sequences) and UIDVALIDITY.
    std::optional<quint64> selectedHighestModSeq() const { return m_highestModSeq; }
    std::optional<quint32> selectedUidValidity() const { return m_uidValidity; }
    // The message count and UIDNEXT its SELECT reported (later untagged EXISTS do not change them).
    std::optional<quint32> selectedExists() const { return m_selectedExists; }
    std::optional<quint32> selectedUidNext() const { return m_uidNext; }
    LibEtPanStatus createFolder(const QString &name);
    // The hierarchy delimiter of the personal namespace (LIST "" "", RFC 3501 §6.3.8); none for a
    // flat server.
    LibEtPanResult<std::optional<QChar>> hierarchyDelimiter();
    LibEtPanResult<QStringList> fetchFolders();
    // LIST "" "*" with each mailbox's attributes (special-use flags included), in the server's order.
    LibEtPanResult<QList<ImapMailboxListing>> fetchFolderListings();
    QSet<QByteArray> capabilities() const; // upper case, as announced or asked
    void disconnect();
    // Ends any blocking wait of the owning thread at once (the socket is shut down).
    void abort();

    static QString encodeModifiedUTF7(const QString &name);
    static QString decodeModifiedUTF7(const QString &wire);

    // Message operations on the selected mailbox; listings return UIDs.
    LibEtPanResult<QList<quint32>> fetchMessagesFromUID(quint32 lowest, quint32 highest);
    LibEtPanResult<QList<quint32>> fetchMessagesSinceDate(const std::optional<QDateTime> &date, quint32 limit);
    LibEtPanResult<QList<quint32>> searchMessagesWithQuery(const QString &query, quint32 limit);
    LibEtPanResult<QList<quint32>> fetchLatestMessagesWithLimit(quint32 limit);
    // UIDs of the selected mailbox whose Message-ID header contains one of `ids` (one UID SEARCH
    // of ORed HEADER keys, RFC 3501 §6.4.4: a substring match, so callers compare the hits).
    LibEtPanResult<QList<quint32>> searchMessageIdHeaders(const QStringList &ids);
    // Which of `uids` the selected mailbox still holds (UID SEARCH UID <set>).
    LibEtPanResult<QList<quint32>> heldUids(const QList<quint32> &uids);
    // No value and no error: the server answered nothing for the UID.
    LibEtPanResult<std::optional<ImapHeaderDictionary>> fetchMessageHeadersWithUID(quint32 uid);
    // One UID FETCH per headerFetchChunk UIDs, in list order: libetpan's parse time grows faster
    // than linearly with the size of one FETCH response. Any failing chunk fails the whole call.
    static constexpr int headerFetchChunk = 500;
    LibEtPanResult<QList<ImapHeaderDictionary>> fetchBatchMessageHeadersWithUIDs(const QList<quint32> &uids);
    // The same fetch, handing each chunk's dictionaries to `sink` as soon as they are read, so that
    // the caller can work on them while the next chunk is on the wire. Chunk k covers
    // uids.mid(k * headerFetchChunk, headerFetchChunk); on failure the chunks already handed over
    // stay with the caller.
    using HeaderChunkSink = std::function<void(QList<ImapHeaderDictionary> &&)>;
    LibEtPanStatus fetchBatchMessageHeadersWithUIDs(const QList<quint32> &uids, const HeaderChunkSink &sink);
    // The same with each chunk handed over as parsed, its dictionaries read by the caller.
    using ParsedHeaderChunkSink = std::function<void(FetchedHeaderChunk &&)>;
    LibEtPanStatus fetchParsedHeaderChunks(const QList<quint32> &uids, const ParsedHeaderChunkSink &sink);
    // BODY.PEEK[]: never sets \Seen.
    LibEtPanResult<QByteArray> fetchMessageBodyWithUID(quint32 uid);
    // No value and no error: nothing found (the caller falls back to the whole message).
    LibEtPanResult<std::optional<QByteArray>> fetchMessagePartWithUID(quint32 uid, const QString &partPath);
    // BODY.PEEK[HEADER.FIELDS (names)]: the raw header lines of those fields (empty when the
    // message has none of them). No value and no error: the server answered nothing for the UID.
    LibEtPanResult<std::optional<QByteArray>> fetchHeaderFieldsWithUID(quint32 uid, const QStringList &names);

    // \Seen and \Flagged of the selected mailbox (lib_etpan_imap_flags.cpp). With `changedSince`
    // (CONDSTORE): UID FETCH 1:* (FLAGS) (CHANGEDSINCE n), one command whatever the size of the
    // mailbox; without: UID FETCH of the UIDs (as ranges) (FLAGS). Answers without a UID are left out.
    LibEtPanResult<QList<ReportedFlags>> fetchFlags(const QList<quint32> &uids, std::optional<quint64> changedSince);
    // UID STORE of the UIDs (as ranges) +FLAGS.SILENT or -FLAGS.SILENT of one flag.
    enum class StoredFlag { seen, flagged };
    LibEtPanStatus storeFlags(const QList<quint32> &uids, StoredFlag flag, bool set);

    LibEtPanStatus markAsReadWithUID(quint32 uid);
    LibEtPanStatus markAsUnreadWithUID(quint32 uid);
    LibEtPanStatus addFlaggedWithUID(quint32 uid);
    LibEtPanStatus removeFlaggedWithUID(quint32 uid);
    // Takes ownership of flag. sign: +1 adds, -1 removes.
    LibEtPanStatus storeFlagWithUID(quint32 uid, mailimap_flag *flag, int sign, const QString &action);
    // \Deleted, then UID EXPUNGE of this UID (UIDPLUS); a plain EXPUNGE only without UIDPLUS.
    LibEtPanStatus deleteAndExpungeWithUID(quint32 uid);
    // UID MOVE when offered, else COPY + \Deleted + expunge; the value is the UID in the target
    // when the server reported it (COPYUID), else none.
    LibEtPanResult<std::optional<quint32>> moveMessageWithUID(quint32 uid, const QString &folder);

    bool hasIdleCapability() const;
    LibEtPanStatus idle();
    // Waits until the server sends something (buffered data counts), the timeout passes or
    // interruptIdle() is called.
    IdleWake waitIdle(int timeoutSeconds);
    void interruptIdle();
    int idleFd() const;
    LibEtPanStatus idleDone();
    LibEtPanStatus noop();

private:
    friend struct ImapLoggerBridge;
    LibEtPanError notInitialised() const;
    LibEtPanError failure(int code, const QString &text) const;
    // The text of the server's last response line; empty when there is none.
    QString serverResponse() const;
    bool hasCapability(const char *name);
    void refreshCapabilities();
    LibEtPanResult<QList<quint32>> uidSearch(::mailimap_search_key *key, int *libraryCode);
    LibEtPanStatus expungeUid(quint32 uid);
    void lowerThreadPriority();

    MailSessionConfig m_config;
    int m_timeout = 300;
    mailimap *m_imap = nullptr;
    bool m_connected = false;
    bool m_selected = false;
    std::optional<QString> m_selectedName;
    std::optional<quint64> m_highestModSeq;
    std::optional<quint32> m_uidValidity;
    std::optional<quint32> m_selectedExists;
    std::optional<quint32> m_uidNext;
    QSet<QByteArray> m_askedCapabilities;
    bool m_capabilitiesAsked = false;
    std::mutex m_fdMutex;
    int m_fd = -1;
    std::mutex m_idleMutex;
    bool m_idleSetUp = false;
};

} // namespace orvelle
