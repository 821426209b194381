// Message commands of LibEtPanIMAPSession: UID listings, headers, bodies, flags, delete, move, IDLE.
#include "transport/libetpan/lib_etpan_imap_session.h"

#include "platform/log.h"
#include "transport/libetpan/modified_utf7.h"

#include <libetpan/libetpan.h>

#include <QStringDecoder>
#include <QTimeZone>
#include <algorithm>
#include <cstring>
#include <utility>

namespace orvelle {

namespace {

// Carries out the message commands on the selected mailbox: searches that yield UIDs, fetches of
// headers, bodies and single parts, flag changes, deletion, moving and IDLE. Each fetch builds a
// set and an item list, hands both to a scope object that runs the command, and copies what it
// needs out of the answer before the scope frees it; batch headers instead pass the answer on to
// the chunk given to the caller. Searches share one helper that consumes the search key. Moving
// falls back on copy, mark and expunge where the server lacks MOVE. IDLE runs as idle, waitIdle,
// then idleDone, and a mutex covers the part that another thread may interrupt.
constexpr const char *kComponent = "LibEtPan";

// Gives no value both for a null pointer and for bytes that are not valid UTF-8, so callers can
// leave a field out instead of storing replacement characters.
std::optional<QString> utf8Text(const char *bytes)
{
    if (!bytes)
        return std::nullopt;
    const QByteArrayView view(bytes, qsizetype(std::strlen(bytes)));
    if (!view.isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(view);
}

// mailbox + "@" + host ("@" only with a mailbox part, host only when present).
QString addressText(const mailimap_address *a)
{
    // Missing or undecodable halves count as empty, so an address with neither half gives an empty
    // text, which the callers test for.
    QString text = utf8Text(a->ad_mailbox_name).value_or(QString());
    const QString host = utf8Text(a->ad_host_name).value_or(QString());
    if (!text.isEmpty())
        text += QLatin1Char('@');
    return text + host;
}

// "name" <mailbox@host>, ... of an envelope address list; the names stay as the server sent them
// (encoded words are decoded with the rest of the header text).
QString addressListText(clist *list)
{
    QStringList out;
    for (clistiter *it = list ? clist_begin(list) : nullptr; it; it = clist_next(it)) {
        const auto *a = static_cast<const mailimap_address *>(clist_content(it));
        const QString address = addressText(a);
        if (address.isEmpty() || !address.contains(QLatin1Char('@')))
            continue; // group syntax markers carry no address
        const QString name = utf8Text(a->ad_personal_name).value_or(QString());
        if (name.isEmpty()) {
            out.append(address);
        } else {
            // Quotes and backslashes are dropped, not escaped, so the name cannot close its own
            // quoted string: A "B" C is written as "A B C".
            QString quoted = name;
            quoted.remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
            out.append(QLatin1Char('"') + quoted + QStringLiteral("\" <") + address + QLatin1Char('>'));
        }
    }
    return out.join(QStringLiteral(", "));
}

// The unfolded value of the named field in a block of header lines; empty when absent.
QString headerFieldValue(const QString &block, QLatin1StringView name)
{
    qsizetype at = 0;
    while (at < block.size()) {
        // After this search the inner loop pushes end past each CRLF that is followed by a blank
        // or tab, so one pass of the outer loop takes in a header with its continuation lines.
        qsizetype end = block.indexOf(QLatin1String("\r\n"), at);
        // RFC 5322 §2.2.3: a folded header continues after CRLF + white space.
        while (end >= 0 && end + 2 < block.size() && (block[end + 2] == u' ' || block[end + 2] == u'\t'))
            end = block.indexOf(QLatin1String("\r\n"), end + 2);
        // The last line may lack its CRLF; a length of -1 then takes the rest of the block.
        const QString line = block.mid(at, end < 0 ? -1 : end - at);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A colon at position 0 or none at all means there is no field name, which also skips the
        // empty line that ends the block. The first field of that name wins.
        if (colon > 0 && QStringView(line).left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            QString value = line.mid(colon + 1);
            // The fold becomes a blank and simplified() then reduces each run of white space to
            // one, so "a;", CRLF, tab, "b" reads "a; b".
            value.replace(QLatin1String("\r\n"), QLatin1String(" "));
            return value.simplified();
        }
        if (end < 0)
            break;
        at = end + 2;
    }
    return QString();
}

// The media type ("multipart/mixed") of a Content-Type value, lower case; empty when none.
QString mediaTypeOf(const QString &value)
{
    // Up to the first ';' or ASCII white space (a pattern built per message cost more than the
    // rest of the header's reading).
    qsizetype end = 0;
    // For "Multipart/Mixed; boundary=x" the scan stops at index 15 and the result is
    // "multipart/mixed". A value that starts with ';' gives an empty text.
    while (end < value.size()) {
        const char16_t c = value[end].unicode();
        if (c == u';' || c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r')
            break;
        ++end;
    }
    return (end == value.size() ? value : value.left(end)).toLower();
}

// BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE REFERENCES)]: whether a message carries attachments is
// known from its top-level structure without fetching the body; the envelope has no References.
mailimap_fetch_att *headerFieldsFetchAtt()
{
    // libetpan releases these strings with free() when the list goes, which is why they are made
    // with strdup. The list belongs to the returned item, and that in turn to the fetch type it is
    // added to.
    clist *fields = clist_new();
    clist_append(fields, ::strdup("CONTENT-TYPE"));
    clist_append(fields, ::strdup("REFERENCES"));
    return mailimap_fetch_att_new_body_peek_section(
        mailimap_section_new_header_fields(mailimap_header_list_new(fields)));
}

// Ties the lifetime of one FETCH answer to a block. Use a scope for one fetch: a second call would
// overwrite the pointer to the first answer. It must not be copied, since both copies would free
// the same list, and any pointer read out of the answer is good for as long as the scope lives.
struct FetchScope {
    clist *result = nullptr;
    // UID FETCH of the set with the items; both are freed here, the answer with the scope.
    int uidFetch(mailimap *imap, mailimap_set *set, mailimap_fetch_type *type)
    {
        // The set and type are freed on failure too, so callers have nothing to clean up on their
        // error paths.
        const int r = mailimap_uid_fetch(imap, set, type, &result);
        mailimap_fetch_type_free(type);
        mailimap_set_free(set);
        return r;
    }
    ~FetchScope()
    {
        if (result)
            mailimap_fetch_list_free(result);
    }
};

// Searches the items because their order in an answer is up to the server. There is no value when
// the answer came without a UID, as an unsolicited one may.
std::optional<quint32> attUid(const mailimap_msg_att *att)
{
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto *item = static_cast<mailimap_msg_att_item *>(clist_content(it));
        if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID)
            return item->att_data.att_static->att_data.att_uid;
    }
    return std::nullopt;
}

// UIDs grow as messages are added to a mailbox, so descending order puts the newest first and the
// cut drops the oldest. With limit 2, 5,9,7 becomes 9,7; a limit of 0 keeps all.
void sortDescendingAndCut(QList<quint32> &uids, quint32 limit)
{
    std::sort(uids.begin(), uids.end(), std::greater<>());
    if (limit > 0 && quint32(uids.size()) > limit)
        uids.resize(limit);
}

// The caller must free the set or pass it to FetchScope::uidFetch, which does so.
mailimap_set *singleUid(quint32 uid)
{
    return mailimap_set_new_single(uid);
}

// The UIDs as a set of ranges ("1:500" rather than 500 numbers); the server answers in mailbox
// order whatever order the set has.
mailimap_set *uidSet(QList<quint32> uids)
{
    // Sorted input lets neighbours be joined: 9,3,4,5 becomes 3:5,9. Duplicates are absorbed by
    // the "at most one more" test, and the 64-bit sum prevents a wrap at the largest UID.
    std::sort(uids.begin(), uids.end());
    mailimap_set *set = mailimap_set_new_empty();
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype j = i;
        while (j + 1 < uids.size() && quint64(uids[j + 1]) <= quint64(uids[j]) + 1)
            ++j;
        if (uids[i] == uids[j])
            mailimap_set_add_single(set, uids[i]);
        else
            mailimap_set_add_interval(set, uids[i], uids[j]);
        i = j + 1;
    }
    return set;
}

} // namespace

