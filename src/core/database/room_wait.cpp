#include "database/room_wait.h"

#include "database/email_database_error.h"

namespace orvelle::roomWait {

bool refusedForRoom(const EmailDatabase &database, const QString &description)
{
    return database.writeFault().has_value() || description.contains(DatabaseFaultText::diskFull());
}

} // namespace orvelle::roomWait
