/*
 * Resolves each service anew on every call: a pointer that is set wins, a null one yields the
 * type's shared() instance.
 */
#include "ui/signatures/signature_sheet_services.h"

#include "preferences/user_preferences.h"
#include "store/email_store.h"

namespace orvelle::ui {

EmailStore &SignatureSheetServices::emailStore() const
{
    return store ? *store : EmailStore::shared();
}

UserPreferences &SignatureSheetServices::userPreferences() const
{
    return preferences ? *preferences : UserPreferences::shared();
}

} // namespace orvelle::ui
