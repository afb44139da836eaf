#include "screen/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "ground/secrets.h"

namespace standin::screen {

std::vector<int> nearest_samples(int source, int size) {
    std::vector<int> from(static_cast<size_t>(std::max(0, size)));
    for (int i = 0; i < size; ++i)
        from[static_cast<size_t>(i)] = static_cast<int>(static_cast<long long>(i) * source / size);
    return from;
}

Image blank_image(int width, int height) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<size_t>(width) * height * 3);
    return out;
}

namespace {

::Display* dpy(void* raw) {
    return static_cast<::Display*>(raw);
}

// Xlib's default handler ends the process on any protocol error, and a window named by a
// request may be gone by the time it is looked at. Errors are counted instead.
thread_local int g_errors = 0;
int count_error(::Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(&count_error);
    });
}

std::string text_property(::Display* d, Window w, const char* name, Atom type) {
    Atom atom = XInternAtom(d, name, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom, 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) != Success ||
        !data)
        return {};
    std::string out;
    if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
}

std::string window_title(::Display* d, Window w) {
    std::string title = text_property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
    if (title.empty()) title = text_property(d, w, "WM_NAME", XA_STRING);
    return title;
}

std::vector<Window> client_list(::Display* d, Window root) {
    std::vector<Window> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        auto* ids = reinterpret_cast<unsigned long*>(data);
        out.assign(ids, ids + count);
    }
    if (data) XFree(data);
    if (!out.empty()) return out;
    // No window manager: the root's own children, bottom to top.
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &root_back, &parent, &children, &n) && children) {
        out.assign(children, children + n);
        XFree(children);
    }
    return out;
}

std::optional<Rect> window_area(::Display* d, Window root, Window w, bool mapped_only) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes)) return std::nullopt;
    if (mapped_only && attributes.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{x, y, attributes.width, attributes.height};
}

// A mask's lowest set bit and its width, for reading one channel out of a pixel.
struct Channel {
    int shift = 0;
    unsigned long max = 0;
};

Channel channel_of(unsigned long mask) {
    Channel c;
    if (!mask) return c;
    while (!((mask >> c.shift) & 1)) ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

std::uint8_t channel_value(unsigned long pixel, unsigned long mask, const Channel& c) {
    return c.max ? static_cast<std::uint8_t>(((pixel & mask) >> c.shift) * 255 / c.max) : 0;
}

// The server's pixels as RGB, sampled down to `width` x `height` (nearest neighbour, each
// output pixel taking the source pixel its top-left corner falls on) as they are read, so
// that a frame never holds the full-size picture. Every display this runs on in practice has
// 32-bit little-endian pixels with 8-bit channels; those are read straight from memory, any
// other layout goes through XGetPixel.
Image to_rgb(XImage& image, int width, int height) {
    Image out = blank_image(width, height);
    const std::vector<int> from_x = nearest_samples(image.width, width);
    const std::vector<int> from_y = nearest_samples(image.height, height);
    std::uint8_t* to = out.rgb.data();
    const bool direct = image.bits_per_pixel == 32 && image.byte_order == LSBFirst;
    const Channel r = channel_of(image.red_mask), g = channel_of(image.green_mask),
                  b = channel_of(image.blue_mask);
    if (direct && r.max == 0xff && g.max == 0xff && b.max == 0xff) {
        for (int y = 0; y < height; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint8_t*>(image.data) +
                static_cast<size_t>(from_y[static_cast<size_t>(y)]) * image.bytes_per_line;
            for (const int x : from_x) {
                std::uint32_t p = 0;
                std::memcpy(&p, row + static_cast<size_t>(x) * 4, 4);
                to[0] = static_cast<std::uint8_t>(p >> r.shift);
                to[1] = static_cast<std::uint8_t>(p >> g.shift);
                to[2] = static_cast<std::uint8_t>(p >> b.shift);
                to += 3;
            }
        }
        return out;
    }
    for (int y = 0; y < height; ++y) {
        const int source_y = from_y[static_cast<size_t>(y)];
        for (const int x : from_x) {
            const unsigned long p = XGetPixel(&image, x, source_y);
            to[0] = channel_value(p, image.red_mask, r);
            to[1] = channel_value(p, image.green_mask, g);
            to[2] = channel_value(p, image.blue_mask, b);
            to += 3;
        }
    }
    return out;
}

// Shared memory (MIT-SHM) the server copies the pixels into, instead of writing megabytes down
// the socket. One segment is kept for the life of the process, and one connection of its own
// keeps it attached on the server's side: a fresh segment, or a fresh attachment of the old
// one, has its pages mapped one fault at a time as they are first written, which cost more
// than the copy itself. The segment is marked for removal as soon as it exists, so it goes
// with this process however that ends; Linux still lets the server attach it. The holding
// connection sends nothing after the attach, so a server that goes away is never noticed on it.
struct SharedSegment {
    int id = -1;
    char* base = nullptr;
    size_t size = 0;
    ::Display* holder = nullptr;
    std::uint64_t serial = 0;  // counts the segments made, so a replaced one is told apart
};

std::mutex g_segment_mutex;
SharedSegment g_segment;            // guarded by g_segment_mutex
std::uint64_t g_segments_made = 0;  // guarded by g_segment_mutex

// A segment of at least `size` bytes; false when none can be made. Locked.
bool reserve_segment(size_t size) {
    if (g_segment.base && g_segment.size >= size) return true;
    if (g_segment.holder) XCloseDisplay(g_segment.holder);
    if (g_segment.base) shmdt(g_segment.base);
    g_segment = {};
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* base = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);
    if (base == reinterpret_cast<void*>(-1)) return false;
    g_segment = {id, static_cast<char*>(base), size, nullptr, ++g_segments_made};
    if (::Display* holder = XOpenDisplay(nullptr)) {
        XShmSegmentInfo info{};
        info.shmid = id;
        info.shmaddr = g_segment.base;
        info.readOnly = False;
        const int before = g_errors;
        if (XShmAttach(holder, &info) && (XSync(holder, False), g_errors == before))
            g_segment.holder = holder;
        else
            XCloseDisplay(holder);
    }
    return true;
}