// complete: the response carried both a UID and an envelope.
static ImapHeaderDictionary headersFromAtt(const mailimap_msg_att *att, bool batchForm, bool *complete)
{
    // Keys are inserted just for what the server sent and could be read, so a missing key means
    // unknown. The seen and flagged keys are the exception and are present in each dictionary.
    ImapHeaderDictionary d;
    const mailimap_envelope *env = nullptr;
    bool seen = false;
    bool flagged = false;
    // The envelope is merely remembered here and read after the loop, because items may arrive in
    // any order.
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto *item = static_cast<mailimap_msg_att_item *>(clist_content(it));
        if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC) {
            const mailimap_msg_att_static *st = item->att_data.att_static;
            if (st->att_type == MAILIMAP_MSG_ATT_ENVELOPE)
                env = st->att_data.att_env;
            else if (st->att_type == MAILIMAP_MSG_ATT_UID)
                d.insert(QStringLiteral("uid"), QVariant::fromValue<uint>(st->att_data.att_uid));
            else if (st->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && st->att_data.att_body_section &&
                     st->att_data.att_body_section->sec_body_part) {
                // Latin-1 maps each byte to one character, so header bytes in an unexpected
                // charset cannot make the conversion fail.
                const QString block = QString::fromLatin1(st->att_data.att_body_section->sec_body_part,
                                                          qsizetype(st->att_data.att_body_section->sec_length));
                const QString type = mediaTypeOf(headerFieldValue(block, QLatin1StringView("content-type")));
                if (!type.isEmpty())
                    d.insert(QStringLiteral("content-type"), type);
                if (const QString refs = headerFieldValue(block, QLatin1StringView("references")); !refs.isEmpty())
                    d.insert(QStringLiteral("references"), refs);
            } else if (st->att_type == MAILIMAP_MSG_ATT_INTERNALDATE && st->att_data.att_internal_date) {
                // The server's arrival time: the date of a message whose Date header is unreadable.
                const mailimap_date_time *t = st->att_data.att_internal_date;
                // Hours and minutes must be taken apart before they are turned into seconds: +0530
                // arrives as 530 and gives 5*3600 + 30*60 = 19800, while -0330 arrives as -330 and
                // gives -12600. The sign is applied last so that division and remainder work on a
                // positive number.
                const int zone = t->dt_zone; // +hhmm as a number
                const int offset = (zone < 0 ? -1 : 1) * ((qAbs(zone) / 100) * 3600 + (qAbs(zone) % 100) * 60);
                const QDateTime when(QDate(t->dt_year, t->dt_month, t->dt_day), QTime(t->dt_hour, t->dt_min, t->dt_sec),
                                     QTimeZone(offset));
                // An impossible date or time leaves the key out. Stored values are in UTC, so they
                // compare without regard to the server's zone.
                if (when.isValid())
                    d.insert(QStringLiteral("internaldate"), when.toUTC());
            }
        } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC && item->att_data.att_dyn->att_list) {
            for (clistiter *f = clist_begin(item->att_data.att_dyn->att_list); f; f = clist_next(f)) {
                auto *ff = static_cast<mailimap_flag_fetch *>(clist_content(f));
                if (ff->fl_type != MAILIMAP_FLAG_FETCH_OTHER || !ff->fl_flag)
                    continue;
                if (ff->fl_flag->fl_type == MAILIMAP_FLAG_SEEN)
                    seen = true;
                else if (ff->fl_flag->fl_type == MAILIMAP_FLAG_FLAGGED)
                    flagged = true;
            }
        }
    }
    if (env) {
        // A subject with raw bytes that are not UTF-8 has no key at all. Encoded words are plain
        // ASCII and pass through undecoded; the other envelope texts below follow the same rule.
        if (auto s = utf8Text(env->env_subject))
            d.insert(QStringLiteral("subject"), *s);
        if (env->env_from && env->env_from->frm_list && clist_begin(env->env_from->frm_list)) {
            // Only the first From address is used, even if the message names several authors.
            auto *a = static_cast<mailimap_address *>(clist_content(clist_begin(env->env_from->frm_list)));
            QString from = addressText(a);
            const auto name = utf8Text(a->ad_personal_name);
            // The batch form puts the sender's name in front of the address, whereas the
            // single-message form gives the bare address. Code that reads "from" has to cope with
            // both.
            if (batchForm && name && !name->isEmpty())
                from = *name + QStringLiteral(" <") + from + QLatin1Char('>');
            if (!from.isEmpty())
                d.insert(QStringLiteral("from"), from);
        }
        // Recipients in "to" are bare addresses, unlike "cc" and "reply-to" below, which keep the
        // display names.
        if (env->env_to && env->env_to->to_list) {
            QStringList to;
            for (clistiter *t = clist_begin(env->env_to->to_list); t; t = clist_next(t)) {
                const QString one = addressText(static_cast<mailimap_address *>(clist_content(t)));
                if (!one.isEmpty())
                    to.append(one);
            }
            if (!to.isEmpty())
                d.insert(QStringLiteral("to"), to.join(QStringLiteral(", ")));
        }
        if (env->env_cc && env->env_cc->cc_list) {
            if (const QString cc = addressListText(env->env_cc->cc_list); !cc.isEmpty())
                d.insert(QStringLiteral("cc"), cc);
        }
        if (env->env_reply_to && env->env_reply_to->rt_list) {
            if (const QString replyTo = addressListText(env->env_reply_to->rt_list); !replyTo.isEmpty())
                d.insert(QStringLiteral("reply-to"), replyTo);
        }
        // The Date header is passed on as text, unparsed; the parsed arrival time is under
        // "internaldate".
        if (auto s = utf8Text(env->env_date))
            d.insert(QStringLiteral("date"), *s);
        if (auto s = utf8Text(env->env_message_id))
            d.insert(QStringLiteral("message-id"), *s);
        if (auto s = utf8Text(env->env_in_reply_to))
            d.insert(QStringLiteral("in-reply-to"), *s);
    }
    // Inserted without condition, so both read false when no flags came, and the dictionary
    // returned from here is not empty even for a useless answer. Whether it is usable is told
    // through complete, not by testing for emptiness.
    d.insert(QStringLiteral("seen"), seen);
    d.insert(QStringLiteral("flagged"), flagged);
    *complete = env && d.contains(QStringLiteral("uid"));
    return d;
}

