// The floor of a shared screen's frames: the first monitor of $DISPLAY grabbed, fitted to the
// frame size and JPEG-encoded by the stand-in's own code, back to back, with nothing else on
// the way (no HTTP, no Base64, no client, no page). Prints the median and p99 per frame and the
// frames per second of the run. Not a test: nothing fails on a slow figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "screen/frame_image.h"
#include "screen/x11_screen.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    namespace screen = standin::screen;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    auto connection = screen::Connection::open();
    if (!connection) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const auto monitors = connection->monitors();
    if (monitors.empty()) {
        std::fprintf(stderr, "no monitor\n");
        return 1;
    }
    const screen::Rect area = monitors.front().area;
    std::vector<double> each;
    std::size_t bytes = 0;
    int width = 0;
    int height = 0;
    const auto begin = Clock::now();
    for (int i = 0; i < frames; ++i) {
        const auto at = Clock::now();
        auto image = connection->capture(area, screen::fit_frame_size);
        if (!image) {
            std::fprintf(stderr, "capture failed\n");
            return 1;
        }
        const std::string jpeg = screen::encode_jpeg(*image);
        each.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
        bytes = jpeg.size();
        width = image->width;
        height = image->height;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::sort(each.begin(), each.end());
    const auto at = [&](double q) {
        return each[std::min(each.size() - 1, static_cast<std::size_t>(q * each.size()))];
    };
    std::printf(
        "{\"monitor\":[%d,%d],\"frame\":[%d,%d],\"bytes\":%zu,\"median_ms\":%.2f,\"p99_ms\":%.2f,"
        "\"per_second\":%.1f,\"n\":%d}\n",
        area.width, area.height, width, height, bytes, at(0.5), at(0.99), frames / seconds, frames);
    return 0;
}
