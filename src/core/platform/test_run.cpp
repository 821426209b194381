/*
 * Looks only at the variable's presence, so an empty value still counts.
 */
#include "platform/test_run.h"

#include <QtGlobal>

namespace orvelle {

bool isTestRun()
{
    return qEnvironmentVariableIsSet(testRunVariable);
}

} // namespace orvelle