// The pixels through the kept segment; nullopt where the extension is missing or the server
// cannot attach the segment (another host, another IPC namespace, another user): the caller
// then asks the plain way. The connection keeps the segment attached between captures
// (`attached`, `attachment`): attaching and detaching it for every frame cost two more waits
// on the server than the grab itself.
std::optional<Image> capture_shared(::Display* d, std::uint64_t& attached,
                                    unsigned long& attachment, const Rect& part, int width,
                                    int height) {
    if (!XShmQueryExtension(d)) return std::nullopt;
    const int screen = DefaultScreen(d);
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                    nullptr, &info, static_cast<unsigned>(part.width),
                                    static_cast<unsigned>(part.height));
    if (!image) return std::nullopt;
    std::optional<Image> out;
    {
        // One capture at a time writes into the segment.
        std::lock_guard lock(g_segment_mutex);
        // Sized for the whole screen at once, so that capturing a window and then a monitor
        // does not replace it.
        const size_t whole = static_cast<size_t>(image->bits_per_pixel / 8) *
                             DisplayWidth(d, screen) * DisplayHeight(d, screen);
        const size_t needed = static_cast<size_t>(image->bytes_per_line) * image->height;
        if (reserve_segment(std::max(whole, needed))) {
            info.shmid = g_segment.id;
            info.shmaddr = image->data = g_segment.base;
            info.readOnly = False;
            const int before = g_errors;
            if (attached != g_segment.serial) {
                // The segment this connection had attached was replaced by a larger one.
                if (attached != 0) {
                    XShmSegmentInfo old{};
                    old.shmseg = attachment;
                    XShmDetach(d, &old);
                }
                attached = 0;
                if (XShmAttach(d, &info) && (XSync(d, False), g_errors == before)) {
                    attached = g_segment.serial;
                    attachment = info.shmseg;
                }
            }
            if (attached == g_segment.serial) {
                info.shmseg = attachment;
                if (XShmGetImage(d, DefaultRootWindow(d), image, part.x, part.y, AllPlanes) &&
                    g_errors == before) {
                    out = to_rgb(*image, width, height);
                } else {
                    // Not trusted with the next capture: attached afresh then.
                    XShmDetach(d, &info);
                    XSync(d, False);
                    attached = 0;
                }
            }
        }
    }
    image->data = nullptr;
    XDestroyImage(image);
    return out;
}

}  // namespace

int x_errors_on_this_thread() {
    return g_errors;
}

std::string source_id(const std::string& type, std::uint64_t xid) {
    return sha256_hex_prefix(type + ":" + std::to_string(xid), 32);
}

std::unique_ptr<Connection> Connection::open() {
    install_error_handler();
    ::Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    return std::unique_ptr<Connection>(new Connection(d));
}

Connection::~Connection() {
    XCloseDisplay(dpy(display_));
}