// Runs the search and consumes the key, which is freed on success and failure alike. The raw
// library code goes out separately because the error returned here has no text; callers build
// their own message from it. It does not check m_imap, so each caller has to do that first.
LibEtPanResult<QList<quint32>> LibEtPanIMAPSession::uidSearch(mailimap_search_key *key, int *libraryCode)
{
    clist *result = nullptr;
    const int r = mailimap_uid_search(m_imap, "UTF-8", key, &result);
    mailimap_search_key_free(key);
    *libraryCode = r;
    if (r != MAILIMAP_NO_ERROR)
        return failure(r, QString());
    QList<quint32> uids;
    // The numbers are copied out in the order the server sent them, and callers that need an order
    // sort afterwards.
    for (clistiter *it = clist_begin(result); it; it = clist_next(it))
        uids.append(*static_cast<uint32_t *>(clist_content(it)));
    mailimap_search_result_free(result);
    return uids;
}

// Returns the UIDs between lowest and highest, both included, where a highest of 0 means no upper
// bound. It lists the whole mailbox and filters here, so the cost on the wire depends on the
// mailbox and not on the range. The order is the server's.
LibEtPanResult<QList<quint32>> LibEtPanIMAPSession::fetchMessagesFromUID(quint32 lowest, quint32 highest)
{
    if (!m_imap)
        return notInitialised();
    lowerThreadPriority();
    int code = 0;
    auto found = uidSearch(mailimap_search_key_new_all(), &code);
    if (!found) {
        log::error("❌", kComponent, QStringLiteral("搜索邮件 UID 失败，错误代码: %1").arg(code));
        return failure(code, QStringLiteral("搜索邮件失败: %1").arg(code));
    }
    QList<quint32> uids;
    // From 5,12,40 a lowest of 10 and a highest of 0 keep 12 and 40; a highest of 20 keeps 12.
    for (quint32 u : found.value())
        if (lowest <= u && (highest == 0 || u <= highest))
            uids.append(u);
    log::info("✅", kComponent, QStringLiteral("找到 %1 封邮件").arg(uids.size()));
    return uids;
}

// Gives the newest UIDs first, cut to limit, where 0 means no cut. Without a date the whole
// mailbox is searched.
LibEtPanResult<QList<quint32>> LibEtPanIMAPSession::fetchMessagesSinceDate(const std::optional<QDateTime> &date,
                                                                          quint32 limit)
{
    if (!m_imap)
        return notInitialised();
    log::info("🔍", kComponent, QStringLiteral("开始搜索邮件，日期: %1, 限制: %2")
                                     .arg(date ? date->toString(Qt::ISODate) : QStringLiteral("(null)"))
                                     .arg(limit));
    lowerThreadPriority();
    mailimap_search_key *key = nullptr;
    if (date) {
        // SINCE compares whole days, so the time of day is lost here: the result can hold messages
        // that arrived earlier on the same day than the given moment.
        const QDate day = date->toLocalTime().date();
        key = mailimap_search_key_new_since(mailimap_date_new(day.day(), day.month(), day.year()));
    } else {
        key = mailimap_search_key_new_all();
    }
    int code = 0;
    auto found = uidSearch(key, &code);
    if (!found) {
        log::error("❌", kComponent, QStringLiteral("搜索邮件 UID 失败，错误代码: %1").arg(code));
        return failure(code, QStringLiteral("搜索邮件失败: %1").arg(code));
    }
    QList<quint32> uids = found.value();
    const auto total = uids.size();
    log::info("📊", kComponent, QStringLiteral("搜索到 %1 封邮件").arg(total));
    if (total > 1000)
        log::warning("⚠️", kComponent, QStringLiteral("邮件数量较多(%1封)，排序可能需要时间...").arg(total));
    sortDescendingAndCut(uids, limit);
    log::info("✅", kComponent, QStringLiteral("返回 %1 封邮件（总共: %2, 限制: %3）")
                                     .arg(uids.size()).arg(total).arg(limit == 0 ? quint32(total) : limit));
    return uids;
}

// Searches headers and bodies for the text and returns the newest matches first, cut to limit
// unless that is 0. An empty query is refused before anything is sent.
LibEtPanResult<QList<quint32>> LibEtPanIMAPSession::searchMessagesWithQuery(const QString &query, quint32 limit)
{
    if (!m_imap)
        return notInitialised();
    if (query.isEmpty())
        return LibEtPanError::session(QStringLiteral("搜索查询不能为空"));
    log::info("🔍", kComponent, QStringLiteral("开始搜索邮件，查询: %1, 限制: %2").arg(query).arg(limit));
    lowerThreadPriority();
    // libetpan sends the key as one IMAP string; a line break cannot be part of a search text and
    // would end the command, so it is searched as a blank.
    QString text = query;
    // The pair is replaced before the single characters, so that a CRLF turns into one blank and
    // not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // strdup below stops at the first NUL, which would silently shorten the search text.
    text.remove(QChar(u'\0'));
    // The search key takes over this string and releases it with free(), so it has to come from
    // malloc and not from the QByteArray.
    char *copy = ::strdup(text.toUtf8().constData());
    if (!copy) {
        log::error("❌", kComponent, QStringLiteral("无法复制查询字符串"));
        return LibEtPanError::session(QStringLiteral("复制查询字符串失败"));
    }
    mailimap_search_key *key = mailimap_search_key_new_text(copy);
    // With no key created, the copy still belongs to this method; once there is a key, uidSearch
    // frees both.
    if (!key) {
        ::free(copy);
        log::error("❌", kComponent, QStringLiteral("无法创建搜索条件（返回 NULL）"));
        return LibEtPanError::session(QStringLiteral("创建搜索条件失败"));
    }
    int code = 0;
    auto found = uidSearch(key, &code);
    if (!found) {
        log::error("❌", kComponent, QStringLiteral("搜索邮件失败，错误代码: %1").arg(code));
        return failure(code, QStringLiteral("搜索邮件失败: %1").arg(code));
    }
    QList<quint32> uids = found.value();
    log::info("📊", kComponent, QStringLiteral("搜索到 %1 封邮件").arg(uids.size()));
    sortDescendingAndCut(uids, limit);
    log::info("✅", kComponent, QStringLiteral("返回 %1 封邮件").arg(uids.size()));
    return uids;
}

// Looks up several Message-ID values with a single search. HEADER matches by substring, so a hit
// may carry a longer ID that contains the one asked for, and the result does not say which ID led
// to which UID.
LibEtPanResult<QList<quint32>> LibEtPanIMAPSession::searchMessageIdHeaders(const QStringList &ids)
{
    if (!m_imap)
        return notInitialised();
    mailimap_search_key *key = nullptr;
    for (const QString &id : ids) {
        QString text = id.trimmed();
        // A line break or NUL cannot travel inside the IMAP string libetpan sends.
        text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QChar(u'\0'));
        // Blank IDs are skipped, since a HEADER search for an empty string matches each message
        // that has the field at all.
        if (text.isEmpty())
            continue;
        char *name = ::strdup("Message-ID");
        char *value = ::strdup(text.toUtf8().constData());
        // Either copy may be the one that failed; free() accepts null, so both are released. The
        // key built from earlier IDs has not reached uidSearch yet and must be freed here.
        if (!name || !value) {
            ::free(name);
            ::free(value);
            if (key)
                mailimap_search_key_free(key);
            return LibEtPanError::session(QStringLiteral("复制查询字符串失败"));
        }
        mailimap_search_key *one = mailimap_search_key_new_header(name, value);
        // IMAP's OR takes exactly two keys, so three IDs nest as OR (OR a b) c. Each new key owns
        // the earlier ones, and freeing the outermost frees them all.
        key = key ? mailimap_search_key_new_or(key, one) : one;
    }
    // No usable ID means no match; the search is skipped instead of being run without a criterion.
    if (!key)
        return QList<quint32>();
    lowerThreadPriority();
    int code = 0;
    auto found = uidSearch(key, &code);
    if (!found) {
        log::error("❌", kComponent, QStringLiteral("搜索邮件失败，错误代码: %1").arg(code));
        return failure(code, QStringLiteral("搜索邮件失败: %1").arg(code));
    }
    return found.value();
}

