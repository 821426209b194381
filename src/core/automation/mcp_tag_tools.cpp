/*
 * Answers the tag, deep-link and window calls and registers the automation tool families with the
 * catalogue. MCPTagToolFamily::call checks the tier of the trainable names, then hands the
 * arguments to one free function per tool, which returns JSON or throws MCPError. Tag tools go
 * through one read or write on the shared EmailDatabase; link tools build their text from the
 * arguments alone. The name constants join definitions, handles and call, so a new tool has to be
 * entered in all three, and in isTrainable if it changes something.
 */
#include "automation/mcp_tag_tools.h"

#include "database/message_queries_for_automation.h"
#include "automation/mcp_family_arguments.h"
#include "automation/mcp_rule_tools.h"
#include "automation/mcp_tag_list.h"
#include "automation/mcp_triage_tools.h"
#include "automation/mcp_write_tools.h"
#include "automation/url_opener.h"
#include "database/email_database.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_tool_arguments.h"
#include "mcp/mcp_tool_dates.h"
#include "model/email_deep_link.h"
#include "platform/text.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

#include <QHash>
#include <algorithm>

namespace orvelle {

using namespace MCPStdioServer;

namespace {

const QString kListTags = QStringLiteral("list_tags");
const QString kSearchByTag = QStringLiteral("search_by_tag");
const QString kGetDeepLink = QStringLiteral("get_deep_link");
const QString kFeatureToggles = QStringLiteral("list_feature_toggles");
const QString kOpenWindow = QStringLiteral("open_email_window");
const QString kRemoveTag = QStringLiteral("remove_tag");

// Handed to recentAiTags, so the counts of list_tags cover the rows that query yields and not
// necessarily the whole mailbox.
constexpr int kExaminedTagRows = 10000;
constexpr int kPreviewLength = 120;

// The fallback passes through the clamp like a given value, so the result lies in 1..maximum. For
// list_tags (100, 500) a limit of 0 or -5 becomes 1 and 9999 becomes 500.
qint64 clampedLimit(const QJsonObject &arguments, qint64 fallback, qint64 maximum)
{
    return std::clamp<qint64>(integerArgument(arguments, QStringLiteral("limit"), fallback), 1, maximum);
}

// Shared by get_deep_link and open_email_window, so both keep the default of true that their
// descriptors announce.
bool chatArgument(const QJsonObject &arguments)
{
    return boolArgument(arguments, QStringLiteral("chat"), true);
}

// Counting happens inside the read; sorting and cutting follow after it, when the database is no
// longer needed. Tags are counted by exact text, so "Work" and "work" are two entries here,
// although search and removal ignore case.
QJsonValue listTags(const QJsonObject &arguments)
{
    const qint64 limit = clampedLimit(arguments, 100, 500);
    QHash<QString, qint64> counts;
    EmailDatabase::shared().read([&](SqliteConnection &db) {
        const auto rows = MessageQueries::recentAiTags(db, kExaminedTagRows);
        for (const SqliteRow &row : rows) {
            // A value that does not decode is passed over, so one unreadable list does not end the
            // whole count.
            const auto tags = decodeTagList(row.value(0));
            if (!tags)
                continue;
            for (const QString &tag : *tags)
                ++counts[tag];
        }
    });
    QList<std::pair<QString, qint64>> pairs;
    pairs.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        pairs.append({it.key(), it.value()});
    // Ties by tag text, so the answer does not depend on hashing.
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
        // Higher counts come first: work 3, bills 5, alpha 3 is answered as bills, alpha, work.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QJsonArray out;
    // The cut comes after the sort, so the limit drops the least used tags.
    for (qsizetype i = 0; i < pairs.size() && i < limit; ++i)
        out.append(QJsonObject{{QStringLiteral("tag"), pairs[i].first}, {QStringLiteral("count"), pairs[i].second}});
    return out;
}

QJsonValue searchByTag(const QJsonObject &arguments)
{
    const QJsonValue given = arguments.value(QStringLiteral("tag"));
    // A missing, null or non-text tag becomes empty and is refused like an empty one. An empty tag
    // would otherwise give the pattern "%%", which matches any text.
    const QString tag = given.isString() ? given.toString() : QString();
    if (tag.isEmpty())
        throw MCPStdioServer::MCPError(QStringLiteral("Missing required parameter: tag"));
    const qint64 limit = clampedLimit(arguments, 30, 100);
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        // LIKE is a coarse first pass (ASCII case only, "%" and "_" of the tag unescaped); the exact
        // case-insensitive comparison below decides.
        const auto rows = MessageQueries::taggedLike(db, QString(u'%' + tag + u'%'), limit);
        QJsonArray out;
        for (const SqliteRow &row : rows) {
            const auto tags = decodeTagList(row.value(QStringLiteral("ai_tags")));
            // The pattern is tested against the whole stored list, containsTag against single
            // tags: a search for "art" gets a row tagged "party" from the query, and it is dropped
            // here.
            if (!tags || !containsTag(*tags, tag))
                continue;
            // The answer shows the sender's name if the row has one, and the address otherwise.
            const auto fromName = optionalText(row, QStringLiteral("from_name"));
            out.append(QJsonObject{
                {QStringLiteral("id"), textOr(row, QStringLiteral("id"))},
                {QStringLiteral("subject"), textOr(row, QStringLiteral("subject"))},
                {QStringLiteral("from"), fromName ? *fromName : textOr(row, QStringLiteral("from_email"))},
                {QStringLiteral("preview"),
                 text::graphemePrefix(textOr(row, QStringLiteral("preview")), kPreviewLength)},
                {QStringLiteral("date"), isoDateText(std::optional<double>(secondsOr(row, QStringLiteral("date"))))},
                {QStringLiteral("tags"), QJsonArray::fromStringList(*tags)},
            });
        }
        return QJsonValue(out);
    });
}

