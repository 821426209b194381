/*
 * Serves the action item, follow-up, sender training, contact and privacy report calls.
 * MCPTriageToolFamily::call looks up the tier of a name with tierOf, refuses unknown names and
 * tiers that are not exposed, and passes the arguments to one function per tool. These functions
 * read their arguments first, then run their queries inside one read or write on the shared
 * EmailDatabase, and turn rows into JSON through the small row helpers. The privacy report alone
 * uses state of the object: the reporter fixed in the constructor, which runs once the database
 * read is over. Refused input leaves as MCPError.
 */
#include "automation/mcp_triage_tools.h"

#include "automation/mcp_family_arguments.h"
#include "database/action_item_queries_for_automation.h"
#include "database/contact_queries_for_automation.h"
#include "database/email_database.h"
#include "database/message_queries_for_automation.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_local_copies.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_tool_arguments.h"
#include "mcp/mcp_tool_dates.h"
#include "model/email_action_item.h"
#include "model/email_address_validator.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "rules/email_privacy_report_service.h"

#include <QJsonDocument>
#include <functional>
#include <algorithm>

namespace orvelle {

using namespace MCPStdioServer;

namespace {

const QString kListActions = QStringLiteral("list_action_items");
const QString kListFollowUps = QStringLiteral("list_follow_ups");
const QString kPrivacyReport = QStringLiteral("get_privacy_report");
const QString kSenderProfile = QStringLiteral("get_sender_profile");
const QString kListContacts = QStringLiteral("list_contacts");
const QString kCreateAction = QStringLiteral("create_action_item");
const QString kMarkDone = QStringLiteral("mark_action_done");
const QString kSnooze = QStringLiteral("snooze_action");
const QString kReopen = QStringLiteral("reopen_action");
const QString kReplyLater = QStringLiteral("set_reply_later");
const QString kWaitingOn = QStringLiteral("set_waiting_on");
const QString kSenderCategory = QStringLiteral("set_sender_category");
const QString kSenderNote = QStringLiteral("set_sender_note");

// The same text answers an id that is no UUID and one without a visible row, so a caller cannot
// tell these cases apart.
const QString kMessageNotFound = QStringLiteral("Message not found");
// The spellings setSenderCategory accepts, compared with case: "VIP" is refused. They are also
// joined in this order into its error text, and the tool descriptions repeat them, so a change
// here belongs there too.
const QStringList kSenderCategories{QStringLiteral("lowPriority"), QStringLiteral("newsletter"),
                                    QStringLiteral("paperTrail"), QStringLiteral("vip")};

// Decides both what handles claims and what call lets through: a name without a tier is neither
// claimed nor run. A tool that writes must stand in the trainable group, because this tier is the
// only one call tests before running it.
std::optional<ToolTier> tierOf(const QString &name)
{
    if (name == kListActions || name == kListFollowUps || name == kPrivacyReport || name == kSenderProfile ||
        name == kListContacts)
        return ToolTier::read;
    if (name == kCreateAction || name == kMarkDone || name == kSnooze || name == kReopen || name == kReplyLater ||
        name == kWaitingOn || name == kSenderCategory || name == kSenderNote)
        return ToolTier::trainable;
    return std::nullopt;
}

// The fallback is clamped as well, so the result lies in 1..upper. For list_follow_ups (30, 200) a
// limit of 0 becomes 1 and 1000 becomes 200.
qint64 boundedLimit(const QJsonObject &arguments, qint64 fallback, qint64 upper)
{
    return std::clamp<qint64>(integerArgument(arguments, QStringLiteral("limit"), fallback), 1, upper);
}

// SQLite types each value on its own, so a time may come back as REAL or as INTEGER; both are read
// as seconds. A column the row does not have, NULL and text give nothing. The index is tested
// first, because senderProfile also passes a row without any columns.
std::optional<double> secondsOf(const SqliteRow &row, const QString &column)
{
    const int index = row.indexOf(column);
    if (index < 0)
        return std::nullopt;
    const SqliteValue &v = row.value(index);
    if (const auto r = v.real())
        return *r;
    if (const auto i = v.integer())
        return double(*i);
    return std::nullopt;
}

// An absent date reaches isoDateText as nothing and not as 0, so it is not mistaken for the start
// of 1970.
QString dateText(const SqliteRow &row, const char *column)
{
    return isoDateText(secondsOf(row, QLatin1String(column)));
}

// The canonical id text, or nothing for a text that is no UUID (which then matches no row).
std::optional<QString> idText(const QString &argument)
{
    // Parsing and printing again gives one spelling per UUID, so an id typed in the other letter
    // case still equals the stored text.
    const auto id = uuid::parse(argument);
    return id ? std::optional<QString>(uuid::toText(*id)) : std::nullopt;
}

// Trimming and lower-casing make one key of a sender, however the caller types the address.
// Reading and training both go through here, so a profile finds what a training call wrote.
QString addressArgument(const QJsonObject &arguments)
{
    return requiredStringArgument(QStringLiteral("email"), arguments).trimmed().toLower();
}

// The sender a training tool writes for: an address, never a text that would key a contact row
// no mail can come from (or carry a line break into one).
QString senderAddressArgument(const QJsonObject &arguments)
{
    const QString address = addressArgument(arguments);
    // The check runs on the trimmed, lower-cased text, so the value that passes is exactly the one
    // used as the key. The refused text goes into the message through echoed.
    if (!EmailAddressValidator::isValid(address))
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid argument email: not an email address: ") %
                                       echoed(address));
    return address;
}

// Each key is written for each item, so a client need not test for its presence. A row without a
// state counts as open and one without a source as ai.
QJsonObject actionItemJSON(const SqliteRow &row)
{
    return QJsonObject{
        {QStringLiteral("id"), textOr(row, QStringLiteral("id"))},
        {QStringLiteral("messageId"), textOr(row, QStringLiteral("message_id"))},
        {QStringLiteral("accountId"), textOr(row, QStringLiteral("account_id"))},
        {QStringLiteral("title"), textOr(row, QStringLiteral("title"))},
        {QStringLiteral("state"), textOr(row, QStringLiteral("state"), QStringLiteral("open"))},
        {QStringLiteral("source"), textOr(row, QStringLiteral("source"), QStringLiteral("ai"))},
        {QStringLiteral("dueAt"), dateText(row, "due_at")},
        {QStringLiteral("snoozedUntil"), dateText(row, "snoozed_until")},
        {QStringLiteral("completedAt"), dateText(row, "completed_at")},
        {QStringLiteral("createdAt"), dateText(row, "created_at")},
        {QStringLiteral("updatedAt"), dateText(row, "updated_at")},
    };
}

// All three queue dates go out whichever queue was asked for, so a client can see that a message
// listed under one also waits in another.
QJsonObject followUpJSON(const SqliteRow &row)
{
    return QJsonObject{
        {QStringLiteral("id"), textOr(row, QStringLiteral("id"))},
        {QStringLiteral("accountId"), textOr(row, QStringLiteral("account_id"))},
        {QStringLiteral("subject"), textOr(row, QStringLiteral("subject"))},
        {QStringLiteral("from"),
         QJsonObject{{QStringLiteral("name"), textOr(row, QStringLiteral("from_name"))},
                     {QStringLiteral("email"), textOr(row, QStringLiteral("from_email"))}}},
        {QStringLiteral("date"), dateText(row, "date")},
        {QStringLiteral("replyLaterUntil"), dateText(row, "reply_later_until")},
        {QStringLiteral("waitingSince"), dateText(row, "waiting_since")},
        {QStringLiteral("snoozedUntil"), dateText(row, "snoozed_until")},
    };
}

// The category, note and trainedAt fields are the training state; they use the same keys as the
// sender profile. A contact without a source is shown as received, one without a frequency as 0.
QJsonObject contactJSON(const SqliteRow &row)
{
    return QJsonObject{
        {QStringLiteral("id"), textOr(row, QStringLiteral("id"))},
        {QStringLiteral("email"), textOr(row, QStringLiteral("email"))},
        {QStringLiteral("name"), textOr(row, QStringLiteral("name"))},
        {QStringLiteral("frequency"), integerOr(row, QStringLiteral("frequency"), 0)},
        {QStringLiteral("lastUsed"), dateText(row, "last_used")},
        {QStringLiteral("source"), textOr(row, QStringLiteral("source"), QStringLiteral("received"))},
        {QStringLiteral("category"), textOr(row, QStringLiteral("category"))},
        {QStringLiteral("note"), textOr(row, QStringLiteral("note"))},
        {QStringLiteral("trainedAt"), dateText(row, "trained_at")},
    };
}

QJsonArray listActionItems(const QJsonObject &arguments)
{
    // Lower-cased before the check, so "Done" is taken as done. An absent state means open items
    // only, not all of them.
    const QString state =
        optionalStringArgument(arguments, QStringLiteral("state")).value_or(QStringLiteral("open")).toLower();
    const auto messageId = optionalStringArgument(arguments, QStringLiteral("messageId"));
    static const QStringList states{QStringLiteral("open"), QStringLiteral("done"), QStringLiteral("snoozed"),
                                    QStringLiteral("all")};
    if (!states.contains(state))
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid argument state: use open, done, snoozed or all"));
    // "all" becomes an empty filter. Passed on as text it would ask for items whose state is
    // literally "all".
    const std::optional<QString> stateFilter =
        state != QLatin1String("all") ? std::optional<QString>(state) : std::nullopt;
    // An empty filter means items of any message, so an id that is no UUID must not end up as one:
    // it returns an empty list at once. Without that early return a mistyped id would list the
    // items of every message. An absent or empty messageId does mean no filter.
    std::optional<QString> messageFilter;
    if (messageId && !messageId->isEmpty()) {
        messageFilter = idText(*messageId);
        if (!messageFilter)
            return QJsonArray();
    }
    const qint64 limit = boundedLimit(arguments, 50, 200);
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        QJsonArray out;
        for (const SqliteRow &row : ActionItemQueries::visibleItems(db, stateFilter, messageFilter, limit))
            out.append(actionItemJSON(row));
        return out;
    });
}

