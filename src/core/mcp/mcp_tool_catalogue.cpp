/*
 * Publishes the list of tools a client may use and routes each call to the code that runs it. What
 * is listed depends on the current tool tier and, for full-tier mail tools, on whether a handler
 * has been installed under the tool's name. A call has its ids normalised first, is then checked
 * against the same schema that was published, and is finally offered to the mail tools, the
 * extension families and the core tools in that order. Families and handlers are registered from
 * outside, share one mutex and are looked up afresh on each call, so a later registration takes
 * effect without rebuilding anything.
 */
#include "mcp/mcp_tool_catalogue.h"

#include "mcp/mcp_argument_validator.h"
#include "mcp/mcp_async_bridge.h"
#include "mcp/mcp_core_tools.h"
#include "mcp/mcp_draft_tools.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_tool_arguments.h"
#include "platform/uuid.h"

#include <QHash>
#include <QMutex>
#include <array>

namespace orvelle::MCPStdioServer {

namespace {

// One row serves listing, argument checking and dispatch, so a changed property or required name
// reaches both the published schema and the check.
struct MailTool {
    QString name;
    // The lowest level at which the tool is exposed. It is compared with the current tier as an
    // integer, so the order of the enum's values is part of the rule.
    ToolTier tier;
    QString description;
    QJsonObject properties;
    QStringList required;
};

QJsonObject str(const QString &description = QString())
{
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("string")}};
    // An empty description is left out, so the schema carries no blank "description" entry.
    if (!description.isEmpty())
        o.insert(QStringLiteral("description"), description);
    return o;
}

QJsonObject integer(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")}, {QStringLiteral("description"), description}};
}

QJsonObject boolean(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("boolean")}, {QStringLiteral("description"), description}};
}

QJsonObject files(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("array")},
                       {QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}},
                       {QStringLiteral("description"), description}};
}

// Works on its own copy of the properties. update_draft thereby gets the outgoing message fields
// plus the id of the draft to change, while send_message keeps the plain set.
QJsonObject withDraftId(QJsonObject properties)
{
    properties.insert(QStringLiteral("draftId"), str());
    return properties;
}

// These tools are listed and callable at every tier. Their names must match the branches at the
// end of callTool: an entry added only here would be listed, yet calling it would end as an
// unknown tool.
const QList<QJsonObject> &coreReadDescriptors()
{
    static const QList<QJsonObject> list{
        toolDescriptor(QStringLiteral("list_accounts"), QStringLiteral("List local orvelle email accounts."), {}, {}),
        toolDescriptor(QStringLiteral("list_folders"), QStringLiteral("List folders for an account."),
                       {{QStringLiteral("accountId"), str(QStringLiteral("Account UUID"))}},
                       {QStringLiteral("accountId")}),
        toolDescriptor(QStringLiteral("list_messages"), QStringLiteral("List local messages in a folder."),
                       {{QStringLiteral("folderId"), str(QStringLiteral("Folder UUID"))},
                        {QStringLiteral("limit"), integer(QStringLiteral("Max messages, default 20"))},
                        {QStringLiteral("offset"), integer(QStringLiteral("Offset, default 0"))}},
                       {QStringLiteral("folderId")}),
        toolDescriptor(QStringLiteral("get_message"), QStringLiteral("Get a local message by UUID."),
                       {{QStringLiteral("messageId"), str(QStringLiteral("Message UUID"))}},
                       {QStringLiteral("messageId")}),
        toolDescriptor(QStringLiteral("search_messages"),
                       QStringLiteral("Search local messages by subject, sender, recipient, preview, or body."),
                       {{QStringLiteral("query"), str(QStringLiteral("Search query"))},
                        {QStringLiteral("accountId"), str(QStringLiteral("Optional account UUID"))},
                        {QStringLiteral("limit"), searchLimitSchema()}},
                       {QStringLiteral("query")}),
    };
    return list;
}

