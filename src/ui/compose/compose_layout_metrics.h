#pragma once
// The compose window's layout numbers, shared by its header rows, content stack, body editor,
// attachment rows and action bar. Lengths in device-independent pixels.
#include <Qt>

namespace orvelle::ui::ComposeLayoutMetrics {

// Content stack inside the window's scroll area.
inline constexpr Qt::Alignment contentAlignment = Qt::AlignLeading;
inline constexpr int contentSpacing = 14;
inline constexpr int contentHorizontalInset = 28;
inline constexpr int contentVerticalInset = 22;

// The five lengths the header rows align on (the format buttons are 28 wide).
inline constexpr int formatButtonWidth = 28;
inline constexpr int labelSpacing = 10;
inline constexpr int fieldLeadingInset = 74; // labelWidth + labelSpacing

// Header rows (sender, recipients, subject).
inline constexpr int fieldMinHeight = 44;
inline constexpr int fieldHorizontalInset = 12;
inline constexpr int fieldVerticalInset = 7;
inline constexpr int fieldSpacing = 8;
inline constexpr qreal fieldCornerRadius = 10;
inline constexpr int labelWidth = 64;
inline constexpr int labelFontSize = 13;
inline constexpr int fieldFontSize = 15;

// The subject row's focus border: accent opacity and line width without and with focus.
inline constexpr qreal focusBorderOpacity = 0.24;
inline constexpr qreal focusBorderFocusedOpacity = 0.72;
inline constexpr qreal focusBorderWidth = 1.0;
inline constexpr qreal focusBorderFocusedWidth = 1.5;

// Body editor.
inline constexpr int editorMinHeight = 124;
inline constexpr int editorMaxHeight = 320;

// Action bar.
inline constexpr int actionBarGroupGap = 16;
inline constexpr int actionBarSpacing = 10;
inline constexpr int actionBarHorizontalInset = 16;
inline constexpr int actionBarVerticalInset = 12;

// Attachment rows.
inline constexpr int attachmentRowInset = 8;
inline constexpr qreal attachmentRowCornerRadius = 6;

} // namespace orvelle::ui::ComposeLayoutMetrics