QJsonObject listFollowUps(const QJsonObject &arguments)
{
    using Column = MessageQueries::FollowUpColumn;
    // Ties together the kind a caller sends, the column the query works on and the key in the
    // answer. The check of the argument and the loop below both use the table, so a further queue
    // takes one row here, plus its name in the error text and the tool description.
    struct Queue {
        const char *kind;
        Column column;
        const char *key;
    };
    static constexpr Queue queues[] = {{"reply_later", Column::replyLaterUntil, "replyLater"},
                                       {"waiting_on", Column::waitingSince, "waitingOn"},
                                       {"snoozed", Column::snoozedUntil, "snoozed"}};
    const QString kind =
        optionalStringArgument(arguments, QStringLiteral("kind")).value_or(QStringLiteral("all")).toLower();
    // A misspelt kind is refused here. Otherwise the loop would match no queue and return an empty
    // object that looks like a valid answer.
    if (kind != QLatin1String("all") && std::none_of(std::begin(queues), std::end(queues), [&kind](const Queue &q) {
            return kind == QLatin1String(q.kind);
        }))
        throw MCPStdioServer::MCPError(
            QStringLiteral("Invalid argument kind: use reply_later, waiting_on, snoozed or all"));
    const qint64 limit = boundedLimit(arguments, 30, 200);
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        QJsonObject out;
        // The limit holds per queue: kind "all" with a limit of 30 can return 3 x 30 = 90 entries,
        // and a message with two marks can appear under two keys.
        for (const Queue &q : queues) {
            if (kind != QLatin1String(q.kind) && kind != QLatin1String("all"))
                continue;
            QJsonArray rows;
            for (const SqliteRow &row : MessageQueries::visibleFollowUps(db, q.column, limit))
                rows.append(followUpJSON(row));
            // Inserted even when no row was found, so a queue that was asked for shows as an empty
            // array, while one that was not asked for has no key.
            out.insert(QLatin1String(q.key), rows);
        }
        return out;
    });
}

