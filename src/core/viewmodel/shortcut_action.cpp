/*
 * Turns one key press and the window's state into a decision through a chain of early exits, whose
 * order is the priority. Modifiers and unknown keys drop out first, then an active sheet, then
 * Escape, then text entry; what is left reaches the named keys and finally the single characters.
 * An exit either returns ignored, so that the caller can pass the key on, or goes through
 * handledBy, which consumes it. Nothing is kept between calls.
 */
#include "viewmodel/shortcut_action.h"

namespace orvelle {

namespace {
constexpr ShortcutDecision ignored{ShortcutAction::none, false};

// Marks the press as consumed whatever the action is, so handledBy(none) swallows a key without
// effect.
ShortcutDecision handledBy(ShortcutAction action)
{
    return {action, true};
}

// A key that needs the shown message is passed on without one.
ShortcutDecision withMessage(const ShortcutState &state, ShortcutAction action)
{
    return state.hasSelectedMessage ? handledBy(action) : ignored;
}
} // namespace

ShortcutDecision shortcutAction(const ShortcutInput &input, const ShortcutState &state)
{
    if (input.withControl || input.key == ShortcutKey::other)
        return ignored;
    // Under a sheet every key, Escape included, belongs to the sheet.
    if (state.modalActive)
        return ignored;

    // Decided before the text-entry check, so Escape still works while a field has focus.
    // Multi-select comes first: when the reply panel is open too, one press leaves only the mode.
    if (input.key == ShortcutKey::escape) {
        if (state.isMultiSelectMode)
            return handledBy(ShortcutAction::leaveMultiSelect);
        // A draft the user changed is never dropped by a stray Escape.
        if (state.showReplyPanel && state.replyDraftUnchanged)
            return handledBy(ShortcutAction::closeReplyPanel);
        return ignored;
    }
    if (state.textEntryFocused)
        return ignored;

    switch (input.key) {
    case ShortcutKey::down:
        return handledBy(ShortcutAction::selectNext);
    case ShortcutKey::up:
        return handledBy(ShortcutAction::selectPrevious);
    case ShortcutKey::home:
        return handledBy(ShortcutAction::selectFirst);
    case ShortcutKey::end:
        return handledBy(ShortcutAction::selectLast);
    case ShortcutKey::backspace:
        // Always consumed; without a target nothing is deleted.
        if (state.isMultiSelectMode && state.hasSelectedIds)
            return handledBy(ShortcutAction::deleteSelection);
        // Also reached in multi-select mode while no ids are selected; the shown message is then
        // the target.
        if (state.hasSelectedMessage)
            return handledBy(ShortcutAction::deleteMessage);
        return handledBy(ShortcutAction::none);
    // Character keys land here, as escape and other have already returned above.
    default:
        break;
    }

    // Character keys: exact single characters, so Shift-J matches nothing.
    if (input.text.size() != 1)
        return ignored;
    switch (input.text.at(0).unicode()) {
    case u'j':
        return handledBy(ShortcutAction::selectNext);
    case u'k':
        return handledBy(ShortcutAction::selectPrevious);
    case u'r':
        return withMessage(state, ShortcutAction::reply);
    case u'f':
        return withMessage(state, ShortcutAction::forward);
    case u'e':
        return withMessage(state, ShortcutAction::archive);
    case u'c':
        return handledBy(ShortcutAction::compose);
    case u's':
        return withMessage(state, ShortcutAction::toggleStar);
    case u'u':
        return withMessage(state, state.selectedIsRead ? ShortcutAction::markUnread : ShortcutAction::markRead);
    case u'x':
        return withMessage(state, ShortcutAction::toggleSelection);
    case u'l':
        return withMessage(state, ShortcutAction::toggleReplyLater);
    case u'w':
        return withMessage(state, ShortcutAction::toggleWaiting);
    case u'?':
        return handledBy(ShortcutAction::showHelp);
    default:
        return ignored;
    }
}

} // namespace orvelle
