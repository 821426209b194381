/*
 * Provides the one hook holder of the process, built on first use.
 */
#include "receive/email_new_mail_hooks.h"

namespace orvelle {

EmailNewMailHooks &EmailNewMailHooks::shared()
{
    static EmailNewMailHooks hooks;
    return hooks;
}

} // namespace orvelle
