#pragma once
// Widths of the main window's three columns (sidebar, message list, detail) from the offered width
// and two stored ratios, and the widths a divider drag gives. Pure; any thread. Widths are
// device-independent pixels; whole pixels come from roundedColumnWidths (largest remainder).
#include <QList>
#include <optional>

namespace orvelle {

struct ThreeColumnWidths {
    double sidebar = 0;
    double messageList = 0;
    double detail = 0;
    double available = 0; // the width the three columns share
};

enum class ThreeColumnDivider { sidebarMessageList, messageListDetail };

struct ThreeColumnLimits {
    static constexpr double minSidebarWidth = 180;
    static constexpr double minMessageListWidth = 280;
    static constexpr double minDetailWidth = 420;
    static constexpr double dividerHitWidth = 8;
    static constexpr double defaultSidebarRatio = 0.2;
    static constexpr double defaultMessageListRatio = 0.3;
    // A stored pair is used only when both are finite and positive and their sum is below this.
    static constexpr double maxRatioSum = 0.82;
};

// The widths for an offered width. Absent or invalid ratios lay out as 0.2 and 0.3.
ThreeColumnWidths threeColumnWidths(double offeredWidth, std::optional<double> sidebarRatio,
                                    std::optional<double> messageListRatio);

struct DraggedRatios {
    double sidebarRatio = 0;
    double messageListRatio = 0;
};

// The ratios to store for a drag of `divider` by `translation` from the widths at the drag's
// start; none when the start has no positive width. A drag of the second divider keeps the list
// below the ratio sum the layout accepts, so the layout never falls back during a drag.
std::optional<DraggedRatios> dragWidths(const ThreeColumnWidths &start, ThreeColumnDivider divider, double translation);

// The three widths in whole pixels that sum to round(available).
QList<int> roundedColumnWidths(const ThreeColumnWidths &widths);

} // namespace orvelle