// Tells which of the given UIDs the selected mailbox still holds. UIDs that are gone are not an
// error for the server, they are just missing from the answer.
LibEtPanResult<QList<quint32>> LibEtPanIMAPSession::heldUids(const QList<quint32> &uids)
{
    if (!m_imap)
        return notInitialised();
    // IMAP has no notation for an empty set, so this case must not reach the server.
    if (uids.isEmpty())
        return QList<quint32>();
    mailimap_set *set = mailimap_set_new_empty();
    for (quint32 uid : uids)
        mailimap_set_add_single(set, uid);
    lowerThreadPriority();
    int code = 0;
    auto found = uidSearch(mailimap_search_key_new_uid(set), &code);
    if (!found) {
        log::error("❌", kComponent, QStringLiteral("搜索邮件 UID 失败，错误代码: %1").arg(code));
        return failure(code, QStringLiteral("搜索邮件失败: %1").arg(code));
    }
    return found.value();
}

// Fetches the newest UIDs by asking for the top of the UID range, without searching the mailbox.
// UIDs have gaps where messages were removed, so fewer than limit may come back even if older
// messages exist.
LibEtPanResult<QList<quint32>> LibEtPanIMAPSession::fetchLatestMessagesWithLimit(quint32 limit)
{
    if (!m_imap)
        return notInitialised();
    log::info("⚡️", kComponent, QStringLiteral("快速获取最新 %1 封邮件...").arg(limit));
    // The range is computed from what the server reported for the selected mailbox, so a mailbox
    // has to be selected before this call.
    if (!m_selected || !m_imap->imap_selection_info) {
        log::error("❌", kComponent, QStringLiteral("未选择文件夹"));
        return LibEtPanError::session(QStringLiteral("未选择文件夹"));
    }
    const quint32 exists = m_imap->imap_selection_info->sel_exists;
    const quint32 uidNext = m_imap->imap_selection_info->sel_uidnext;
    log::info("📊", kComponent, QStringLiteral("文件夹状态 - 邮件总数: %1, 下一个UID: %2").arg(exists).arg(uidNext));
    if (exists == 0) {
        log::warning("⚠️", kComponent, QStringLiteral("文件夹为空"));
        return QList<quint32>();
    }
    // With a next UID of 1001 and a limit of 50 the range is 951:1000. A limit at or above the
    // next UID starts at 1, which also avoids an unsigned underflow. Should the next UID be 0, the
    // range starts at 1 and last wraps to 4294967295, which takes in the whole mailbox.
    const quint32 first = limit < uidNext ? uidNext - limit : 1;
    const quint32 last = uidNext - 1;
    log::info("🔍", kComponent, QStringLiteral("获取 UID 范围: %1:%2").arg(first).arg(last));
    lowerThreadPriority();
    mailimap_set *set = mailimap_set_new_interval(first, last);
    mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    FetchScope scope;
    const int r = scope.uidFetch(m_imap, set, type);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("获取邮件 UID 失败，错误代码: %1").arg(r));
        return failure(r, QStringLiteral("获取邮件失败: %1").arg(r));
    }
    QList<quint32> uids;
    for (clistiter *it = clist_begin(scope.result); it; it = clist_next(it))
        if (auto uid = attUid(static_cast<mailimap_msg_att *>(clist_content(it))))
            uids.append(*uid);
    // Besides the order, this enforces the limit on whatever the server sent, including answers
    // outside the requested range.
    sortDescendingAndCut(uids, limit);
    log::info("✅", kComponent, QStringLiteral("快速获取完成: %1 封邮件").arg(uids.size()));
    return uids;
}

LibEtPanResult<QList<ImapHeaderDictionary>>
LibEtPanIMAPSession::fetchBatchMessageHeadersWithUIDs(const QList<quint32> &uids)
{
    // Collects the chunks of the overload below into one list. If a later chunk fails, the headers
    // already gathered are dropped and the error alone is returned.
    QList<ImapHeaderDictionary> result;
    result.reserve(uids.size());
    const LibEtPanStatus fetched = fetchBatchMessageHeadersWithUIDs(uids, [&result](QList<ImapHeaderDictionary> &&chunk) {
        result.append(std::move(chunk));
    });
    if (!fetched)
        return fetched.error();
    return result;
}

// Whether an answer carries both a UID and an envelope (what headersFromAtt calls complete).
static bool completeAnswer(const mailimap_msg_att *att)
{
    // Answers the question without building a dictionary, which would be wasted work just for
    // counting. The test has to stay the same as in headersFromAtt, or the chunk's complete count
    // would disagree with the number of non-empty dictionaries it yields.
    bool uid = false;
    bool envelope = false;
    for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
        auto *item = static_cast<mailimap_msg_att_item *>(clist_content(it));
        if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC)
            continue;
        if (item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID)
            uid = true;
        else if (item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_ENVELOPE &&
                 item->att_data.att_static->att_data.att_env)
            envelope = true;
    }
    return uid && envelope;
}

// Builds the dictionary of one answer on demand from the library's memory, which the chunk keeps
// alive. An incomplete answer gives an empty dictionary, and that is how callers recognise it. The
// index is not checked here, so it must lie within the chunk.
ImapHeaderDictionary FetchedHeaderChunk::headers(qsizetype i) const
{
    bool complete = false;
    ImapHeaderDictionary d = headersFromAtt(m_items[size_t(i)], true, &complete);
    return complete ? d : ImapHeaderDictionary();
}

LibEtPanStatus LibEtPanIMAPSession::fetchBatchMessageHeadersWithUIDs(const QList<quint32> &uids,
                                                                     const HeaderChunkSink &sink)
{
    // The sink is captured by reference, which holds because the chunks are delivered before this
    // call returns.
    return fetchParsedHeaderChunks(uids, [&sink](FetchedHeaderChunk &&parsed) {
        QList<ImapHeaderDictionary> chunk;
        chunk.reserve(parsed.completeCount());
        // Incomplete answers are left out, so the list may be shorter than the chunk, or even
        // empty, and is passed to the sink either way.
        for (qsizetype i = 0; i < parsed.size(); ++i)
            if (ImapHeaderDictionary d = parsed.headers(i); !d.isEmpty())
                chunk.append(std::move(d));
        sink(std::move(chunk));
    });
}

