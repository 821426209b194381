#pragma once
// The main window's single-key shortcuts as a pure decision: which action a key press asks for
// in a given state, and whether the press counts as handled (consumed) or is passed on. The
// widgets only gather the state and run the action. Pure; any thread.
#include <QString>

namespace orvelle {

enum class ShortcutKey { down, up, home, end, backspace, escape, character, other };

struct ShortcutInput {
    ShortcutKey key = ShortcutKey::other;
    QString text;             // the characters the press produced (character keys)
    bool withControl = false; // Ctrl, Alt or Meta held: never a shortcut
    bool autoRepeat = false;  // a held key; counts like a press
};

struct ShortcutState {
    bool modalActive = false;        // a sheet, panel or overlay over the window (or a modal widget)
    bool textEntryFocused = false;   // a text field, text view, spin box, editable combo, key editor or web view
    bool hasSelectedMessage = false; // the shown message is in the loaded list
    bool selectedIsRead = false;
    bool isMultiSelectMode = false;
    bool hasSelectedIds = false;
    bool showReplyPanel = false;
    bool replyDraftUnchanged = false; // the reply body is still the generated one
};

enum class ShortcutAction {
    none,
    selectNext,
    selectPrevious,
    selectFirst,
    selectLast,
    deleteSelection, // the multi-selection, locally
    deleteMessage,   // the shown message, locally
    leaveMultiSelect,
    closeReplyPanel,
    reply,
    forward,
    archive,
    compose,
    toggleStar,
    markUnread,
    markRead,
    toggleSelection, // enters multi-select mode first when it is off
    toggleReplyLater,
    toggleWaiting,
    showHelp,
};

struct ShortcutDecision {
    ShortcutAction action = ShortcutAction::none;
    bool handled = false;
    bool operator==(const ShortcutDecision &) const = default;
};

ShortcutDecision shortcutAction(const ShortcutInput &input, const ShortcutState &state);

} // namespace orvelle
