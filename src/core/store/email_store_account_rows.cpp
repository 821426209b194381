// Account and folder rows of the store: thin names over the database's row codecs.
#include "store/email_store.h"

#include "database/email_account_row.h"
#include "database/email_folder_row.h"

namespace orvelle {

// The codecs live with the database; these names stay for the store's callers.
qint64 EmailStore::readPortColumn(const SqliteRow &row, const QString &column, qint64 defaultPort)
{
    return EmailAccountRow::portColumn(row, column, defaultPort);
}

bool EmailStore::readBoolColumn(const SqliteRow &row, const QString &column, bool defaultValue)
{
    return EmailAccountRow::flagColumn(row, column, defaultValue);
}

EmailAccount EmailStore::decodeAccount(const SqliteRow &row)
{
    return EmailAccountRow::decode(row);
}

EmailFolder EmailStore::decodeFolder(const SqliteRow &row)
{
    return EmailFolderRow::decode(row);
}

void EmailStore::saveAccountRow(const EmailAccount &a, SqliteConnection &db)
{
    EmailAccountRow::upsert(db, a);
}

void EmailStore::saveFolderRow(const EmailFolder &f, SqliteConnection &db)
{
    EmailFolderRow::upsert(db, f);
}

} // namespace orvelle
