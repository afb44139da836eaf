// An X server of a test's own and the few things the screen tests do on it. Xlib's macros
// clash with the test framework's names, so no X header is seen outside x_display.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace standin_test {

class XServer {
  public:
    // Starts Xvfb at 1920 x 1200; display() is empty when none could be started.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }
    std::uint64_t root() const;
    // A mapped top-level window with this name, filled with `rgb` (0xRRGGBB).
    std::uint64_t open_window(const std::string& name, int x, int y, int width, int height,
                              std::uint32_t rgb = 0xffffff);
    // Ctrl+Alt+Esc held by this client, or let go.
    void grab_stop_keys(bool grab);
    // A window of this client's moved and resized, shown or hidden, or closed.
    void place_window(std::uint64_t window, int x, int y, int width, int height);
    void show_window(std::uint64_t window, bool shown);
    void close_window(std::uint64_t window);
    // The screen made `screen_width` x `screen_height` (at most the 1920 x 1200 it started
    // with), its one monitor showing `width` x `height` from (x, y): what a display's settings
    // do when a monitor's resolution or place changes (RandR).
    void set_layout(int screen_width, int screen_height, int x, int y, int width, int height);

  private:
    pid_t pid_ = -1;
    std::string display_;
    void* x_ = nullptr;
};

}  // namespace standin_test
