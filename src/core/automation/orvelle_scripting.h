#pragma once
// The scripting commands on the session bus: interface com.tarnwick.orvelle.Scripting at
// /com/tarnwick/orvelle/Scripting, one method per command. Each turns its direct parameter
// (a variant holding text) and named arguments (a{sv}) into a tool call through the MCP
// dispatcher, under the same exposure level as MCP clients, and answers the tool's result as
// text (pretty JSON with sorted keys, "/" written "\/"). A missing or unusable required input
// fails with …Scripting.MissingArguments "Missing or invalid parameters"; any error of the tool
// or the dispatcher with …Scripting.Failed and its text.
//
// Replies are delayed: calls run one at a time on one worker thread, never on the thread that
// owns the object (the GUI thread), so tools that wait for the server cannot block it.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QJsonObject>
#include <QObject>
#include <QThread>
#include <QVariantMap>
#include <optional>

namespace orvelle {

// What one command does with its inputs; pure, so it is tested without a bus.
struct ScriptingOutcome {
    enum class Status { ok, missingArguments, failed };
    Status status = Status::ok;
    QString text;
};

enum class ScriptingCommand {
    callTool,
    listAccounts,
    searchMails,
    getMail,
    markRead,
    addTag,
    removeTag,
    moveMail,
    deleteMail,
    createDraft,
    listTools,
};

// Runs the command on the calling thread.
ScriptingOutcome runScriptingCommand(ScriptingCommand command, const QVariant &directParameter,
                                     const QVariantMap &arguments);
// Result text of a tool value.
QString scriptingResultText(const QJsonValue &value);

class OrvelleScripting : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarnwick.orvelle.Scripting")

public:
    static constexpr const char *objectPath = "/com/tarnwick/orvelle/Scripting";
    static constexpr const char *missingArgumentsError = "com.tarnwick.orvelle.Scripting.MissingArguments";
    static constexpr const char *failedError = "com.tarnwick.orvelle.Scripting.Failed";

    explicit OrvelleScripting(QObject *parent = nullptr);
    ~OrvelleScripting() override;

    // Registers the object (its slots as methods) on the connection.
    bool exportOn(QDBusConnection connection);

public Q_SLOTS:
    QString CallTool(const QDBusVariant &tool, const QVariantMap &arguments);
    QString ListAccounts();
    QString SearchMails(const QDBusVariant &query, const QVariantMap &arguments);
    QString GetMail(const QDBusVariant &messageId);
    QString MarkRead(const QDBusVariant &messageId, const QVariantMap &arguments);
    QString AddTag(const QDBusVariant &messageId, const QVariantMap &arguments);
    QString RemoveTag(const QDBusVariant &messageId, const QVariantMap &arguments);
    QString MoveMail(const QDBusVariant &messageId, const QVariantMap &arguments);
    QString DeleteMail(const QDBusVariant &messageId);
    QString CreateDraft(const QVariantMap &arguments);
    QString ListTools();

private:
    QString dispatch(ScriptingCommand command, const QVariant &directParameter = {}, const QVariantMap &arguments = {});

    QThread m_worker;
    QObject *m_context = nullptr; // lives on m_worker
};

} // namespace orvelle
