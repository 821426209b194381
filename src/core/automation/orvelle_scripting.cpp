/*
 * Turns a scripting command into a tool call and the tool's answer into text. Each bus slot passes
 * its command, direct parameter and named arguments to dispatch, which queues them for the worker
 * thread. There runScriptingCommand reads them through Inputs, lets toolCall choose the tool and
 * its arguments, calls the MCP dispatcher and formats the result with scriptingResultText. The
 * reply goes out from the worker, after the slot has already returned. Called from inside the
 * process, dispatch runs the same steps at once on the calling thread.
 */
#include "automation/orvelle_scripting.h"

#include "mcp/mcp_error.h"
#include "mcp/mcp_tool_catalogue.h"

#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace orvelle {

namespace {

const QString kMissing = QStringLiteral("Missing or invalid parameters");

QVariant unwrapped(QVariant value)
{
    // Variants can be nested, so the peeling repeats: a QDBusVariant holding a QDBusVariant
    // holding "x" takes two rounds to reach "x". The exact type test keeps a value that is merely
    // convertible from being unwrapped.
    while (value.canView<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Only a real text counts: the number 5 gives nothing, not "5". The text is trimmed, so "  a "
// becomes "a", while "   " becomes an empty text that is still present; callers that need content
// add nonEmpty.
std::optional<QString> textOf(const QVariant &raw)
{
    const QVariant value = unwrapped(raw);
    if (value.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return value.toString().trimmed();
}

// Bool belongs to the list, so integerArgument reads true as 1. Text is not a number here even
// when it holds digits.
bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The named arguments, read as the Part's commands read them.
class Inputs
{
public:
    Inputs(const QVariant &direct, const QVariantMap &named) : m_direct(direct), m_named(named) {}

    std::optional<QString> directParameterText() const { return textOf(m_direct); }
    std::optional<QString> stringArgument(const QString &key) const
    {
        return m_named.contains(key) ? textOf(m_named.value(key)) : std::nullopt;
    }
    // A missing key yields an invalid variant, which isNumber refuses, so missing and unusable
    // look the same to the caller.
    std::optional<qint64> integerArgument(const QString &key) const
    {
        const QVariant v = unwrapped(m_named.value(key));
        if (!isNumber(v))
            return std::nullopt;
        if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float) {
            // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
            const double d = std::trunc(v.toDouble());
            // This must come before the cast, because converting a NaN, an infinity or a double
            // outside the qint64 range (about 9.22e18) is undefined behaviour.
            if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
                return std::nullopt;
            return qint64(d);
        }
        return v.toLongLong();
    }
    // Takes a bool as it is and a number as true unless it is zero. There is no cutting as in
    // integerArgument, so 0.5 is true. Anything else gives nothing and leaves the default to the
    // caller.
    std::optional<bool> booleanArgument(const QString &key) const
    {
        const QVariant v = unwrapped(m_named.value(key));
        if (v.metaType().id() == QMetaType::Bool)
            return v.toBool();
        if (!isNumber(v))
            return std::nullopt;
        return v.toDouble() != 0;
    }

private:
    QVariant m_direct;
    QVariantMap m_named;
};

// Its inputs come from textOf and are already trimmed, so this refuses blank text as well as
// missing text.
std::optional<QString> nonEmpty(std::optional<QString> text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

// Empty pieces are dropped: "a, ,b," gives a and b, and " , " gives an empty list.
QJsonArray recipientList(const QString &text)
{
    QJsonArray out;
    for (const QString &piece : text.split(u',')) {
        const QString address = piece.trimmed();
        if (!address.isEmpty())
            out.append(address);
    }
    return out;
}

// Reads the tool arguments for callTool out of one JSON text. A missing or empty text means a tool
// without arguments; broken JSON throws, which runScriptingCommand reports as failed and not as
// missingArguments.
QJsonObject callArguments(const Inputs &in)
{
    const auto parameters = in.stringArgument(QStringLiteral("parameters"));
    if (!parameters || parameters->isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(parameters->toUtf8(), &error);
    // Valid JSON is not enough: "[1]" parses without error but is an array, and tools take named
    // arguments.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw MCPStdioServer::MCPError(QStringLiteral("`with parameters` must be a JSON object string"));
    return doc.object();
}

// The tool and its arguments; nothing when a required input is missing.
struct ToolCall {
    QString name;
    QJsonObject arguments;
};

// Only builds the call and runs nothing. An empty result means a required input is missing or
// unusable, and runScriptingCommand answers it with the missing parameters text.
std::optional<ToolCall> toolCall(ScriptingCommand command, const Inputs &in)
{
    const auto direct = nonEmpty(in.directParameterText());
    // Shared by the commands whose direct parameter is a message id. It adds the id to the
    // arguments already prepared, or gives up when there is none.
    const auto withMessage = [&](const char *tool, QJsonObject arguments = {}) -> std::optional<ToolCall> {
        if (!direct)
            return std::nullopt;
        arguments.insert(QStringLiteral("messageId"), *direct);
        return ToolCall{QLatin1String(tool), arguments};
    };
    switch (command) {
    case ScriptingCommand::callTool:
        if (!direct)
            return std::nullopt;
        // The name is passed on exactly as the caller gave it, apart from trimming. The direct
        // parameter is tested first, so without a tool name the JSON is not even parsed.
        return ToolCall{*direct, callArguments(in)};
    case ScriptingCommand::listAccounts:
        return ToolCall{QStringLiteral("list_accounts"), {}};
    case ScriptingCommand::searchMails: {
        if (!direct)
            return std::nullopt;
        QJsonObject arguments{{QStringLiteral("query"), *direct}};
        // An unusable limit is treated like a missing one: the key is left out and the search
        // still runs.
        if (const auto limit = in.integerArgument(QStringLiteral("limit")))
            arguments.insert(QStringLiteral("limit"), *limit);
        return ToolCall{QStringLiteral("search_messages"), arguments};
    }
    case ScriptingCommand::getMail:
        return withMessage("get_message");
    case ScriptingCommand::markRead:
        // Without a usable "read" the message is marked as read; passing false or 0 marks it
        // unread.
        return withMessage("mark_message_read",
                           {{QStringLiteral("isRead"), in.booleanArgument(QStringLiteral("read")).value_or(true)}});
    case ScriptingCommand::addTag:
    // Both commands need the same inputs and differ only in the tool name chosen below.
    case ScriptingCommand::removeTag: {
        const auto tag = nonEmpty(in.stringArgument(QStringLiteral("tag")));
        if (!tag)
            return std::nullopt;
        return withMessage(command == ScriptingCommand::addTag ? "add_tag" : "remove_tag",
                           {{QStringLiteral("tag"), *tag}});
    }
    case ScriptingCommand::moveMail: {
        const auto folder = nonEmpty(in.stringArgument(QStringLiteral("toFolder")));
        if (!folder)
            return std::nullopt;
        return withMessage("move_message", {{QStringLiteral("targetFolderId"), *folder}});
    }
    case ScriptingCommand::deleteMail:
        return withMessage("delete_message");
    // The direct parameter plays no part here. The subject must have content, but the body need
    // only be a text, so an empty body is accepted.
    case ScriptingCommand::createDraft: {
        const auto subject = nonEmpty(in.stringArgument(QStringLiteral("subject")));
        const auto body = in.stringArgument(QStringLiteral("body"));
        if (!subject || !body)
            return std::nullopt;
        QJsonObject arguments{{QStringLiteral("subject"), *subject}, {QStringLiteral("body"), *body}};
        for (const QString &key : {QStringLiteral("to"), QStringLiteral("cc"), QStringLiteral("bcc")}) {
            const auto text = in.stringArgument(key);
            if (!text || text->isEmpty())
                continue;
            const QJsonArray list = recipientList(*text);
            // A recipient key is written only with at least one entry, so "to" given as " , " is
            // left out like a missing one.
            if (!list.isEmpty())
                arguments.insert(key, list);
        }
        return ToolCall{QStringLiteral("create_draft"), arguments};
    }
    // runScriptingCommand answers this command before it gets here; the case keeps the switch
    // complete.
    case ScriptingCommand::listTools:
        break;
    }
    return std::nullopt;
}

// Reduces each definition to its name and description and drops its other keys. A value that is
// missing or not a text becomes an empty text, so both keys are present in each entry.
QString listToolsText()
{
    QJsonArray out;
    for (const QJsonValue &d : MCPStdioServer::toolDefinitions()) {
        const QJsonObject o = d.toObject();
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue description = o.value(QStringLiteral("description"));
        out.append(
            QJsonObject{{QStringLiteral("name"), name.isString() ? name.toString() : QString()},
                        {QStringLiteral("description"), description.isString() ? description.toString() : QString()}});
    }
    return scriptingResultText(out);
}

} // namespace

QString scriptingResultText(const QJsonValue &value)
{
    // A text result is returned as it is, without quotes or escaping. "a/b" stays "a/b" here but
    // becomes "a\/b" inside an object or array.
    if (value.isString())
        return value.toString();
    QByteArray text;
    if (value.isObject())
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    else if (value.isArray())
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    else
        return value.toVariant().toString();
    // "/" appears only inside JSON strings, so escaping it everywhere keeps the document valid.
    text.replace("/", "\\/");
    // Indented output ends with a line break, which trimming removes.
    return QString::fromUtf8(text.trimmed());
}

ScriptingOutcome runScriptingCommand(ScriptingCommand command, const QVariant &directParameter,
                                     const QVariantMap &arguments)
{
    // Needs no inputs and calls no tool, so it skips the steps below.
    if (command == ScriptingCommand::listTools)
        return {ScriptingOutcome::Status::ok, listToolsText()};
    const Inputs in(directParameter, arguments);
    try {
        const auto call = toolCall(command, in);
        if (!call)
            return {ScriptingOutcome::Status::missingArguments, kMissing};
        return {ScriptingOutcome::Status::ok,
                scriptingResultText(
                    MCPStdioServer::callTool(call->name, call->arguments, MCPStdioServer::CallOrigin::scripting))};
    } catch (...) {
        // Catches everything, including the error thrown by callArguments. On the worker an
        // escaping exception would leave the caller without a reply and pass into Qt's event loop,
        // which does not support that.
        return {ScriptingOutcome::Status::failed, MCPStdioServer::describeError(std::current_exception())};
    }
}

OrvelleScripting::OrvelleScripting(QObject *parent) : QObject(parent)
{
    // The slots' parameter type must be known before the object is exported.
    qRegisterMetaType<QDBusVariant>();
    m_worker.setObjectName(QStringLiteral("OrvelleScripting"));
    // Created without a parent because Qt cannot move an object that has one to another thread.
    // Work queued to it runs in the worker's event loop.
    m_context = new QObject;
    m_context->moveToThread(&m_worker);
    m_worker.start();
}

OrvelleScripting::~OrvelleScripting()
{
    // The wait lets a running call finish first; destroying a QThread that still runs would abort
    // the program. A slow tool therefore delays destruction.
    m_worker.quit();
    m_worker.wait();
    delete m_context; // its thread has ended
}

bool OrvelleScripting::exportOn(QDBusConnection connection)
{
    return connection.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportAllSlots);
}

QString OrvelleScripting::dispatch(ScriptingCommand command, const QVariant &directParameter,
                                   const QVariantMap &arguments)
{
    // With no bus call there is nobody to reply to, so the caller waits for the text. The status
    // is dropped here: an error text looks like a result.
    if (!calledFromDBus())
        return runScriptingCommand(command, directParameter, arguments).text;
    // Must be set before the slot returns, or Qt would send the empty return value as the reply.
    setDelayedReply(true);
    // The message and connection are available only while the slot runs, so copies travel with the
    // queued work.
    const QDBusMessage request = message();
    QDBusConnection bus = connection();
    QMetaObject::invokeMethod(
        m_context,
        [command, directParameter, arguments, request, bus]() mutable {
            // Each status below sends exactly one reply; a status without one would leave the
            // caller waiting until its timeout.
            const ScriptingOutcome outcome = runScriptingCommand(command, directParameter, arguments);
            switch (outcome.status) {
            case ScriptingOutcome::Status::ok:
                bus.send(request.createReply(outcome.text));
                break;
            case ScriptingOutcome::Status::missingArguments:
                bus.send(request.createErrorReply(QLatin1String(missingArgumentsError), outcome.text));
                break;
            case ScriptingOutcome::Status::failed:
                bus.send(request.createErrorReply(QLatin1String(failedError), outcome.text));
                break;
            }
        },
        Qt::QueuedConnection);
    // Not sent to the bus caller, because the reply is marked as delayed.
    return QString();
}

// The slot names are the method names on the bus, so renaming one changes the interface for
// callers. The outer variant is removed here and deeper ones in textOf.
QString OrvelleScripting::CallTool(const QDBusVariant &tool, const QVariantMap &arguments)
{
    return dispatch(ScriptingCommand::callTool, tool.variant(), arguments);
}

QString OrvelleScripting::ListAccounts()
{
    return dispatch(ScriptingCommand::listAccounts);
}

QString OrvelleScripting::SearchMails(const QDBusVariant &query, const QVariantMap &arguments)
{
    return dispatch(ScriptingCommand::searchMails, query.variant(), arguments);
}

QString OrvelleScripting::GetMail(const QDBusVariant &messageId)
{
    return dispatch(ScriptingCommand::getMail, messageId.variant());
}

QString OrvelleScripting::MarkRead(const QDBusVariant &messageId, const QVariantMap &arguments)
{
    return dispatch(ScriptingCommand::markRead, messageId.variant(), arguments);
}

QString OrvelleScripting::AddTag(const QDBusVariant &messageId, const QVariantMap &arguments)
{
    return dispatch(ScriptingCommand::addTag, messageId.variant(), arguments);
}

QString OrvelleScripting::RemoveTag(const QDBusVariant &messageId, const QVariantMap &arguments)
{
    return dispatch(ScriptingCommand::removeTag, messageId.variant(), arguments);
}

QString OrvelleScripting::MoveMail(const QDBusVariant &messageId, const QVariantMap &arguments)
{
    return dispatch(ScriptingCommand::moveMail, messageId.variant(), arguments);
}

QString OrvelleScripting::DeleteMail(const QDBusVariant &messageId)
{
    return dispatch(ScriptingCommand::deleteMail, messageId.variant());
}

// Has no direct parameter: subject, body and recipients all come from the named arguments.
QString OrvelleScripting::CreateDraft(const QVariantMap &arguments)
{
    return dispatch(ScriptingCommand::createDraft, {}, arguments);
}

QString OrvelleScripting::ListTools()
{
    return dispatch(ScriptingCommand::listTools);
}

} // namespace orvelle