// Kept apart from the read tools because it needs the trainable tier, and apart from the mail
// table because its missing arguments are reported with the core tools' text.
const QJsonObject &createDraftDescriptor()
{
    static const QJsonObject d = toolDescriptor(
        QStringLiteral("create_draft"),
        QStringLiteral("Create or replace a local draft email. Useful for external AI agents that prepare mail for review."),
        {{QStringLiteral("accountId"), str(QStringLiteral("Optional account UUID. Defaults to the default local account."))},
         {QStringLiteral("draftId"), str(QStringLiteral("Optional draft UUID. Reusing it replaces that draft."))},
         {QStringLiteral("to"), recipientsSchema(QStringLiteral("Recipient email or array of emails."))},
         {QStringLiteral("cc"), recipientsSchema(QStringLiteral("CC email or array of emails."))},
         {QStringLiteral("bcc"), recipientsSchema(QStringLiteral("BCC email or array of emails."))},
         {QStringLiteral("subject"), str(QStringLiteral("Draft subject."))},
         {QStringLiteral("body"), str(QStringLiteral("Plain text body."))},
         {QStringLiteral("htmlBody"), str(QStringLiteral("Optional HTML body."))}},
        {QStringLiteral("subject"), QStringLiteral("body")});
    return d;
}

// The rows appear to clients in this order. A full-tier row runs through the handler installed
// under its name; a row of a lower tier needs its own branch in callMailTool, because hasHandler
// reports it as built in without looking anything up.
const QList<MailTool> &mailTools()
{
    // Makes the property map of a tool whose only argument is an id.
    const auto id = [](const char *key, const char *description) {
        return QJsonObject{{QString::fromLatin1(key), str(QString::fromLatin1(description))}};
    };
    static const QList<MailTool> list{
        {"list_attachments", ToolTier::read, "List attachment metadata for a message.", id("messageId", "Message UUID"), {"messageId"}},
        {"list_drafts", ToolTier::read, "List local drafts, optionally for one account.",
         {{"accountId", str("Optional account UUID")}, {"limit", integer("Maximum drafts, default 50")}}, {}},
        {"get_draft", ToolTier::read, "Get a local draft by UUID.", id("draftId", "Draft UUID"), {"draftId"}},
        {"update_draft", ToolTier::trainable, "Update an existing local draft. Omitted fields keep their current values.",
         withDraftId(outgoingMessageProperties()), {"draftId"}},
        {"fetch_message", ToolTier::full,
         "Fetch a complete message body and attachment metadata from IMAP, cache it locally, and return the result.",
         id("messageId", "Message UUID"), {"messageId"}},
        {"sync_account", ToolTier::full, "Synchronize remote IMAP folders for an account and wait for completion.",
         {{"accountId", str("Account UUID")},
          {"limit", integer("Maximum messages fetched per folder, default 200")},
          {"inboxOnly", boolean("Only synchronize Inbox, default false")}},
         {"accountId"}},
        {"sync_folder", ToolTier::full, "Synchronize one remote IMAP folder and wait for completion.",
         {{"folderId", str("Folder UUID")}, {"limit", integer("Maximum messages, default 200")}}, {"folderId"}},
        {"send_message", ToolTier::full,
         "Send mail through an explicit account with To/CC/BCC, text/HTML and local file attachments.",
         outgoingMessageProperties(), {"accountId", "to", "subject"}},
        {"reply_message", ToolTier::full, "Reply to a message and preserve RFC thread headers.",
         {{"messageId", str("Original message UUID")},
          {"accountId", str("Explicit sending account UUID; defaults to original account")},
          {"replyAll", boolean("Include original To/CC recipients, default false")},
          {"body", str("New plain text content")},
          {"htmlBody", str("Optional new HTML content")},
          {"attachments", files("Optional local file paths")}},
         {"messageId", "body"}},
        {"forward_message", ToolTier::full,
         "Forward a message with original headers/content and optional local file attachments.",
         {{"messageId", str("Original message UUID")},
          {"accountId", str("Explicit sending account UUID; defaults to original account")},
          {"to", recipientsSchema("Forward recipients")},
          {"cc", recipientsSchema("CC recipients")},
          {"bcc", recipientsSchema("BCC recipients")},
          {"body", str("Optional introductory text")},
          {"htmlBody", str("Optional HTML introductory content")},
          {"attachments", files("Optional local file paths")}},
         {"messageId", "to"}},
        {"download_attachment", ToolTier::full, "Download one attachment from the IMAP server and return its local path.",
         {{"messageId", str("Message UUID")},
          {"attachmentId", str("Attachment UUID")},
          {"destinationPath", str("Optional destination file path")}},
         {"messageId", "attachmentId"}},
        {"delete_draft", ToolTier::full, "Delete a local draft.", id("draftId", "Draft UUID"), {"draftId"}},
        {"send_draft", ToolTier::full,
         "Send a local draft immediately through its explicit account, then delete it after SMTP success.",
         id("draftId", "Draft UUID"), {"draftId"}},
        {"list_webhooks", ToolTier::full, "List received-email webhook configurations. Secrets are never returned.", {}, {}},
        {"create_webhook", ToolTier::full, "Create an email.received webhook. HTTPS is required except for loopback URLs.",
         webhookProperties(false), {"name", "url"}},
        {"update_webhook", ToolTier::full,
         "Update an email.received webhook. Omit secret to keep it; pass an empty secret to remove it.",
         webhookProperties(true), {"webhookId"}},
        {"delete_webhook", ToolTier::full, "Delete a webhook and its Keychain secret.", {{"webhookId", str()}}, {"webhookId"}},
        {"test_webhook", ToolTier::full, "Send a signed test delivery and wait for its HTTP result.", {{"webhookId", str()}},
         {"webhookId"}},
    };
    return list;
}