// Fetches headers in slices of headerFetchChunk UIDs and hands each parsed answer to the sink
// before asking for the next, so a slow sink delays the following command. On failure the chunks
// already delivered stay delivered. An empty list succeeds without calling the sink.
LibEtPanStatus LibEtPanIMAPSession::fetchParsedHeaderChunks(const QList<quint32> &uids,
                                                            const ParsedHeaderChunkSink &sink)
{
    if (!m_imap)
        return notInitialised();
    if (uids.isEmpty())
        return libEtPanOk();
    log::info("📦", kComponent, QStringLiteral("批量获取 %1 封邮件头...").arg(uids.size()));
    lowerThreadPriority();
    qsizetype total = 0;
    for (qsizetype start = 0; start < uids.size(); start += headerFetchChunk) {
        // mid() gives a shorter slice at the end of the list. Each slice is sorted on its own, so
        // results follow the caller's slices and the server's order within them.
        mailimap_set *set = uidSet(uids.mid(start, headerFetchChunk));
        mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_envelope());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
        mailimap_fetch_type_new_fetch_att_list_add(type, headerFieldsFetchAtt());
        // Declared inside the loop so that each slice has its own answer, freed on the early
        // return below.
        FetchScope scope;
        const int r = scope.uidFetch(m_imap, set, type);
        if (r != MAILIMAP_NO_ERROR) {
            log::error("❌", kComponent, QStringLiteral("批量获取邮件头失败，错误代码: %1").arg(r));
            return failure(r, QStringLiteral("批量获取邮件头失败: %1").arg(r));
        }
        FetchedHeaderChunk chunk;
        // A null answer is accepted here and in the loop: the sink then receives a chunk with no
        // items.
        chunk.m_items.reserve(scope.result ? size_t(clist_count(scope.result)) : 0);
        for (clistiter *it = scope.result ? clist_begin(scope.result) : nullptr; it; it = clist_next(it)) {
            const auto *att = static_cast<const mailimap_msg_att *>(clist_content(it));
            // These are pointers into the answer, not copies. Ownership of the answer therefore
            // has to move from the scope to the chunk before this iteration ends; otherwise the
            // scope would free the memory the chunk points to.
            chunk.m_items.push_back(att);
            if (completeAnswer(att))
                ++chunk.m_complete;
        }
        // The answer is freed with the chunk's last copy (libetpan's string release is thread-safe).
        if (clist *result = std::exchange(scope.result, nullptr))
            chunk.m_owner =
                std::shared_ptr<void>(result, [](void *list) { mailimap_fetch_list_free(static_cast<clist *>(list)); });
        // The count is read before the chunk is moved away in the next statement.
        total += chunk.m_complete;
        sink(std::move(chunk));
    }
    log::info("✅", kComponent, QStringLiteral("批量获取完成: %1 封邮件头").arg(total));
    return libEtPanOk();
}

// Fetches the headers of one message. A message the server does not return is a success without a
// value, so callers can tell it from a failed command.
LibEtPanResult<std::optional<ImapHeaderDictionary>> LibEtPanIMAPSession::fetchMessageHeadersWithUID(quint32 uid)
{
    if (!m_imap)
        return notInitialised();
    lowerThreadPriority();
    mailimap_set *set = singleUid(uid);
    mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_envelope());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
    mailimap_fetch_type_new_fetch_att_list_add(type, headerFieldsFetchAtt());
    FetchScope scope;
    const int r = scope.uidFetch(m_imap, set, type);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("获取邮件头失败，UID: %1, 错误代码: %2").arg(uid).arg(r));
        return failure(r, QStringLiteral("获取邮件头失败: %1").arg(r));
    }
    if (!scope.result || clist_isempty(scope.result)) {
        log::warning("⚠️", kComponent, QStringLiteral("邮件头为空，UID: %1").arg(uid));
        return std::optional<ImapHeaderDictionary>();
    }
    bool complete = false;
    // Only the first answer is read. The complete flag is ignored here, so a dictionary without
    // the envelope fields can be returned as well.
    ImapHeaderDictionary d = headersFromAtt(static_cast<mailimap_msg_att *>(clist_content(clist_begin(scope.result))), false,
                                            &complete);
    // The UID is not among the requested items, so the one from the argument is stored under the
    // key.
    d.insert(QStringLiteral("uid"), QVariant::fromValue<uint>(uid));
    log::info("✅", kComponent, QStringLiteral("获取邮件头成功，UID: %1").arg(uid));
    return std::optional<ImapHeaderDictionary>(d);
}

namespace {

// A source larger than this is read in parts of this size: the library keeps the parsed answer
// in memory of its own until it is freed, so a whole message read at once would be held twice
// while it is copied out; read in parts, only one part is.
constexpr uint32_t bodyPartSize = 8 * 1024 * 1024;

// What an answer to a body FETCH holds: the bytes of the section (or of RFC822) and the
// message's RFC822.SIZE when it was asked for.
struct BodyAnswer {
    // Points into the library's answer and becomes invalid when that is freed. Message bytes may
    // contain NUL, so go by length and not by the terminator.
    const char *data = nullptr;
    size_t length = 0;
    // Needed besides the length, because a section can be present and still have no bytes.
    bool found = false;
    std::optional<uint32_t> size;
};

// Takes the body from the first message answer that has one, whether it came as a section or as
// RFC822. The list must not be null, which the callers check.
BodyAnswer bodyAnswer(clist *result)
{
    BodyAnswer answer;
    for (clistiter *it = clist_begin(result); it; it = clist_next(it)) {
        auto *att = static_cast<mailimap_msg_att *>(clist_content(it));
        for (clistiter *i = clist_begin(att->att_list); i; i = clist_next(i)) {
            auto *item = static_cast<mailimap_msg_att_item *>(clist_content(i));
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC)
                continue;
            const mailimap_msg_att_static *st = item->att_data.att_static;
            if (st->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE) {
                // Not tied to found: the size may stand before or after the body in the same
                // answer. The inner loop runs to its end for that reason, and just the outer one
                // breaks off.
                answer.size = st->att_data.att_rfc822_size;
            } else if (!answer.found && st->att_type == MAILIMAP_MSG_ATT_BODY_SECTION &&
                       st->att_data.att_body_section->sec_body_part) {
                answer.data = st->att_data.att_body_section->sec_body_part;
                answer.length = st->att_data.att_body_section->sec_length;
                answer.found = true;
            } else if (!answer.found && st->att_type == MAILIMAP_MSG_ATT_RFC822 &&
                       st->att_data.att_rfc822.att_content) {
                answer.data = st->att_data.att_rfc822.att_content;
                answer.length = st->att_data.att_rfc822.att_length;
                answer.found = true;
            }
        }
        if (answer.found)
            break;
    }
    return answer;
}

} // namespace

