#pragma once
// What the signature sheets read besides the view model: the central mail store (accounts) and
// the preferences (reading theme of the web previews). Null members mean the shared instances.
namespace orvelle {
class EmailStore;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

struct SignatureSheetServices {
    EmailStore *store = nullptr;
    UserPreferences *preferences = nullptr;

    EmailStore &emailStore() const;
    UserPreferences &userPreferences() const;
};

} // namespace orvelle::ui