// Adds an item to a message unless that message already has one with the same normalised title. A
// duplicate is no error: the answer says created false with a reason, so a client that repeats a
// call does not pile up items.
QJsonObject createActionItem(const QJsonObject &arguments)
{
    const QString messageArgument = requiredStringArgument(QStringLiteral("messageId"), arguments);
    const QString title = requiredStringArgument(QStringLiteral("title"), arguments);
    const auto dueText = optionalStringArgument(arguments, QStringLiteral("dueAt"));
    const auto dueAt = parseToolDate(dueText);
    // parseToolDate gives nothing for an absent text and for an unreadable one, so the text itself
    // has to tell them apart. Absent or empty means no due date; anything else that cannot be read
    // is refused, where it would otherwise be saved silently without its date.
    if (dueText && !dueText->isEmpty() && !dueAt)
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid argument dueAt: not an ISO-8601 date: ") %
                                       echoed(*dueText));
    const double now = clock::nowSeconds();
    // The same key is compared in the duplicate check and stored with the new item, which is how a
    // later call finds it. The title itself is stored as given.
    const QString titleKey = EmailActionItem::normalizedTitleKey(title);
    const auto messageId = idText(messageArgument);
    return EmailDatabase::shared().write([&](SqliteConnection &db) {
        // The visibility check, the duplicate check and the insert share one write call, so the
        // insert builds on what the two checks saw. An id that is no UUID skips the query and ends
        // as not found.
        const auto row = messageId ? MessageQueries::visibleAccountOf(db, *messageId) : std::nullopt;
        // The account is taken from the message row and not from the caller, so an item cannot be
        // filed under a different account than its message. A row whose account_id is no text
        // counts as not found.
        const auto account = row ? row->value(QStringLiteral("account_id")).text() : std::nullopt;
        if (!account)
            throw MCPStdioServer::MCPError(kMessageNotFound);
        const auto count = ActionItemQueries::countWithTitleKey(db, *messageId, titleKey);
        if (count > 0)
            return QJsonObject{{QStringLiteral("created"), false},
                               {QStringLiteral("reason"), QStringLiteral("duplicate")}};
        const QString id = uuid::toText(uuid::create());
        ActionItemQueries::insertManual(db, id, *messageId, *account, title, titleKey, dueAt, now);
        return QJsonObject{{QStringLiteral("created"), true}, {QStringLiteral("id"), id}};
    });
}

