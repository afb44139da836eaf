#include "main/screen/stop_bar_geometry.h"

#include <algorithm>
#include <cmath>

namespace yuvo {

BarGeometry stop_bar_geometry(const host::Monitor& monitor) {
    // A scale the system reports as zero or less would divide into nonsense.
    const double scale = monitor.scale > 0.0 ? monitor.scale : 1.0;
    const double width = monitor.width / scale;
    const double bar = std::clamp(width - 32.0, 280.0, 580.0);
    BarGeometry g;
    g.width = static_cast<int>(std::floor(bar));
    g.height = 72;
    g.x = static_cast<int>(std::floor(monitor.x / scale + (width - bar) * 0.5));
    g.y = static_cast<int>(std::floor(monitor.y / scale + 16.0));
    return g;
}

}  // namespace yuvo
