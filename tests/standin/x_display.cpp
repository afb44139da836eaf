/*
 * Runs a private Xvfb process and drives it over one Xlib connection. The constructor spawns the
 * server and connects to it, and the destructor disconnects and then stops it. Between those, the
 * window, key and layout methods use that same connection and end with XSync, so the server has
 * handled their requests before they return. They dereference the connection without a check, so
 * callers must first see that display() is not empty.
 */
#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace standin_test {

namespace {
::Display* dpy(void* x) {
    return static_cast<::Display*>(x);
}
}  // namespace

XServer::XServer() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) {
        // Gives ":300" for a remainder of 0 up to ":20299" for 19999. If the number is taken, Xvfb
        // exits and the next attempt draws another.
        const std::string name = ":" + std::to_string(300 + random() % 20000);
        std::vector<std::string> args = {"Xvfb",         name,        "-screen", "0",
                                         "1920x1200x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        // argv borrows the strings' own buffers, so args must stay alive and unchanged until the
        // spawn call has returned.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn ends all attempts, and resetting pid_ keeps the destructor from
        // signalling a process that was never started.
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        // The server needs time before it accepts connections, so this polls for about 5 s (100
        // waits of 50 ms).
        for (int i = 0; i < 100; ++i) {
            if (::Display* d = XOpenDisplay(name.c_str())) {
                x_ = d;
                display_ = name;
                break;
            }
            // WNOHANG returns the pid only once the child has exited, and that call also reaps it.
            // The pid may then be reused, so it is forgotten at once.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The server is still running but never accepted a connection. It is stopped and reaped
        // here because the next attempt overwrites pid_.
        if (display_.empty() && pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
}

XServer::~XServer() {
    // The connection closes while the server is still alive, since Xlib's default handler for a
    // lost connection exits the whole program.
    if (x_) XCloseDisplay(dpy(x_));
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::uint64_t XServer::root() const {
    return DefaultRootWindow(dpy(x_));
}

std::uint64_t XServer::open_window(const std::string& name, int x, int y, int width, int height,
                                   std::uint32_t rgb) {
    ::Display* d = dpy(x_);
    // The server runs at depth 24, where a pixel value is its 0xRRGGBB.
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 0, rgb);
    XStoreName(d, w, name.c_str());
    XMapWindow(d, w);
    // Xlib buffers requests; without this, another client could look for the window before the
    // server has created it.
    XSync(d, False);
    return w;
}

void XServer::grab_stop_keys(bool grab) {
    ::Display* d = dpy(x_);
    // Grabs are made on keycodes, which depend on the server's keyboard mapping, so the keysym is
    // translated on each call.
    const int esc = XKeysymToKeycode(d, XK_Escape);
    if (grab)
        XGrabKey(d, esc, ControlMask | Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync,
                 GrabModeAsync);
    else
        XUngrabKey(d, esc, ControlMask | Mod1Mask, DefaultRootWindow(d));
    XSync(d, False);
}

void XServer::place_window(std::uint64_t window, int x, int y, int width, int height) {
    ::Display* d = dpy(x_);
    XMoveResizeWindow(d, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
}

void XServer::show_window(std::uint64_t window, bool shown) {
    ::Display* d = dpy(x_);
    if (shown)
        XMapWindow(d, window);
    else
        XUnmapWindow(d, window);
    XSync(d, False);
}

void XServer::close_window(std::uint64_t window) {
    ::Display* d = dpy(x_);
    XDestroyWindow(d, window);
    XSync(d, False);
}

void XServer::set_layout(int screen_width, int screen_height, int x, int y, int width, int height) {
    ::Display* d = dpy(x_);
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* resources = XRRGetScreenResources(d, root);
    RROutput output = resources->outputs[0];
    XRROutputInfo* info = XRRGetOutputInfo(d, resources, output);
    // The server's own mode of that size, else one made for it.
    RRMode mode = None;
    // There is no early exit, so the last mode of a matching size wins.
    for (int i = 0; i < resources->nmode; ++i) {
        if (static_cast<int>(resources->modes[i].width) == width &&
            static_cast<int>(resources->modes[i].height) == height)
            mode = resources->modes[i].id;
    }
    if (mode == None) {
        const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-test";
        XRRModeInfo* made = XRRAllocModeInfo(name.c_str(), static_cast<int>(name.size()));
        made->width = static_cast<unsigned>(width);
        made->height = static_cast<unsigned>(height);
        // The totals add blanking to the visible size, and the clock is total pixels times 60 for
        // a 60 Hz refresh: 800 x 600 gives 960 x 630 x 60 = 36,288,000.
        made->hTotal = static_cast<unsigned>(width) + 160;
        made->vTotal = static_cast<unsigned>(height) + 30;
        made->dotClock = static_cast<unsigned long>(made->hTotal) * made->vTotal * 60;
        mode = XRRCreateMode(d, root, made);
        XRRFreeModeInfo(made);
        // A new mode belongs to no output yet, and the server rejects a configuration whose mode
        // its output does not list.
        XRRAddOutputMode(d, output, mode);
    }
    // The monitor must lie inside the screen at every step: a larger screen comes first, a
    // smaller one last.
    const auto resize = [&] {
        const double mm = 0.2646;  // 96 dots per inch
        XRRSetScreenSize(d, root, screen_width, screen_height, static_cast<int>(screen_width * mm),
                         static_cast<int>(screen_height * mm));
    };
    // The root's size as the server has it now (this connection's own record of it is the
    // size it was opened at).
    Window ignored_root = None;
    int ignored = 0;
    unsigned now_width = 0, now_height = 0, border = 0, depth = 0;
    XGetGeometry(d, root, &ignored_root, &ignored, &ignored, &now_width, &now_height, &border,
                 &depth);
    // Growth in either dimension counts. Going from 1920 x 1200 to 1280 x 1024 is not larger, so
    // the monitor is reconfigured first and the screen shrinks after it.
    const bool larger =
        screen_width > static_cast<int>(now_width) || screen_height > static_cast<int>(now_height);
    if (larger) resize();
    XRRSetCrtcConfig(d, resources, info->crtc, CurrentTime, x, y, mode, RR_Rotate_0, &output, 1);
    if (!larger) resize();
    XRRFreeOutputInfo(info);
    XRRFreeScreenResources(resources);
    XSync(d, False);
}

}  // namespace standin_test