// Throws instead of returning an optional, so getDeepLink can pass the result straight into the
// link factories.
QUuid linkUuid(const QString &id)
{
    const auto parsed = uuid::parse(id);
    if (!parsed)
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid UUID"));
    return *parsed;
}

// Only builds a link: no lookup is made here, so a well-formed id gets a url whether or not a
// record has it. The chat flag enters the email and reply links alone.
QJsonValue getDeepLink(const QJsonObject &arguments)
{
    const QJsonValue type = arguments.value(QStringLiteral("type"));
    if (!type.isString())
        throw MCPStdioServer::MCPError(QStringLiteral("Missing required parameter: type"));
    const QString kind = type.toString();
    const QString id = optionalStringArgument(arguments, QStringLiteral("id")).value_or(QString());
    const bool chat = chatArgument(arguments);
    std::optional<EmailDeepLink> link;
    if (kind == QLatin1String("message")) {
        link = EmailDeepLink::message(linkUuid(id));
    } else if (kind == QLatin1String("thread")) {
        // A thread id is free text and not a UUID, so being non-empty is the only thing asked of
        // it.
        if (id.isEmpty())
            throw MCPStdioServer::MCPError(QStringLiteral("Thread ID required"));
        link = EmailDeepLink::thread(id);
    } else if (kind == QLatin1String("drafts")) {
        link = EmailDeepLink::drafts();
    } else if (kind == QLatin1String("draft")) {
        link = EmailDeepLink::draft(linkUuid(id));
    } else if (kind == QLatin1String("account")) {
        link = EmailDeepLink::account(linkUuid(id));
    } else if (kind == QLatin1String("email")) {
        link = EmailDeepLink::email(linkUuid(id), chat);
    } else if (kind == QLatin1String("reply")) {
        link = EmailDeepLink::reply(linkUuid(id), chat);
    } else {
        throw MCPStdioServer::MCPError(QStringLiteral("Unknown link type: ") % MCPStdioServer::echoed(kind) %
                                       QStringLiteral(". Use: message/thread/drafts/draft/account/email/reply"));
    }
    // Each branch above sets link or throws, so the optional holds a value here. A new branch must
    // keep to that.
    return QJsonObject{{QStringLiteral("url"), link->url()}};
}

// A stored value counts only if it is a JSON boolean. An absent key, a text or the number 1 gives
// the fallback.
bool toggle(UserDefaults &defaults, const char *key, bool fallback)
{
    const QJsonValue v = defaults.objectForKey(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// The third argument is what gets reported while nothing is stored: action items on, internal
// notes and the tag system off.
QJsonValue featureToggles()
{
    UserDefaults &defaults = UserDefaults::standard();
    return QJsonObject{
        {QStringLiteral("actionItems"), toggle(defaults, "featureActionItemsEnabled", true)},
        {QStringLiteral("internalNotes"), toggle(defaults, "featureInternalNotesEnabled", false)},
        {QStringLiteral("tagSystem"), toggle(defaults, "featureTagSystemEnabled", false)},
    };
}

// The id is checked before anything is opened, so a refused call has no effect. The url that is
// returned is the very text handed to openUrl.
QJsonValue openEmailWindow(const QJsonObject &arguments)
{
    const QUuid id = requireMessageIdArgument(arguments);
    const QString url = EmailDeepLink::email(id, chatArgument(arguments)).url();
    openUrl(url);
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("deepLink"), url}};
}

// The answer is "removed" even if no copy carried the tag, so repeating the call does no harm to a
// caller. Only a message that cannot be found is refused, from inside editCopiesTags.
QJsonValue removeTag(const QJsonObject &arguments)
{
    const QUuid id = requireMessageIdArgument(arguments);
    const QJsonValue given = arguments.value(QStringLiteral("tag"));
    // Trimmed before the test for emptiness, so a tag of blanks alone is refused, and " vip "
    // removes "vip".
    const QString tag = given.isString() ? given.toString().trimmed() : QString();
    if (tag.isEmpty())
        throw MCPStdioServer::MCPError(QStringLiteral("Missing required parameter: tag"));
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        editCopiesTags(db, id, [&tag](QStringList tags) {
            // Takes out every spelling that differs only in case and keeps the order of the rest:
            // "Vip" taken from ["VIP", "new", "vip"] leaves ["new"].
            tags.removeIf([&tag](const QString &t) { return t.compare(tag, Qt::CaseInsensitive) == 0; });
            return tags;
        });
    });
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("removed")},
                       {QStringLiteral("tag"), MCPStdioServer::echoedInResult(tag)}};
}

