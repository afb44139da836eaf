// How large a window opens on a screen whose work area may be smaller than its usual size.
#pragma once

namespace yuvo::host {

// Logical pixels.
struct Size {
    int width = 0;
    int height = 0;
};

struct FittedSize {
    Size size;
    Size minimum;
};

// A window that fits the work area with room for its frame (a title bar, borders) keeps its
// size; one that does not takes nine tenths of the area on that side. The minimum never
// exceeds the area. An unknown area (zero) changes nothing.
FittedSize fit_to_work_area(Size wanted, Size minimum, Size area);

}  // namespace yuvo::host
