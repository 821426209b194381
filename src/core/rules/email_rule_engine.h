#pragma once
// EmailRuleEngine: script rules. Rule files are Lua text in the private rules folder
// ($XDG_DATA_HOME/pellor/Rules, 0700; never a shared temporary folder): "default_rules.lua" holds
// the rule functions and the entry function processEmail, every further "*.lua" file (extension
// matched exactly) is loaded after it. Each message of a saved batch is handed to processEmail as
// its message table (emailTable); the returned result table changes importance, spam, the
// subscription tag, extra tags and the priority (parseRuleResult). A failing or runaway script
// never blocks mail: the message goes on unchanged.
//
// Files load only when they are regular files owned by the user, not group- or world-writable and
// at most 1 MiB (LuaEngine::loadFile); others are skipped with a warning. saveRulesFile accepts
// only names of the form [A-Za-z0-9_-]{1,64}.lua and writes atomically, 0600.
// Each loadRules starts from a fresh sandboxed state, so a removed file's rules are gone; test
// runs (testRuleCode) use a state of their own and never touch the installed rules.
//
// Main thread. The asynchronous operations finish without suspending; the *Now forms are for the
// store's synchronous receive pipeline. The runtime must outlive the engine.
#include "model/email_message.h"
#include "rules/lua_engine.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <optional>

namespace orvelle {

class EmailRuleEngineError : public std::exception
{
public:
    enum class Case { loadFailed, executionFailed, rulesNotLoaded };
    EmailRuleEngineError(Case c, QString message = {});
    Case errorCase() const { return m_case; }
    const QString &message() const { return m_message; }
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Case m_case;
    QString m_message;
    QByteArray m_what;
};

// A rule file that could not be written (a refused name, the folder, the file system).
class RuleFileError : public std::exception
{
public:
    explicit RuleFileError(QString description);
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};

class EmailRuleEngine : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *defaultRulesFileName = "default_rules.lua";

    // On LuaEngine::shared() and the XDG data folder.
    static EmailRuleEngine &shared();
    // `rulesDirectory` empty: the XDG data folder's "pellor/Rules". Creates the folder and
    // schedules loadRules on the event loop (unless `loadAtStart` is false).
    EmailRuleEngine(LuaEngine &luaEngine, QString rulesDirectory = {}, bool loadAtStart = true,
                    QObject *parent = nullptr);

    QCoro::Task<> loadRules();
    void loadRulesNow();
    QCoro::Task<> createDefaultRulesFile();
    QCoro::Task<> loadRulesFile();

    QCoro::Task<EmailMessage> processEmail(EmailMessage message);
    EmailMessage processEmailNow(const EmailMessage &message);
    // The same with the message table made beforehand (preparedTable, on any thread) from a copy
    // that has the same tableFieldsEqual fields as the message.
    EmailMessage processEmailNow(const EmailMessage &message, const LuaEngine::PreparedValue &table);
    static LuaEngine::PreparedValue preparedTable(const EmailMessage &message);
    // The two copies give the same emailTable (exact text equality).
    static bool tableFieldsEqual(const EmailMessage &a, const EmailMessage &b);

    static EmailMessage parseRuleResult(const QVariantMap &result, const EmailMessage &message);
    // Throws EmailRuleEngineError (loadFailed, executionFailed); reloads the rules in every case.
    QCoro::Task<QVariantMap> testRuleCode(QString code, EmailMessage message);
    QString rulesDirectoryURL() const { return m_rulesDirectory; }
    // Throws RuleFileError; reloads only after a successful write.
    QCoro::Task<> saveRulesFile(QString fileName, QString content);
    QStringList listRuleFiles() const;
    static QVariantMap emailTable(const EmailMessage &message);

    bool rulesLoaded() const { return m_rulesLoaded; }
    QString defaultRulesFile() const;

    // The shipped template (UTF-8), or none when the resource is missing.
    static std::optional<QString> ruleTemplate();
    static bool isAcceptedFileName(const QString &fileName);

private:
    void createDefaultRulesFileNow();
    void loadAdditionalFilesNow();
    // Re-checks the folder (a real 0700 folder of the user, not a link); false when it is unusable.
    bool folderUsable() const;
    static void writePrivateFile(const QString &path, const QByteArray &bytes);
    // processEmail's answer for `message`, the state called by `call`.
    EmailMessage processEmailBy(const EmailMessage &message,
                                const std::function<Result<std::optional<QVariant>, LuaError>()> &call);

    LuaEngine &m_luaEngine;
    bool m_rulesLoaded = false;
    QString m_rulesDirectory;
};

} // namespace orvelle