// Reads a whole message without setting \Seen, in parts of bodyPartSize bytes. A 20,000,000-byte
// message arrives as 8,388,608, 8,388,608 and 3,222,784 bytes. An error in any part discards the
// earlier ones, so a failed command does not produce a truncated message.
LibEtPanResult<QByteArray> LibEtPanIMAPSession::fetchMessageBodyWithUID(quint32 uid)
{
    if (!m_imap)
        return notInitialised();
    lowerThreadPriority();
    // BODY.PEEK[]: reading a message must not mark it read on the server. The first part comes with
    // the message's size, which says whether more parts follow.
    const auto fetchPart = [&](uint32_t offset, bool withSize, FetchScope &scope) {
        mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
        if (withSize)
            mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
        // A null section stands for the whole message, and the partial form limits it to
        // bodyPartSize bytes from offset. Asking for more than is left is allowed; the server then
        // sends a shorter part.
        mailimap_fetch_type_new_fetch_att_list_add(
            type,
            mailimap_fetch_att_new_body_peek_section_partial(mailimap_section_new(nullptr), offset, bodyPartSize));
        return scope.uidFetch(m_imap, singleUid(uid), type);
    };
    QByteArray bytes;
    std::optional<uint32_t> size;
    {
        // The block ends the life of the first answer before the next part is requested, so the
        // library's copy of it is not held alongside the next one.
        FetchScope scope;
        const int r = fetchPart(0, true, scope);
        if (r != MAILIMAP_NO_ERROR) {
            log::error("❌", kComponent, QStringLiteral("获取邮件正文失败，UID: %1, 错误代码: %2").arg(uid).arg(r));
            return failure(r, QStringLiteral("获取邮件正文失败: %1").arg(r));
        }
        // Reported as an error and not as empty bytes, so a message that has vanished cannot be
        // taken for an empty one. Codes -2 and -3 keep "no answer" apart from "an answer without a
        // body".
        if (!scope.result || clist_isempty(scope.result)) {
            log::warning("⚠️", kComponent,
                         QStringLiteral("邮件正文为空（服务器未返回该 UID 记录），UID: %1").arg(uid));
            return LibEtPanError::library(
                -2, QStringLiteral("服务器未返回该邮件（UID %1）的正文，可能已被移动或删除").arg(uid));
        }
        const BodyAnswer first = bodyAnswer(scope.result);
        if (!first.found) {
            log::warning("⚠️", kComponent, QStringLiteral("未找到邮件正文数据，UID: %1").arg(uid));
            return LibEtPanError::library(-3, QStringLiteral("邮件（UID %1）响应中未包含正文数据").arg(uid));
        }
        size = first.size;
        // Reserves the full size just when more parts are to come, which saves regrowing the
        // buffer for each of them. A short first part is the whole message, and the reported size
        // is then not used for an allocation.
        if (size && *size > first.length && first.length == bodyPartSize)
            bytes.reserve(qsizetype(*size));
        bytes.append(first.data, qsizetype(first.length));
    }
    // A part shorter than asked for is the last one; so is the one that reaches the size.
    while (!bytes.isEmpty() && bytes.size() % bodyPartSize == 0 && (!size || qsizetype(*size) > bytes.size())) {
        // The loop is entered when the bytes so far are an exact multiple of the part size. A
        // message of exactly 8,388,608 bytes ends here if its size is known; with no size
        // reported, one more request is made to find out.
        FetchScope scope;
        const int r = fetchPart(uint32_t(bytes.size()), false, scope);
        if (r != MAILIMAP_NO_ERROR) {
            log::error(
                "❌", kComponent,
                QStringLiteral("获取邮件正文失败，UID: %1, 偏移: %2, 错误代码: %3").arg(uid).arg(bytes.size()).arg(r));
            return failure(r, QStringLiteral("获取邮件正文失败: %1").arg(r));
        }
        const BodyAnswer part = scope.result ? bodyAnswer(scope.result) : BodyAnswer();
        // Reading past the end gives an empty part, which is how a message of unknown size with an
        // exact multiple of the part length comes to its end.
        if (!part.found || part.length == 0)
            break;
        bytes.append(part.data, qsizetype(part.length));
    }
    log::info("✅", kComponent, QStringLiteral("获取邮件正文成功，UID: %1, 大小: %2 字节").arg(uid).arg(bytes.size()));
    return bytes;
}

// Fetches one MIME part by its IMAP number, such as "2.1", without marking the message read. The
// bytes are as stored in the message, so a base64 part still has to be decoded by the caller. No
// value means that the server returned nothing for it.
LibEtPanResult<std::optional<QByteArray>> LibEtPanIMAPSession::fetchMessagePartWithUID(quint32 uid,
                                                                                      const QString &partPath)
{
    if (!m_imap)
        return notInitialised();
    if (partPath.isEmpty())
        return LibEtPanError::session(QStringLiteral("附件 partPath 不能为空"));
    clist *ids = clist_new();
    if (!ids)
        return LibEtPanError::session(QStringLiteral("clist_new 失败"));
    for (const QString &component : partPath.split(QLatin1Char('.'))) {
        bool ok = false;
        const uint n = component.toUInt(&ok);
        // IMAP counts parts from 1, so "0" is refused. An empty component, as in "1..2", fails the
        // number conversion.
        if (!ok || n < 1) {
            // clist_free releases the list cells but not what they hold, so the numbers are freed
            // first.
            for (clistiter *it = clist_begin(ids); it; it = clist_next(it))
                ::free(clist_content(it));
            clist_free(ids);
            return LibEtPanError::session(QStringLiteral("非法的 partPath: %1").arg(partPath));
        }
        // The section takes over the list and libetpan frees each number with free(), so they must
        // be allocated with malloc.
        auto *id = static_cast<uint32_t *>(::malloc(sizeof(uint32_t)));
        *id = n;
        clist_append(ids, id);
    }
    lowerThreadPriority();
    mailimap_set *set = singleUid(uid);
    // Ownership passes along the chain from ids to section part, section and fetch type, so
    // uidFetch frees it all at once.
    mailimap_section *section = mailimap_section_new_part(mailimap_section_part_new(ids));
    mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(section));
    FetchScope scope;
    const int r = scope.uidFetch(m_imap, set, type);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("抓取 part 失败，UID: %1, part: %2, 错误代码: %3").arg(uid).arg(partPath).arg(r));
        return failure(r, QStringLiteral("抓取附件 part 失败: %1").arg(r));
    }
    if (!scope.result || clist_isempty(scope.result)) {
        log::warning("⚠️", kComponent, QStringLiteral("抓取 part 返回空，UID: %1, part: %2").arg(uid).arg(partPath));
        return std::optional<QByteArray>();
    }
    for (clistiter *it = clist_begin(scope.result); it; it = clist_next(it)) {
        auto *att = static_cast<mailimap_msg_att *>(clist_content(it));
        for (clistiter *i = clist_begin(att->att_list); i; i = clist_next(i)) {
            auto *item = static_cast<mailimap_msg_att_item *>(clist_content(i));
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC
                || item->att_data.att_static->att_type != MAILIMAP_MSG_ATT_BODY_SECTION)
                continue;
            const mailimap_msg_att_body_section *body = item->att_data.att_static->att_data.att_body_section;
            // An empty section is passed over and the search goes on; if none has content, the end
            // of the method reports no value.
            if (!body->sec_body_part || body->sec_length == 0)
                continue;
            // A deep copy, because the answer is freed with the scope on return.
            QByteArray bytes(body->sec_body_part, qsizetype(body->sec_length));
            log::info("✅", kComponent, QStringLiteral("抓取 part 成功，UID: %1, part: %2, 大小: %3 字节").arg(uid).arg(partPath).arg(bytes.size()));
            return std::optional<QByteArray>(bytes);
        }
    }
    log::warning("⚠️", kComponent, QStringLiteral("抓取 part 无内容，UID: %1, part: %2").arg(uid).arg(partPath));
    return std::optional<QByteArray>();
}

