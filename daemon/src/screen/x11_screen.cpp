#include "screen/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <mutex>

#include "http/secrets.h"

namespace standin::screen {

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

std::vector<Source> Connection::sources() {
    ::Display* d = dpy(display_);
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

std::optional<Image> Connection::capture(const Rect& area) {
    ::Display* d = dpy(display_);
    const int screen = DefaultScreen(d);
    const int x0 = std::max(area.x, 0);
    const int y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.width, DisplayWidth(d, screen));
    const int y1 = std::min(area.y + area.height, DisplayHeight(d, screen));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Image out;
    out.width = image->width;
    out.height = image->height;
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                      image->byte_order == LSBFirst;
    std::uint8_t* to = out.rgb.data();
    for (int y = 0; y < out.height; ++y) {
        if (fast) {
            const auto* row =
                reinterpret_cast<const std::uint8_t*>(image->data + y * image->bytes_per_line);
            for (int x = 0; x < out.width; ++x, to += 3) {
                to[0] = row[x * 4 + 2];
                to[1] = row[x * 4 + 1];
                to[2] = row[x * 4 + 0];
            }
            continue;
        }
        for (int x = 0; x < out.width; ++x, to += 3) {
            const unsigned long p = XGetPixel(image, x, y);
            auto channel = [p](unsigned long mask) -> std::uint8_t {
                if (!mask) return 0;
                int shift = 0;
                while (!((mask >> shift) & 1)) ++shift;
                const unsigned long max = mask >> shift;
                return static_cast<std::uint8_t>(((p & mask) >> shift) * 255 / max);
            };
            to[0] = channel(image->red_mask);
            to[1] = channel(image->green_mask);
            to[2] = channel(image->blue_mask);
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace standin::screen
