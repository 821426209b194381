/*
 * Splits the offered width among three columns, turns a divider drag back into ratios, and rounds
 * widths to whole pixels. threeColumnWidths() produces the widths that dragWidths() takes as its
 * start and roundedColumnWidths() as its input. Ratios are relative to the width left after the
 * dividers, so a dragged ratio can be fed back in unchanged. No state is held.
 */
#include "viewmodel/three_column_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace orvelle {

namespace {
using L = ThreeColumnLimits;

// One bad value rejects the pair, so a stored ratio is not mixed with a default.
bool validPair(std::optional<double> r1, std::optional<double> r2)
{
    return r1 && r2 && std::isfinite(*r1) && std::isfinite(*r2) && *r1 > 0 && *r2 > 0 && *r1 + *r2 < L::maxRatioSum;
}
} // namespace

ThreeColumnWidths threeColumnWidths(double offeredWidth, std::optional<double> sidebarRatio,
                                    std::optional<double> messageListRatio)
{
    ThreeColumnWidths w;
    // Two dividers of 8 turn 916 into 900. The floor of 1 keeps the ratios' divisor positive.
    const double a = std::max(1.0, offeredWidth - 2 * L::dividerHitWidth);
    w.available = a;
    const double minimum = L::minSidebarWidth + L::minMessageListWidth + L::minDetailWidth;
    // The minimums add up to 880. Below that all columns shrink alike: 440 gives k = 0.5 and
    // widths 90, 140 and 210.
    if (a <= minimum) {
        const double k = a / minimum;
        w.sidebar = L::minSidebarWidth * k;
        w.messageList = L::minMessageListWidth * k;
        w.detail = std::max(1.0, a - w.sidebar - w.messageList);
        return w;
    }
    double r1 = L::defaultSidebarRatio;
    double r2 = L::defaultMessageListRatio;
    if (validPair(sidebarRatio, messageListRatio)) {
        r1 = *sidebarRatio;
        r2 = *messageListRatio;
    }
    // Each cap reserves the minimums of the columns still to come. For 900 with default ratios the
    // sidebar gets 180, the list is raised from 270 to 280, and the detail keeps 440.
    const double sidebarMax = a - L::minMessageListWidth - L::minDetailWidth;
    w.sidebar = sidebarMax < L::minSidebarWidth ? L::minSidebarWidth
                                                : std::min(std::max(r1 * a, L::minSidebarWidth), sidebarMax);
    const double listMax = a - w.sidebar - L::minDetailWidth;
    w.messageList = listMax < L::minMessageListWidth ? L::minMessageListWidth
                                                     : std::min(std::max(r2 * a, L::minMessageListWidth), listMax);
    w.detail = a - w.sidebar - w.messageList;
    if (w.detail < L::minDetailWidth) {
        double shortfall = L::minDetailWidth - w.detail;
        const double fromList = std::min(shortfall, std::max(0.0, w.messageList - L::minMessageListWidth));
        w.messageList -= fromList;
        shortfall -= fromList;
        const double fromSidebar = std::min(shortfall, std::max(0.0, w.sidebar - L::minSidebarWidth));
        w.sidebar -= fromSidebar;
        w.detail = a - w.sidebar - w.messageList;
    }
    return w;
}

std::optional<DraggedRatios> dragWidths(const ThreeColumnWidths &start, ThreeColumnDivider divider, double translation)
{
    const double a = start.available;
    // Written as a negation so that NaN is refused too.
    if (!(a > 0))
        return std::nullopt;
    const double s = start.sidebar;
    const double l = start.messageList;
    const double d = start.detail;
    double sidebar = s;
    double list = l;
    if (divider == ThreeColumnDivider::sidebarMessageList) {
        // The detail column stays fixed. From 200/300/500, a drag by 50 stops at 220, leaving the
        // list 280.
        const double upper = s + l - L::minMessageListWidth;
        sidebar =
            upper < L::minSidebarWidth ? L::minSidebarWidth : std::clamp(s + translation, L::minSidebarWidth, upper);
        list = s + l - sidebar;
    } else {
        // Below the accepted ratio sum by a hundredth of a pixel.
        const double upper = std::min(l + d - L::minDetailWidth, L::maxRatioSum * a - s - 0.01);
        // The sidebar stays fixed here. std::clamp needs its lower bound not above its upper one,
        // hence the test first.
        list = upper < L::minMessageListWidth ? L::minMessageListWidth
                                              : std::clamp(l + translation, L::minMessageListWidth, upper);
    }
    return DraggedRatios{sidebar / a, list / a};
}

QList<int> roundedColumnWidths(const ThreeColumnWidths &widths)
{
    const std::array<double, 3> exact{widths.sidebar, widths.messageList, widths.detail};
    const int total = int(std::lround(std::max(exact[0] + exact[1] + exact[2], 0.0)));
    std::array<int, 3> floor{};
    for (int i = 0; i < 3; ++i)
        floor[i] = int(std::floor(exact[i]));
    int missing = total - (floor[0] + floor[1] + floor[2]);
    std::array<int, 3> order{0, 1, 2};
    // Leftover pixels go to the largest fractions, and the stable sort settles ties leftwards:
    // 200.4, 300.4 and 499.2 become 201, 300 and 499.
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return exact[x] - floor[x] > exact[y] - floor[y]; });
    for (int k = 0; missing > 0 && k < 3; ++k, --missing)
        ++floor[order[k]];
    for (int k = 2; missing < 0 && k >= 0; --k, ++missing)
        --floor[order[k]];
    return {floor[0], floor[1], floor[2]};
}

} // namespace orvelle