// One statement on one item. An id that is no UUID, names no item, or an item of a private
// account, changes nothing and is refused.
QJsonObject updateActionItem(const QString &actionArgument,
                             const std::function<void(SqliteConnection &, const QString &)> &change)
{
    const auto id = idText(actionArgument);
    // The id is tested first, so a malformed one opens no write. SQLite's change count belongs to
    // the last completed INSERT, UPDATE or DELETE, so change must run a single such statement,
    // with nothing between it and the count. Zero rows means that no item matched, which becomes
    // the refusal below.
    const bool changed = id && EmailDatabase::shared().write([&](SqliteConnection &db) {
        change(db, *id);
        return db.changes() > 0;
    });
    if (!changed)
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid argument actionId: no action item has this id"));
    return QJsonObject{{QStringLiteral("ok"), true}};
}

// Marking done, snoozing and reopening differ only in the statement they pass to updateActionItem,
// which does the id check, the write and the refusal for all of them. The time is taken before the
// write and captured by value.
QJsonObject markActionDone(const QJsonObject &arguments)
{
    const QString action = requiredStringArgument(QStringLiteral("actionId"), arguments);
    const double now = clock::nowSeconds();
    return updateActionItem(
        action, [now](SqliteConnection &db, const QString &id) { ActionItemQueries::markDone(db, id, now); });
}

QJsonObject snoozeAction(const QJsonObject &arguments)
{
    const QString action = requiredStringArgument(QStringLiteral("actionId"), arguments);
    const QString until = requiredStringArgument(QStringLiteral("until"), arguments);
    const auto wake = parseToolDate(until);
    // The wake time is required, so a text that cannot be read is refused with no exception for an
    // empty one, unlike the optional dueAt of createActionItem. The check comes before the write,
    // so the item keeps its state.
    if (!wake)
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid ISO-8601 date: ") % echoed(until));
    const double now = clock::nowSeconds();
    // The optional is unpacked into the capture, so the statement receives a plain number that has
    // already been checked.
    return updateActionItem(action, [wake = *wake, now](SqliteConnection &db, const QString &id) {
        ActionItemQueries::snooze(db, id, wake, now);
    });
}

QJsonObject reopenAction(const QJsonObject &arguments)
{
    const QString action = requiredStringArgument(QStringLiteral("actionId"), arguments);
    const double now = clock::nowSeconds();
    return updateActionItem(
        action, [now](SqliteConnection &db, const QString &id) { ActionItemQueries::reopen(db, id, now); });
}

// A present, non-empty date text must be readable; missing, null and "" mean nothing.
std::optional<double> followUpDate(const QJsonValue &value)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    const auto seconds = parseToolDate(value.toString());
    // Nothing means "clear" to setFollowUp, so an unreadable date has to throw. Returned as
    // nothing, a typing error would wipe the mark that is already stored.
    if (!seconds)
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid ISO-8601 date: ") % echoed(value.toString()));
    return seconds;
}

// Sets or clears one follow-up mark on the local copies of a message; the assignment chooses which
// mark. A time is stored as seconds, no time as an empty SqliteValue, and the answer's cleared
// field tells the caller which of the two happened.
QJsonObject setFollowUp(const QString &messageArgument, LocalCopyAssignment assignment, std::optional<double> at)
{
    const auto id = uuid::parse(messageArgument);
    if (!id)
        throw MCPStdioServer::MCPError(kMessageNotFound);
    EmailDatabase::shared().write(
        [&](SqliteConnection &db) { updateLocalCopies(db, *id, assignment, at ? SqliteValue(*at) : SqliteValue()); });
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("cleared"), !at.has_value()}};
}