// Both handles and the tier check in call rely on this list. A changing tool that is added to call
// but not here would run without the tier check.
bool isTrainable(const QString &name)
{
    return name == kOpenWindow || name == kRemoveTag;
}

} // namespace

// The trainable pair is listed only while its tier is exposed. Leaving it out of the list does not
// block it, since a client can send a name it was never shown; call makes the binding check.
QJsonArray MCPTagToolFamily::definitions() const
{
    QJsonArray out;
    out.append(
        toolDescriptor(kListTags, QStringLiteral("List all AI-generated tags across emails, with message counts."),
                       {{QStringLiteral("limit"), schemaProperty("integer", "Max tags to return (default 100)")}}, {}));
    out.append(toolDescriptor(kSearchByTag, QStringLiteral("Search emails matching a specific tag."),
                              {{QStringLiteral("tag"), schemaProperty("string", "Tag name to search for")},
                               {QStringLiteral("limit"), schemaProperty("integer", "Max results (default 30)")}},
                              {QStringLiteral("tag")}));
    out.append(toolDescriptor(
        kGetDeepLink,
        QStringLiteral(
            "Generate a orvelle:// deep link URL for a resource. Types: message, thread, drafts, draft, account, "
            "email (opens window), reply (opens reply window)."),
        {{QStringLiteral("type"),
          schemaProperty("string", "Link type: message / thread / drafts / draft / account / email / reply")},
         {QStringLiteral("id"), schemaProperty("string", "UUID or thread ID (not needed for 'drafts')")},
         {QStringLiteral("chat"),
          schemaProperty("boolean", "Include AI chat sidebar (for email/reply types, default true)")}},
        {QStringLiteral("type")}));
    out.append(toolDescriptor(
        kFeatureToggles,
        QStringLiteral("List current feature toggle states (action items, internal notes, tag system)."), {}, {}));
    if (isToolTierExposed(ToolTier::trainable)) {
        out.append(toolDescriptor(
            kOpenWindow, QStringLiteral("Open an email in an independent window with AI chat sidebar via deep link."),
            {{QStringLiteral("messageId"), schemaProperty("string", "Message UUID")},
             {QStringLiteral("chat"), schemaProperty("boolean", "Show AI chat sidebar (default true)")}},
            {QStringLiteral("messageId")}));
        out.append(toolDescriptor(kRemoveTag, QStringLiteral("Remove an AI tag from a specific email message."),
                                  {{QStringLiteral("messageId"), schemaProperty("string", "Message UUID")},
                                   {QStringLiteral("tag"), schemaProperty("string", "Tag to remove")}},
                                  {QStringLiteral("messageId"), QStringLiteral("tag")}));
    }
    return out;
}

// Claims the trainable names even while their tier is closed, so that call can answer with
// notExposedMessage instead of the name passing for unknown.
bool MCPTagToolFamily::handles(const QString &name) const
{
    return name == kListTags || name == kSearchByTag || name == kGetDeepLink || name == kFeatureToggles ||
        isTrainable(name);
}

QJsonValue MCPTagToolFamily::call(const QString &name, const QJsonObject &arguments)
{
    // Comes before the dispatch, so a closed tier is reported before any argument is read and
    // before any window opens or tag changes.
    if (isTrainable(name) && !isToolTierExposed(ToolTier::trainable))
        throw MCPStdioServer::MCPError(notExposedMessage());
    if (name == kListTags)
        return listTags(arguments);
    if (name == kSearchByTag)
        return searchByTag(arguments);
    if (name == kGetDeepLink)
        return getDeepLink(arguments);
    if (name == kFeatureToggles)
        return featureToggles();
    if (name == kOpenWindow)
        return openEmailWindow(arguments);
    if (name == kRemoveTag)
        return removeTag(arguments);
    // Reached only by names that handles does not claim.
    throw MCPStdioServer::MCPError(QStringLiteral("Unknown v5.0 tool: ") % MCPStdioServer::echoed(name));
}

// Each family goes into its own ExtensionFamily slot, held by a shared pointer.
void installAutomationToolFamilies()
{
    installToolFamily(ExtensionFamily::write, std::make_shared<MCPWriteToolFamily>());
    installToolFamily(ExtensionFamily::tagAndDeepLink, std::make_shared<MCPTagToolFamily>());
    installToolFamily(ExtensionFamily::rule, std::make_shared<MCPRuleToolFamily>());
    installToolFamily(ExtensionFamily::triage, std::make_shared<MCPTriageToolFamily>());
}

} // namespace orvelle