// The pointer stays valid after the call, since it refers to an element of a static list that is
// never changed once built. Names are compared exactly, including case.
const MailTool *findMailTool(const QString &name)
{
    for (const MailTool &t : mailTools()) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

// Guards the two registries below. The lookups copy an entry out and release the lock before
// anything is run, so a long tool call does not block other lookups, and a tool may itself use the
// registry without locking this non-recursive mutex twice.
QMutex registryMutex;
// Indexed by the value of ExtensionFamily, so those values must stay within 0 to 3; a further
// family needs a larger array and a place in each loop over the slots. A null entry means that no
// family is installed there.
std::array<std::shared_ptr<ToolFamily>, 4> families;
// Keyed by the names in mailTools(). A handler stored under any other name is never listed or
// called, as the table is consulted first.
QHash<QString, AsyncToolHandler> mailHandlers;

// Returns a share of the ownership, so the family outlives a call in progress even if its slot is
// replaced meanwhile. The result may be null, and callers check it.
std::shared_ptr<ToolFamily> family(ExtensionFamily slot)
{
    QMutexLocker lock(&registryMutex);
    return families[size_t(slot)];
}

std::optional<AsyncToolHandler> mailHandler(const QString &name)
{
    QMutexLocker lock(&registryMutex);
    const auto it = mailHandlers.constFind(name);
    if (it == mailHandlers.constEnd())
        return std::nullopt;
    return *it;
}

// Keeps a full-tier tool out of the listing while nothing can run it. For example, send_message is
// hidden until a handler of that name is installed, even when the current tier is full.
bool hasHandler(const MailTool &tool)
{
    if (tool.tier != ToolTier::full)
        return true; // built in
    return mailHandler(tool.name).has_value();
}

QString mailMissingText(const QString &key)
{
    // The recipients' own text (the same as for a list with nothing in it).
    if (key == QLatin1String("to"))
        return QStringLiteral("至少需要一个收件人");
    return QStringLiteral("无效或缺少参数: ") % key;
}

// The mail tools' own text for a parameter that is there but unusable.
QString mailWrongTypeText(const QString &key)
{
    return QStringLiteral("无效或缺少参数: ") % key;
}

// The same wording as requireStringArgument, so the client reads one text whether the schema check
// or the tool itself finds the argument missing.
QString coreMissingText(const QString &key)
{
    return QStringLiteral("Missing required argument: ") % key;
}

void validateAgainst(const QJsonObject &descriptor, const QJsonObject &arguments, const MissingArgumentText &missing)
{
    validateArguments(descriptor.value(QStringLiteral("inputSchema")).toObject(), arguments, missing);
}

// Checks the arguments against the schema published for the tool, when the tool is exposed; an
// unexposed or unknown tool is refused by the dispatcher with its own text.
void checkPublishedSchema(const QString &name, const QJsonObject &arguments)
{
    // The search follows the order of callTool: mail tools, families, create_draft, core reads.
    // The two must stay in step, or a call could be checked against the schema of a tool other
    // than the one that will run.
    if (const MailTool *tool = findMailTool(name)) {
        if (int(tool->tier) <= int(currentToolTier()) && hasHandler(*tool))
            validateArguments(QJsonObject{{QStringLiteral("properties"), tool->properties},
                                          {QStringLiteral("required"), QJsonArray::fromStringList(tool->required)}},
                              arguments, mailMissingText, mailWrongTypeText);
        // Leaves even when nothing was checked: the name belongs to a mail tool, so callMailTool
        // decides how to refuse it.
        return;
    }
    // The extension families keep their own texts for a missing argument; a value of the wrong
    // type is refused here, before the tool can act on it.
    for (ExtensionFamily slot :
         {ExtensionFamily::write, ExtensionFamily::tagAndDeepLink, ExtensionFamily::rule, ExtensionFamily::triage}) {
        // The first family that claims the name settles the matter, as it does in callTool.
        const auto f = family(slot);
        if (!f || !f->handles(name))
            continue;
        // Only the tools exposed at the current level are listed; the others are refused by the family.
        for (const QJsonValue &d : f->definitions()) {
            if (d.toObject().value(QStringLiteral("name")).toString() == name)
                validateAgainst(d.toObject(), arguments, {});
        }
        return;
    }
    if (name == QLatin1String("create_draft")) {
        if (isToolTierExposed(ToolTier::trainable))
            validateAgainst(createDraftDescriptor(), arguments, coreMissingText);
        return;
    }
    for (const QJsonObject &d : coreReadDescriptors()) {
        if (d.value(QStringLiteral("name")).toString() == name)
            validateAgainst(d, arguments, coreMissingText);
    }
}

// Ids from outside are compared as UUIDs: an id argument that reads as one goes on in the
// canonical (upper-case) text the database holds; any other text is left for the tool to refuse.
QJsonObject withCanonicalIds(QJsonObject arguments)
{
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        // Only top-level keys ending in "Id" with this exact case are touched, such as accountId
        // or webhookId. A UUID typed into "query" stays as written, and so does one inside a
        // nested object or array.
        if (!it.key().endsWith(QLatin1String("Id")) || !it.value().isString())
            continue;
        if (const auto id = uuid::parse(it.value().toString()))
            it.value() = uuid::toText(*id);
    }
    return arguments;
}

} // namespace