QJsonObject setReplyLater(const QJsonObject &arguments)
{
    const QString message = requiredStringArgument(QStringLiteral("messageId"), arguments);
    // An absent key yields an undefined value, which followUpDate treats like null, so a call
    // without until clears the mark.
    const auto until = followUpDate(arguments.value(QStringLiteral("until")));
    return setFollowUp(message, LocalCopyAssignment::replyLaterUntil, until);
}

QJsonObject setWaitingOn(const QJsonObject &arguments)
{
    const QString message = requiredStringArgument(QStringLiteral("messageId"), arguments);
    // Here an absent key and an empty one differ, which is why contains is asked first: without
    // since the waiting starts now, while since given as null or "" clears the mark.
    const std::optional<double> since = arguments.contains(QStringLiteral("since"))
        ? followUpDate(arguments.value(QStringLiteral("since")))
        : std::optional<double>(clock::nowSeconds());
    return setFollowUp(message, LocalCopyAssignment::waitingSince, since);
}

// Works all or nothing: one entry that is no readable contact empties the whole result, so the
// report does not judge the sender by part of a reply-to list. A value that is no text or no JSON
// array gives an empty list too, the same as a message without reply-to contacts.
QList<EmailContact> replyToContacts(const SqliteValue &value)
{
    QList<EmailContact> out;
    const auto text = value.text();
    if (!text)
        return out;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isArray())
        return out;
    for (const QJsonValue &v : doc.array()) {
        const auto contact = EmailContact::fromJson(v.toObject());
        if (!contact)
            return {};
        out.append(*contact);
    }
    return out;
}

// Builds the record the reporter needs from one message row and fills in only the fields below. It
// is made for the report alone and not written back.
EmailMessage privacyRecord(const SqliteRow &row)
{
    EmailMessage::Fields f;
    // An id that cannot be read is replaced by a new random one, so the row can still be reported
    // on. Such an id matches no stored message and must not be used for a lookup.
    f.id = uuid::parse(textOr(row, QStringLiteral("id"))).value_or(uuid::create());
    f.accountId = uuid::parse(textOr(row, QStringLiteral("account_id"))).value_or(uuid::create());
    f.from = EmailContact(optionalText(row, QStringLiteral("from_name")), textOr(row, QStringLiteral("from_email")));
    f.replyTo = replyToContacts(row.value(QStringLiteral("reply_to_contacts")));
    f.subject = textOr(row, QStringLiteral("subject"));
    f.preview = textOr(row, QStringLiteral("preview"));
    // The bodies stay optional, so a message without an HTML part remains distinct from one whose
    // HTML part is empty. Subject and preview make no such distinction.
    f.textBody = optionalText(row, QStringLiteral("text_body"));
    f.htmlBody = optionalText(row, QStringLiteral("html_body"));
    // A row without a readable date is dated at second 0, the start of 1970.
    f.date = clock::fromSeconds(secondsOf(row, QStringLiteral("date")).value_or(0));
    return EmailMessage(std::move(f));
}

// Joins two sources under one address: counts taken from the messages and training data from the
// contact row. An address without a contact is no error; it gets the fallback values.
QJsonObject senderProfile(const QJsonObject &arguments)
{
    const QString address = senderAddressArgument(arguments);
    // Thirty days in seconds: 30 x 86,400 = 2,592,000. The window slides with the current time and
    // does not start at midnight.
    const double bound = clock::nowSeconds() - 2'592'000;
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        const MessageQueries::SenderActivity activity = MessageQueries::senderActivity(db, address, bound);
        const qint64 total = activity.total;
        const qint64 recent = activity.recent;
        const SqliteValue &last = activity.lastDate;
        // This is a single value and not a column of a row, so secondsOf cannot read it and the
        // step from REAL to INTEGER is repeated. If it is neither, lastSeconds stays empty.
        std::optional<double> lastSeconds = last.real();
        if (!lastSeconds && last.integer())
            lastSeconds = double(*last.integer());
        const auto contact = ContactQueries::trainingOf(db, address);
        // Stands in when the sender has no contact row: the helpers find no column in it and give
        // their fallbacks, so the answer keeps the same keys. It is a named variable because c is
        // a reference and needs something that lives until the answer is built.
        const SqliteRow none;
        const SqliteRow &c = contact ? *contact : none;
        return QJsonObject{
            {QStringLiteral("email"), address},
            {QStringLiteral("displayName"), textOr(c, QStringLiteral("name"))},
            {QStringLiteral("totalReceived"), total},
            {QStringLiteral("receivedLast30Days"), recent},
            {QStringLiteral("lastReceived"), isoDateText(lastSeconds)},
            {QStringLiteral("category"), textOr(c, QStringLiteral("category"))},
            {QStringLiteral("note"), textOr(c, QStringLiteral("note"))},
            {QStringLiteral("trainedAt"), dateText(c, "trained_at")},
            {QStringLiteral("frequency"), integerOr(c, QStringLiteral("frequency"), 0)},
        };
    });
}