// Returns the raw lines of the named header fields, folds included, without marking the message
// read. No value means that the server sent no such section, while empty bytes mean that it was
// there without content.
LibEtPanResult<std::optional<QByteArray>> LibEtPanIMAPSession::fetchHeaderFieldsWithUID(quint32 uid,
                                                                                        const QStringList &names)
{
    if (!m_imap)
        return notInitialised();
    if (names.isEmpty())
        return LibEtPanError::session(QStringLiteral("头字段列表不能为空"));
    clist *fields = clist_new();
    if (!fields)
        return LibEtPanError::session(QStringLiteral("clist_new 失败"));
    for (const QString &name : names) {
        // Field names are atoms: only the printable characters of RFC 5322 minus the colon.
        const QByteArray bytes = name.toLatin1();
        // A blank, line break, quote or parenthesis in a name would change the structure of the
        // FETCH command itself, so such a name is rejected before anything is sent.
        const bool atom = !bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
            return c > 32 && c < 127 && c != ':' && c != '(' && c != ')' && c != '"' && c != '\\';
        });
        if (!atom) {
            // Names copied in earlier rounds are freed one by one before the list, which does not
            // free its contents.
            for (clistiter *it = clist_begin(fields); it; it = clist_next(it))
                ::free(clist_content(it));
            clist_free(fields);
            return LibEtPanError::session(QStringLiteral("非法的头字段名: %1").arg(name));
        }
        clist_append(fields, ::strdup(bytes.constData()));
    }
    lowerThreadPriority();
    mailimap_set *set = singleUid(uid);
    mailimap_section *section = mailimap_section_new_header_fields(mailimap_header_list_new(fields));
    mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(section));
    FetchScope scope;
    const int r = scope.uidFetch(m_imap, set, type);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("获取头字段失败，UID: %1, 错误代码: %2").arg(uid).arg(r));
        return failure(r, QStringLiteral("获取头字段失败: %1").arg(r));
    }
    if (!scope.result || clist_isempty(scope.result))
        return std::optional<QByteArray>();
    for (clistiter *it = clist_begin(scope.result); it; it = clist_next(it)) {
        auto *att = static_cast<mailimap_msg_att *>(clist_content(it));
        for (clistiter *i = clist_begin(att->att_list); i; i = clist_next(i)) {
            auto *item = static_cast<mailimap_msg_att_item *>(clist_content(i));
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC ||
                item->att_data.att_static->att_type != MAILIMAP_MSG_ATT_BODY_SECTION)
                continue;
            const mailimap_msg_att_body_section *body = item->att_data.att_static->att_data.att_body_section;
            if (!body->sec_body_part)
                return std::optional<QByteArray>(QByteArray());
            return std::optional<QByteArray>(QByteArray(body->sec_body_part, qsizetype(body->sec_length)));
        }
    }
    return std::optional<QByteArray>();
}

// Adds the flag for a sign of 0 or more and removes it for a negative one. It owns the flag from
// the moment of the call, so callers create it inline and do not free it. The action text goes
// into the log and the error message.
LibEtPanStatus LibEtPanIMAPSession::storeFlagWithUID(quint32 uid, mailimap_flag *flag, int sign, const QString &action)
{
    if (!m_imap) {
        // The flag has not been put into a list yet, so this early exit has to free it itself.
        mailimap_flag_free(flag);
        return notInitialised();
    }
    lowerThreadPriority();
    mailimap_flag_list *flags = mailimap_flag_list_new_empty();
    mailimap_flag_list_add(flags, flag);
    // These are the forms without .SILENT, so the server may answer with the message's new flags.
    // They are not evaluated here.
    mailimap_store_att_flags *store = sign >= 0 ? mailimap_store_att_flags_new_add_flags(flags)
                                                : mailimap_store_att_flags_new_remove_flags(flags);
    mailimap_set *set = singleUid(uid);
    const int r = mailimap_uid_store(m_imap, set, store);
    // Frees the flag list and the flag along with the store object, so neither may be freed again.
    mailimap_store_att_flags_free(store);
    mailimap_set_free(set);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("%1 失败，UID: %2, 错误代码: %3").arg(action).arg(uid).arg(r));
        return failure(r, QStringLiteral("%1 失败: %2").arg(action).arg(r));
    }
    log::info("✅", kComponent, QStringLiteral("%1 成功，UID: %2").arg(action).arg(uid));
    return libEtPanOk();
}

LibEtPanStatus LibEtPanIMAPSession::markAsReadWithUID(quint32 uid)
{
    if (!m_imap)
        return notInitialised();
    // The flag is created after the check for a session, so the early return above has nothing to
    // release.
    mailimap_flag_list *flags = mailimap_flag_list_new_empty();
    mailimap_flag_list_add(flags, mailimap_flag_new_seen());
    mailimap_store_att_flags *store = mailimap_store_att_flags_new_add_flags(flags);
    mailimap_set *set = singleUid(uid);
    lowerThreadPriority();
    const int r = mailimap_uid_store(m_imap, set, store);
    mailimap_store_att_flags_free(store);
    mailimap_set_free(set);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("标记为已读失败，UID: %1, 错误代码: %2").arg(uid).arg(r));
        return failure(r, QStringLiteral("标记为已读失败: %1").arg(r));
    }
    log::info("✅", kComponent, QStringLiteral("标记为已读成功，UID: %1").arg(uid));
    return libEtPanOk();
}

LibEtPanStatus LibEtPanIMAPSession::markAsUnreadWithUID(quint32 uid)
{
    // The flag passes straight to storeFlagWithUID, which frees it on each of its paths, including
    // the one without a session.
    return storeFlagWithUID(uid, mailimap_flag_new_seen(), -1, QStringLiteral("标记为未读"));
}

LibEtPanStatus LibEtPanIMAPSession::addFlaggedWithUID(quint32 uid)
{
    return storeFlagWithUID(uid, mailimap_flag_new_flagged(), +1, QStringLiteral("添加星标"));
}

LibEtPanStatus LibEtPanIMAPSession::removeFlaggedWithUID(quint32 uid)
{
    return storeFlagWithUID(uid, mailimap_flag_new_flagged(), -1, QStringLiteral("移除星标"));
}

// Removes a message that already carries \Deleted; without that flag neither command would touch
// it. It has no check of m_imap of its own, so the caller must have made it.
LibEtPanStatus LibEtPanIMAPSession::expungeUid(quint32 uid)
{
    int r = 0;
    // UID EXPUNGE limits the removal to this UID, which protects messages that another client has
    // marked \Deleted but not yet expunged.
    if (hasCapability("UIDPLUS")) {
        mailimap_set *set = singleUid(uid);
        r = mailimap_uid_expunge(m_imap, set);
        mailimap_set_free(set);
    } else {
        // RFC 3501 §6.4.3: without UIDPLUS only a plain EXPUNGE exists; it also removes other
        // messages marked \Deleted.
        log::warning("⚠️", kComponent, QStringLiteral("服务器不支持 UIDPLUS，使用 EXPUNGE，UID: %1").arg(uid));
        r = mailimap_expunge(m_imap);
    }
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("EXPUNGE 失败，UID: %1, 错误代码: %2").arg(uid).arg(r));
        return failure(r, QStringLiteral("EXPUNGE 失败: %1").arg(r));
    }
    return libEtPanOk();
}

// Marks first and expunges second, since EXPUNGE acts on marked messages. If the second step
// fails, the mark is not taken back and the message stays on the server flagged \Deleted.
LibEtPanStatus LibEtPanIMAPSession::deleteAndExpungeWithUID(quint32 uid)
{
    if (!m_imap)
        return notInitialised();
    auto marked = storeFlagWithUID(uid, mailimap_flag_new_deleted(), +1, QStringLiteral("标记为删除"));
    if (!marked)
        return marked;
    auto expunged = expungeUid(uid);
    if (!expunged)
        return expunged;
    log::info("✅", kComponent, QStringLiteral("删除并 EXPUNGE 成功，UID: %1").arg(uid));
    return libEtPanOk();
}