namespace {

std::vector<Source> read_monitors(::Display* d) {
    const Window root = DefaultRootWindow(d);
    std::vector<Source> out;

    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
        if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root)) {
            int n = 0;
            for (int i = 0; i < res->noutput; ++i) {
                XRROutputInfo* output = XRRGetOutputInfo(d, res, res->outputs[i]);
                if (!output) continue;
                if (output->connection == RR_Connected && output->crtc) {
                    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, output->crtc)) {
                        if (crtc->width > 0 && crtc->height > 0) {
                            Source s;
                            s.type = "monitor";
                            s.xid = res->outputs[i];
                            s.id = source_id(s.type, s.xid);
                            s.area = {crtc->x, crtc->y, static_cast<int>(crtc->width),
                                      static_cast<int>(crtc->height)};
                            s.title = "Экран " + std::to_string(++n) + " · " +
                                      std::to_string(crtc->width) + "×" +
                                      std::to_string(crtc->height);
                            out.push_back(std::move(s));
                        }
                        XRRFreeCrtcInfo(crtc);
                    }
                }
                XRRFreeOutputInfo(output);
            }
            XRRFreeScreenResources(res);
        }
    }
    if (out.empty()) {
        // A server without RandR: the whole screen is the one monitor.
        Source s;
        s.type = "monitor";
        s.xid = root;
        s.id = source_id(s.type, s.xid);
        s.area = {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
        s.title = "Экран 1 · " + std::to_string(s.area.width) + "×" + std::to_string(s.area.height);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

void Connection::take_events() {
    ::Display* d = dpy(display_);
    if (!layout_watched_) {
        layout_watched_ = true;
        int event_base = 0, error_base = 0;
        if (XRRQueryExtension(d, &event_base, &error_base)) {
            layout_events_ = event_base;
            // Asked for before the layout is first read, so that no change can fall between.
            XRRSelectInput(
                d, DefaultRootWindow(d),
                RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        }
        return;
    }
    // XPending sends what is queued and reads what has arrived; it never waits.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (layout_events_ < 0) continue;
        if (event.type == layout_events_ + RRScreenChangeNotify) {
            // Xlib's own idea of the screen's size, which capture() clips to, follows only
            // through this.
            XRRUpdateConfiguration(&event);
            monitors_.reset();
        } else if (event.type == layout_events_ + RRNotify) {
            monitors_.reset();
        }
    }
}

std::vector<Source> Connection::monitors() {
    take_events();
    if (!monitors_) monitors_ = read_monitors(dpy(display_));
    return *monitors_;
}

std::optional<Source> Connection::look_again(const Source& known) {
    if (known.type == "monitor") {
        for (auto& monitor : monitors())
            if (monitor.xid == known.xid) return monitor;
        return std::nullopt;
    }
    take_events();
    ::Display* d = dpy(display_);
    const auto w = static_cast<Window>(known.xid);
    const int before = g_errors;
    auto area = window_area(d, DefaultRootWindow(d), w, true);
    std::string title = area ? window_title(d, w) : std::string();
    if (!area || title.empty() || g_errors != before) return std::nullopt;
    return Source{known.id, known.type, std::move(title), known.xid, *area};
}

std::optional<Source> Connection::source(const std::string& id) {
    if (known_ && known_->id == id) {
        if (auto now = look_again(*known_)) return known_ = std::move(*now);
    }
    known_.reset();
    for (auto& s : sources()) {
        if (s.id == id) return known_ = std::move(s);
    }
    return std::nullopt;
}

std::vector<Source> Connection::sources() {
    ::Display* d = dpy(display_);
    const Window root = DefaultRootWindow(d);
    std::vector<Source> out = monitors();
    for (Window w : client_list(d, root)) {
        auto area = window_area(d, root, w, true);
        if (!area) continue;
        std::string title = window_title(d, w);
        if (title.empty()) continue;
        out.push_back(Source{source_id("window", w), "window", std::move(title), w, *area});
    }
    XSync(d, False);
    return out;
}

bool Connection::has_window(std::uint64_t xid) {
    ::Display* d = dpy(display_);
    XSync(d, False);
    const int before = g_errors;
    XWindowAttributes attributes{};
    const Status found = XGetWindowAttributes(d, static_cast<Window>(xid), &attributes);
    XSync(d, False);
    return found && g_errors == before;
}

std::optional<Image> Connection::capture(const Rect& area, FitSize fit) {
    take_events();
    ::Display* d = dpy(display_);
    const int screen = DefaultScreen(d);
    const int x0 = std::max(area.x, 0);
    const int y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.width, DisplayWidth(d, screen));
    const int y1 = std::min(area.y + area.height, DisplayHeight(d, screen));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    const Rect part{x0, y0, x1 - x0, y1 - y0};
    int width = part.width, height = part.height;
    if (fit) fit(part.width, part.height, width, height);
    if (auto image = capture_shared(d, attached_segment_, attachment_, part, width, height))
        return image;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(part.width),
                              static_cast<unsigned>(part.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Image out = to_rgb(*image, width, height);
    XDestroyImage(image);
    return out;
}

}  // namespace standin::screen