QJsonArray listContacts(const QJsonObject &arguments)
{
    const auto category = optionalStringArgument(arguments, QStringLiteral("category"));
    // An empty category means no filter, the same as an absent one. Any other text goes to the
    // query unchecked against kSenderCategories, so an unknown category is not refused here.
    const std::optional<QString> filter =
        category && !category->isEmpty() ? std::optional<QString>(*category) : std::nullopt;
    const qint64 limit = boundedLimit(arguments, 100, 500);
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        QJsonArray out;
        for (const SqliteRow &row : ContactQueries::byFrequency(db, filter, limit))
            out.append(contactJSON(row));
        return out;
    });
}

// Stores one of the fixed categories for a sender, or removes it when the category is absent or
// blank. The address is checked before the category, so a call with both wrong reports the
// address.
QJsonObject setSenderCategory(const QJsonObject &arguments)
{
    const QString address = senderAddressArgument(arguments);
    QString category = optionalStringArgument(arguments, QStringLiteral("category")).value_or(QString());
    // Only spaces and tabs are stripped, which is less than trimmed() takes off: " vip " followed
    // by a tab becomes "vip", but "vip" followed by a line break stays as it is and is refused.
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // The test for emptiness has to come first in both loops, since front() and back() need at
    // least one character and a blank text shrinks to none.
    while (!category.isEmpty() && isBlank(category.front()))
        category.remove(0, 1);
    while (!category.isEmpty() && isBlank(category.back()))
        category.chop(1);
    const bool clearing = category.isEmpty();
    if (!clearing && !kSenderCategories.contains(category))
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid category: ") % echoed(category) %
                                       QStringLiteral(". Valid: ") % kSenderCategories.join(QStringLiteral(", ")));
    const double now = clock::nowSeconds();
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        // On clearing, the category and the time that goes with it are emptied together, so no
        // time is left behind for a category that is gone.
        ContactQueries::trainCategory(db, address, clearing ? SqliteValue() : SqliteValue(category),
                                      clearing ? SqliteValue() : SqliteValue(now), clock::nowSeconds());
    });
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("cleared"), clearing}};
}

QJsonObject setSenderNote(const QJsonObject &arguments)
{
    const QString address = senderAddressArgument(arguments);
    // trimmed() also takes line breaks off both ends, while those inside the note stay. A note of
    // blanks alone ends up empty and therefore clears.
    const QString note = optionalStringArgument(arguments, QStringLiteral("note")).value_or(QString()).trimmed();
    const bool clearing = note.isEmpty();
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        ContactQueries::trainNote(db, address, clearing ? SqliteValue() : SqliteValue(note), clock::nowSeconds());
    });
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("cleared"), clearing}};
}

// The keys depend on the status, so a client has to read status before it looks for a domain or a
// faked address. Each kind carries only the fields written in its branch.
QJsonObject senderTrustJSON(const SenderTrustCheck::Status &s)
{
    using Case = SenderTrustCheck::Status::Case;
    switch (s.kind) {
    case Case::replyToDomainMismatch:
        return {{QStringLiteral("status"), QStringLiteral("replyToDomainMismatch")},
                {QStringLiteral("fromDomain"), s.fromDomain},
                {QStringLiteral("replyToDomain"), s.replyToDomain}};
    case Case::displayNameMimicsEmail:
        return {{QStringLiteral("status"), QStringLiteral("displayNameMimicsEmail")},
                {QStringLiteral("fakedEmail"), s.fakedEmail},
                {QStringLiteral("actualDomain"), s.actualDomain}};
    case Case::both:
        return {{QStringLiteral("status"), QStringLiteral("both")},
                {QStringLiteral("replyToDomain"), s.replyToDomain},
                {QStringLiteral("fakedEmail"), s.fakedEmail},
                {QStringLiteral("fromDomain"), s.fromDomain}};
    // The one kind that leaves the switch by break and takes the final return. A kind added to the
    // enum without a branch here would end there as well and be reported as "clean".
    case Case::clean:
        break;
    }
    return {{QStringLiteral("status"), QStringLiteral("clean")}};
}

} // namespace

