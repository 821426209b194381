// LIST with mailbox attributes, so that folders can be typed by their special-use flags.
#include "transport/libetpan/lib_etpan_imap_session.h"

#include "platform/log.h"
#include "transport/libetpan/modified_utf7.h"

#include <libetpan/libetpan.h>

#include <QStringDecoder>

namespace orvelle {

namespace {

// Asks the server for its folders with LIST and turns the answers into readable names plus a set
// of attributes. One call lists the full tree, the other fetches just the hierarchy delimiter.
// Attribute names are brought to one spelling, a backslash and upper case, whichever libetpan
// field they came from, so callers can compare them directly.
constexpr const char *kComponent = "LibEtPan IMAP";

// Both "Sent" and "\Sent" become "\SENT", since servers differ in letter case.
QByteArray attributeText(const char *flag)
{
    QByteArray text(flag);
    // libetpan keeps the atom without its backslash; accept either form.
    if (text.startsWith('\\'))
        text.remove(0, 1);
    return "\\" + text.toUpper();
}

QSet<QByteArray> attributesOf(const mailimap_mbx_list_flags *flags)
{
    QSet<QByteArray> out;
    if (!flags)
        return out;
    // libetpan keeps the selectability attribute in a single field apart from the list of other
    // attributes, so both places have to be read.
    if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG) {
        switch (flags->mbf_sflag) {
        case MAILIMAP_MBX_LIST_SFLAG_MARKED: out.insert("\\MARKED"); break;
        case MAILIMAP_MBX_LIST_SFLAG_NOSELECT: out.insert("\\NOSELECT"); break;
        case MAILIMAP_MBX_LIST_SFLAG_UNMARKED: out.insert("\\UNMARKED"); break;
        default: break;
        }
    }
    if (flags->mbf_oflags) {
        for (clistiter *it = clist_begin(flags->mbf_oflags); it; it = clist_next(it)) {
            auto *flag = static_cast<mailimap_mbx_list_oflag *>(clist_content(it));
            if (!flag)
                continue;
            if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_NOINFERIORS)
                out.insert("\\NOINFERIORS");
            else if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT && flag->of_flag_ext)
                out.insert(attributeText(flag->of_flag_ext));
        }
    }
    return out;
}

} // namespace

LibEtPanResult<QList<ImapMailboxListing>> LibEtPanIMAPSession::fetchFolderListings()
{
    if (!m_imap)
        return notInitialised();
    lowerThreadPriority();
    clist *list = nullptr;
    // The "*" pattern matches across hierarchy levels, so nested folders come back in the same
    // answer.
    const int r = mailimap_list(m_imap, "", "*", &list);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("获取文件夹列表失败，错误代码: %1").arg(r));
        return failure(r, QStringLiteral("获取文件夹列表失败: %1").arg(r));
    }
    QList<ImapMailboxListing> listings;
    for (clistiter *it = clist_begin(list); it; it = clist_next(it)) {
        auto *mb = static_cast<mailimap_mailbox_list *>(clist_content(it));
        if (!mb || !mb->mb_name)
            continue;
        QStringDecoder utf8(QStringDecoder::Utf8);
        // The decoder object is kept so that hasError can be asked afterwards; a damaged name
        // costs that one folder and not the whole listing.
        const QString raw = utf8.decode(QByteArray(mb->mb_name));
        if (utf8.hasError()) {
            log::warning("⚠️", kComponent, QStringLiteral("跳过非 UTF-8 文件夹名称"));
            continue;
        }
        // On the wire names are in modified UTF-7; the listing holds the decoded form.
        listings.append(ImapMailboxListing{modified_utf7::decode(raw), attributesOf(mb->mb_flag)});
    }
    if (list)
        mailimap_list_result_free(list);
    log::info("✅", kComponent, QStringLiteral("获取到 %1 个文件夹").arg(listings.size()));
    return listings;
}

LibEtPanResult<std::optional<QChar>> LibEtPanIMAPSession::hierarchyDelimiter()
{
    if (!m_imap)
        return notInitialised();
    clist *list = nullptr;
    // An empty mailbox pattern is the special LIST request that returns the delimiter and no
    // folders.
    const int r = mailimap_list(m_imap, "", "", &list);
    if (r != MAILIMAP_NO_ERROR)
        return failure(r, QStringLiteral("获取文件夹分隔符失败: %1").arg(r));
    std::optional<QChar> delimiter;
    if (list && clist_begin(list)) {
        auto *mb = static_cast<mailimap_mailbox_list *>(clist_content(clist_begin(list)));
        // A server with a flat namespace sends NIL, which leaves the field at 0 and the result
        // without a value. That is a success, distinct from the failure above.
        if (mb && mb->mb_delimiter)
            delimiter = QChar::fromLatin1(mb->mb_delimiter);
    }
    if (list)
        mailimap_list_result_free(list);
    return delimiter;
}

} // namespace orvelle
