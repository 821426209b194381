#pragma once
// A rule engine on its own runtime and a fresh XDG_DATA_HOME, with helpers to write rule files.
#include "rules/email_rule_engine.h"
#include "rules/lua_engine.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace orvelle::test {

class ScriptRig
{
public:
    ScriptRig() : m_data(root() + QStringLiteral("/dataXXXXXX"))
    {
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        m_lua = std::make_unique<LuaEngine>();
    }
    // Creates the engine (and with it the rules folder), without loading.
    EmailRuleEngine &engine()
    {
        if (!m_engine)
            m_engine = std::make_unique<EmailRuleEngine>(*m_lua, QString(), false);
        return *m_engine;
    }
    QString dataHome() const { return m_data.path(); }
    QString rulesDir() const { return m_data.path() + QStringLiteral("/pellor/Rules"); }
    QString path(const QString &name) const { return rulesDir() + QLatin1Char('/') + name; }

    void write(const QString &name, const QByteArray &bytes,
               QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner)
    {
        QDir().mkpath(rulesDir());
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write rule file");
        f.write(bytes);
        f.close();
        f.setPermissions(mode);
    }
    // Writes the default file and loads the rules.
    void install(const QByteArray &code)
    {
        engine();
        write(QString::fromLatin1(EmailRuleEngine::defaultRulesFileName), code);
        engine().loadRulesNow();
    }

private:
    QTemporaryDir m_data;
    std::unique_ptr<LuaEngine> m_lua;
    std::unique_ptr<EmailRuleEngine> m_engine;
};

} // namespace orvelle::test
