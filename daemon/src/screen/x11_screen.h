// What the stand-in sees of the X display it inherited: the monitors (RandR outputs), the
// titled top-level windows, and their pixels. Every call opens its own connection, so no
// two threads ever share one; only the shared memory the pixels come through is kept for the
// process (and held attached by a connection that sends nothing else). The frames' connection
// is kept too, and keeps what it learnt of the layout until the server reports a change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin::screen {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Source {
    std::string id;     // first 32 hex digits of SHA-256("{type}:{xid}")
    std::string type;   // "monitor" or "window"
    std::string title;  // "Экран N · W×H" for a monitor, the window's name otherwise
    std::uint64_t xid = 0;
    Rect area;  // in the root window's pixels
};

// 8-bit RGB, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Nearest-neighbour sampling from `source` pixels down to `size`: for each output pixel the
// source pixel its top-left corner falls on. Worked out once per side, not per pixel.
std::vector<int> nearest_samples(int source, int size);

// An image of `width` x `height` whose pixels are still to be written.
Image blank_image(int width, int height);

// A connection of one's own to $DISPLAY; nullopt without one.
class Connection {
  public:
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Monitors first (in RandR's order), then windows (_NET_CLIENT_LIST, else the root's
    // mapped children that have a name).
    std::vector<Source> sources();
    // The monitors alone, without the round trips of looking at every window. The connection
    // keeps them from one call to the next and asks again once the server has reported a
    // change of outputs, modes or screen size (RandR's events, read without waiting).
    std::vector<Source> monitors();
    // The source `id` names as it is now (place and size), nullopt when there is none such.
    // The first look lists every source; while the same id is asked for again, a monitor is
    // found among the kept monitors and a window is asked for its own state alone (closed,
    // unmapped, untitled, moved or resized), and only a window that fails that is looked for
    // in a full listing again.
    std::optional<Source> source(const std::string& id);
    // The window exists on this display.
    bool has_window(std::uint64_t xid);
    // Picks the size a width x height picture is brought down to (see fit_frame_size).
    using FitSize = void (*)(int width, int height, int& out_width, int& out_height);
    // The part of `area` that lies on the screen; nullopt when none does. With `fit`, the
    // pixels are sampled down to the size it picks as they are read (nearest neighbour, as
    // fit_frame does), so the full-size picture is never made.
    std::optional<Image> capture(const Rect& area, FitSize fit = nullptr);

    void* raw() const { return display_; }

  private:
    explicit Connection(void* display) : display_(display) {}
    // Reads the events the server has sent so far, without waiting: a change of the layout
    // drops the kept monitors and brings the display's size up to date.
    void take_events();
    std::optional<Source> look_again(const Source& known);

    void* display_;
    // RandR's first event number on this connection once its events are asked for, else -1.
    int layout_events_ = -1;
    bool layout_watched_ = false;
    std::optional<std::vector<Source>> monitors_;
    // The source last found by id, for source() to check rather than list everything again.
    std::optional<Source> known_;
    // The process's shared segment as this connection has it attached, kept from one capture
    // to the next: the number the segment was made under (0: none) and the server's name for
    // the attachment.
    std::uint64_t attached_segment_ = 0;
    unsigned long attachment_ = 0;
};

std::string source_id(const std::string& type, std::uint64_t xid);

// X protocol errors seen on this thread so far (the stand-in counts them rather than end).
int x_errors_on_this_thread();

}  // namespace standin::screen
