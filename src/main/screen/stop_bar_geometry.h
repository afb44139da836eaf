// Where the screen-stop bar sits: a strip at the top of the primary monitor, centred.
#pragma once

#include "host/host.h"

namespace yuvo {

// Logical pixels (the monitor's physical ones divided by its scale), rounded down.
struct BarGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Width: the monitor's logical width less 32, kept between 280 and 580; height 72; centred
// on the whole monitor (not its work area), 16 below its top edge.
BarGeometry stop_bar_geometry(const host::Monitor& monitor);

}  // namespace yuvo