// Both schema keys are written even when empty: list_accounts passes neither properties nor
// required names and still gets an empty object and an empty array.
QJsonObject toolDescriptor(const QString &name, const QString &description, const QJsonObject &properties,
                           const QStringList &required)
{
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("inputSchema"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                     {QStringLiteral("properties"), properties},
                     {QStringLiteral("required"), QJsonArray::fromStringList(required)}}},
    };
}

// Replaces whatever the slot held; a null pointer empties it. If the old family has no other owner
// it is destroyed here with the lock held, so its destructor must not call back into this
// registry.
void installToolFamily(ExtensionFamily slot, std::shared_ptr<ToolFamily> f)
{
    QMutexLocker lock(&registryMutex);
    families[size_t(slot)] = std::move(f);
}

// A second handler for the same name replaces the first. Calls that have already fetched the
// earlier one finish with their own copy.
void installMailToolHandler(const QString &name, AsyncToolHandler handler)
{
    QMutexLocker lock(&registryMutex);
    mailHandlers.insert(name, std::move(handler));
}

QJsonArray mailToolDefinitions()
{
    QJsonArray out;
    // Read once before the loop, so that all rows of one listing are judged by the same level.
    const ToolTier tier = currentToolTier();
    for (const MailTool &t : mailTools()) {
        if (int(t.tier) <= int(tier) && hasHandler(t))
            out.append(toolDescriptor(t.name, t.description, t.properties, t.required));
    }
    return out;
}

bool isMailTool(const QString &name)
{
    return findMailTool(name) != nullptr;
}