// Turns a finished report into the tool's answer and computes nothing itself. Both arrays are
// present even when empty, so a client can count their entries without testing for the key.
QJsonObject MCPStdioServer::privacyReportJSON(const EmailPrivacyReport &report)
{
    QJsonArray links;
    // FullyEncoded keeps the url in its percent-encoded form, so characters that were escaped in
    // the link are not shown decoded. A link without display text gets an empty one.
    for (const SuspiciousLink &l : report.suspiciousLinks)
        links.append(QJsonObject{{QStringLiteral("url"), l.url.toString(QUrl::FullyEncoded)},
                                 {QStringLiteral("displayText"), l.displayText.value_or(QString())},
                                 {QStringLiteral("reason"), rawValue(l.reason)}});
    QJsonArray hits;
    for (const PromptInjectionHit &h : report.injection)
        hits.append(QJsonObject{{QStringLiteral("kind"), rawValue(h.kind)}, {QStringLiteral("snippet"), h.snippet}});
    return QJsonObject{{QStringLiteral("trackerCount"), report.trackerCount},
                       {QStringLiteral("suspiciousLinks"), links},
                       {QStringLiteral("senderTrust"), senderTrustJSON(report.senderTrust.status)},
                       {QStringLiteral("injection"), hits}};
}

MCPTriageToolFamily::MCPTriageToolFamily(PrivacyReporter reporter) : m_reporter(std::move(reporter))
{
    // The test is on the member, because the parameter has already been moved from. An empty
    // reporter is replaced by the shared service, so call can invoke m_reporter without a test.
    // The lambda fetches that service at each report and not at construction.
    if (!m_reporter)
        m_reporter = [](const EmailMessage &m) { return EmailPrivacyReportService::shared().report(m); };
}

// The five read tools are built first, and the list ends there unless the trainable tier is
// exposed. A new tool that writes belongs below that early return; its name also needs an entry in
// tierOf and a branch in call.
QJsonArray MCPTriageToolFamily::definitions() const
{
    const auto p = [](const char *type, const char *description) { return schemaProperty(type, description); };
    // The texts are read as Latin-1, so the descriptions have to stay within ASCII; a UTF-8
    // character outside it would come out as several wrong ones.
    const auto text = [](const char *t) { return QString::fromLatin1(t); };
    QJsonArray out{
        toolDescriptor(
            kListActions, text("List local email action items."),
            {{QStringLiteral("state"), p("string", "Filter by state: open / done / snoozed / all (default open)")},
             {QStringLiteral("messageId"), p("string", "Optional: only items linked to this message UUID")},
             {QStringLiteral("limit"), p("integer", "Max items, default 50")}},
            {}),
        toolDescriptor(kListFollowUps, text("List Reply Later / Waiting On / Snoozed messages (v4.1 follow-up queue)."),
                       {{QStringLiteral("kind"), p("string", "reply_later / waiting_on / snoozed / all (default all)")},
                        {QStringLiteral("limit"), p("integer", "Max messages per kind, default 30")}},
                       {}),
        toolDescriptor(kPrivacyReport,
                       text("Compute privacy report for a message (trackers, suspicious links, sender trust, "
                            "prompt-injection)."),
                       {{QStringLiteral("messageId"), p("string", "Message UUID")}}, {QStringLiteral("messageId")}),
        toolDescriptor(
            kSenderProfile, text("Get a sender's profile: stats, recent activity, attachments, common co-recipients."),
            {{QStringLiteral("email"), p("string", "Sender email (case-insensitive)")}}, {QStringLiteral("email")}),
        toolDescriptor(
            kListContacts, text("List local contacts (frequency-sorted) with category/note training state."),
            {{QStringLiteral("limit"), p("integer", "Max contacts, default 100")},
             {QStringLiteral("category"),
              p("string", "Optional: filter by training category (newsletter / paperTrail / vip / lowPriority)")}},
            {}),
    };
    if (!isToolTierExposed(ToolTier::trainable))
        return out;
    // Marking done and reopening take the same single argument, so both get their schema from
    // here. Snoozing spells out its own because it needs a time as well.
    const auto actionId = [&] { return QJsonObject{{QStringLiteral("actionId"), p("string", "Action UUID")}}; };
    out.append(toolDescriptor(kCreateAction, text("Create a manual email action item linked to a message."),
                              {{QStringLiteral("messageId"), p("string", "Message UUID this action is for")},
                               {QStringLiteral("title"), p("string", "Action title")},
                               {QStringLiteral("dueAt"), p("string", "Optional ISO-8601 due date")}},
                              {QStringLiteral("messageId"), QStringLiteral("title")}));
    out.append(
        toolDescriptor(kMarkDone, text("Mark an action item as done."), actionId(), {QStringLiteral("actionId")}));
    out.append(toolDescriptor(kSnooze, text("Snooze an action item until a specific ISO-8601 time."),
                              {{QStringLiteral("actionId"), p("string", "Action UUID")},
                               {QStringLiteral("until"), p("string", "ISO-8601 wake time")}},
                              {QStringLiteral("actionId"), QStringLiteral("until")}));
    out.append(toolDescriptor(kReopen, text("Reopen a done / snoozed action item."), actionId(),
                              {QStringLiteral("actionId")}));
    out.append(
        toolDescriptor(kReplyLater, text("Mark or clear Reply Later on a message. Omit `until` to clear."),
                       {{QStringLiteral("messageId"), p("string", "Message UUID")},
                        {QStringLiteral("until"), p("string", "Optional ISO-8601 wake time; omit/null to clear")}},
                       {QStringLiteral("messageId")}));
    out.append(toolDescriptor(
        kWaitingOn, text("Mark or clear Waiting On for a message. Omit `since` to clear."),
        {{QStringLiteral("messageId"), p("string", "Message UUID")},
         {QStringLiteral("since"), p("string", "Optional ISO-8601 start time (defaults to now); omit/null to clear")}},
        {QStringLiteral("messageId")}));
    out.append(toolDescriptor(
        kSenderCategory,
        text("Train a sender's category for future incoming mail. Categories: newsletter / "
             "paperTrail / vip / lowPriority. Pass null to clear."),
        {{QStringLiteral("email"), p("string", "Sender email")},
         {QStringLiteral("category"), p("string", "newsletter / paperTrail / vip / lowPriority (omit/null to clear)")}},
        {QStringLiteral("email")}));
    out.append(toolDescriptor(kSenderNote, text("Set a free-text note on a sender (empty string clears it)."),
                              {{QStringLiteral("email"), p("string", "Sender email")},
                               {QStringLiteral("note"), p("string", "Note text (empty clears)")}},
                              {QStringLiteral("email"), QStringLiteral("note")}));
    return out;
}

