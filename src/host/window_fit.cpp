#include "host/window_fit.h"

#include <algorithm>

namespace yuvo::host {

namespace {
// What a window manager's frame may add around the content: a title bar, thin borders.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 64;

int fit_side(int wanted, int minimum, int area, int frame) {
    if (wanted + frame <= area) return wanted;
    return std::max(area * 9 / 10, minimum);
}
}  // namespace

FittedSize fit_to_work_area(Size wanted, Size minimum, Size area) {
    if (area.width <= 0 || area.height <= 0) return {wanted, minimum};
    const Size lowest{std::min(minimum.width, area.width), std::min(minimum.height, area.height)};
    return {{fit_side(wanted.width, lowest.width, area.width, kFrameWidth),
             fit_side(wanted.height, lowest.height, area.height, kFrameHeight)},
            lowest};
}

}  // namespace yuvo::host