// The branches cover the rows below the full tier; of these only update_draft needs a tier check,
// because the other three merely read. Everything else depends on an installed handler.
QJsonValue callMailTool(const QString &name, const QJsonObject &arguments)
{
    if (name == QLatin1String("list_attachments"))
        return listAttachmentsTool(arguments);
    if (name == QLatin1String("list_drafts"))
        return listDraftsTool(arguments);
    if (name == QLatin1String("get_draft"))
        return getDraftTool(arguments);
    if (name == QLatin1String("update_draft")) {
        if (!isToolTierExposed(ToolTier::trainable))
            throw MCPError(notExposedMessage());
        // The lambda holds its own copy of the arguments, so the work does not depend on the
        // caller's reference. waitForAsync hands back the finished result, which lets this
        // function remain an ordinary call.
        return waitForAsync([arguments]() { return updateDraftTool(arguments); });
    }
    const MailTool *tool = findMailTool(name);
    // The rows of lower tiers have returned above, so a row found here is a full-tier one. The
    // tier is tested before the handler, so a tool above the current level gets the "not exposed"
    // text whether or not it has a handler.
    if (tool) {
        if (!isToolTierExposed(ToolTier::full))
            throw MCPError(notExposedMessage());
        if (const auto handler = mailHandler(name)) {
            AsyncToolHandler h = *handler;
            return waitForAsync([h, name, arguments]() { return h(name, arguments); });
        }
    }
    // Reached for a name outside the table and also for a full-tier tool without a handler.
    throw MCPUnknownToolError(QStringLiteral("Unknown mail tool: ") % echoed(name));
}

QJsonArray toolDefinitions()
{
    QJsonArray out;
    for (const QJsonObject &d : coreReadDescriptors())
        out.append(d);
    if (isToolTierExposed(ToolTier::trainable))
        out.append(createDraftDescriptor());
    // This order affects only how the list reads. The loop in callTool uses a different one, and
    // there the order decides which family gets a name that two of them claim.
    for (ExtensionFamily slot : {ExtensionFamily::triage, ExtensionFamily::tagAndDeepLink, ExtensionFamily::rule,
                                 ExtensionFamily::write}) {
        if (const auto f = family(slot)) {
            // Appended without a tier test, since each family's definitions() already leaves out
            // what the current level does not expose.
            for (const QJsonValue &d : f->definitions())
                out.append(d);
        }
    }
    for (const QJsonValue &d : mailToolDefinitions())
        out.append(d);
    return out;
}

QJsonValue callTool(const QString &name, const QJsonObject &given, CallOrigin origin)
{
    // Done before the check and the dispatch, so both see the same ids. The caller's object is
    // left unchanged.
    const QJsonObject arguments = withCanonicalIds(given);
    // Comes before any dispatch, so a call refused for its arguments has not started the tool and
    // has changed nothing.
    checkPublishedSchema(name, arguments);
    if (isMailTool(name))
        return callMailTool(name, arguments);
    for (ExtensionFamily slot : {ExtensionFamily::write, ExtensionFamily::tagAndDeepLink, ExtensionFamily::rule,
                                 ExtensionFamily::triage}) {
        if (const auto f = family(slot); f && f->handles(name))
            return f->call(name, arguments);
    }
    if (name == QLatin1String("create_draft")) {
        if (!isToolTierExposed(ToolTier::trainable))
            throw MCPError(notExposedMessage());
        // The only place where the origin of a call matters: scripting may create a draft with an
        // empty body, while any other origin asks for one with content.
        return createDraftTool(arguments,
                               origin == CallOrigin::scripting ? DraftBody::mayBeEmpty : DraftBody::required);
    }
    // The core reads come last and have no tier test, in line with toolDefinitions, which lists
    // them at every level.
    if (name == QLatin1String("list_accounts"))
        return listAccountsTool(arguments);
    if (name == QLatin1String("list_folders"))
        return listFoldersTool(arguments);
    if (name == QLatin1String("list_messages"))
        return listMessagesTool(arguments);
    if (name == QLatin1String("get_message"))
        return getMessageTool(arguments);
    if (name == QLatin1String("search_messages"))
        return searchMessagesTool(arguments);
    // No group knows the name. Matching is exact throughout, so "List_Accounts" ends here as well.
    throw MCPUnknownToolError(QStringLiteral("Unknown tool: ") % echoed(name));
}

} // namespace orvelle::MCPStdioServer
