/*
 * Keeps one table of interface texts for the process and looks sentences up in it. A load replaces
 * the table as a whole and never edits it, so readers need the lock only to copy the pointer.
 */
#include "mcp/mcp_interface_text.h"

#include "model/localized_text.h"
#include "preferences/string_tables.h"

#include <QHash>
#include <QLocale>
#include <QMutex>
#include <memory>

namespace orvelle::MCPStdioServer {

namespace {

QMutex tableMutex;
std::shared_ptr<const QHash<QString, QString>> loadedTable;

} // namespace

void loadInterfaceTexts(UserDefaults &defaults)
{
    const QString code = StringTables::chooseLanguage(defaults, QLocale::system().uiLanguages());
    // Built before the lock is taken, so lookups do not wait for the loading.
    auto table = std::make_shared<const QHash<QString, QString>>(StringTables::load(code));
    QMutexLocker lock(&tableMutex);
    loadedTable = std::move(table);
}

QString interfaceText(const QString &key)
{
    std::shared_ptr<const QHash<QString, QString>> table;
    {
        QMutexLocker lock(&tableMutex);
        table = loadedTable;
    }
    if (!table)
        return localized::text(key);
    // A key missing from the loaded table comes back as its own text.
    return table->value(key, key);
}

} // namespace orvelle::MCPStdioServer