// Also claims trainable names while their tier is closed, so such a call gets the "not exposed"
// answer from call and is not treated as an unknown tool.
bool MCPTriageToolFamily::handles(const QString &name) const
{
    return tierOf(name).has_value();
}

QJsonValue MCPTriageToolFamily::call(const QString &name, const QJsonObject &arguments)
{
    const auto tier = tierOf(name);
    // An unknown name has no tier to test, so it has to be refused before the optional is
    // dereferenced. Both refusals come before any argument is read.
    if (!tier)
        throw MCPStdioServer::MCPError(QStringLiteral("Unknown tool: ") % echoed(name));
    if (!isToolTierExposed(*tier))
        throw MCPStdioServer::MCPError(notExposedMessage());
    if (name == kListActions)
        return listActionItems(arguments);
    if (name == kListFollowUps)
        return listFollowUps(arguments);
    // Handled here and not in a free function like the others, because it needs m_reporter.
    if (name == kPrivacyReport) {
        const auto id = idText(requiredStringArgument(QStringLiteral("messageId"), arguments));
        const auto row = EmailDatabase::shared().read([&](SqliteConnection &db) -> std::optional<SqliteRow> {
            // An id that is no UUID leaves the read without a query and then meets the same "not
            // found" answer as an id without a visible row.
            if (!id)
                return std::nullopt;
            return MessageQueries::visibleMessageRow(db, *id);
        });
        if (!row)
            throw MCPStdioServer::MCPError(kMessageNotFound);
        // The row has been copied out and the read is over by now, so the analysis of the bodies
        // does not hold up the database.
        return privacyReportJSON(m_reporter(privacyRecord(*row)));
    }
    if (name == kSenderProfile)
        return senderProfile(arguments);
    if (name == kListContacts)
        return listContacts(arguments);
    if (name == kCreateAction)
        return createActionItem(arguments);
    if (name == kMarkDone)
        return markActionDone(arguments);
    if (name == kSnooze)
        return snoozeAction(arguments);
    if (name == kReopen)
        return reopenAction(arguments);
    if (name == kReplyLater)
        return setReplyLater(arguments);
    if (name == kWaitingOn)
        return setWaitingOn(arguments);
    if (name == kSenderCategory)
        return setSenderCategory(arguments);
    // Takes whichever name is left, which is set_sender_note as long as each other name in tierOf
    // has its branch above. A name entered in tierOf but forgotten here would run as a note
    // change.
    return setSenderNote(arguments);
}

} // namespace orvelle