// Moves a message to another folder and returns its UID there. A success without a value means the
// message was moved but the server, lacking UIDPLUS, did not tell the new UID.
LibEtPanResult<std::optional<quint32>> LibEtPanIMAPSession::moveMessageWithUID(quint32 uid, const QString &folder)
{
    if (!m_imap)
        return notInitialised();
    // A line break in a folder name would end the IMAP command in the middle, so such a name is
    // refused.
    if (folder.isEmpty() || folder.contains(QLatin1Char('\r')) || folder.contains(QLatin1Char('\n')))
        return LibEtPanError::session(QStringLiteral("文件夹名称包含非法字符"));
    lowerThreadPriority();
    const QByteArray wire = modified_utf7::wireName(folder);
    const bool uidPlus = hasCapability("UIDPLUS");
    const bool move = hasCapability("MOVE");
    uint32_t validity = 0;
    mailimap_set *source = nullptr;
    mailimap_set *dest = nullptr;
    mailimap_set *set = singleUid(uid);
    int r = 0;
    // MOVE takes the original away in the same command, while COPY leaves it to be deleted further
    // down. The UIDPLUS variants of both also fill in source and dest, the sets from the server's
    // COPYUID answer.
    if (move && uidPlus)
        r = mailimap_uidplus_uid_move(m_imap, set, wire.constData(), &validity, &source, &dest);
    else if (move)
        r = mailimap_uid_move(m_imap, set, wire.constData());
    else if (uidPlus)
        r = mailimap_uidplus_uid_copy(m_imap, set, wire.constData(), &validity, &source, &dest);
    else
        r = mailimap_uid_copy(m_imap, set, wire.constData());
    mailimap_set_free(set);
    std::optional<quint32> newUid;
    // One message was sent, so the first number of the destination set is its new UID.
    if (dest && dest->set_list && clist_begin(dest->set_list)) {
        auto *item = static_cast<mailimap_set_item *>(clist_content(clist_begin(dest->set_list)));
        newUid = item->set_first;
    }
    // Both sets are freed before the result is examined, so each of the returns below is covered.
    // The new UID has been copied out by then.
    if (source)
        mailimap_set_free(source);
    if (dest)
        mailimap_set_free(dest);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("COPY 失败，UID: %1, dest: %2, 错误代码: %3").arg(uid).arg(folder).arg(r));
        return failure(r, QStringLiteral("COPY 失败: %1").arg(r));
    }
    // RFC 4315 §3: a UIDPLUS server names the copies in COPYUID. An OK without it copied nothing:
    // the UID no longer exists (another client expunged it), which is not a move.
    if (uidPlus && !newUid) {
        log::warning("⚠️", kComponent, QStringLiteral("服务器上已没有该邮件，UID: %1").arg(uid));
        return LibEtPanError::library(MAILIMAP_ERROR_UID_MOVE,
                                      QStringLiteral("服务器上已没有该邮件 (UID %1)").arg(uid));
    }
    // The original is deleted after the copy has succeeded, so a failed copy loses nothing. If the
    // deletion fails, an error is returned although the copy exists in the target folder, and a
    // repeated call would create a second copy.
    if (!move) {
        auto deleted = deleteAndExpungeWithUID(uid);
        if (!deleted)
            return deleted.error();
    }
    log::info("✅", kComponent, QStringLiteral("MOVE 成功，UID: %1, dest: %2").arg(uid).arg(folder));
    return newUid;
}

bool LibEtPanIMAPSession::hasIdleCapability() const
{
    return m_imap && capabilities().contains("IDLE");
}

// Puts the connection into IDLE. While it lasts, no other command may be sent on this session
// until idleDone has ended it. The interruption channel is set up before the command goes out, so
// that interruptIdle works as soon as a wait begins.
LibEtPanStatus LibEtPanIMAPSession::idle()
{
    if (!m_imap)
        return notInitialised();
    if (!m_imap->imap_stream)
        return LibEtPanError::session(QStringLiteral("IMAP 会话未连接"));
    lowerThreadPriority();
    {
        // The lock guards m_idleSetUp against interruptIdle and is released before the network
        // command, so an interrupting thread does not wait for the server.
        std::lock_guard lock(m_idleMutex);
        // Set up once and kept until idleDone. A failed setup is not reported: IDLE still starts,
        // but interruptIdle then has no effect.
        if (!m_idleSetUp && mailstream_setup_idle(m_imap->imap_stream) == 0)
            m_idleSetUp = true;
    }
    const int r = mailimap_idle(m_imap);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("IDLE 失败，错误代码: %1").arg(r));
        return failure(r, QStringLiteral("IDLE 失败: %1").arg(r));
    }
    log::info("✅", kComponent, QStringLiteral("进入 IDLE 状态"));
    return libEtPanOk();
}

// Waits for the server to send something, for the timeout, or for interruptIdle. It reads nothing
// from the stream itself. Meant for the time between idle and idleDone.
LibEtPanIMAPSession::IdleWake LibEtPanIMAPSession::waitIdle(int timeoutSeconds)
{
    if (!m_imap || !m_imap->imap_stream)
        return IdleWake::error;
    // Data that came with the continuation (one packet or TLS record) is already in the stream's
    // read buffer, where a wait on the socket would never see it.
    if (m_imap->imap_stream->read_buffer_len > 0)
        return IdleWake::hasData;
    // A timeout of zero or less becomes one second. The wait runs without m_idleMutex; holding it
    // would block interruptIdle until the wait was over and defeat its purpose.
    switch (mailstream_wait_idle(m_imap->imap_stream, qMax(1, timeoutSeconds))) {
    case MAILSTREAM_IDLE_HASDATA: return IdleWake::hasData;
    case MAILSTREAM_IDLE_TIMEOUT: return IdleWake::timeout;
    case MAILSTREAM_IDLE_INTERRUPTED:
    case MAILSTREAM_IDLE_CANCELLED: return IdleWake::interrupted;
    default: return IdleWake::error;
    }
}

// Wakes a waitIdle running on another thread. Under the lock the flag tells whether the channel
// exists, so a call before idle or after idleDone does nothing.
void LibEtPanIMAPSession::interruptIdle()
{
    std::lock_guard lock(m_idleMutex);
    if (m_idleSetUp && m_imap && m_imap->imap_stream)
        mailstream_interrupt_idle(m_imap->imap_stream);
}

// The descriptor to watch for incoming data, or -1 without a connection.
int LibEtPanIMAPSession::idleFd() const
{
    if (!m_imap || !m_imap->imap_stream)
        return -1;
    return mailimap_idle_get_fd(m_imap);
}

LibEtPanStatus LibEtPanIMAPSession::idleDone()
{
    if (!m_imap)
        return notInitialised();
    {
        // Teardown takes the same lock as interruptIdle, so the channel cannot vanish while it is
        // being signalled. It comes before DONE is sent, and an interruption arriving later finds
        // the flag cleared and returns.
        std::lock_guard lock(m_idleMutex);
        if (m_idleSetUp && m_imap->imap_stream)
            mailstream_unsetup_idle(m_imap->imap_stream);
        // Cleared even when the stream is gone, so that the next idle sets the channel up afresh.
        m_idleSetUp = false;
    }
    lowerThreadPriority();
    const int r = mailimap_idle_done(m_imap);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("IDLE DONE 失败，错误代码: %1").arg(r));
        return failure(r, QStringLiteral("IDLE DONE 失败: %1").arg(r));
    }
    log::info("✅", kComponent, QStringLiteral("退出 IDLE 状态"));
    return libEtPanOk();
}

// Does nothing on the server except reset its inactivity timer and give it an occasion to report
// mailbox changes. Failure is returned without a log entry.
LibEtPanStatus LibEtPanIMAPSession::noop()
{
    if (!m_imap)
        return notInitialised();
    lowerThreadPriority();
    const int r = mailimap_noop(m_imap);
    if (r != MAILIMAP_NO_ERROR)
        return failure(r, QStringLiteral("NOOP 失败: %1").arg(r));
    return libEtPanOk();
}

} // namespace orvelle
